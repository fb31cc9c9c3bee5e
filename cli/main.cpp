// kestrin: argument parsing and dispatch; see cli.h.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "cli.h"
#include "workflow/destinations.h"
#include "workflow/request.h"
#include "workflow/file_names.h"
#include "track_flags.h"
#include "gui/command.h"
#include "suggest.h"
#include "interface/engine.h"
#include "platform/platform.h"

namespace {

// A number check whose message names the range in plain words (CLI11 puts
// the option's name before it).
CLI::Validator NumberFrom1To(uint32_t highest) {
    // The lambda outlives this call inside the option, so it holds highest by value.
    return CLI::Validator(
        [highest](std::string& text) -> std::string {
            // The order of the tests matters. std::stoul throws on an empty text and accepts a
            // sign, so only plain digits may reach it, and nine digits at most (999999999) fit an
            // unsigned long even where that has 32 bits. With highest 99, "0", "100", "-1" and
            // "5x" are all refused.
            if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos ||
                std::stoul(text) < 1 || std::stoul(text) > highest)
                return "a number from 1 to " + std::to_string(highest) + "; got '" + text + "'";
            return {};
        },
        "1-" + std::to_string(highest));
}

// CLI11 keeps a reference to *disc and writes it during the parse, so the string must live at
// least until then. The same holds for the targets of the other Add functions here.
void AddDisc(CLI::App* command, std::string* disc) {
    command->add_option("DISC", *disc, platform::kDiscArgumentHelp)->required();
}

// info and rip take several discs, and with --recursive folders of them.
void AddDiscs(CLI::App* command, std::vector<std::string>* discs, bool* recursive) {
    command->add_option("DISC", *discs, std::string(platform::kDiscArgumentHelp) + "; several are taken one after another")
        ->required();
    command->add_flag("--recursive", *recursive,
                      "a folder that is no disc stands for every disc folder and .iso image below it");
}

// Adds the options the commands share. Each command passes a CommonOptions of its own, and main
// later picks the one that belongs to the command given. jsonHelp differs because each command
// prints another document.
void AddCommonOptions(CLI::App* command, cli::CommonOptions* common, const char* jsonHelp) {
    CLI::Option* quiet = command->add_flag("-q,--quiet", common->quiet, "print errors only");
    CLI::Option* verbose =
        command->add_flag("-v,--verbose", common->verbose, "one more line per step: source, streams, files, speed");
    // One call is enough for both directions: CLI11 records an exclusion on both options.
    quiet->excludes(verbose);
    command->add_flag("--trace", common->trace, "show the library's debug trace on standard error");
    command->add_option("--trace-file", common->traceFile, "append the library's debug trace to FILE")
        ->type_name("FILE");
    command->add_flag("--json", common->json, jsonHelp);
}

// Only the form of the values is settled here. Title, chapter and language lists are stored as
// typed, since whether they fit can be told only with a disc open; the bitrate, channel and job
// numbers have fixed bounds and are checked during the parse.
void AddRipOptions(CLI::App* command, cli::RipOptions* rip) {
    AddDiscs(command, &rip->discs, &rip->recursive);
    command->add_option("--title", rip->titles, "titles: 1, a list such as 1,3-5, or all (default: the main title)")
        ->type_name("LIST");
    command->add_option("--chapters", rip->chapters, "chapter A, or chapters A to B (default: the whole title)")
        ->type_name("A[-B]");
    CLI::Option* audio =
        command->add_option("--audio", rip->streams.numbers, "audio streams by number: 2, or a list such as 1,3 (default: 1)")
            ->type_name("LIST");
    CLI::Option* language =
        command
            ->add_option("--lang", rip->streams.languages,
                         "the first audio stream in each language: de, or a list such as en,fr (ISO 639-1 or 639-2)")
            ->type_name("LIST");
    CLI::Option* allAudio = command->add_flag("--all-audio", rip->streams.all, "every audio stream, each to its own file");
    audio->excludes(language);
    // Together with the line above this leaves at most one way to choose audio streams: by number,
    // by language or all of them.
    allAudio->excludes(audio)->excludes(language);
    command
        ->add_option("-o,--output", rip->output,
                     "destination; its extension picks the format (.flac, .wav, .mp3, .ogg, .opus, .m4a, .ac3, .dts, "
                     ".mp2), and may name folders; fields, filled in per file: " + cli::NameFieldList() +
                         " (default: " + cli::kDefaultOutput + ")")
        ->type_name("FILE");
    command->add_flag("--split-chapters", rip->splitChapters,
                      "one file per chapter: FILE-01.ext, FILE-02.ext, ..., and the playlist FILE.m3u");
    command->add_flag("--no-playlist", rip->noPlaylist, "with --split-chapters: write no FILE.m3u");
    command->add_option("--bitrate", rip->bitrateKbps, "bitrate of lossy formats in kbit/s (default: the encoder's)")
        ->check(NumberFrom1To(100000))
        ->type_name("KBPS");
    command->add_option("--channels", rip->channels, "mix down or up to this many channels")
        ->check(NumberFrom1To(8))
        ->type_name("N");
    CLI::Option* force =
        command->add_flag("--force", rip->force, "replace an existing file (once the new one is complete)");
    CLI::Option* keepBoth = command->add_flag("--keep-both", rip->keepBoth,
                                              "keep an existing file and write beside it (name_.ext)");
    force->excludes(keepBoth);
    command->add_flag("--dry-run", rip->dryRun, "check everything and print what would be written; write nothing");
    // A flag that takes a value only as --log=FILE, so that a bare --log
    // never eats the DISC after it.
    command->add_flag(std::string("--log{") + workflow::kLogBesideFiles + "}", rip->log,
                      "write the rip log (what was read and written, with checksums, for kestrin verify): "
                      "--log puts kestrin.log in the folder of the first file, --log=FILE names it (name fields "
                      "of the disc: {disc}, {album}, ...)");
    command->add_flag("--skip-existing", rip->skipExisting,
                      "pass over files that exist and are complete (decode whole, have the planned length); rip "
                      "the rest");
    // The option takes a value although "json" is the only one accepted; another word is a parse
    // error.
    command->add_option("--progress", rip->progress, "json: one JSON object per progress update on standard error")
        ->check(CLI::IsMember({"json"}))
        ->type_name("json");
    command->add_option("--jobs", rip->jobs, "conversions run side by side when several files are ripped (default: one per core)")->check(NumberFrom1To(1024))->type_name("N");
    cli::AddTrackOptions(command, &rip->track);
    AddCommonOptions(command, &rip->common, "print a JSON summary of the files written; errors as JSON");
}

