#include "workflow/rip_run.h"

#include <kestrin/kestrin.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>
#include <system_error>

#include "platform/platform.h"
#include "workflow/batch_run.h"
#include "workflow/conversion_pool.h"
#include "workflow/cue_sheet.h"
#include "workflow/destinations.h"
#include "workflow/json_paths.h"
#include "workflow/plan_json.h"
#include "workflow/playlist.h"
#include "workflow/rip_record.h"
#include "workflow/short_rip.h"
#include "workflow/side_files.h"
#include "workflow/stream_mode.h"

namespace workflow {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Why a file went beside the asked-for name rather than to it.
std::string WhyBeside(const std::string& asked, const FileStamp* replaceable) {
    if (!replaceable) return " exists";
    std::error_code ec;
    return fs::is_symlink(fs::symlink_status(asked, ec)) ? " is a link, which --force leaves alone"
                                                         : " changed since the run began";
}

std::string WrittenLine(const std::string& asked, const std::string& written, bool replaced) {
    return written + (replaced ? " (replaced the existing file)"
                               : written == asked ? "" : " (" + fs::path(asked).filename().string() + " exists; kept both)");
}

// What --force may replace: the regular files at the plan's names (each
// file's, then each group's cue sheet and playlist) as they were when the
// run began.
struct Replaceable {
    std::vector<FileStamp> files, cueSheets, playlists;
    FileStamp log;
};

// The files of one step of the run: a chapter group's, or a single file.
struct PlanStep {
    size_t first = 0, count = 1;
    const RipGroup* group = nullptr;
};

// One disc's run of its plan.
class Runner {
public:
    Runner(const DiscSession& disc, RipPlan& plan, const RunSettings& settings, const kestrin::PrivateFolder& folder,
           kestrin::RunControl& control, RunObserver& observer, ShelfRun& shelf)
        : disc_(disc), plan_(plan), settings_(settings), folder_(folder), control_(control), observer_(observer),
          shelf_(shelf) {}

    RunResult Run();

private:
    void Say(const std::string& line) { observer_.OnLine(LineKind::Said, line); }
    void Error(const std::string& line, uint32_t result = 0) { observer_.OnLine(LineKind::Error, line, result); }
    bool WantsSums() const { return settings_.sums || !plan_.logPath.empty(); }
    json FileJson(const PlannedFile& file, const std::string& path) const {
        return PlannedFileJson(file, path, plan_, plan_.track, plan_.request.bitrateKbps, plan_.request.channels);
    }

    bool FinishJob(const PlannedFile& job, const std::string& produced, bool staged, const FileStamp* replaceable,
                   std::string* finalName);
    uint32_t RipGroupStep(const PlanStep& step, ChapterGroupResult* result, std::vector<std::string>* produced);
    bool WriteCueSheet(const RipGroup& group, const PlannedFile& first, const std::vector<CueTrack>& tracks,
                       uint32_t sampleRate, const FileStamp* replaceable);
    bool WriteSplitPlaylist(const RipGroup& group, const std::vector<PlaylistEntry>& entries,
                            const FileStamp* replaceable, std::string* written);
    bool FinishStep(const PlanStep& step, const ChapterGroupResult& result, const std::vector<std::string>& produced,
                    double seconds);
    void RunSteps();
    json SkippedJson() const;
    bool RecordRun(const std::string& status, json* summary);

    const DiscSession& disc_;
    RipPlan& plan_;
    const RunSettings& settings_;
    const kestrin::PrivateFolder& folder_;
    kestrin::RunControl& control_;
    RunObserver& observer_;
    ShelfRun& shelf_;
    ShortRipTally shorts_;
    Replaceable replaceable_;

