#include "rip_plan.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <tuple>
#include <set>
#include <system_error>

#include "workflow/chapter_split.h"
#include "workflow/destinations.h"
#include "workflow/file_names.h"
#include "messages.h"
#include "platform/platform.h"
#include "workflow/preflight.h"
#include "workflow/resume.h"
#include "workflow/selection.h"

namespace cli {

using namespace workflow;

namespace {

namespace fs = std::filesystem;

// Callers here ignore the exit code and return false themselves, some of them in one statement
// with the comma operator.
int BadArgument(const std::string& message) { return Fail(message, kExitBadArguments); }

// The playing time the room estimates work from. A range starting at 0 takes the title's own
// duration; otherwise the chapters are added up, so 2-3 adds chapters[1] and chapters[2].
uint64_t MediaMs(const TitleRecords& title, const ChapterRange& range) {
    if (range.first == 0) return DurationMs(title.info.duration);
    uint64_t ms = 0;
    // Chapter numbers are 1-based, hence the c - 1 below; the second bound keeps a range past the
    // title's end from reading beyond the vector.
    for (uint32_t c = range.first; c <= range.last && c <= title.chapters.size(); ++c)
        ms += DurationMs(title.chapters[c - 1].duration);
    return ms;
}

// The titles the options name, checked against the disc.
bool ChooseTitles(const DiscSession& disc, const RipOptions& options, std::vector<const TitleRecords*>* chosen) {
    // The pointers handed out point into this vector, which belongs to the disc.
    const std::vector<TitleRecords>& titles = disc.Titles();
    const uint32_t count = static_cast<uint32_t>(titles.size());
    if (options.titles.empty()) {
        // The result is a 1-based title number, with 0 for none, so it must be tested before main
        // - 1 is used as an index.
        const uint32_t main = MainTitle(titles);
        if (main == 0) {
            BadArgument("the disc has no usable title (" + std::to_string(count) + " titles, all discarded by the scan)");
            return false;
        }
        chosen->push_back(&titles[main - 1]);
        return true;
    }
    // "all" passes over discarded titles without a word, while a discarded title named by its
    // number is an error further down.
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
        // Title 3 is titles[2]; the count check above keeps the index inside the vector.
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

bool PlanFiles(const DiscSession& disc, const RipOptions& options, const ChapterRange& requested, const std::string& pattern,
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
        // A names file one line short or long names chapters wrongly without
        // a word otherwise: the default name fills in, or names go unused.
        if (!options.track.chapterNamesFile.empty() && plan->chapterNames.size() != chapterCount) {
            const size_t names = plan->chapterNames.size();
            plan->warnings.push_back(
                "--chapter-names gives " + std::to_string(names) + (names == 1 ? " name" : " names") + " for the " +
                std::to_string(chapterCount) + (chapterCount == 1 ? " chapter" : " chapters") + " of title " +
                std::to_string(title->number) +
                (names < chapterCount ? "; the rest keep their default names" : "; the rest are not used"));
        }
        for (uint32_t stream : streams) choices.push_back({title, stream});
    }
    std::string error;
    if (!CheckNamePattern(pattern, "-o", false, &error) ||
        (!options.track.nameTemplate.empty() &&
         !CheckNamePattern(options.track.nameTemplate, "--name", options.splitChapters, &error)))
        return BadArgument(error), false;
    // One file per title and stream needs names that tell them apart.
    const std::string perStream =
        choices.size() > 1 &&
                !NamesStreamsApart(pattern, FileNameValues(disc, *choices[0].title, choices[0].stream, options.track))
            ? WithPerStreamSuffix(pattern)
            : pattern;
    for (const Choice& choice : choices) {
        const NameValues values = FileNameValues(disc, *choice.title, choice.stream, options.track);
        std::string file;
        if (!ExpandNameFields(perStream, "-o", values, &file, &error)) return BadArgument(error), false;
        if (!options.splitChapters && !options.track.nameTemplate.empty() &&
            !NameOneFile(file, options.track.nameTemplate, values, &file, &error))
            return BadArgument(error), false;
        const std::string destination = platform::AbsolutePath(file);
        const uint32_t chapterCount = static_cast<uint32_t>(choice.title->chapters.size());
        const ChapterRange range = requested.first ? requested : ChapterRange{1, chapterCount};
        const bool grouped = chapterCount > 0 &&
                             GoesChapterByChapter(*choice.title, requested.first, requested.last, options.splitChapters,
                                                  fs::path(destination).extension().string(), options.track);
        if (grouped) {
            plan->groups.push_back({plan->files.size(), options.splitChapters ? range.last - range.first + 1 : 1,
                                    range.first, range.last, destination});
            const std::string leftOut = LeftOutWarning(*choice.title, range.first, range.last);
            if (!leftOut.empty()) plan->warnings.push_back(leftOut);
        }
        if (options.splitChapters) {
            for (uint32_t c = range.first; c <= range.last; ++c) {
                PlannedFile job;
                job.title = choice.title;
                job.stream = choice.stream;
                job.chapters = {c, c};
                if (!ChapterDestination(destination, values, c, options.track, plan->chapterNames,
                                        &job.destination, &error)) {
                    BadArgument(error);
                    return false;
                }
                job.trackNumber = c;
                job.totalTracks = chapterCount;
                job.trackTitle = ChapterName(plan->chapterNames, c);
                job.group = grouped ? static_cast<int>(plan->groups.size()) - 1 : -1;
                plan->files.push_back(job);
            }
        } else {
            PlannedFile job;
            job.title = choice.title;
            job.stream = choice.stream;
            job.chapters = requested;
            job.destination = destination;
            job.group = grouped ? static_cast<int>(plan->groups.size()) - 1 : -1;
            plan->files.push_back(job);
        }
    }
    for (size_t i = 0; i < plan->files.size(); ++i) {
        plan->files[i].mediaMs = MediaMs(*plan->files[i].title, plan->files[i].chapters);
        plan->files[i].order = i;
    }
    return true;
}

// Names, existing files, folders, the temporary folder and room: every
// failure exits 2 before a sector is read.
bool CheckFiles(const RipOptions& options, const kestrin::PrivateFolder& runFolder, RipPlan* plan) {
    std::set<std::string> seen;
    for (PlannedFile& job : plan->files) {
        if (!seen.insert(job.destination).second) {
            BadArgument(options.splitChapters && !options.track.nameTemplate.empty()
                            ? "--name gives two chapter files the name " + job.destination +
                                  "; put {chapter} or {track} into --name"
                            : "two streams would both be written to " + job.destination +
                                  "; put {title}, {audio} or {lang} into -o");
            return false;
        }
        // With an error code the call does not throw; a path that cannot be examined counts as no
        // folder and goes on to the next checks.
        std::error_code ec;
        if (fs::is_directory(job.destination, ec)) {
            BadArgument(job.destination + " is a folder; give a file such as " +
                        (fs::path(job.destination) / "title.flac").string());
            return false;
        }
        // Only a file is ours to write beside or replace: a device, a FIFO or
        // a link that leads to neither is somebody else's, whatever the flags.
        if (kestrin::NameIsTaken(job.destination) && !kestrin::DestinationExists(job.destination)) {
            BadArgument(job.destination + " is not a regular file (a device, a FIFO or a link to none); give "
                        "another name with -o");
            return false;
        }
        // The library never overwrites: it writes beside an existing file
        // under the name its free-name rule gives, and --force moves the new
        // file over the old one once complete.
        job.exists = kestrin::DestinationExists(job.destination);
        // Without an existing file target and destination are the same; the length check below
        // therefore looks at target, the name really written.
        job.target = job.exists ? kestrin::FreeNameBeside(job.destination) : job.destination;
        // --skip-existing has left here the files that are not complete,
        // which are refused as without it, and the complete ones of groups
        // ripped again, which stay as they are.
        if (job.exists && !job.keep && !options.force && !options.keepBoth) {
            BadArgument(job.destination + " exists" +
                        (job.notComplete.empty() ? "" : " but is not complete (" + job.notComplete + ")") +
                        "; --force replaces it, --keep-both writes beside it");
            return false;
        }
        // A name of KESTRIN_DEST_MAX - 1 bytes still passes. An empty target is refused here too,
        // and the message then shows the destination instead.
        if (job.target.empty() || job.target.size() >= KESTRIN_DEST_MAX) {
            BadArgument("the destination " + (job.target.empty() ? job.destination : job.target) +
                        " is too long (" + std::to_string(KESTRIN_DEST_MAX - 1) + " bytes at most)");
            return false;
        }
        if (job.exists && !job.keep && options.keepBoth)
            plan->warnings.push_back(job.destination + " exists; kept it and wrote " + job.target);
    }
    // A set, so that a folder shared by many files is checked, and complained of, once.
    std::set<std::string> folders;
    for (const PlannedFile& job : plan->files) folders.insert(fs::path(job.destination).parent_path().string());
    for (const std::string& folder : folders) {
        const std::string problem = CheckWritableFolder(folder);
        if (!problem.empty()) {
            BadArgument(problem);
            return false;
        }
    }
    // The caller made this folder; its error is told only now, after those about names and
    // existing files.
    if (!runFolder.ok()) {
        BadArgument(runFolder.error());
        return false;
    }
    // Room: every output stays; one intermediate at a time, next to the
    // output being written when both share a file system.
    std::map<uint64_t, uint64_t> needed;
    // One folder for each device, used to ask for its free space again and to name it in the
    // message.
    std::map<uint64_t, std::string> where;
    uint64_t largestIntermediate = 0;
    for (const PlannedFile& job : plan->files) {
        const AudioTrackInfo& stream = job.title->audio[job.stream - 1];
        uint64_t free = 0, device = 0;
        // Where the free space cannot be found out, the file is left out of the estimate and the
        // rip is not refused for it.
        if (!FreeBytes(job.destination, &free, &device)) continue;
        // Outputs on one device add up: two files of 300 MB there need 600 MB.
        needed[device] += EstimateOutputBytes(*plan->format, stream, options.bitrateKbps, options.channels, job.mediaMs);
        where[device] = fs::path(job.destination).parent_path().string();
        largestIntermediate = std::max(largestIntermediate, EstimateIntermediateBytes(stream, job.mediaMs));
    }
    // A batch of single files keeps a title or range's intermediates, all
    // its streams', until they are converted, and reads the next range's
    // meanwhile: the two largest ranges at the most.
    if (plan->groups.empty() && plan->files.size() > 1) {
        // The key has no stream in it, so the intermediates of all streams of the same title and
        // range fall into one sum.
        std::map<std::tuple<uint32_t, uint32_t, uint32_t>, uint64_t> ranges;
        for (const PlannedFile& job : plan->files)
            ranges[{job.title->number, job.chapters.first, job.chapters.last}] +=
                EstimateIntermediateBytes(job.title->audio[job.stream - 1], job.mediaMs);
        std::vector<uint64_t> sums;
        for (const auto& [range, bytes] : ranges) sums.push_back(bytes);
        // Sorting through reverse iterators puts the largest first: sums of 4, 6 and 3 GB become
        // 6, 4, 3, and 6 + 4 = 10 GB is reckoned with.
        std::sort(sums.rbegin(), sums.rend());
        largestIntermediate = std::max(largestIntermediate, sums[0] + (sums.size() > 1 ? sums[1] : 0));
    }
    // A chapter group keeps all its chapters' intermediates until the
    // conversion, and a title with left-out chapters at its end the whole
    // title's besides: twice the group's playing time at the most.
    for (const RipGroup& group : plan->groups) {
        // Relies on firstFile and fileCount still matching plan->files after --skip-existing has
        // taken files out.
        const PlannedFile& first = plan->files[group.firstFile];
        uint64_t ms = 0;
        // Three chapters of 4, 5 and 6 minutes give 15, and the room is estimated as twice the
        // intermediate for 15 minutes.
        for (size_t k = 0; k < group.fileCount; ++k) ms += plan->files[group.firstFile + k].mediaMs;
        largestIntermediate =
            std::max(largestIntermediate, 2 * EstimateIntermediateBytes(first.title->audio[first.stream - 1], ms));
    }
    uint64_t tempFree = 0, tempDevice = 0;
    if (FreeBytes(runFolder.path(), &tempFree, &tempDevice)) {
        // When the private folder shares a device with outputs, its need is added to theirs, and
        // the folder already noted stays the one named in the message.
        needed[tempDevice] += largestIntermediate;
        if (!where.count(tempDevice)) where[tempDevice] = runFolder.path();
    }
    for (const auto& [device, bytes] : needed) {
        uint64_t free = 0, ignored = 0;
        // Needing exactly what is free passes; a device that cannot be asked is passed over.
        if (!FreeBytes(where[device], &free, &ignored) || bytes <= free) continue;
        BadArgument("not enough room in " + where[device] + ": the rip needs about " + FormatBytes(bytes) + ", " +
                    FormatBytes(free) + " are free");
        return false;
    }
    return true;
}

}  // namespace

bool PlanRip(const DiscSession& disc, const RipOptions& options, const ChapterRange& requested,
             const std::string& pattern, const kestrin::PrivateFolder& runFolder, RipPlan* plan) {
    if (!PlanFiles(disc, options, requested, pattern, plan)) return false;
    if (options.skipExisting) TakeOutCompleteFiles(disc, options.force || options.keepBoth, plan);
    return CheckFiles(options, runFolder, plan);
}

// With --force the new file ends up under the asked name even if one exists; otherwise an existing
// file sends it to the free name beside.
std::string FinalName(const PlannedFile& job, const RipOptions& options) {
    return job.exists && !options.force ? job.target : job.destination;
}

void TellComplete(const RipPlan& plan, const RipOptions& options) {
    if (JsonErrors()) return;
    for (const CompleteFile& complete : plan.complete)
        Say(complete.file.keep ? (options.dryRun ? "Would keep " : "Kept ") + complete.file.destination +
                                     ": already complete (its chapter group is ripped for the files it lacks)"
                               : (options.dryRun ? "Would skip " : "Skipped ") + complete.file.destination +
                                     ": already complete");
}

}  // namespace cli
