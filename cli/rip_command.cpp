// kestrin rip: the command's door onto the rip workflow (workflow/). The
// flags become a request; each disc's plan (workflow/planner.h) is printed
// by a dry run or run (workflow/rip_run.h) with the console as its
// observer: the progress bar or --progress json, the lines of what was
// written, and --json's summary at the end.
#include <kestrin/kestrin.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli.h"
#include "job_control.h"
#include "platform/platform.h"
#include "progress_display.h"
#include "workflow/disc_list.h"
#include "workflow/disc_session.h"
#include "workflow/planner.h"
#include "workflow/request.h"
#include "workflow/rip_run.h"

namespace cli {

using namespace workflow;

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

int BadArgument(const std::string& message) { return Fail(message, kExitBadArguments); }

// The run as the console shows it: the bar (or JSON progress) and the
// lines; with --json the summary carries what the lines would say.
class ConsoleObserver final : public RunObserver {
public:
    explicit ConsoleObserver(ProgressDisplay& display) : display_(display) {}
    void OnLine(LineKind kind, const std::string& text, uint32_t result) override {
        switch (kind) {
            case LineKind::Said:
                if (!JsonErrors()) Say(text);
                break;
            case LineKind::Step: Step(text); break;
            case LineKind::Warning: Warn(text); break;
            case LineKind::Error: Fail(text, kExitFailed, result); break;
        }
    }
    void OnPartStarted(uint32_t part, const std::string& file) override { display_.BeginPart(part, file); }
    void OnWhole(double fraction, uint32_t filesDone, bool converting, const std::string& file) override {
        display_.ReportWhole(fraction, filesDone, converting, file);
    }
    void OnTimeLeft(double seconds) override { display_.SetSecondsLeft(seconds); }
    void ReportSpan(uint32_t part, uint32_t percent, bool converting, const std::string& file) override {
        display_.ReportSpan(part, percent, converting, file);
    }
    void OnStepEnded() override { display_.Break(); }

private:
    ProgressDisplay& display_;
};

ProgressDisplay::Style DisplayStyle(const RipOptions& options, bool traceOnStderr) {
    if (options.progress == "json") return ProgressDisplay::Style::Json;
    if (options.common.quiet) return ProgressDisplay::Style::Off;
    // Trace lines share standard error with the bar; plain lines keep both
    // readable.
    return platform::StderrIsTerminal() && !traceOnStderr ? ProgressDisplay::Style::InPlace
                                                          : ProgressDisplay::Style::Plain;
}

std::vector<std::string> SplitAtCommas(const std::string& text) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        parts.push_back(text.substr(start, comma - start));
        if (comma == std::string::npos) return parts;
        start = comma + 1;
    }
}

