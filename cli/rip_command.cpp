// kestrin rip: audio streams of titles, or of a chapter range, into audio
// files: one file per title and stream, or one per chapter. The plan
// (rip_plan.h) checks everything it can before the library reads a sector;
// the run rips each file or chapter group and puts its files in place; the
// report tells the user and scripts what was written.
#include <kestrin/kestrin.h>

#include <algorithm>
#include <set>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <system_error>
#include <vector>

#include "batch_run.h"
#include "workflow/chapter_split.h"
#include "cli.h"
#include "workflow/conversion_pool.h"
#include "workflow/cue_sheet.h"
#include "workflow/destinations.h"
#include "workflow/disc_list.h"
#include "workflow/disc_session.h"
#include "job_control.h"
#include "workflow/json_paths.h"
#include "workflow/output_formats.h"
#include "platform/platform.h"
#include "workflow/plan_json.h"
#include "workflow/playlist.h"
#include "progress_display.h"
#include "workflow/resume.h"
#include "workflow/result_messages.h"
#include "rip_plan.h"
#include "rip_record.h"
#include "workflow/short_rip.h"
#include "workflow/side_files.h"
#include "workflow/stream_mode.h"

namespace cli {

using namespace workflow;

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

int BadArgument(const std::string& message) { return Fail(message, kExitBadArguments); }

// The --json summary's schema (docs/json.md); 2 added the log's facts and
// --skip-existing's list.
constexpr int kSummarySchema = 2;

AvHeaderBlock MakeAvHeader(const PlannedFile& job, const RipOptions& options) {
    return MakeFileHeader(job, options.track, options.bitrateKbps, options.channels);
}

std::string DescribeStream(const AudioTrackInfo& audio) {
    return FieldText(audio.iso) + ", " + std::to_string(audio.channels + 1) + " ch, " +
           std::to_string(audio.sampleRate) + " Hz";
}

json JobJson(const PlannedFile& job, const std::string& file, const RipPlan& plan, const RipOptions& options) {
    return PlannedFileJson(job, file, plan, options.track, options.bitrateKbps, options.channels);
}

// The tag options the user gave, as the raw-stream warning names them.
std::vector<std::string> AskedTags(const TrackOptions& track) {
    std::vector<std::string> asked;
    const std::pair<const char*, const std::string*> named[] = {
        {"--artist", &track.artist}, {"--album", &track.album},     {"--album-artist", &track.albumArtist},
        {"--date", &track.date},     {"--genre", &track.genre},     {"--comment", &track.comment},
    };
    for (const auto& [flag, value] : named)
        if (!value->empty()) asked.push_back(flag);
    for (const std::string& tag : track.tags) asked.push_back("--tag " + tag.substr(0, tag.find('=')));
    return asked;
}

// One line for the files of a format that keeps no tags when tags were
// asked for (the disc's name as the album is not asked for).
void WarnOfLeftOutTags(const RipOptions& asked, RipPlan* plan) {
    std::vector<const PlannedFile*> written;
    for (const PlannedFile& file : plan->files)
        if (!file.keep) written.push_back(&file);
    if (written.empty()) return;
    const PlannedFile& first = *written.front();
    const bool copy =
        std::all_of(written.begin(), written.end(), [&](const PlannedFile* file) {
            return ModeOf(*plan->format, file->title->audio[file->stream - 1], asked.bitrateKbps, asked.channels).copy;
        });
    const std::string warning = LeftOutTagsWarning(*plan->format, fs::path(first.destination).filename().string(),
                                                   written.size() - 1, copy, AskedTags(asked.track));
    if (!warning.empty()) plan->warnings.push_back(warning);
}

// Why a file went beside the asked-for name rather than to it.
std::string WhyBeside(const std::string& asked, const FileStamp* replaceable) {
    if (!replaceable) return " exists";
    std::error_code ec;
    return fs::is_symlink(fs::symlink_status(asked, ec)) ? " is a link, which --force leaves alone"
                                                         : " changed since the run began";
}

// Puts a finished file in place and tells the user where it is. produced
// is where the rip left it: the free name the library took, or a staged
// name of a chapter group's. With --force it goes over the file that was at
// the asked-for name when the run began, and only that one.
bool FinishJob(const PlannedFile& job, const std::string& produced, bool staged, const FileStamp* replaceable,
               std::string* finalName) {
    const std::string& asked = job.destination;
    if (!IsReadableFile(produced)) {
        Fail("the rip of " + asked + " finished, but " + produced + " is not there", kExitFailed);
        return false;
    }
    bool replaced = ReplaceStamped(produced, asked, replaceable);
    if (replaced) {
        *finalName = asked;
    } else if (staged) {
        std::string error;
        if (!PublishFreeName(produced, asked, finalName, &error)) return Fail(error, kExitFailed), false;
    } else {
        *finalName = produced;
    }
    if (JsonErrors()) return true;
    if (replaced)
        Say("Wrote " + asked + " (replaced the existing file)");
    else if (*finalName == asked)
        Say("Wrote " + asked);
    else
        Say("Wrote " + *finalName + " (" + fs::path(asked).filename().string() + WhyBeside(asked, replaceable) +
            "; kept both)");
    return true;
}

ProgressDisplay::Style DisplayStyle(const RipOptions& options, bool traceOnStderr) {
    if (options.progress == "json") return ProgressDisplay::Style::Json;
    if (options.common.quiet) return ProgressDisplay::Style::Off;
    // Trace lines share standard error with the bar; plain lines keep both
    // readable.
    return platform::StderrIsTerminal() && !traceOnStderr ? ProgressDisplay::Style::InPlace
                                                     : ProgressDisplay::Style::Plain;
}

// What the run has done so far.
struct RunOutcome {
    json written = json::array();
    json playlists = json::array();  // each split's playlist, as written
    uint32_t failure = 0;    // the library's or the converter's result
    bool finishFailed = false;
    bool complete = false;  // every file of the plan is in place
    int stopSignal = 0;
    std::vector<std::pair<size_t, RipLogFile>> logged;  // the log's facts of each file written, by plan order
    std::vector<std::string> unlogged;  // files written whose facts could not be taken, with why
};

// What --force may replace: the regular files at the plan's names (each
// file's, then each group's cue sheet and playlist) as they were when the
// run began.
struct Replaceable {
    std::vector<FileStamp> files, cueSheets, playlists;
};

// The files of one step of the run: a chapter group's, or a single file.
struct PlanStep {
    size_t first = 0, count = 1;
    const RipGroup* group = nullptr;
};

// Rips the step's files: one rip, or the chapter group's extractions and
// conversion. result->starts is filled for a group; *produced names where
// each file was left: the name the library took, or a group's staged names.
uint32_t RipStep(const DiscSession& disc, const RipPlan& plan, const RipOptions& options, const PlanStep& step,
                 const JobControl& control, const kestrin::PrivateFolder& runFolder, ProgressDisplay& display,
                 ShortRipTally& shorts, ChapterGroupResult* result, std::vector<std::string>* produced) {
    const PlannedFile& file = plan.files[step.first];
    if (!step.group) {
        AvHeaderBlock header = MakeAvHeader(file, options);
        kestrin::RipJob rip;
        rip.title = file.title->number;
        rip.firstChapter = file.chapters.first;
        rip.lastChapter = file.chapters.last;
        rip.stream = file.stream;
        rip.destination = file.destination;
        rip.avHeader = header.header();
        DisplayObserver observer(display, shorts);
        rip.observer = &observer;
        rip.gaps = &result->gaps;
        produced->emplace_back();
        // A stream copy goes straight from the disc into its file.
        return kestrin::CopyOrRip(disc.disc(), rip, runFolder, &produced->back());
    }
    const RipGroup& group = *step.group;
    // The converter writes each file under a fresh name beside its own; the
    // finish gives it its real one.
    ChapterGroup run;
    run.disc = &disc;
    run.folder = &runFolder;
    run.title = file.title;
    run.stream = file.stream;
    run.first = group.firstChapter;
    run.last = group.lastChapter;
    run.firstPart = static_cast<uint32_t>(group.firstFile);
    run.display = &display;
    run.shorts = &shorts;
    run.warn = [](const std::string& warning) { Warn(warning); };
    std::vector<AvHeaderBlock> headers;
    for (size_t k = 0; k < group.fileCount; ++k) {
        produced->push_back(StagedNameBeside(plan.files[group.firstFile + k].destination));
        run.targets.push_back(produced->back());
        run.shownNames.push_back(plan.files[group.firstFile + k].target);
        headers.push_back(MakeAvHeader(plan.files[group.firstFile + k], options));
    }
    for (AvHeaderBlock& header : headers) run.headers.push_back(header.header());
    for (uint32_t c = group.firstChapter; c <= group.lastChapter; ++c)
        run.chapterTitles.push_back(ChapterName(plan.chapterNames, c));
    const uint32_t converted = RunChapterGroup(run, control.StopRequested(), result);
    if (converted != KESTRIN_OK)
        for (const std::string& staged : *produced) platform::RemoveFile(staged.c_str());
    return converted;
}

// Tells where a side file went: at its name, over the old one, or beside it.
void SayWritten(const std::string& asked, const std::string& written, bool replaced) {
    if (JsonErrors()) return;
    Say("Wrote " + written +
        (replaced ? " (replaced the existing file)"
                  : written == asked ? "" : " (" + fs::path(asked).filename().string() + " exists; kept both)"));
}

bool WriteCueSheet(const RipGroup& group, const PlannedFile& first, const std::vector<CueTrack>& tracks,
                   uint32_t sampleRate, const RipOptions& options, const FileStamp* replaceable) {
    const std::string cue = CueSheetPath(group.destination);
    const std::string album =
        options.track.album.empty() ? "Title " + std::to_string(first.title->number) : options.track.album;
    const std::string text =
        CueSheet(tracks, sampleRate, options.track.artist, album, options.track.genre, options.track.date);
    if (options.skipExisting && HoldsExactly(cue, text)) {
        if (!JsonErrors()) Say("Kept " + cue + ": already complete");
        return true;
    }
    std::string written, error;
    bool replaced = false;
    if (!WriteSideFile(cue, text, replaceable, &written, &replaced, &error))
        return Fail("could not write the cue sheet: " + error, kExitFailed), false;
    SayWritten(cue, written, replaced);
    return true;
}

// A split's playlist: its files in order, with their planned length and
// what a player shows ("Artist - Title" when an artist is given).
bool WriteSplitPlaylist(const RipGroup& group, const std::vector<PlaylistEntry>& entries,
                        const FileStamp* replaceable, bool keepSame, std::string* written) {
    const std::string playlist = PlaylistPath(group.destination);
    std::string error, text;
    if (keepSame && PlaylistText(playlist, entries, &text, &error) && HoldsExactly(playlist, text)) {
        if (!JsonErrors()) Say("Kept " + playlist + ": already complete");
        *written = playlist;
        return true;
    }
    bool replaced = false;
    if (!WritePlaylist(playlist, entries, replaceable, written, &replaced, &error))
        return Fail("could not write the playlist: " + error, kExitFailed), false;
    SayWritten(playlist, *written, replaced);
    return true;
}

// The one finish path of a step that ripped: the short-rip warning, each
// file put in place and told, and a group's cue sheet or a split's
// playlist. False when a file could not be put in place.
bool FinishStep(RipPlan& plan, const RipOptions& options, const PlanStep& step, const ChapterGroupResult& result,
                const std::vector<std::string>& produced, const Replaceable& replaceable, double seconds,
                ShortRipTally& shorts, RunOutcome* outcome) {
    const PlannedFile& first = plan.files[step.first];
    uint64_t stepMs = 0;
    for (size_t k = 0; k < step.count; ++k) stepMs += plan.files[step.first + k].mediaMs;
    // A group rips its chapters one by one: the ones that did not report
    // count as whole.
    ShortRipNumbers shortNumbers;
    StepShortReport shortReport;
    shortReport.reported = shorts.Take(step.group ? stepMs : 0, &shortNumbers, &shortReport.warning);
    shortReport.gaps = result.gaps;
    shortReport.group = step.count > 1;
    if (shortReport.reported) {
        Warn(shortReport.warning);
        plan.warnings.push_back(first.target + ": " + shortReport.warning);
        shortReport.damagedSectors = shortNumbers.damagedSectors;
        if (step.group) {
            shortReport.firstChapter = step.group->firstChapter;
            shortReport.lastChapter = step.group->lastChapter;
        }
    }
    std::vector<CueTrack> tracks;
    std::vector<PlaylistEntry> entries;
    for (size_t k = 0; k < step.count; ++k) {
        const PlannedFile& file = plan.files[step.first + k];
        std::string finalName;
        if (file.keep) {
            // --skip-existing: the file there is complete; this copy goes.
            platform::RemoveFile(produced[k].c_str());
            finalName = file.destination;
        } else {
            const FileStamp* stamp = options.force ? &replaceable.files[step.first + k] : nullptr;
            if (!FinishJob(file, produced[k], step.group != nullptr, stamp, &finalName)) {
                // The group's files not yet placed go with the failure.
                for (size_t rest = k + 1; step.group && rest < produced.size(); ++rest)
                    platform::RemoveFile(produced[rest].c_str());
                return false;
            }
            // A batch's files are made side by side, so one file has no
            // time of its own to tell (seconds < 0).
            char speed[64] = "";
            if (seconds >= 0)
                std::snprintf(speed, sizeof speed, " in %.1f s, %.1fx", seconds,
                              seconds > 0 ? static_cast<double>(file.mediaMs) / 1000.0 / seconds : 0.0);
            Step("wrote " + finalName + speed + ", " +
                 ModeOf(*plan.format, file.title->audio[file.stream - 1], options.bitrateKbps, options.channels).text);
            json entry = JobJson(file, finalName, plan, options);
            if (WantsSums(options)) {
                RipLogFile facts;
                std::string why;
                if (FileFacts(file, finalName, plan, options, nullptr, shortReport, &facts, &why))
                    outcome->logged.emplace_back(file.order, facts);
                else {
                    const std::string warning = finalName + " was written but does not decode (" + why + ")";
                    Warn(warning);
                    plan.warnings.push_back(warning);
                    outcome->unlogged.push_back(finalName + " (" + why + ")");
                }
                PutFileFacts(entry, &facts);
            }
            outcome->written.push_back(entry);
        }
        if (!step.group) continue;
        const RipGroup& group = *step.group;
        const bool split = group.fileCount > 1 || options.splitChapters;
        if (split)
            entries.push_back({finalName, static_cast<double>(file.mediaMs) / 1000.0,
                               (options.track.artist.empty() ? "" : options.track.artist + " - ") + file.trackTitle});
        for (uint32_t c = group.firstChapter; c <= group.lastChapter; ++c) {
            if (split && c != file.chapters.first) continue;
            tracks.push_back({fs::path(finalName).filename().string(), ChapterName(plan.chapterNames, c),
                              split ? 0 : result.starts[c - group.firstChapter]});
        }
    }
    if (step.group && options.track.cue &&
        !WriteCueSheet(*step.group, first, tracks, result.sampleRate, options,
                       options.force ? &replaceable.cueSheets[first.group] : nullptr))
        return false;
    if (step.group && options.splitChapters && !options.noPlaylist) {
        std::string playlist;
        if (!WriteSplitPlaylist(*step.group, entries, options.force ? &replaceable.playlists[first.group] : nullptr,
                                options.skipExisting, &playlist))
            return false;
        json entry = {{"chapters", {{"first", step.group->firstChapter}, {"last", step.group->lastChapter}}}};
        PutPath(entry, "file", playlist);
        outcome->playlists.push_back(entry);
    }
    return true;
}

// Rips the plan's files in order until one fails or a stop comes.
RunOutcome RunPlan(const DiscSession& disc, RipPlan& plan, const RipOptions& options, ProgressDisplay& display,
                   const kestrin::PrivateFolder& runFolder, const Replaceable& replaceable) {
    RunOutcome outcome;
    JobControl control(disc.disc(), &display);
    ShortRipTally shorts;
    // Several single files go as one batch: one pass per title and range,
    // conversions side by side; so do chapter groups of one file each
    // (chapter marks, cue sheets). A plan with split chapters rips as it
    // always has.
    std::unique_ptr<BatchRun> batch;
    const bool batchable = std::all_of(plan.groups.begin(), plan.groups.end(), [&](const RipGroup& group) {
        return group.fileCount == 1 && !options.splitChapters;
    });
    if (batchable && plan.files.size() > 1) {
        std::vector<size_t> files(plan.files.size());
        for (size_t i = 0; i < files.size(); ++i) files[i] = i;
        batch = std::make_unique<BatchRun>(disc, plan, options, control, display, shorts, runFolder, files,
                                           options.jobs ? options.jobs : DefaultJobs());
    }
    for (size_t i = 0; i < plan.files.size();) {
        if (control.StopRequested()) break;
        PlanStep step;
        step.first = i;
        if (plan.files[i].group >= 0) {
            step.group = &plan.groups[plan.files[i].group];
            step.first = step.group->firstFile;
            step.count = step.group->fileCount;
        }
        i = step.first + step.count;
        const auto started = std::chrono::steady_clock::now();
        display.BeginPart(static_cast<uint32_t>(step.first), plan.files[step.first].target);
        ChapterGroupResult result;
        std::vector<std::string> produced;
        uint32_t ripped;
        const bool batched = batch && batch->Has(step.first);
        if (batched) {
            produced.emplace_back();
            ripped = batch->Take(step.first, &produced.back(), &result);
        } else {
            ripped = RipStep(disc, plan, options, step, control, runFolder, display, shorts, &result, &produced);
        }
        if (ripped != KESTRIN_OK) {
            if (!control.StopRequested()) outcome.failure = ripped;
            break;
        }
        display.Break();
        const double seconds =
            batched ? -1.0 : std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        if (!FinishStep(plan, options, step, result, produced, replaceable, seconds, shorts, &outcome)) {
            outcome.finishFailed = true;
            break;
        }
        outcome.complete = i >= plan.files.size();
    }
    outcome.stopSignal = control.StopSignal();
    return outcome;
}

// The files --skip-existing found complete, as the summary lists them.
json SkippedJson(const RipPlan& plan, const RipOptions& options) {
    json skipped = json::array();
    for (const CompleteFile& complete : plan.complete) {
        json entry = JobJson(complete.file, complete.file.destination, plan, options);
        RipLogFile facts;
        std::string ignored;
        FileFacts(complete.file, complete.file.destination, plan, options, &complete.sums, {}, &facts, &ignored);
        PutFileFacts(entry, &facts);
        skipped.push_back(entry);
    }
    return skipped;
}

int ReportDryRun(const RipPlan& plan, const RipOptions& options, const std::string& logPath, json* summary) {
    json files = json::array();
    for (const PlannedFile& file : plan.files) {
        if (file.keep) continue;
        if (options.common.json) {
            json entry = JobJson(file, FinalName(file, options), plan, options);
            entry["bytes"] = nullptr;
            files.push_back(entry);
        } else {
            Say("Would write " + FinalName(file, options) + " (title " + std::to_string(file.title->number) + ", " +
                ChaptersText(file.chapters) + ", stream " + std::to_string(file.stream) + " " +
                FieldText(file.title->audio[file.stream - 1].iso) + ", " + FormatDuration(file.mediaMs) + ", " +
                ModeOf(*plan.format, file.title->audio[file.stream - 1], options.bitrateKbps, options.channels).text +
                ")");
        }
    }
    if (!logPath.empty() && !options.common.json) Say("Would write the log " + logPath);
    *summary = json{{"schema", kSummarySchema}, {"dry_run", true}, {"files", files},
                    {"skipped", SkippedJson(plan, options)}, {"warnings", plan.warnings}};
    if (logPath.empty()) (*summary)["log"] = nullptr;
    else PutPath(*summary, "log", logPath);
    return kExitOk;
}

// The run's log, when asked for and the run has files to name in it, and
// the run's facts in the summary. False when the log could not be written.
bool RecordRun(const DiscSession& disc, const RipPlan& plan, const RipOptions& options, const RunOutcome& outcome,
               const std::string& logPath, const FileStamp* logStamp, std::set<std::string>* logsWritten,
               json* summary) {
    (*summary)["skipped"] = SkippedJson(plan, options);
    (*summary)["log"] = nullptr;
    if (!WantsSums(options)) return true;
    RipLog log = RunFacts(disc, options);
    log.status = (*summary)["status"].get<std::string>();
    PutRunFacts(*summary, log);
    if (logPath.empty()) return true;
    std::vector<std::pair<size_t, RipLogFile>> files = outcome.logged;
    for (const CompleteFile& complete : plan.complete) {
        RipLogFile facts;
        std::string ignored;
        FileFacts(complete.file, complete.file.destination, plan, options, &complete.sums, {}, &facts, &ignored);
        facts.kept = true;
        files.emplace_back(complete.file.order, facts);
    }
    // A log that leaves out a file it was asked to vouch for says what is
    // not so; none is written.
    if (!outcome.unlogged.empty())
        return Fail("could not write the rip log " + logPath + ": the facts of " + outcome.unlogged.front() +
                        " could not be taken",
                    kExitFailed),
               false;
    if (files.empty()) return true;  // the run wrote nothing: no log
    std::stable_sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [order, facts] : files) log.files.push_back(std::move(facts));
    std::string written;
    if (!WriteRunLog(logPath, log, logStamp, logsWritten, &written)) return false;
    PutPath(*summary, "log", written);
    return true;
}

