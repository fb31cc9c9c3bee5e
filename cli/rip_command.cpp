// kestrin rip: audio streams of titles, or of a chapter range, into audio
// files: one file per title and stream, or one per chapter. Everything that
// can be checked is checked before the library reads a sector.
#include <corvane/corvane.h>
#include <kestrin/kestrin.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "chapter_split.h"
#include "cli.h"
#include "cue_sheet.h"
#include "destinations.h"
#include "disc_session.h"
#include "job_control.h"
#include "output_formats.h"
#include "platform/platform.h"
#include "preflight.h"
#include "progress_display.h"
#include "result_messages.h"
#include "selection.h"
#include "short_rip.h"

namespace cli {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

struct ChapterRange {
    uint32_t first = 0;  // 0: the whole title
    uint32_t last = 0;
};

// One file the rip writes.
struct RipJob {
    const TitleRecords* title = nullptr;
    uint32_t stream = 0;  // 1-based
    ChapterRange chapters;
    std::string destination;  // what the user asked for
    std::string target;       // where the library writes: beside an existing file
    bool exists = false;
    uint32_t trackNumber = 0;  // chapter files: the chapter's number
    uint32_t totalTracks = 0;
    std::string trackTitle;    // chapter files: the chapter's title
    uint64_t mediaMs = 0;
    int group = -1;            // the chapter group the file is written by, if any
};

// Files of one title and stream that are ripped chapter by chapter and
// converted together: the chapter files of a split, or one file with
// chapter marks or a cue sheet.
struct RipGroup {
    size_t firstJob = 0;
    size_t jobCount = 0;
    uint32_t firstChapter = 0, lastChapter = 0;
    std::string destination;  // -o for this title and stream, before chapter names
};

struct RipPlan {
    const OutputFormat* format = nullptr;
    std::vector<RipJob> jobs;
    std::vector<RipGroup> groups;
    std::vector<std::string> warnings;
    std::vector<std::string> chapterNames;
};

int BadArgument(const std::string& message) { return Fail(message, kExitBadArguments); }

bool ParseChapterRange(const std::string& text, ChapterRange* range) {
    const std::vector<uint32_t> numbers = ParseNumberList(text, 999);
    if (numbers.empty() || text.find(',') != std::string::npos) return false;
    range->first = numbers.front();
    range->last = numbers.back();
    return true;
}

uint64_t MediaMs(const TitleRecords& title, const ChapterRange& range) {
    if (range.first == 0) return DurationMs(title.info.duration);
    uint64_t ms = 0;
    for (uint32_t c = range.first; c <= range.last && c <= title.chapters.size(); ++c)
        ms += DurationMs(title.chapters[c - 1].duration);
    return ms;
}

AvHeaderBlock MakeAvHeader(const RipJob& job, const RipOptions& options) {
    return MakeAvHeader(*job.title, job.stream, options.track, options.bitrateKbps, options.channels, job.trackNumber,
                        job.totalTracks, job.trackTitle);
}

json TagsJson(const RipJob& job, const OutputFormat& format, const RipOptions& options) {
    json tags = json::object();
    if (!format.carriesTags) return tags;
    AvHeaderBlock block = MakeAvHeader(job, options);
    const CorvaneAvHeader& header = *block.header();
    tags["album"] = FieldText(header.album);
    if (header.title[0]) tags["title"] = FieldText(header.title);
    if (header.track_number)
        tags["track"] = std::to_string(header.track_number) + "/" + std::to_string(header.total_tracks);
    if (header.language[0]) tags["language"] = FieldText(header.language);
    const std::pair<const char*, const std::string*> named[] = {
        {"artist", &options.track.artist}, {"album_artist", &options.track.albumArtist},
        {"date", &options.track.date},     {"genre", &options.track.genre},
        {"comment", &options.track.comment},
    };
    for (const auto& [key, value] : named) {
        if (!value->empty()) tags[key] = *value;
    }
    if (!options.track.album.empty()) tags["album"] = options.track.album;
    for (const std::string& tag : options.track.tags) tags[tag.substr(0, tag.find('='))] = tag.substr(tag.find('=') + 1);
    return tags;
}

std::string DescribeStream(const AudioTrackInfo& audio) {
    return FieldText(audio.iso) + ", " + std::to_string(audio.channels + 1) + " ch, " +
           std::to_string(audio.sampleRate) + " Hz";
}

// The titles the options name, checked against the disc.
bool ChooseTitles(DiscSession& disc, const RipOptions& options, std::vector<const TitleRecords*>* chosen) {
    const std::vector<TitleRecords>& titles = disc.Titles();
    const uint32_t count = static_cast<uint32_t>(titles.size());
    if (options.titles.empty()) {
        const uint32_t main = MainTitle(titles);
        if (main == 0) {
            BadArgument("the disc has no usable title (" + std::to_string(count) + " titles, all discarded by the scan)");
            return false;
        }
        chosen->push_back(&titles[main - 1]);
        return true;
    }
    if (options.titles == "all") {
        for (const TitleRecords& title : titles)
            if (title.usable()) chosen->push_back(&title);
        if (chosen->empty()) {
            BadArgument("the disc has no usable title");
            return false;
        }
        return true;
    }
    const std::vector<uint32_t> numbers = ParseNumberList(options.titles, 99);
    if (numbers.empty()) {
        BadArgument("--title wants a title number, a list such as 1,3-5, or all; got '" + options.titles + "'");
        return false;
    }
    for (uint32_t number : numbers) {
        if (number > count) {
            BadArgument("title " + std::to_string(number) + " does not exist (the disc has " + std::to_string(count) +
                        " titles)");
            return false;
        }
        const TitleRecords& title = titles[number - 1];
        if (!title.usable()) {
            BadArgument("title " + std::to_string(number) +
                        " was discarded by the scan (too short or unreadable); usable titles: " +
                        UsableTitleList(titles));
            return false;
        }
        chosen->push_back(&title);
    }
    return true;
}

bool PlanJobs(DiscSession& disc, const RipOptions& options, const ChapterRange& requested, const std::string& pattern,
              RipPlan* plan) {
    std::vector<const TitleRecords*> titles;
    if (!ChooseTitles(disc, options, &titles)) return false;
    if (requested.first && titles.size() > 1) {
        BadArgument("--chapters takes one title; " + std::to_string(titles.size()) + " are chosen");
        return false;
    }
    struct Choice {
        const TitleRecords* title;
        uint32_t stream;
    };
    std::vector<Choice> choices;
    for (const TitleRecords* title : titles) {
        std::string error;
        const std::vector<uint32_t> streams = ChooseStreams(*title, options.streams, &error);
        if (streams.empty()) {
            BadArgument(error);
            return false;
        }
        const uint32_t chapterCount = static_cast<uint32_t>(title->chapters.size());
        if (requested.last > chapterCount) {
            BadArgument("title " + std::to_string(title->number) + " has " + std::to_string(chapterCount) +
                        " chapters; --chapters " + options.chapters + " does not fit");
            return false;
        }
        if (options.splitChapters && chapterCount == 0) {
            BadArgument("title " + std::to_string(title->number) + " has no chapters to split");
            return false;
        }
        for (uint32_t stream : streams) choices.push_back({title, stream});
    }
    // One file per title and stream needs names that tell them apart.
    const std::string perStream =
        choices.size() > 1 && !HasPlaceholder(pattern) ? WithPerStreamSuffix(pattern) : pattern;
    for (const Choice& choice : choices) {
        const std::string file = ExpandPattern(perStream, choice.title->number, choice.stream,
                                               FieldText(choice.title->audio[choice.stream - 1].iso));
        const std::string destination = platform::AbsolutePath(file);
        const uint32_t chapterCount = static_cast<uint32_t>(choice.title->chapters.size());
        const ChapterRange range = requested.first ? requested : ChapterRange{1, chapterCount};
        const bool grouped = chapterCount > 0 &&
                             GoesChapterByChapter(*choice.title, requested.first, requested.last, options.splitChapters,
                                                  fs::path(destination).extension().string(), options.track);
        if (grouped) {
            plan->groups.push_back({plan->jobs.size(), options.splitChapters ? range.last - range.first + 1 : 1,
                                    range.first, range.last, destination});
            const std::string leftOut = LeftOutWarning(*choice.title, range.first, range.last);
            if (!leftOut.empty()) plan->warnings.push_back(leftOut);
        }
        if (options.splitChapters) {
            for (uint32_t c = range.first; c <= range.last; ++c) {
                RipJob job;
                job.title = choice.title;
                job.stream = choice.stream;
                job.chapters = {c, c};
                std::string error;
                if (!ChapterDestination(destination, *choice.title, choice.stream, c, options.track,
                                        plan->chapterNames, &job.destination, &error)) {
                    BadArgument(error);
                    return false;
                }
                job.trackNumber = c;
                job.totalTracks = chapterCount;
                job.trackTitle = ChapterName(plan->chapterNames, c);
                job.group = grouped ? static_cast<int>(plan->groups.size()) - 1 : -1;
                plan->jobs.push_back(job);
            }
        } else {
            RipJob job;
            job.title = choice.title;
            job.stream = choice.stream;
            job.chapters = requested;
            job.destination = destination;
            job.group = grouped ? static_cast<int>(plan->groups.size()) - 1 : -1;
            plan->jobs.push_back(job);
        }
    }
    for (RipJob& job : plan->jobs) job.mediaMs = MediaMs(*job.title, job.chapters);
    return true;
}

// Names, existing files, folders, the temporary folder and room: every
// failure exits 2 before a sector is read.
bool CheckJobs(const RipOptions& options, const PrivateRunFolder& runFolder, RipPlan* plan) {
    std::set<std::string> seen;
    for (RipJob& job : plan->jobs) {
        if (!seen.insert(job.destination).second) {
            BadArgument("two streams would both be written to " + job.destination +
                        "; put {title}, {audio} or {lang} into -o");
            return false;
        }
        std::error_code ec;
        if (fs::is_directory(job.destination, ec)) {
            BadArgument(job.destination + " is a folder; give a file such as " +
                        (fs::path(job.destination) / "title.flac").string());
            return false;
        }
        job.exists = IsReadableFile(job.destination);
        // The library never overwrites: it writes beside an existing file,
        // and --force moves the new file over the old one once complete.
        job.target = job.exists ? FreeName(job.destination) : job.destination;
        if (job.exists && !options.force && !options.keepBoth) {
            BadArgument(job.destination + " exists; --force replaces it, --keep-both writes beside it");
            return false;
        }
        if (job.target.size() >= kDestinationBytes) {
            BadArgument("the destination " + job.target + " is too long (" + std::to_string(kDestinationBytes - 1) +
                        " bytes at most)");
            return false;
        }
        if (job.exists && options.keepBoth)
            plan->warnings.push_back(job.destination + " exists; kept it and wrote " + job.target);
    }
    std::set<std::string> folders;
    for (const RipJob& job : plan->jobs) folders.insert(fs::path(job.destination).parent_path().string());
    for (const std::string& folder : folders) {
        const std::string problem = CheckWritableFolder(folder);
        if (!problem.empty()) {
            BadArgument(problem);
            return false;
        }
    }
    if (!runFolder.error().empty()) {
        BadArgument(runFolder.error());
        return false;
    }
    // Room: every output stays; one intermediate at a time, next to the
    // output being written when both share a file system.
    std::map<uint64_t, uint64_t> needed;
    std::map<uint64_t, std::string> where;
    uint64_t largestIntermediate = 0;
    for (const RipJob& job : plan->jobs) {
        const AudioTrackInfo& stream = job.title->audio[job.stream - 1];
        uint64_t free = 0, device = 0;
        if (!FreeBytes(job.destination, &free, &device)) continue;
        needed[device] += EstimateOutputBytes(*plan->format, stream, options.bitrateKbps, options.channels, job.mediaMs);
        where[device] = fs::path(job.destination).parent_path().string();
        largestIntermediate = std::max(largestIntermediate, EstimateIntermediateBytes(stream, job.mediaMs));
    }
    // A chapter group keeps all its chapters' intermediates until the
    // conversion, and a title with left-out chapters at its end the whole
    // title's besides: twice the group's playing time at the most.
    for (const RipGroup& group : plan->groups) {
        const RipJob& first = plan->jobs[group.firstJob];
        uint64_t ms = 0;
        for (size_t k = 0; k < group.jobCount; ++k) ms += plan->jobs[group.firstJob + k].mediaMs;
        largestIntermediate =
            std::max(largestIntermediate, 2 * EstimateIntermediateBytes(first.title->audio[first.stream - 1], ms));
    }
    uint64_t tempFree = 0, tempDevice = 0;
    if (FreeBytes(runFolder.path(), &tempFree, &tempDevice)) {
        needed[tempDevice] += largestIntermediate;
        if (!where.count(tempDevice)) where[tempDevice] = runFolder.path();
    }
    for (const auto& [device, bytes] : needed) {
        uint64_t free = 0, ignored = 0;
        if (!FreeBytes(where[device], &free, &ignored) || bytes <= free) continue;
        BadArgument("not enough room in " + where[device] + ": the rip needs about " + FormatBytes(bytes) + ", " +
                    FormatBytes(free) + " are free");
        return false;
    }
    return true;
}

// The name the file ends up with.
std::string FinalName(const RipJob& job, const RipOptions& options) {
    return job.exists && !options.force ? job.target : job.destination;
}

json JobJson(const RipJob& job, const std::string& file, const RipPlan& plan, const RipOptions& options) {
    std::error_code ec;
    const uintmax_t size = fs::file_size(file, ec);
    json entry = {{"file", file},
                  {"format", plan.format->extension},
                  {"title", job.title->number},
                  {"stream", job.stream},
                  {"language", FieldText(job.title->audio[job.stream - 1].iso)},
                  {"chapters", job.chapters.first ? json{{"first", job.chapters.first}, {"last", job.chapters.last}}
                                                  : json(nullptr)},
                  {"duration_ms", job.mediaMs},
                  {"bytes", ec ? json(nullptr) : json(size)},
                  {"tags", TagsJson(job, *plan.format, options)}};
    return entry;
}

// Puts a finished rip in place and tells the user where it is. target is
// where the library wrote it; with --force it moves over the asked-for
// name.
bool FinishJob(const RipJob& job, bool replace, std::string* finalName) {
    const std::string& asked = job.destination;
    if (!IsReadableFile(job.target)) {
        Fail("the rip of " + asked + " finished, but " + job.target + " is not there", kExitFailed);
        return false;
    }
    if (replace) {
        // filesystem::rename replaces an existing file on Windows too.
        std::error_code ec;
        fs::rename(job.target, asked, ec);
        if (ec) {
            Fail("could not replace " + asked + ": " + ec.message() + "; the rip is in " + job.target, kExitFailed);
            return false;
        }
        *finalName = asked;
        if (!JsonErrors()) Say("Wrote " + asked + " (replaced the existing file)");
    } else {
        *finalName = job.target;
        if (!JsonErrors())
            Say(job.target == asked ? "Wrote " + asked
                                    : "Wrote " + job.target + " (" + fs::path(asked).filename().string() +
                                          " exists; kept both)");
    }
    return true;
}

ProgressDisplay::Style DisplayStyle(const RipOptions& options, bool traceOnStderr) {
    if (options.progress == "json") return ProgressDisplay::Style::Json;
    if (options.common.quiet) return ProgressDisplay::Style::Off;
    // Trace lines share standard error with the bar; plain lines keep both
    // readable.
    return ::isatty(STDERR_FILENO) && !traceOnStderr ? ProgressDisplay::Style::InPlace
                                                     : ProgressDisplay::Style::Plain;
}

std::string ChaptersText(const ChapterRange& range) {
    if (!range.first) return "whole title";
    return range.first == range.last ? "chapter " + std::to_string(range.first)
                                     : "chapters " + std::to_string(range.first) + "-" + std::to_string(range.last);
}

}  // namespace

