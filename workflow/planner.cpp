#include "workflow/planner.h"

#include <kestrin/kestrin.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <system_error>
#include <tuple>

#include "platform/platform.h"
#include "workflow/chapter_split.h"
#include "workflow/destinations.h"
#include "workflow/file_names.h"
#include "workflow/output_formats.h"
#include "workflow/preflight.h"
#include "workflow/resume.h"
#include "workflow/rip_log.h"
#include "workflow/selection.h"
#include "workflow/stream_mode.h"

namespace workflow {

namespace {

namespace fs = std::filesystem;

// The refusal of a check the request fails; false, for the caller to
// return.
class Refuse {
public:
    explicit Refuse(PlanRefusal* refusal) : refusal_(refusal) {}
    bool operator()(const std::string& message, bool badRequest = true) const {
        refusal_->message = message;
        refusal_->badRequest = badRequest;
        return false;
    }

private:
    PlanRefusal* refusal_;
};

std::string Joined(const std::vector<uint32_t>& numbers) {
    std::string text;
    for (uint32_t n : numbers) text += (text.empty() ? "" : ",") + std::to_string(n);
    return text;
}

StreamChoice StreamChoiceOf(const RipRequest& request) {
    StreamChoice choice;
    choice.all = request.streams == RipRequest::Streams::All;
    if (request.streams == RipRequest::Streams::Numbers) choice.numbers = Joined(request.streamNumbers);
    if (request.streams == RipRequest::Streams::Languages)
        for (const std::string& code : request.languages) choice.languages += (choice.languages.empty() ? "" : ",") + code;
    return choice;
}

// The request's tags, names, depth and cue sheet as the files' headers and
// names take them: the named tags in their fields, the rest as KEY=VALUE.
TrackOptions TrackOptionsOf(const RipRequest& request) {
    TrackOptions track;
    const std::map<std::string, std::string*> named = {
        {"artist", &track.artist}, {"album", &track.album},     {"album_artist", &track.albumArtist},
        {"date", &track.date},     {"genre", &track.genre},     {"comment", &track.comment},
    };
    for (const auto& [key, value] : request.tags) {
        const auto field = named.find(key);
        if (field != named.end())
            *field->second = value;
        else
            track.tags.push_back(key + "=" + value);
    }
    track.nameTemplate = request.nameTemplate;
    track.bits = request.bits;
    track.cue = request.shape == RipRequest::Shape::CueSheet || request.cueSheet;
    track.discName = request.discName;
    return track;
}

// The tags the request asks for, as the raw-stream warning names them
// (the disc's name as the album is not asked for).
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
// asked for.
void WarnOfLeftOutTags(const TrackOptions& asked, RipPlan* plan) {
    std::vector<const PlannedFile*> written;
    for (const PlannedFile& file : plan->files)
        if (!file.keep) written.push_back(&file);
    if (written.empty()) return;
    const PlannedFile& first = *written.front();
    const bool copy = std::all_of(written.begin(), written.end(), [&](const PlannedFile* file) {
        return ModeOf(*plan->format, file->title->audio[file->stream - 1], plan->request.bitrateKbps,
                      plan->request.channels)
            .copy;
    });
    const std::string warning = LeftOutTagsWarning(*plan->format, fs::path(first.destination).filename().string(),
                                                   written.size() - 1, copy, AskedTags(asked));
    if (!warning.empty()) plan->warnings.push_back(warning);
}

// The format the pattern's extension names, its settings and the tags.
bool ChooseFormat(const RipRequest& request, RipPlan* plan, const Refuse& refuse) {
    const fs::path patternPath(OutputPattern(request));
    if (patternPath.filename().empty() || patternPath.extension().string().size() < 2)
        return refuse("-o needs a file name whose extension names the format: " + KnownExtensions());
    plan->format = FindOutputFormat(patternPath.extension().string().substr(1));
    if (!plan->format)
        return refuse("unknown format " + patternPath.extension().string() + " (known: " + KnownExtensions() + ")");
    const std::string settingsProblem = CheckFormatSettings(*plan->format, request.bitrateKbps, request.channels);
    if (!settingsProblem.empty()) return refuse(settingsProblem);
    std::vector<std::string> ignored;
    std::string trackError;
    if (!LoadTrackOptions(TrackOptionsOf(request), &ignored, &trackError)) return refuse(trackError);
    return true;
}

uint64_t MediaMs(const TitleRecords& title, const ChapterRange& range) {
    if (range.first == 0) return DurationMs(title.info.duration);
    uint64_t ms = 0;
    for (uint32_t c = range.first; c <= range.last && c <= title.chapters.size(); ++c)
        ms += DurationMs(title.chapters[c - 1].duration);
    return ms;
}

// The titles the request names, checked against the disc.
bool ChooseTitles(const DiscSession& disc, const RipRequest& request, std::vector<const TitleRecords*>* chosen,
                  const Refuse& refuse) {
    const std::vector<TitleRecords>& titles = disc.Titles();
    const uint32_t count = static_cast<uint32_t>(titles.size());
    if (request.titles == RipRequest::Titles::Main) {
        const uint32_t main = MainTitle(titles);
        if (main == 0)
            return refuse("the disc has no usable title (" + std::to_string(count) +
                          " titles, all discarded by the scan)");
        chosen->push_back(&titles[main - 1]);
        return true;
    }
    if (request.titles == RipRequest::Titles::All) {
        for (const TitleRecords& title : titles)
            if (title.usable()) chosen->push_back(&title);
        if (chosen->empty()) return refuse("the disc has no usable title");
        return true;
    }
    if (request.titleNumbers.empty()) return refuse("the request lists no title");
    for (uint32_t number : request.titleNumbers) {
        if (number == 0 || number > count)
            return refuse("title " + std::to_string(number) + " does not exist (the disc has " +
                          std::to_string(count) + " titles)");
        const TitleRecords& title = titles[number - 1];
        if (!title.usable())
            return refuse("title " + std::to_string(number) +
                          " was discarded by the scan (too short or unreadable); usable titles: " +
                          UsableTitleList(titles));
        if (std::find(chosen->begin(), chosen->end(), &title) == chosen->end()) chosen->push_back(&title);
    }
    return true;
}

bool PlanFiles(const DiscSession& disc, const RipPlan& asked, RipPlan* plan, const Refuse& refuse) {
    const RipRequest& request = plan->request;
    const TrackOptions& track = plan->track;
    const bool split = Splits(*plan);
    const std::string pattern = OutputPattern(request);
    const ChapterRange requested{request.firstChapter, request.lastChapter};
    std::vector<const TitleRecords*> titles;
    if (!ChooseTitles(disc, request, &titles, refuse)) return false;
    if (requested.first && titles.size() > 1)
        return refuse("--chapters takes one title; " + std::to_string(titles.size()) + " are chosen");
    struct Choice {
        const TitleRecords* title;
        uint32_t stream;
    };
    std::vector<Choice> choices;
    for (const TitleRecords* title : titles) {
        std::string error;
        const std::vector<uint32_t> streams = ChooseStreams(*title, StreamChoiceOf(request), &error);
        if (streams.empty()) return refuse(error);
        const uint32_t chapterCount = static_cast<uint32_t>(title->chapters.size());
        if (requested.last > chapterCount)
            return refuse("title " + std::to_string(title->number) + " has " + std::to_string(chapterCount) +
                          " chapters; --chapters " + std::to_string(requested.first) +
                          (requested.last == requested.first ? "" : "-" + std::to_string(requested.last)) +
                          " does not fit");
        if (split && chapterCount == 0)
            return refuse("title " + std::to_string(title->number) + " has no chapters to split");
        // A names file one line short or long names chapters wrongly without
        // a word otherwise: the default name fills in, or names go unused.
        if (!plan->chapterNames.empty() && plan->chapterNames.size() != chapterCount) {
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
        (!track.nameTemplate.empty() && !CheckNamePattern(track.nameTemplate, "--name", split, &error)))
        return refuse(error);
    // --name is a file's name in -o's folder: a separator in it would name
    // another folder, and a host that checks -o's folders would be fooled.
    if (track.nameTemplate.find_first_of("/\\") != std::string::npos)
        return refuse("--name names a file, not a folder ('" + track.nameTemplate + "'): give folders with -o");
    // One file per title and stream needs names that tell them apart.
    const std::string perStream =
        choices.size() > 1 &&
                !NamesStreamsApart(pattern, FileNameValues(disc, *choices[0].title, choices[0].stream, track))
            ? WithPerStreamSuffix(pattern)
            : pattern;
    for (const Choice& choice : choices) {
        const NameValues values = FileNameValues(disc, *choice.title, choice.stream, track);
        std::string file;
        if (!ExpandNameFields(perStream, "-o", values, &file, &error)) return refuse(error);
        if (!split && !track.nameTemplate.empty() && !NameOneFile(file, track.nameTemplate, values, &file, &error))
            return refuse(error);
        const std::string destination = platform::AbsolutePath(file);
        const uint32_t chapterCount = static_cast<uint32_t>(choice.title->chapters.size());
        const ChapterRange range = requested.first ? requested : ChapterRange{1, chapterCount};
        const bool grouped = chapterCount > 0 &&
                             GoesChapterByChapter(*choice.title, requested.first, requested.last, split,
                                                  fs::path(destination).extension().string(), track);
        if (grouped) {
            plan->groups.push_back({plan->files.size(), split ? range.last - range.first + 1 : 1,
                                    range.first, range.last, destination});
            const std::string leftOut = LeftOutWarning(*choice.title, range.first, range.last);
            if (!leftOut.empty()) plan->warnings.push_back(leftOut);
        }
        if (split) {
            for (uint32_t c = range.first; c <= range.last; ++c) {
                PlannedFile job;
                job.title = choice.title;
                job.stream = choice.stream;
                job.chapters = {c, c};
                if (!ChapterDestination(destination, values, c, track, plan->chapterNames, &job.destination, &error))
                    return refuse(error);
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
    WarnOfLeftOutTags(asked.track, plan);
    return true;
}

// Names, existing files, folders, the temporary folder and room: every
// failure is a refusal before a sector is read. Run again on a plan a host
// has edited, so it takes the files as they stand.
bool CheckFiles(const kestrin::PrivateFolder& runFolder, RipPlan* plan, const Refuse& refuse) {
    std::set<std::string> seen;
    for (PlannedFile& job : plan->files) {
        if (job.destination.empty() || !job.title || job.stream == 0 || job.stream > job.title->audio.size())
            return refuse("a file of the plan has no name, title or stream");
        if (job.dropped) continue;
        if (!seen.insert(job.destination).second)
            return refuse(Splits(*plan) && !plan->track.nameTemplate.empty()
                              ? "--name gives two chapter files the name " + job.destination +
                                    "; put {chapter} or {track} into --name"
                              : "two streams would both be written to " + job.destination +
                                    "; put {title}, {audio} or {lang} into -o");
        std::error_code ec;
        if (fs::is_directory(job.destination, ec))
            return refuse(job.destination + " is a folder; give a file such as " +
                          (fs::path(job.destination) / "title.flac").string());
        // Only a file is ours to write beside or replace: a device, a FIFO or
        // a link that leads to neither is somebody else's, whatever the flags.
        if (kestrin::NameIsTaken(job.destination) && !kestrin::DestinationExists(job.destination))
            return refuse(job.destination + " is not a regular file (a device, a FIFO or a link to none); give "
                                            "another name with -o");
        // The library never overwrites: it writes beside an existing file
        // under the name its free-name rule gives, and --force moves the new
        // file over the old one once complete.
        job.exists = kestrin::DestinationExists(job.destination);
        job.target = job.exists ? kestrin::FreeNameBeside(job.destination) : job.destination;
        // --skip-existing has left here the files that are not complete,
        // which are refused as without it, and the complete ones of groups
        // ripped again, which stay as they are.
        if (job.exists && !job.keep && !Forces(*plan) && !KeepsBoth(*plan))
            return refuse(job.destination + " exists" +
                          (job.notComplete.empty() ? "" : " but is not complete (" + job.notComplete + ")") +
                          "; --force replaces it, --keep-both writes beside it");
        if (job.target.empty() || job.target.size() >= KESTRIN_DEST_MAX)
            return refuse("the destination " + (job.target.empty() ? job.destination : job.target) +
                          " is too long (" + std::to_string(KESTRIN_DEST_MAX - 1) + " bytes at most)");
        if (job.exists && !job.keep && KeepsBoth(*plan)) {
            const std::string warning = job.destination + " exists; kept it and wrote " + job.target;
            if (std::find(plan->warnings.begin(), plan->warnings.end(), warning) == plan->warnings.end())
                plan->warnings.push_back(warning);
        }
    }
    std::set<std::string> folders;
    for (const PlannedFile& job : plan->files) folders.insert(fs::path(job.destination).parent_path().string());
    for (const std::string& folder : folders) {
        const std::string problem = CheckWritableFolder(folder);
        if (!problem.empty()) return refuse(problem);
    }
    if (!runFolder.ok()) return refuse(runFolder.error());
    // Room: every output stays; one intermediate at a time, next to the
    // output being written when both share a file system.
    struct Room {
        uint64_t files = 0, intermediates = 0;
    };
    std::map<uint64_t, Room> needed;
    std::map<uint64_t, std::string> where;
    uint64_t largestIntermediate = 0;
    for (const PlannedFile& job : plan->files) {
        const AudioTrackInfo& stream = job.title->audio[job.stream - 1];
        uint64_t free = 0, device = 0;
        if (!FreeBytes(job.destination, &free, &device)) continue;
        needed[device].files +=
            EstimateOutputBytes(*plan->format, stream, plan->request.bitrateKbps, plan->request.channels, job.mediaMs);
        where[device] = fs::path(job.destination).parent_path().string();
        largestIntermediate = std::max(largestIntermediate, EstimateIntermediateBytes(stream, job.mediaMs));
    }
    // A batch of single files keeps a title or range's intermediates, all
    // its streams', until they are converted, and reads the next range's
    // meanwhile: the two largest ranges at the most.
    if (plan->groups.empty() && plan->files.size() > 1) {
        std::map<std::tuple<uint32_t, uint32_t, uint32_t>, uint64_t> ranges;
        for (const PlannedFile& job : plan->files)
            ranges[{job.title->number, job.chapters.first, job.chapters.last}] +=
                EstimateIntermediateBytes(job.title->audio[job.stream - 1], job.mediaMs);
        std::vector<uint64_t> sums;
        for (const auto& [range, bytes] : ranges) sums.push_back(bytes);
        std::sort(sums.rbegin(), sums.rend());
        largestIntermediate = std::max(largestIntermediate, sums[0] + (sums.size() > 1 ? sums[1] : 0));
    }
    // A chapter group keeps all its chapters' intermediates until the
    // conversion, and a title with left-out chapters at its end the whole
    // title's besides: twice the group's playing time at the most.
    for (const RipGroup& group : plan->groups) {
        const PlannedFile& first = plan->files[group.firstFile];
        uint64_t ms = 0;
        for (size_t k = 0; k < group.fileCount; ++k) ms += plan->files[group.firstFile + k].mediaMs;
        largestIntermediate =
            std::max(largestIntermediate, 2 * EstimateIntermediateBytes(first.title->audio[first.stream - 1], ms));
    }
    uint64_t tempFree = 0, tempDevice = 0;
    if (FreeBytes(runFolder.path(), &tempFree, &tempDevice)) {
        needed[tempDevice].intermediates += largestIntermediate;
        if (!where.count(tempDevice)) where[tempDevice] = runFolder.path();
    }
    for (const auto& [device, room] : needed) {
        const uint64_t bytes = room.files + room.intermediates;
        uint64_t free = 0, ignored = 0;
        if (!FreeBytes(where[device], &free, &ignored) || bytes <= free) continue;
        // What was counted, so that a person can tell a folder too small for
        // the files from a temporary folder too small for the work.
        std::string counted;
        if (room.files) counted += FormatBytes(room.files) + " of files";
        if (room.intermediates)
            counted += (counted.empty() ? "" : ", ") + FormatBytes(room.intermediates) + " of intermediates at their peak";
        return refuse("not enough room in " + where[device] + ": the rip needs about " + FormatBytes(bytes) + " (" +
                      counted + "), " + FormatBytes(free) + " are free");
    }
    return true;
}



// Where the log of this disc's run goes, checked as the plan's files are.
// A bare log name (kLogBesideFiles) puts kestrin.log in the folder of the
// plan's first file; a name may use the disc's name fields, none of a
// title's or stream's: one log serves them all.
bool PlanLogPath(const DiscSession& disc, RipPlan* plan, const Refuse& refuse) {
    const std::string& log = plan->request.log;
    // The plan's first file, whether it is ripped or was found complete.
    const PlannedFile* first = plan->files.empty() ? nullptr : &plan->files.front();
    for (const CompleteFile& complete : plan->complete)
        if (!first || complete.file.order < first->order) first = &complete.file;
    if (!first) return refuse("the rip plans no file, so no log");
    std::string asked;
    if (log == kLogBesideFiles) {
        asked = (fs::path(first->destination).parent_path() / "kestrin.log").string();
    } else {
        NameValues values = FileNameValues(disc, *first->title, first->stream, plan->track);
        values.title = values.audio = values.chapters = values.chapter = 0;
        values.language.clear();
        values.codec.clear();
        values.chapterName.clear();
        for (const char* field : {"{lang}", "{language}", "{lang:", "{language:"})
            if (log.find(field) != std::string::npos)
                return refuse("--log uses {lang}, which has no value here: one log serves every stream");
        std::string error;
        if (!ExpandNameFields(log, "--log", values, &asked, &error)) return refuse(error);
    }
    plan->logPath = platform::AbsolutePath(asked);
    return true;
}

// The log's place as the plan stands: no folder, nothing but a regular
// file, none of the plan's files, in a folder that can be written.
bool CheckLogPath(const RipPlan& plan, const Refuse& refuse) {
    const std::string& path = plan.logPath;
    if (path.empty()) return true;
    std::error_code ec;
    if (fs::is_directory(path, ec))
        return refuse("the log " + path + " is a folder; give a file such as --log=" +
                      (fs::path(path) / "kestrin.log").string());
    if (kestrin::NameIsTaken(path) && !kestrin::DestinationExists(path))
        return refuse("the log " + path + " is not a regular file (a device, a FIFO or a link to none); give "
                                          "another name with --log=FILE");
    for (const PlannedFile& file : plan.files)
        if (file.destination == path)
            return refuse("the log would be written to " + path + ", a file of the rip; give another name "
                                                                  "with --log=FILE");
    const std::string problem = CheckWritableFolder(fs::path(path).parent_path().string());
    if (!problem.empty()) return refuse(problem);
    return true;
}

// A folder of the plan's files that holds another disc's: one the run's
// earlier discs wrote into, or one with a rip log of another disc. Empty
// when there is none.
std::string FolderOfAnotherDisc(const DiscSession& disc, const RipPlan& plan, const ShelfRun& shelf) {
    std::set<std::string> folders;
    for (const PlannedFile& file : plan.files) folders.insert(fs::path(file.destination).parent_path().string());
    for (const std::string& folder : folders) {
        const auto written = shelf.discFolders.find(folder);
        if (written != shelf.discFolders.end() && written->second != disc.Fingerprint()) return folder;
        const std::string logPath = (fs::path(folder) / "kestrin.log").string();
        std::error_code ec;
        if (!fs::is_regular_file(logPath, ec)) continue;
        RipLog log;
        std::string error;
        if (!ReadRipLog(logPath, &log, &error)) continue;
        std::vector<kestrin::Disc::IfoFingerprint> sums;
        for (const auto& [name, md5] : log.ifoMd5) sums.push_back({name, md5});
        const std::string logged = kestrin::Disc::FingerprintOf(sums);
        if (!logged.empty() && logged != disc.Fingerprint()) return folder;
    }
    return {};
}

// The pattern with the disc's folder told apart by its fingerprint: the
// first {disc} of its folders becomes {disc}-{disc_id}. Empty when its
// folders name no disc.
std::string WithDiscId(const std::string& pattern) {
    const size_t slash = pattern.find_last_of("/\\");
    const size_t field = pattern.find("{disc}");
    if (slash == std::string::npos || field == std::string::npos || field > slash) return {};
    return pattern.substr(0, field) + "{disc}-{disc_id}" + pattern.substr(field + 6);
}

}  // namespace

std::string OutputPattern(const RipRequest& request) {
    const std::string defaultName = fs::path(kDefaultOutput).filename().string();
    // The default names' extension is the request's format.
    auto withFormat = [&](std::string name) {
        if (request.format.empty()) return name;
        return fs::path(name).replace_extension("." + request.format).string();
    };
    if (request.output.empty()) return withFormat(kDefaultOutput);
    if (fs::path(request.output).filename().empty())
        return request.output +
               (request.shape == RipRequest::Shape::FilePerChapter ? withFormat("{disc}.flac") : withFormat(defaultName));
    return request.output;
}

bool CheckRequest(const RipRequest& request, PlanRefusal* refusal) {
    const Refuse refuse(refusal);
    if ((request.firstChapter == 0) != (request.lastChapter == 0) || request.firstChapter > request.lastChapter)
        return refuse("--chapters wants A or A-B with 1 <= A <= B, such as 2 or 2-4");
    RipPlan plan;
    return ChooseFormat(request, &plan, refuse);
}

bool PlanDisc(const DiscSession& disc, const RipRequest& request, const kestrin::PrivateFolder& runFolder,
              const ShelfRun& shelf, RipPlan* plan, PlanRefusal* refusal) {
    const Refuse refuse(refusal);
    *plan = RipPlan{};
    if (!CheckRequest(request, refusal)) return false;
    RipPlan asked;
    asked.track = TrackOptionsOf(request);
    plan->request = request;
    plan->track = asked.track;
    // The album defaults to the disc's name.
    if (plan->track.album.empty()) plan->track.album = NameOf(disc, plan->track);
    plan->chapterNames = request.chapterNames;
    if (!ChooseFormat(request, plan, refuse)) return false;
    if (!PlanFiles(disc, asked, plan, refuse)) return false;
    const std::string taken = FolderOfAnotherDisc(disc, *plan, shelf);
    const std::string apart = taken.empty() ? std::string() : WithDiscId(OutputPattern(request));
    if (!apart.empty() && !disc.DiscId().empty()) {
        // Two discs with one name: the second never writes into the first's
        // folder.
        RipRequest own = request;
        own.output = apart;
        RipPlan again;
        again.request = own;
        again.track = plan->track;
        again.chapterNames = plan->chapterNames;
        again.format = plan->format;
        if (!PlanFiles(disc, asked, &again, refuse)) return false;
        again.warnings.push_back(taken + " holds the files of another disc named " + disc.DiscName() +
                                 "; this disc's go to " +
                                 fs::path(again.files.front().destination).parent_path().string());
        *plan = std::move(again);
    }
    if (SkipsComplete(*plan)) TakeOutCompleteFiles(disc, Forces(*plan) || KeepsBoth(*plan), plan);
    if (!CheckFiles(runFolder, plan, refuse)) return false;
    if (!request.log.empty() && (!PlanLogPath(disc, plan, refuse) || !CheckLogPath(*plan, refuse))) return false;
    // --force replaces what was there before the run, never what an earlier
    // disc of this run wrote (two discs whose folders have one name).
    if (Forces(*plan))
        for (const PlannedFile& file : plan->files)
            if (!file.keep && shelf.filesWritten.count(file.destination))
                return refuse(file.destination +
                                  " was written by this run for an earlier disc; --force replaces only what was "
                                  "there before the run",
                              false);
    return true;
}

bool CheckPlan(RipPlan* plan, const kestrin::PrivateFolder& runFolder, PlanRefusal* refusal) {
    const Refuse refuse(refusal);
    if (!plan->format) return refuse("the plan names no format");
    for (const RipGroup& group : plan->groups)
        if (group.fileCount == 0 || group.firstFile + group.fileCount > plan->files.size())
            return refuse("a chapter group of the plan has lost its files");
    return CheckFiles(runFolder, plan, refuse) && CheckLogPath(*plan, refuse);
}

std::string FinalName(const PlannedFile& job, const RipPlan& plan) {
    return job.exists && !Forces(plan) ? job.target : job.destination;
}

std::vector<std::string> CompleteLines(const RipPlan& plan, bool dryRun) {
    std::vector<std::string> lines;
    for (const CompleteFile& complete : plan.complete)
        lines.push_back(complete.file.keep ? (dryRun ? "Would keep " : "Kept ") + complete.file.destination +
                                                 ": already complete (" + complete.reason +
                                                 "; its chapter group is ripped for the files it lacks)"
                                           : (dryRun ? "Would skip " : "Skipped ") + complete.file.destination +
                                                 ": already complete (" + complete.reason + ")");
    return lines;
}

std::vector<std::string> PlanLines(const RipPlan& plan) {
    std::vector<std::string> lines;
    for (const PlannedFile& file : plan.files) {
        if (file.keep || file.dropped) continue;
        const AudioTrackInfo& audio = file.title->audio[file.stream - 1];
        lines.push_back("title " + std::to_string(file.title->number) + ", " + ChaptersText(file.chapters) +
                        ", stream " + std::to_string(file.stream) + " (" + FieldText(audio.iso) + ", " +
                        std::to_string(audio.channels + 1) + " ch, " + std::to_string(audio.sampleRate) + " Hz), " +
                        FormatDuration(file.mediaMs) + " -> " + FinalName(file, plan) + ", " +
                        ModeOf(*plan.format, audio, plan.request.bitrateKbps, plan.request.channels).text);
    }
    return lines;
}

}  // namespace workflow