int Report(const DiscSession& disc, const RipPlan& plan, const RunOutcome& outcome, json* summary) {
    // A stop that came once every file was in place stopped nothing.
    const bool stopped = outcome.stopSignal && !outcome.complete;
    const char* status = stopped ? "stopped" : outcome.failure || outcome.finishFailed ? "failed" : "done";
    *summary = json{{"schema", kSummarySchema},
                    {"status", status},
                    {"files", outcome.written},
                    {"playlists", outcome.playlists},
                    {"warnings", plan.warnings}};
    if (!plan.complete.empty() && !JsonErrors())
        Say(std::to_string(plan.complete.size()) + (plan.complete.size() == 1 ? " file was" : " files were") +
            " already complete and skipped; " + std::to_string(outcome.written.size()) + " written");
    if (stopped) {
        return Fail(std::string("stopped; no partial file was left") +
                        (outcome.written.empty() ? "" : " (the files written before are complete)"),
                    kExitSignalBase + outcome.stopSignal);
    }
    if (outcome.failure)
        return Fail("rip failed: " + disc.DescribeFailure(outcome.failure), kExitFailed, outcome.failure);
    return outcome.finishFailed ? kExitFailed : kExitOk;
}

// Which of the folders the plan needed (deepest first) the run made and
// left: one "made folder" line each, outermost first, and their list in
// the summary, so that a mistyped destination folder never goes unseen.
void TellFoldersMade(const std::vector<fs::path>& newFolders, json* summary) {
    json made = json::array();
    for (auto folder = newFolders.rbegin(); folder != newFolders.rend(); ++folder) {
        std::error_code ec;
        if (!fs::is_directory(*folder, ec)) continue;
        if (!JsonErrors()) Say("made folder " + folder->string());
        made.push_back(folder->string());
    }
    if (!made.empty()) (*summary)["folders_made"] = made;
}

