// kestrin: argument parsing and dispatch; see cli.h.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>

#include "cli.h"
#include "verbose_trace.h"

namespace {

void AddDisc(CLI::App* command, std::string* disc) {
    command
        ->add_option("DISC", *disc,
                     "disc folder (the one holding VIDEO_TS, or VIDEO_TS itself), disc image, or a drive "
                     "letter such as D: mapped by KESTRIN_DRIVE_D")
        ->required();
}

void AddVerbose(CLI::App* command, bool* verbose) {
    command->add_flag("--verbose", *verbose, "show the library's debug trace on standard error");
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"kestrin: rip audio from DVD-Video folders and discs", "kestrin"};
    app.set_version_flag("--version", std::string("kestrin ") + KESTRIN_CLI_VERSION);
    app.require_subcommand(1);

    cli::InfoOptions info;
    bool infoVerbose = false;
    CLI::App* infoCommand = app.add_subcommand("info", "list the titles, chapters, audio and subtitle streams");
    AddDisc(infoCommand, &info.disc);
    infoCommand->add_flag("--json", info.json, "print JSON");
    AddVerbose(infoCommand, &infoVerbose);

    cli::LocateOptions locate;
    bool locateVerbose = false;
    CLI::App* locateCommand =
        app.add_subcommand("locate", "show the VOB files and byte offsets of a title or chapter, and its start time");
    AddDisc(locateCommand, &locate.disc);
    locateCommand->add_option("--title", locate.title, "title number, from 1")->required()->check(CLI::PositiveNumber);
    locateCommand->add_option("--chapter", locate.chapter, "chapter number, from 1 (default: the whole title)")
        ->check(CLI::PositiveNumber);
    locateCommand->add_flag("--json", locate.json, "print JSON");
    AddVerbose(locateCommand, &locateVerbose);

    cli::RipOptions rip;
    CLI::App* ripCommand = app.add_subcommand("rip", "rip one audio stream of a title or chapters into audio files");
    AddDisc(ripCommand, &rip.disc);
    ripCommand->add_option("--title", rip.title, "title number, from 1")->required()->check(CLI::PositiveNumber);
    ripCommand->add_option("--chapters", rip.chapters, "chapter A, or chapters A to B (default: the whole title)")
        ->type_name("A[-B]");
    CLI::Option* audio = ripCommand->add_option("--audio", rip.audio, "audio stream number, from 1 (default: 1)")
                             ->check(CLI::PositiveNumber);
    CLI::Option* language =
        ripCommand->add_option("--lang", rip.language, "first audio stream in this language (en, eng, de, ger, ...)")
            ->type_name("CODE");
    audio->excludes(language);
    ripCommand
        ->add_option("-o,--output", rip.output,
                     "destination; its extension picks the format (.flac, .wav, "
                     ".mp3, .ogg, .opus, .m4a, .ac3, .dts, .mp2)")
        ->required()
        ->type_name("FILE");
    ripCommand->add_flag("--split-chapters", rip.splitChapters, "one file per chapter: FILE-01.ext, FILE-02.ext, ...");
    ripCommand->add_option("--bitrate", rip.bitrateKbps, "bitrate of lossy formats in kbit/s (default: encoder's)")
        ->check(CLI::Range(1u, 100000u))
        ->type_name("KBPS");
    ripCommand->add_option("--channels", rip.channels, "mix down or up to this many channels, 1 to 8")
        ->check(CLI::Range(1u, 8u))
        ->type_name("N");
    ripCommand->add_flag("--force", rip.force, "replace an existing file (once the new one is complete)");
    cli::AddTrackOptions(ripCommand, &rip.track);
    AddVerbose(ripCommand, &rip.verbose);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int code = app.exit(e);
        // Help and version are not errors; everything else is a bad argument.
        return code == 0 ? cli::kExitOk : cli::kExitBadArguments;
    }

    std::unique_ptr<cli::VerboseTrace> trace;
    if (infoVerbose || locateVerbose || rip.verbose) trace = std::make_unique<cli::VerboseTrace>();
    std::fflush(stdout);
    if (*infoCommand) return cli::RunInfo(info);
    if (*locateCommand) return cli::RunLocate(locate);
    return cli::RunRip(rip);
}