    // What the run has done so far.
    json written_ = json::array();
    json playlists_ = json::array();  // each split's playlist, as written
    uint32_t failure_ = 0;            // the library's or the converter's result
    bool finishFailed_ = false;
    bool complete_ = false;  // every file of the plan is in place
    std::vector<std::pair<size_t, RipLogFile>> logged_;  // the log's facts of each file written, by plan order
    std::vector<std::string> unlogged_;                  // files written whose facts could not be taken, with why
};

// Puts a finished file in place and tells the user where it is. produced
// is where the rip left it: the free name the library took, or a staged
// name of a chapter group's. With --force it goes over the file that was at
// the asked-for name when the run began, and only that one.
bool Runner::FinishJob(const PlannedFile& job, const std::string& produced, bool staged, const FileStamp* replaceable,
                       std::string* finalName) {
    const std::string& asked = job.destination;
    if (!IsReadableFile(produced)) {
        Error("the rip of " + asked + " finished, but " + produced + " is not there");
        return false;
    }
    const bool replaced = ReplaceStamped(produced, asked, replaceable);
    if (replaced) {
        *finalName = asked;
    } else if (staged) {
        std::string error;
        if (!PublishFreeName(produced, asked, finalName, &error)) return Error(error), false;
    } else {
        *finalName = produced;
    }
    if (replaced)
        Say("Wrote " + asked + " (replaced the existing file)");
    else if (*finalName == asked)
        Say("Wrote " + asked);
    else
        Say("Wrote " + *finalName + " (" + fs::path(asked).filename().string() + WhyBeside(asked, replaceable) +
            "; kept both)");
    return true;
}

// Rips a chapter group of several files (a split): the group's extractions
// and conversion, each file left under a staged name beside its own for
// the finish to give it its real one.
uint32_t Runner::RipGroupStep(const PlanStep& step, ChapterGroupResult* result, std::vector<std::string>* produced) {
    const PlannedFile& file = plan_.files[step.first];
    const RipGroup& group = *step.group;
    ChapterGroup run;
    run.disc = &disc_;
    run.folder = &folder_;
    run.title = file.title;
    run.stream = file.stream;
    run.first = group.firstChapter;
    run.last = group.lastChapter;
    run.firstPart = static_cast<uint32_t>(group.firstFile);
    run.display = &observer_;
    run.shorts = &shorts_;
    run.warn = [this](const std::string& warning) { observer_.OnLine(LineKind::Warning, warning); };
    run.control = &control_;
    std::vector<AvHeaderBlock> headers;
    for (size_t k = 0; k < group.fileCount; ++k) {
        const PlannedFile& part = plan_.files[group.firstFile + k];
        produced->push_back(StagedNameBeside(part.destination));
        run.targets.push_back(produced->back());
        run.shownNames.push_back(part.target);
        headers.push_back(MakeFileHeader(part, plan_.track, plan_.request.bitrateKbps, plan_.request.channels));
    }
    for (AvHeaderBlock& header : headers) run.headers.push_back(header.header());
    for (uint32_t c = group.firstChapter; c <= group.lastChapter; ++c)
        run.chapterTitles.push_back(ChapterName(plan_.chapterNames, c));
    const uint32_t converted = RunChapterGroup(run, control_.StopRequested(), result);
    if (converted != KESTRIN_OK)
        for (const std::string& staged : *produced) platform::RemoveFile(staged.c_str());
    return converted;
}

bool Runner::WriteCueSheet(const RipGroup& group, const PlannedFile& first, const std::vector<CueTrack>& tracks,
                           uint32_t sampleRate, const FileStamp* replaceable) {
    const std::string cue = CueSheetPath(group.destination);
    const TrackOptions& track = plan_.track;
    const std::string album = track.album.empty() ? "Title " + std::to_string(first.title->number) : track.album;
    const std::string text = CueSheet(tracks, sampleRate, track.artist, album, track.genre, track.date);
    if (SkipsComplete(plan_) && HoldsExactly(cue, text)) {
        Say("Kept " + cue + ": already complete");
        return true;
    }
    std::string written, error;
    bool replaced = false;
    if (!WriteSideFile(cue, text, replaceable, &written, &replaced, &error))
        return Error("could not write the cue sheet: " + error), false;
    Say("Wrote " + WrittenLine(cue, written, replaced));
    return true;
}

// A split's playlist: its files in order, with their planned length and
// what a player shows ("Artist - Title" when an artist is given).
bool Runner::WriteSplitPlaylist(const RipGroup& group, const std::vector<PlaylistEntry>& entries,
                                const FileStamp* replaceable, std::string* written) {
    const std::string playlist = PlaylistPath(group.destination);
    std::string error, text;
    if (SkipsComplete(plan_) && PlaylistText(playlist, entries, &text, &error) && HoldsExactly(playlist, text)) {
        Say("Kept " + playlist + ": already complete");
        *written = playlist;
        return true;
    }
    bool replaced = false;
    if (!WritePlaylist(playlist, entries, replaceable, written, &replaced, &error))
        return Error("could not write the playlist: " + error), false;
    Say("Wrote " + WrittenLine(playlist, *written, replaced));
    return true;
}

// The one finish path of a step that ripped: the short-rip warning, each
// file put in place and told, and a group's cue sheet or a split's
// playlist. False when a file could not be put in place.
bool Runner::FinishStep(const PlanStep& step, const ChapterGroupResult& result,
                        const std::vector<std::string>& produced, double seconds) {
    const PlannedFile& first = plan_.files[step.first];
    const bool split = Splits(plan_);
    uint64_t stepMs = 0;
    for (size_t k = 0; k < step.count; ++k) stepMs += plan_.files[step.first + k].mediaMs;
    // A group rips its chapters one by one: the ones that did not report
    // count as whole.
    ShortRipNumbers shortNumbers;
    StepShortReport shortReport;
    shortReport.reported = shorts_.Take(step.group ? stepMs : 0, &shortNumbers, &shortReport.warning);
    shortReport.gaps = result.gaps;
    shortReport.group = step.count > 1;
    if (shortReport.reported) {
        observer_.OnLine(LineKind::Warning, shortReport.warning);
        plan_.warnings.push_back(first.target + ": " + shortReport.warning);
        shortReport.damagedSectors = shortNumbers.damagedSectors;
        if (step.group) {
            shortReport.firstChapter = step.group->firstChapter;
            shortReport.lastChapter = step.group->lastChapter;
        }
    }
    std::vector<CueTrack> tracks;
    std::vector<PlaylistEntry> entries;
    for (size_t k = 0; k < step.count; ++k) {
        const PlannedFile& file = plan_.files[step.first + k];
        std::string finalName;
        if (file.dropped) {
            // Taken out of the plan: its group made it with the others.
            platform::RemoveFile(produced[k].c_str());
            continue;
        }
        if (file.keep) {
            // --skip-existing: the file there is complete; this copy goes.
            platform::RemoveFile(produced[k].c_str());
            finalName = file.destination;
        } else {
            const FileStamp* stamp = Forces(plan_) ? &replaceable_.files[step.first + k] : nullptr;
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
            observer_.OnLine(LineKind::Step,
                             "wrote " + finalName + speed + ", " +
                                 ModeOf(*plan_.format, file.title->audio[file.stream - 1], plan_.request.bitrateKbps,
                                        plan_.request.channels)
                                     .text);
            json entry = FileJson(file, finalName);
            if (WantsSums()) {
                RipLogFile facts;
                std::string why = step.count == 1 ? result.sumsError : std::string();
                const AudioSums* known = step.count == 1 && result.sums ? &*result.sums : nullptr;
                if (why.empty() && FileFacts(file, finalName, plan_, known, shortReport, &facts, &why)) {
                    logged_.emplace_back(file.order, facts);
                } else {
                    const std::string warning = finalName + " was written but does not decode (" + why + ")";
                    observer_.OnLine(LineKind::Warning, warning);
                    plan_.warnings.push_back(warning);
                    unlogged_.push_back(finalName + " (" + why + ")");
                }
                PutFileFacts(entry, &facts);
            }
            written_.push_back(entry);
            shelf_.filesWritten.insert(file.destination);
            shelf_.discFolders[fs::path(file.destination).parent_path().string()] = disc_.Fingerprint();
            observer_.OnFileWritten(file, entry);
        }
        if (!step.group) continue;
        const RipGroup& group = *step.group;
        const bool splitGroup = group.fileCount > 1 || split;
        if (splitGroup)
            entries.push_back({finalName, static_cast<double>(file.mediaMs) / 1000.0,
                               (plan_.track.artist.empty() ? "" : plan_.track.artist + " - ") + file.trackTitle});
        for (uint32_t c = group.firstChapter; c <= group.lastChapter; ++c) {
            if (splitGroup && c != file.chapters.first) continue;
            tracks.push_back({fs::path(finalName).filename().string(), ChapterName(plan_.chapterNames, c),
                              splitGroup ? 0 : result.starts[c - group.firstChapter]});
        }
    }
    if (step.group && plan_.track.cue &&
        !WriteCueSheet(*step.group, first, tracks, result.sampleRate,
                       Forces(plan_) ? &replaceable_.cueSheets[first.group] : nullptr))
        return false;
    if (step.group && split && plan_.request.playlist) {
        std::string playlist;
        if (!WriteSplitPlaylist(*step.group, entries, Forces(plan_) ? &replaceable_.playlists[first.group] : nullptr,
                                &playlist))
            return false;
        json entry = {{"chapters", {{"first", step.group->firstChapter}, {"last", step.group->lastChapter}}}};
        PutPath(entry, "file", playlist);
        playlists_.push_back(entry);
    }
    return true;
}

// Rips the plan's files in order until one fails or a stop comes. Single
// files and chapter groups of one file (chapter marks, cue sheets) go as
// one batch: one pass per title and range, conversions side by side; the
// chapter groups of a split rip group by group.
void Runner::RunSteps() {
    std::vector<size_t> batched;
    for (size_t i = 0; i < plan_.files.size(); ++i) {
        const int group = plan_.files[i].group;
        if (group < 0 || (plan_.groups[group].fileCount == 1 && !Splits(plan_))) batched.push_back(i);
    }
    std::unique_ptr<BatchRun> batch;
    if (!batched.empty())
        batch = std::make_unique<BatchRun>(disc_, plan_, control_, observer_, shorts_, folder_, batched,
                                           plan_.request.workers ? plan_.request.workers : DefaultJobs(), WantsSums());
    const auto runStart = std::chrono::steady_clock::now();
    for (size_t i = 0; i < plan_.files.size();) {
        if (control_.StopRequested()) break;
        PlanStep step;
        step.first = i;
        if (plan_.files[i].group >= 0) {
            step.group = &plan_.groups[plan_.files[i].group];
            step.first = step.group->firstFile;
            step.count = step.group->fileCount;
        }
        i = step.first + step.count;
        const auto started = std::chrono::steady_clock::now();
        observer_.OnPartStarted(static_cast<uint32_t>(step.first), plan_.files[step.first].target);
        ChapterGroupResult result;
        std::vector<std::string> produced;
        uint32_t ripped;
        const bool inBatch = batch && batch->Has(step.first);
        if (inBatch) {
            produced.emplace_back();
            ripped = batch->Take(step.first, &produced.back(), &result);
        } else {
            ripped = RipGroupStep(step, &result, &produced);
        }
        if (ripped != KESTRIN_OK) {
            if (!control_.StopRequested()) failure_ = ripped;
            break;
        }
        observer_.OnStepEnded();
        // A file of a batch of several is made beside the others, so it
        // has no time of its own; a batch of one's is the run's.
        const double seconds =
            inBatch ? (batched.size() == 1
                           ? std::chrono::duration<double>(std::chrono::steady_clock::now() - runStart).count()
                           : -1.0)
                    : std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        if (!FinishStep(step, result, produced, seconds)) {
            finishFailed_ = true;
            break;
        }
        complete_ = i >= plan_.files.size();
    }
    // A stop keeps what was finished before it: the batch's files whose
    // conversions had ended complete are put in place as any other.
    if (!batch || !control_.StopRequested() || failure_ || finishFailed_) return;
    for (size_t index : batched) {
        ChapterGroupResult result;
        std::vector<std::string> produced(1);
        if (!batch->TakeFinished(index, &produced.back(), &result)) continue;
        PlanStep step;
        step.first = index;
        if (plan_.files[index].group >= 0) step.group = &plan_.groups[plan_.files[index].group];
        if (!FinishStep(step, result, produced, -1.0)) {
            finishFailed_ = true;
            return;
        }
    }
}

// The files --skip-existing found complete, as the summary lists them.
json Runner::SkippedJson() const {
    json skipped = json::array();
    for (const CompleteFile& complete : plan_.complete) {
        json entry = FileJson(complete.file, complete.file.destination);
        RipLogFile facts;
        std::string ignored;
        FileFacts(complete.file, complete.file.destination, plan_, &complete.sums, {}, &facts, &ignored);
        PutFileFacts(entry, &facts);
        skipped.push_back(entry);
    }
    return skipped;
}

// The run's log, when asked for and the run has files to name in it, and
// the run's facts in the summary. False when the log could not be written.
bool Runner::RecordRun(const std::string& status, json* summary) {
    (*summary)["skipped"] = SkippedJson();
    (*summary)["log"] = nullptr;
    if (!WantsSums()) return true;
    RipLog log = RunFacts(disc_, settings_.program, settings_.options);
    log.status = status;
    PutRunFacts(*summary, log);
    const std::string& logPath = plan_.logPath;
    if (logPath.empty()) return true;
    std::vector<std::pair<size_t, RipLogFile>> files = logged_;
    for (const CompleteFile& complete : plan_.complete) {
        RipLogFile facts;
        std::string ignored;
        FileFacts(complete.file, complete.file.destination, plan_, &complete.sums, {}, &facts, &ignored);
        facts.kept = true;
        files.emplace_back(complete.file.order, facts);
    }
    // A log that leaves out a file it was asked to vouch for says what is
    // not so; none is written.
    if (!unlogged_.empty())
        return Error("could not write the rip log " + logPath + ": the facts of " + unlogged_.front() +
                     " could not be taken"),
               false;
    if (files.empty()) return true;  // the run wrote nothing: no log
    std::stable_sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [order, facts] : files) log.files.push_back(std::move(facts));
    std::string written, error;
    bool replaced = false;
    if (!WriteRunLog(logPath, log, &replaceable_.log, &shelf_.logsWritten, &written,
                     &replaced, &error))
        return Error("could not write the rip log: " + error), false;
    Say("Wrote the log " + WrittenLine(logPath, written, replaced));
    PutPath(*summary, "log", written);
    return true;
}