// " (did you mean --title?)" for the first word of argv that looks like an
// option the command named in argv does not have, when one of its options
// is near it; "riip is not a command (did you mean rip?)", a whole
// message, when argv names no command and its first word is near one;
// empty otherwise.
std::string Suggestion(const CLI::App& app, int argc, char** argv) {
    // Works from argv itself, as it is called after a failed parse. The first word that equals a
    // command's name decides which options count as known. The filter that accepts everything is
    // needed: without a filter CLI11 returns only the subcommands that were parsed.
    const CLI::App* command = nullptr;
    for (int i = 1; i < argc && !command; ++i)
        for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; }))
            if (sub->get_name() == argv[i]) command = sub;
    if (!command) {
        // No command at all: the first word is then most likely one mistyped.
        std::vector<std::string> commands;
        for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; }))
            commands.push_back(sub->get_name());
        // Only the first word without a dash is tried. For "riip disc" that is "riip", and the
        // answer is final even when no command is near it.
        for (int i = 1; i < argc; ++i)
            if (argv[i][0] != '-') {
                const std::string near = cli::NearestName(argv[i], commands);
                return near.empty() ? std::string() : std::string(argv[i]) + " is not a command (did you mean " + near + "?)";
            }
        return {};
    }
    // CLI11 stores names without their dashes. They are put back so that the names compare
    // directly with the words of argv.
    std::vector<std::string> names;
    for (const CLI::Option* option : command->get_options()) {
        for (const std::string& name : option->get_lnames()) names.push_back("--" + name);
        for (const std::string& name : option->get_snames()) names.push_back("-" + name);
    }
    for (int i = 1; i < argc; ++i) {
        std::string word = argv[i];
        // What follows a bare "--" is positional, even when it begins with a dash.
        if (word == "--") break;
        // Passes over values, the command's own name and a single "-".
        if (word.size() < 2 || word[0] != '-') continue;
        // Cuts off an attached value, so "--titel=3" is looked up as "--titel". Without a "=" find
        // gives npos and the whole word stays.
        word = word.substr(0, word.find('='));
        if (std::find(names.begin(), names.end(), word) != names.end()) continue;
        const std::string near = cli::NearestName(word, names);
        // The leading space is part of the contract with main: this text is appended to the
        // parser's message, whereas the one about a mistyped command stands alone.
        if (!near.empty()) return " (did you mean " + near + "?)";
    }
    return {};
}

// The help shows --log as it is typed: --log[=FILE].
class Formatter : public CLI::Formatter {
public:
    // check_lname wants the long name without its dashes. Options other than --log keep the name
    // CLI11 gives them.
    std::string make_option_name(const CLI::Option* option, bool positional) const override {
        if (!positional && option->check_lname("log")) return "--log[=FILE]";
        return CLI::Formatter::make_option_name(option, positional);
    }
};

// Used when the parse has failed and the parsed json flags cannot be relied on. Only the exact
// word "--json" counts, wherever it stands in argv.
bool AskedForJson(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--json") == 0) return true;
    return false;
}

}  // namespace