int RunRip(const RipOptions& options) {
    const bool traceOnStderr = options.common.trace && options.common.traceFile.empty() && !std::getenv("KESTRIN_TRACE_FILE");
    // Before any thread exists, so that every thread leaves the signals to
    // the job control thread.
    BlockJobSignals();

    ChapterRange requested;
    if (!options.chapters.empty() && !ParseChapterRange(options.chapters, &requested))
        return BadArgument("--chapters wants A or A-B with 1 <= A <= B, such as 2 or 2-4; got '" + options.chapters +
                           "'");
    const std::string pattern = options.output.empty() ? kDefaultOutput : options.output;
    const fs::path patternPath(pattern);
    if (patternPath.filename().empty() || patternPath.extension().string().size() < 2)
        return BadArgument("-o needs a file name whose extension names the format: " + KnownExtensions());
    RipPlan plan;
    plan.format = FindOutputFormat(patternPath.extension().string().substr(1));
    if (!plan.format)
        return BadArgument("unknown format " + patternPath.extension().string() + " (known: " + KnownExtensions() +
                           ")");
    const std::string settingsProblem = CheckFormatSettings(*plan.format, options.bitrateKbps, options.channels);
    if (!settingsProblem.empty()) return BadArgument(settingsProblem);

    std::string trackError;
    if (!LoadTrackOptions(options.track, &plan.chapterNames, &trackError)) return BadArgument(trackError);

    const PrivateRunFolder runFolder;
    std::string error;
    std::unique_ptr<DiscSession> disc = DiscSession::Open(options.disc, &error);
    if (!disc) return Fail(error, kExitFailed);
    Step("source: " + disc->source() + " (" + std::to_string(disc->TitleCount()) +
         (disc->TitleCount() == 1 ? " title)" : " titles)"));
    if (!PlanJobs(*disc, options, requested, pattern, &plan)) return kExitBadArguments;
    if (!CheckJobs(options, runFolder, &plan)) return kExitBadArguments;

    for (const RipJob& job : plan.jobs)
        Step("title " + std::to_string(job.title->number) + ", " + ChaptersText(job.chapters) + ", stream " +
             std::to_string(job.stream) + " (" + DescribeStream(job.title->audio[job.stream - 1]) + "), " +
             FormatDuration(job.mediaMs) + " -> " + FinalName(job, options));
    if (options.dryRun) {
        json files = json::array();
        for (const RipJob& job : plan.jobs) {
            if (options.common.json) {
                json entry = JobJson(job, FinalName(job, options), plan, options);
                entry["bytes"] = nullptr;
                files.push_back(entry);
            } else {
                Say("Would write " + FinalName(job, options) + " (title " + std::to_string(job.title->number) + ", " +
                    ChaptersText(job.chapters) + ", stream " + std::to_string(job.stream) + " " +
                    FieldText(job.title->audio[job.stream - 1].iso) + ", " + FormatDuration(job.mediaMs) + ")");
            }
        }
        if (options.common.json)
            std::printf("%s\n", json{{"schema", 1}, {"dry_run", true}, {"files", files}, {"warnings", plan.warnings}}
                                    .dump(2, ' ', false, json::error_handler_t::replace)
                                    .c_str());
        return kExitOk;
    }
    for (const std::string& warning : plan.warnings) Warn(warning);

    uint64_t mediaMs = 0;
    for (const RipJob& job : plan.jobs) mediaMs += job.mediaMs;
    ProgressDisplay display(DisplayStyle(options, traceOnStderr), static_cast<uint32_t>(plan.jobs.size()), mediaMs);
    AttachProgress(&display);
    json written = json::array();
    uint32_t failure = 0;
    bool finishFailed = false;
    int stopSignal = 0;
    {
        JobControl control(disc->handle(), &display);
        for (size_t i = 0; i < plan.jobs.size() && !failure && !finishFailed;) {
            const RipJob& job = plan.jobs[i];
            if (control.StopRequested()) break;
            const auto started = std::chrono::steady_clock::now();
            display.BeginPart(static_cast<uint32_t>(i), job.target);
            if (job.group >= 0) {
                const RipGroup& group = plan.groups[job.group];
                const RipJob* jobs = &plan.jobs[group.firstJob];
                // The converter writes each file where the library would
                // have: beside an existing one, moved over it with --force.
                ChapterGroup run;
                run.disc = disc.get();
                run.title = job.title;
                run.stream = job.stream;
                run.first = group.firstChapter;
                run.last = group.lastChapter;
                run.firstPart = static_cast<uint32_t>(group.firstJob);
                std::vector<AvHeaderBlock> headers;
                for (size_t k = 0; k < group.jobCount; ++k) {
                    run.targets.push_back(jobs[k].target);
                    headers.push_back(MakeAvHeader(jobs[k], options));
                }
                for (AvHeaderBlock& header : headers) run.headers.push_back(header.header());
                for (uint32_t c = group.firstChapter; c <= group.lastChapter; ++c)
                    run.chapterTitles.push_back(ChapterName(plan.chapterNames, c));
                ChapterGroupResult result;
                const uint32_t converted = RunChapterGroup(run, control, &result);
                i = group.firstJob + group.jobCount;
                if (converted != KESTRIN_OK) {
                    if (!control.StopRequested()) failure = converted;
                    break;
                }
                display.Break();
                uint64_t groupMs = 0;
                for (size_t k = 0; k < group.jobCount; ++k) groupMs += jobs[k].mediaMs;
                const std::string shortWarning = TakeShortRipWarning(groupMs);
                if (!shortWarning.empty()) {
                    Warn(shortWarning);
                    plan.warnings.push_back(jobs[0].target + ": " + shortWarning);
                }
                const double seconds =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
                std::vector<CueTrack> tracks;
                for (size_t k = 0; k < group.jobCount && !finishFailed; ++k) {
                    std::string finalName;
                    if (!FinishJob(jobs[k], jobs[k].exists && options.force, &finalName)) {
                        finishFailed = true;
                        break;
                    }
                    char speed[64];
                    std::snprintf(speed, sizeof speed, "%.1f s, %.1fx", seconds,
                                  seconds > 0 ? static_cast<double>(jobs[k].mediaMs) / 1000.0 / seconds : 0.0);
                    Step("wrote " + finalName + " in " + speed);
                    written.push_back(JobJson(jobs[k], finalName, plan, options));
                    const bool split = group.jobCount > 1 || options.splitChapters;
                    for (uint32_t c = group.firstChapter; c <= group.lastChapter; ++c) {
                        if (split && c != jobs[k].chapters.first) continue;
                        tracks.push_back({fs::path(finalName).filename().string(), ChapterName(plan.chapterNames, c),
                                          split ? 0 : result.starts[c - group.firstChapter]});
                    }
                }
                if (options.track.cue && !finishFailed) {
                    std::string cue = CueSheetPath(group.destination);
                    if (IsReadableFile(cue) && !options.force) cue = FreeName(cue);
                    const std::string album =
                        options.track.album.empty() ? "Title " + std::to_string(job.title->number) : options.track.album;
                    std::ofstream file(cue, std::ios::binary | std::ios::trunc);
                    file << CueSheet(tracks, result.sampleRate, options.track.artist, album, options.track.genre,
                                     options.track.date);
                    if (!file.flush()) {
                        Fail("could not write the cue sheet " + cue, kExitFailed);
                        finishFailed = true;
                    } else if (!JsonErrors()) {
                        Say("Wrote " + cue);
                    }
                }
                continue;
            }
            AvHeaderBlock header = MakeAvHeader(job, options);
            const uint32_t result =
                Kestrin_VobToAudio(disc->handle(), job.title->number, job.chapters.first, job.chapters.last,
                                   job.stream, job.destination.c_str(), header.header(), ProgressCallback, 0);
            ++i;
            if (result != KESTRIN_OK) {
                if (!control.StopRequested()) failure = result;
                break;
            }
            display.Break();
            const std::string shortWarning = TakeShortRipWarning();
            if (!shortWarning.empty()) {
                Warn(shortWarning);
                plan.warnings.push_back(job.target + ": " + shortWarning);
            }
            std::string finalName;
            if (!FinishJob(job, job.exists && options.force, &finalName)) {
                finishFailed = true;
                break;
            }
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            char speed[64];
            std::snprintf(speed, sizeof speed, "%.1f s, %.1fx", seconds,
                          seconds > 0 ? static_cast<double>(job.mediaMs) / 1000.0 / seconds : 0.0);
            Step("wrote " + finalName + " in " + speed);
            written.push_back(JobJson(job, finalName, plan, options));
        }
        stopSignal = control.StopSignal();
    }
    AttachProgress(nullptr);
    display.Break();
    const char* status = stopSignal ? "stopped" : failure || finishFailed ? "failed" : "done";
    if (options.common.json)
        std::printf("%s\n", json{{"schema", 1}, {"status", status}, {"files", written}, {"warnings", plan.warnings}}
                                .dump(2, ' ', false, json::error_handler_t::replace)
                                .c_str());
    if (stopSignal) {
        return Fail(std::string("stopped; no partial file was left") +
                        (written.empty() ? "" : " (the files written before are complete)"),
                    kExitSignalBase + stopSignal);
    }
    if (failure) return Fail("rip failed: " + disc->DescribeFailure(failure), kExitFailed, failure);
    return finishFailed ? kExitFailed : kExitOk;
}

}  // namespace cli