// The request the flags make; false, with the line printed, for flags that
// make none.
bool RequestOf(const RipOptions& options, RipRequest* request) {
    RipRequest& r = *request;
    r.recursive = options.recursive;
    if (options.titles == "all") {
        r.titles = RipRequest::Titles::All;
    } else if (!options.titles.empty()) {
        r.titles = RipRequest::Titles::List;
        r.titleNumbers = ParseNumberList(options.titles, 99);
        if (r.titleNumbers.empty())
            return BadArgument("--title wants a title number, a list such as 1,3-5, or all; got '" + options.titles +
                               "'"),
                   false;
    }
    if (options.streams.all) {
        r.streams = RipRequest::Streams::All;
    } else if (!options.streams.languages.empty()) {
        r.streams = RipRequest::Streams::Languages;
        r.languages = SplitAtCommas(options.streams.languages);
    } else if (!options.streams.numbers.empty()) {
        r.streams = RipRequest::Streams::Numbers;
        r.streamNumbers = ParseNumberList(options.streams.numbers, 99);
        if (r.streamNumbers.empty())
            return BadArgument("--audio wants a stream number or a list such as 1,3; got '" +
                               options.streams.numbers + "'"),
                   false;
    }
    ChapterRange chapters;
    if (!options.chapters.empty() && !ParseChapterRange(options.chapters, &chapters))
        return BadArgument("--chapters wants A or A-B with 1 <= A <= B, such as 2 or 2-4; got '" + options.chapters +
                           "'"),
               false;
    r.firstChapter = chapters.first;
    r.lastChapter = chapters.last;
    r.shape = options.splitChapters ? RipRequest::Shape::FilePerChapter : RipRequest::Shape::OneFile;
    r.playlist = !options.noPlaylist;
    r.cueSheet = options.track.cue;
    r.output = options.output;
    // -o names the format by its extension; the default names are FLAC.
    const fs::path output(options.output);
    r.format = !output.filename().empty() && output.extension().string().size() > 1
                   ? output.extension().string().substr(1)
                   : "flac";
    r.bitrateKbps = options.bitrateKbps;
    r.channels = options.channels;
    r.bits = options.track.bits;
    r.nameTemplate = options.track.nameTemplate;
    std::string error;
    if (!LoadTrackOptions(options.track, &r.chapterNames, &error)) return BadArgument(error), false;
    const std::pair<const char*, const std::string*> named[] = {
        {"artist", &options.track.artist}, {"album", &options.track.album}, {"album_artist", &options.track.albumArtist},
        {"date", &options.track.date},     {"genre", &options.track.genre}, {"comment", &options.track.comment},
    };
    for (const auto& [key, value] : named)
        if (!value->empty()) r.tags.emplace_back(key, *value);
    for (const std::string& tag : options.track.tags) {
        const size_t equals = tag.find('=');
        r.tags.emplace_back(tag.substr(0, equals), tag.substr(equals + 1));
    }
    r.existing = options.force      ? RipRequest::Existing::Force
                 : options.keepBoth ? RipRequest::Existing::KeepBoth
                                    : RipRequest::Existing::Refuse;
    r.skipComplete = options.skipExisting;
    r.log = options.log;
    r.workers = options.jobs;
    PlanRefusal refusal;
    if (!CheckRequest(r, &refusal)) return BadArgument(refusal.message), false;
    return true;
}

int Refused(const PlanRefusal& refusal) {
    return Fail(refusal.message, refusal.badRequest ? kExitBadArguments : kExitFailed);
}

// One disc of the run, with the exit code a run of that disc alone has;
// *summary gets its --json summary (null when it failed before a plan).
// opened: the disc when the run has opened it already, else null.
int RipDisc(const RipOptions& options, const RipRequest& request, const std::string& argument, bool traceOnStderr,
            std::unique_ptr<DiscSession> opened, uint32_t discNumber, uint32_t discCount, ShelfRun* shelf,
            json* summary) {
    *summary = nullptr;
    // The run's intermediates, the library's and the chapter groups', live
    // here and nowhere else.
    const kestrin::PrivateFolder runFolder;
    std::string error;
    std::unique_ptr<DiscSession> disc = opened ? std::move(opened) : DiscSession::Open(argument, &error);
    if (!disc) return Fail(error, kExitFailed);
    Step("source: " + disc->source() + " (" + std::to_string(disc->TitleCount()) +
         (disc->TitleCount() == 1 ? " title)" : " titles)"));
    RipPlan plan;
    PlanRefusal refusal;
    if (!PlanDisc(*disc, request, runFolder, *shelf, &plan, &refusal)) return Refused(refusal);
    if (!JsonErrors())
        for (const std::string& line : CompleteLines(plan, options.dryRun)) Say(line);
    for (const std::string& line : PlanLines(plan)) Step(line);
    if (options.dryRun) {
        if (!options.common.json)
            for (const std::string& line : DryRunLines(plan)) Say(line);
        *summary = DryRunSummary(plan);
        return kExitOk;
    }
    for (const std::string& warning : plan.warnings) Warn(warning);

    uint64_t mediaMs = 0;
    for (const PlannedFile& file : plan.files) mediaMs += file.mediaMs;
    ProgressDisplay display(DisplayStyle(options, traceOnStderr), static_cast<uint32_t>(plan.files.size()), mediaMs);
    display.SetDisc(discNumber, discCount);
    kestrin::RunControl control;
    RunResult result;
    int stopSignal = 0;
    {
        JobControl console(control, &display);
        ConsoleObserver observer(display);
        RunSettings settings;
        settings.program = std::string("kestrin ") + KESTRIN_CLI_VERSION;
        settings.options = options.arguments;
        settings.sums = options.common.json;
        result = RunDiscPlan(*disc, plan, settings, runFolder, control, observer, *shelf);
        stopSignal = console.StopSignal();
    }
    *summary = result.summary;
    display.Finish(summary->value("status", "failed"), (*summary)["files"].size(), plan.complete.size());
    switch (result.status) {
        case RunResult::Status::Done: return kExitOk;
        case RunResult::Status::Failed: return kExitFailed;
        case RunResult::Status::Stopped:
            return Fail(std::string("stopped; no partial file was left") +
                            (result.wroteFiles ? " (the files written before are complete)" : ""),
                        kExitSignalBase + stopSignal);
    }
    return kExitFailed;
}