// Declares the commands with the structures they fill, parses once, then runs the one command
// given. The structures are locals of main because the parser holds references to them and the Run
// functions read them afterwards. Messages are configured before the first call of Fail on each
// path, so that an error comes out in the form the user asked for.
int main(int argc, char** argv) {
    CLI::App app{"kestrin: rip audio from DVD-Video folders, images and discs", "kestrin"};
    app.set_version_flag("--version", std::string("kestrin ") + KESTRIN_CLI_VERSION);
    // Exactly one command must be given; the dispatch at the end relies on it.
    app.require_subcommand(1);
    app.formatter(std::make_shared<Formatter>());

    cli::InfoOptions info;
    CLI::App* infoCommand = app.add_subcommand("info", "list the titles, chapters, audio and subtitle streams");
    AddDiscs(infoCommand, &info.discs, &info.recursive);
    AddCommonOptions(infoCommand, &info.common, "print JSON (schema 2, see docs/json.md); errors as JSON");

    cli::LocateOptions locate;
    CLI::App* locateCommand =
        app.add_subcommand("locate", "show the VOB files and byte offsets of a title or chapter, and its start time");
    AddDisc(locateCommand, &locate.disc);
    // The bounds here only catch nonsense before a disc is opened; RunLocate compares the number
    // with the titles the disc has.
    locateCommand->add_option("--title", locate.title, "title number")->required()->check(NumberFrom1To(99));
    locateCommand->add_option("--chapter", locate.chapter, "chapter number (default: the whole title)")
        ->check(NumberFrom1To(999));
    AddCommonOptions(locateCommand, &locate.common, "print JSON; errors as JSON");

    cli::RipOptions rip;
    CLI::App* ripCommand = app.add_subcommand("rip", "rip audio streams of titles or chapters into audio files");
    AddRipOptions(ripCommand, &rip);
    // Keeps the words as typed, without the program's name but with the command's. They are copied
    // whichever command is given, as nothing is parsed yet.
    for (int i = 1; i < argc; ++i) rip.arguments.push_back(argv[i]);

    cli::VerifyOptions verify;
    CLI::App* verifyCommand = app.add_subcommand(
        "verify", "check that the files a rip log names are still whole: decoded length, MD5 and CRC32");
    verifyCommand->add_option("LOG", verify.log, "the rip log (kestrin rip --log)")->required();
    verifyCommand->add_flag("--allow-outside", verify.allowOutside,
                            "also check files the log names outside its own folder (refused otherwise)");
    AddCommonOptions(verifyCommand, &verify.common, "print JSON: each file and what was found; errors as JSON");

    gui::GuiCommand* guiCommand = gui::AddGuiCommand(app);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // Help and version are not errors; everything else is a bad argument.
        if (e.get_exit_code() == 0) return app.exit(e);
        // The normal call further down is not reached on this path, so the message settings are
        // made here from argv.
        cli::ConfigureMessages(cli::Verbosity::Normal, AskedForJson(argc, argv));
        const std::string near = Suggestion(app, argc, argv);
        // A suggestion that does not begin with a space is a whole message and replaces the
        // parser's text; the other kind is appended to it below.
        if (!near.empty() && near[0] != ' ') return cli::Fail(near, cli::kExitBadArguments);
        return cli::Fail(std::string(e.what()) + (near.empty() ? " (kestrin --help lists the options)" : near),
                         cli::kExitBadArguments);
    }
    // A status of 0 or more is the exit code and ends the program here; a negative one lets the
    // other commands go on.
    if (const int status = gui::RunGuiCommand(guiCommand); status >= 0) return status;

    // console and trace are named objects so that they last until main returns and span the
    // command's whole run. A temporary would be destroyed at the end of its own statement.
    const platform::Utf8Console console;
    // An App converts to true when it was parsed. Rip needs no test, since it is what remains once
    // info, locate, verify and the gui command are ruled out.
    const cli::CommonOptions& common = *infoCommand     ? info.common
                                       : *locateCommand ? locate.common
                                       : *verifyCommand ? verify.common
                                                        : rip.common;
    cli::ConfigureMessages(common.verbosity(), common.json);
    std::string traceError;
    // Naming a trace file is enough to turn the trace on, even without --trace. A failure comes
    // back through traceError and ends the program before the command touches a disc.
    const platform::CommandTrace trace(common.trace || !common.traceFile.empty(), common.traceFile, &traceError);
    if (!traceError.empty()) return cli::Fail(traceError, cli::kExitBadArguments);
    std::fflush(stdout);
    if (*infoCommand) return cli::RunInfo(info);
    if (*locateCommand) return cli::RunLocate(locate);
    if (*verifyCommand) return cli::RunVerify(verify);
    return cli::RunRip(rip);
}