RunResult Runner::Run() {
    RunResult outcome;
    // What --force may replace is what was there before this disc's run.
    const int64_t runStart = FileClockNow();
    PlanRefusal refusal;
    if (!CheckPlan(&plan_, folder_, &refusal)) {
        Error(refusal.message);
        outcome.status = RunResult::Status::Failed;
        outcome.summary = FailedDiscSummary();
        return outcome;
    }
    const bool force = Forces(plan_);
    for (const PlannedFile& file : plan_.files)
        replaceable_.files.push_back(file.exists && force ? StampOf(file.destination, runStart) : FileStamp{});
    for (const RipGroup& group : plan_.groups) {
        replaceable_.cueSheets.push_back(force ? StampOf(CueSheetPath(group.destination), runStart) : FileStamp{});
        replaceable_.playlists.push_back(force ? StampOf(PlaylistPath(group.destination), runStart) : FileStamp{});
    }
    if (force && !plan_.logPath.empty()) replaceable_.log = StampOf(plan_.logPath, runStart);
    const std::vector<fs::path> newFolders = FoldersToMake(plan_);

    RunSteps();
    observer_.OnStepEnded();

    // A stop that came once every file was in place stopped nothing.
    const bool stopped = control_.StopRequested() && !complete_;
    if (stopped || failure_ || finishFailed_) RemoveEmptyFolders(newFolders);
    outcome.status = stopped                       ? RunResult::Status::Stopped
                     : failure_ || finishFailed_ ? RunResult::Status::Failed
                                                 : RunResult::Status::Done;
    outcome.failure = failure_;
    outcome.wroteFiles = !written_.empty();
    const char* status = stopped ? "stopped" : failure_ || finishFailed_ ? "failed" : "done";
    json& summary = outcome.summary;
    summary = json{{"schema", kSummarySchema},
                   {"status", status},
                   {"files", written_},
                   {"playlists", playlists_},
                   {"warnings", plan_.warnings}};
    if (!plan_.complete.empty())
        Say(std::to_string(plan_.complete.size()) + (plan_.complete.size() == 1 ? " file was" : " files were") +
            " already complete and skipped; " + std::to_string(written_.size()) + " written");
    if (!stopped && failure_) Error("rip failed: " + disc_.DescribeFailure(failure_), failure_);
    // Which of the folders the plan needed the run made and left: one
    // "made folder" line each, outermost first, and their list in the
    // summary, so that a mistyped destination folder never goes unseen.
    json made = json::array();
    for (auto folder = newFolders.rbegin(); folder != newFolders.rend(); ++folder) {
        std::error_code ec;
        if (!fs::is_directory(*folder, ec)) continue;
        Say("made folder " + folder->string());
        made.push_back(folder->string());
    }
    if (!made.empty()) summary["folders_made"] = made;
    if (!RecordRun(status, &summary) && outcome.status == RunResult::Status::Done)
        outcome.status = RunResult::Status::Failed;
    return outcome;
}

}  // namespace