// Why argument, a disc the run could not open, is refused. A word right
// after --log, whose value must be joined to it, was most likely meant as
// the log's name.
std::string RefusalOf(const std::vector<std::string>& commandLine, const std::string& argument,
                      const std::string& error) {
    for (size_t i = 1; i < commandLine.size(); ++i)
        if (commandLine[i] == argument && commandLine[i - 1] == "--log")
            return argument + " is not a disc; did you mean --log=" + argument + "?";
    return error;
}

void PrintSummary(const json& summary) {
    std::printf("%s\n", summary.dump(2, ' ', false, json::error_handler_t::replace).c_str());
}

}  // namespace

int RunRip(const RipOptions& asked) {
    const bool traceOnStderr = asked.common.trace && asked.common.traceFile.empty() && !std::getenv("KESTRIN_TRACE_FILE");
    // Before any thread exists, so that every thread leaves the signals to
    // the job control thread.
    BlockJobSignals();

    RipRequest request;
    if (!RequestOf(asked, &request)) return kExitBadArguments;
    std::vector<std::string> discs;
    std::string error;
    if (!ListDiscs(asked.discs.empty() ? std::vector<std::string>{asked.disc} : asked.discs, asked.recursive, &discs,
                   &error))
        return Fail(error, kExitFailed);
    request.discs = discs;
    // Every disc is opened before the first is ripped, so that a word that
    // is no disc ends the run before anything is written. Only a lone disc
    // stays open; the discs of a batch are opened again in turn, so that a
    // shelf never holds all its images open at once.
    std::unique_ptr<DiscSession> lone;
    for (const std::string& argument : discs) {
        std::unique_ptr<DiscSession> session = DiscSession::Open(argument, &error);
        if (!session) {
            const std::string refusal = RefusalOf(asked.arguments, argument, error);
            return Fail(refusal, refusal == error ? kExitFailed : kExitBadArguments);
        }
        if (discs.size() == 1) lone = std::move(session);
    }
    ShelfRun shelf;
    if (discs.size() == 1) {
        json summary;
        const int code = RipDisc(asked, request, discs[0], traceOnStderr, std::move(lone), 1, 1, &shelf, &summary);
        if (asked.common.json && !summary.is_null()) PrintSummary(summary);
        return code;
    }
    // Discs one after another: one that fails is told and the run goes on;
    // a stop ends the run.
    json summaries = json::array();
    std::vector<std::string> failed;
    int stopped = 0;
    for (size_t k = 0; k < discs.size(); ++k) {
        const std::string& argument = discs[k];
        Step("disc " + std::to_string(k + 1) + " of " + std::to_string(discs.size()) + ": " + argument);
        json summary;
        const int code = RipDisc(asked, request, argument, traceOnStderr, nullptr, static_cast<uint32_t>(k + 1),
                                 static_cast<uint32_t>(discs.size()), &shelf, &summary);
        if (summary.is_null()) summary = FailedDiscSummary();
        summary["disc"] = argument;
        summaries.push_back(summary);
        if (code >= kExitSignalBase) {
            stopped = code;
            break;
        }
        if (code != kExitOk) failed.push_back(argument);
    }
    if (asked.common.json) PrintSummary(summaries);
    if (stopped) return stopped;
    if (failed.empty()) return kExitOk;
    std::string names;
    for (const std::string& name : failed) names += (names.empty() ? "" : ", ") + name;
    return Fail(std::to_string(failed.size()) + " of " + std::to_string(discs.size()) + " discs failed: " + names,
                kExitFailed);
}

}  // namespace cli