// The format and settings -o and the options name; false with the line
// printed when they are not ones the converter takes.
bool ChooseFormat(const RipOptions& options, const std::string& pattern, RipPlan* plan) {
    const fs::path patternPath(pattern);
    if (patternPath.filename().empty() || patternPath.extension().string().size() < 2)
        return BadArgument("-o needs a file name whose extension names the format: " + KnownExtensions()), false;
    plan->format = FindOutputFormat(patternPath.extension().string().substr(1));
    if (!plan->format)
        return BadArgument("unknown format " + patternPath.extension().string() + " (known: " + KnownExtensions() +
                           ")"),
               false;
    const std::string settingsProblem = CheckFormatSettings(*plan->format, options.bitrateKbps, options.channels);
    if (!settingsProblem.empty()) return BadArgument(settingsProblem), false;
    std::string trackError;
    if (!LoadTrackOptions(options.track, &plan->chapterNames, &trackError)) return BadArgument(trackError), false;
    return true;
}

// The options as they apply to disc: the album tag defaults to the disc's
// name.
RipOptions WithDiscDefaults(const RipOptions& asked, const DiscSession& disc) {
    RipOptions options = asked;
    if (options.track.album.empty()) options.track.album = disc.DiscName();
    return options;
}

// One disc of the run, with the exit code a run of that disc alone has;
// *summary gets its --json summary (null when it failed before a plan).
// logsWritten: the logs of the run's earlier discs, which no later one
// replaces.
// opened: the disc when the run has opened it already, else null.
int RipDisc(const RipOptions& asked, const ChapterRange& requested, const std::string& pattern, bool traceOnStderr,
            std::unique_ptr<DiscSession> opened, std::set<std::string>* logsWritten,
            std::set<std::string>* filesWritten, json* summary) {
    *summary = nullptr;
    // What --force may replace is what was there before this disc's run.
    const int64_t runStart = FileClockNow();
    RipPlan plan;
    if (!ChooseFormat(asked, pattern, &plan)) return kExitBadArguments;

    // The run's intermediates, the library's and the chapter groups', live
    // here and nowhere else.
    const kestrin::PrivateFolder runFolder;
    std::string error;
    std::unique_ptr<DiscSession> disc = opened ? std::move(opened) : DiscSession::Open(asked.disc, &error);
    if (!disc) return Fail(error, kExitFailed);
    const RipOptions options = WithDiscDefaults(asked, *disc);
    Step("source: " + disc->source() + " (" + std::to_string(disc->TitleCount()) +
         (disc->TitleCount() == 1 ? " title)" : " titles)"));
    if (!PlanRip(*disc, options, requested, pattern, runFolder, &plan)) return kExitBadArguments;
    WarnOfLeftOutTags(asked, &plan);
    std::string logPath;
    if (!options.log.empty() && !PlanLogPath(*disc, options, plan, &logPath)) return kExitBadArguments;
    TellComplete(plan, options);
    // --force replaces what was there before the run, never what an earlier
    // disc of this run wrote (two discs whose folders have one name).
    if (options.force)
        for (const PlannedFile& file : plan.files)
            if (!file.keep && filesWritten->count(file.destination))
                return Fail(file.destination + " was written by this run for an earlier disc; --force replaces only "
                                               "what was there before the run",
                            kExitFailed);

    for (const PlannedFile& file : plan.files)
        if (!file.keep)
            Step("title " + std::to_string(file.title->number) + ", " + ChaptersText(file.chapters) + ", stream " +
                 std::to_string(file.stream) + " (" + DescribeStream(file.title->audio[file.stream - 1]) + "), " +
                 FormatDuration(file.mediaMs) + " -> " + FinalName(file, options) + ", " +
                 ModeOf(*plan.format, file.title->audio[file.stream - 1], options.bitrateKbps, options.channels).text);
    if (options.dryRun) return ReportDryRun(plan, options, logPath, summary);
    for (const std::string& warning : plan.warnings) Warn(warning);

    uint64_t mediaMs = 0;
    for (const PlannedFile& file : plan.files) mediaMs += file.mediaMs;
    ProgressDisplay display(DisplayStyle(options, traceOnStderr), static_cast<uint32_t>(plan.files.size()), mediaMs);
    const std::vector<fs::path> newFolders = FoldersToMake(plan);
    Replaceable replaceable;
    for (const PlannedFile& file : plan.files)
        replaceable.files.push_back(file.exists && options.force ? StampOf(file.destination, runStart) : FileStamp{});
    for (const RipGroup& group : plan.groups) {
        replaceable.cueSheets.push_back(options.force ? StampOf(CueSheetPath(group.destination), runStart) : FileStamp{});
        replaceable.playlists.push_back(options.force ? StampOf(PlaylistPath(group.destination), runStart) : FileStamp{});
    }
    const FileStamp logStamp = options.force && !logPath.empty() ? StampOf(logPath, runStart) : FileStamp{};
    const RunOutcome outcome = RunPlan(*disc, plan, options, display, runFolder, replaceable);
    for (const PlannedFile& file : plan.files)
        if (!file.keep) filesWritten->insert(file.destination);
    display.Break();
    if ((outcome.stopSignal && !outcome.complete) || outcome.failure || outcome.finishFailed) RemoveEmptyFolders(newFolders);
    const int code = Report(*disc, plan, outcome, summary);
    TellFoldersMade(newFolders, summary);
    if (!RecordRun(*disc, plan, options, outcome, logPath, &logStamp, logsWritten, summary) && code == kExitOk)
        return kExitFailed;
    return code;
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

    ChapterRange requested;
    if (!asked.chapters.empty() && !ParseChapterRange(asked.chapters, &requested))
        return BadArgument("--chapters wants A or A-B with 1 <= A <= B, such as 2 or 2-4; got '" + asked.chapters +
                           "'");
    // -o DIR/ is a folder for the files under their default names; split
    // chapters take the disc's name, so that the playlist is named after it.
    std::string pattern = asked.output.empty() ? kDefaultOutput : asked.output;
    if (!asked.output.empty() && fs::path(asked.output).filename().empty())
        pattern += asked.splitChapters ? std::string("{disc}.flac") : fs::path(kDefaultOutput).filename().string();
    RipPlan check;
    if (!ChooseFormat(asked, pattern, &check)) return kExitBadArguments;
    std::vector<std::string> discs;
    std::string error;
    if (!ListDiscs(asked.discs.empty() ? std::vector<std::string>{asked.disc} : asked.discs, asked.recursive, &discs,
                   &error))
        return Fail(error, kExitFailed);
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
    std::set<std::string> logsWritten, filesWritten;
    if (discs.size() == 1) {
        RipOptions one = asked;
        one.disc = discs[0];
        json summary;
        const int code = RipDisc(one, requested, pattern, traceOnStderr, std::move(lone), &logsWritten, &filesWritten, &summary);
        if (asked.common.json && !summary.is_null()) PrintSummary(summary);
        return code;
    }
    // Discs one after another: one that fails is told and the run goes on;
    // a stop ends the run.
    json summaries = json::array();
    std::vector<std::string> failed;
    int stopped = 0;
    for (const std::string& argument : discs) {
        RipOptions one = asked;
        one.disc = argument;
        Step("disc " + argument);
        json summary;
        const int code = RipDisc(one, requested, pattern, traceOnStderr, nullptr, &logsWritten, &filesWritten, &summary);
        if (summary.is_null())
            summary = json{{"schema", kSummarySchema}, {"status", "failed"},      {"files", json::array()},
                           {"playlists", json::array()}, {"skipped", json::array()}, {"log", nullptr},
                           {"warnings", json::array()}};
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