RunResult RunDiscPlan(const DiscSession& disc, RipPlan& plan, const RunSettings& settings,
                      const kestrin::PrivateFolder& folder, kestrin::RunControl& control, RunObserver& observer,
                      ShelfRun& shelf) {
    return Runner(disc, plan, settings, folder, control, observer, shelf).Run();
}

json DryRunSummary(const RipPlan& plan) {
    json files = json::array();
    for (const PlannedFile& file : plan.files) {
        if (file.keep || file.dropped) continue;
        json entry =
            PlannedFileJson(file, FinalName(file, plan), plan, plan.track, plan.request.bitrateKbps, plan.request.channels);
        entry["bytes"] = nullptr;
        files.push_back(entry);
    }
    json skipped = json::array();
    for (const CompleteFile& complete : plan.complete) {
        json entry = PlannedFileJson(complete.file, complete.file.destination, plan, plan.track,
                                     plan.request.bitrateKbps, plan.request.channels);
        RipLogFile facts;
        std::string ignored;
        FileFacts(complete.file, complete.file.destination, plan, &complete.sums, {}, &facts, &ignored);
        PutFileFacts(entry, &facts);
        skipped.push_back(entry);
    }
    json summary = json{{"schema", kSummarySchema}, {"dry_run", true},         {"files", files},
                        {"skipped", skipped},         {"warnings", plan.warnings}};
    if (plan.logPath.empty())
        summary["log"] = nullptr;
    else
        PutPath(summary, "log", plan.logPath);
    return summary;
}

std::vector<std::string> DryRunLines(const RipPlan& plan) {
    std::vector<std::string> lines;
    for (const PlannedFile& file : plan.files) {
        if (file.keep || file.dropped) continue;
        const AudioTrackInfo& audio = file.title->audio[file.stream - 1];
        lines.push_back("Would write " + FinalName(file, plan) + " (title " + std::to_string(file.title->number) +
                        ", " + ChaptersText(file.chapters) + ", stream " + std::to_string(file.stream) + " " +
                        FieldText(audio.iso) + ", " + FormatDuration(file.mediaMs) + ", " +
                        ModeOf(*plan.format, audio, plan.request.bitrateKbps, plan.request.channels).text + ")");
    }
    if (!plan.logPath.empty()) lines.push_back("Would write the log " + plan.logPath);
    return lines;
}

json FailedDiscSummary() {
    return json{{"schema", kSummarySchema}, {"status", "failed"},      {"files", json::array()},
                {"playlists", json::array()}, {"skipped", json::array()}, {"log", nullptr},
                {"warnings", json::array()}};
}

}  // namespace workflow
