/*
 * Gathers what a run and its files have to say for themselves, then hands it on as JSON or as the
 * text of a log. RunFacts starts a RipLog whose status and file list the caller fills in;
 * FileFacts makes each file's entry, decoding the file only when its sums are not already known.
 * PutRunFacts and PutFileFacts copy those structures into the summary, and WriteRunLog comes last,
 * since it needs every file's final name. No state is kept here between calls: the set of logs
 * already written belongs to the caller.
 */
#include "workflow/rip_record.h"

#include <cstdio>
#include <filesystem>
#include <set>
#include <string_view>
#include <system_error>

#include "workflow/file_names.h"
#include "workflow/json_paths.h"
#include "platform/filesystem_path.h"
#include "platform/platform.h"
#include "workflow/preflight.h"
#include "workflow/source_kind.h"
#include "workflow/stream_mode.h"

namespace workflow {

namespace {

namespace fs = std::filesystem;

// path as the log names it: relative to the log's folder when it lies in
// or below it, else whole.
std::string AsLogged(const std::string& path, const fs::path& logFolder) {
    // Works on the text of the paths alone, without touching the disk. From /out, /out/a/1.flac
    // becomes a/1.flac; from /out/b it becomes ../a/1.flac, so the whole path is returned. The
    // result is empty when only one of the two is absolute.
    const fs::path relative = fs::path(path).lexically_relative(logFolder);
    if (relative.empty() || *relative.begin() == "..") return path;
    return relative.string();
}

// The title's sectors [first, end) that the file's chapters hold, with the
// chapters the list leaves out after them, as the engine rips them; the
// whole title for a whole-title file.
std::pair<int64_t, int64_t> SectorsOf(const PlannedFile& file) {
    const TitleRecords& title = *file.title;
    // titleLbaEnd is the last sector itself, so one is added for the half-open range, after
    // widening so that the sum is done in 64 bits.
    const int64_t titleEnd = static_cast<int64_t>(title.info.titleLbaEnd) + 1;
    if (!file.chapters.first || title.chapters.empty()) return {title.info.titleLbaStart, titleEnd};
    const uint32_t last = file.chapters.last;
    // Chapters count from 1 and the vector from 0, so chapters[last] is the one after the file's
    // last. Chapters 3-5 of 12 run from chapters[2] up to the start of chapters[5], which is
    // chapter 6; chapters 10-12 run to titleEnd.
    return {title.chapters[file.chapters.first - 1].titleLbaStart,
            last < title.chapters.size() ? static_cast<int64_t>(title.chapters[last].titleLbaStart) : titleEnd};
}

// The runs of gaps the file's sectors meet, as the log has them: all of a
// step of one file, those of its own chapters for a file of a split.
std::vector<SectorRange> RangesOf(const PlannedFile& file, const StepShortReport& report) {
    std::vector<SectorRange> ranges;
    const auto [first, end] = SectorsOf(file);
    for (const kestrin::SectorGap& gap : report.gaps) {
        // lastSector is inclusive but end is not. For a file holding [1000, 2000), a gap 1990-2010
        // counts and one starting at 2000 does not. A gap across a chapter border is listed whole,
        // unclipped, for the files on both sides.
        if (report.group && (gap.lastSector < first || gap.firstSector >= end)) continue;
        SectorRange range;
        range.kind = gap.kind == kestrin::SectorGap::Kind::Damaged ? SectorRange::Kind::Damaged
                                                                    : SectorRange::Kind::Skipped;
        range.firstSector = gap.firstSector;
        range.lastSector = gap.lastSector;
        range.startSeconds = gap.startSeconds;
        range.endSeconds = gap.endSeconds;
        ranges.push_back(range);
    }
    return ranges;
}

nlohmann::json RangesJson(const std::vector<SectorRange>& ranges, SectorRange::Kind kind) {
    // Made an array explicitly: a default json value is null, and a file without gaps should show
    // an empty list.
    nlohmann::json list = nlohmann::json::array();
    for (const SectorRange& range : ranges)
        if (range.kind == kind)
            list.push_back({{"first_sector", range.firstSector},
                            {"last_sector", range.lastSector},
                            {"start_seconds", range.startSeconds},
                            {"end_seconds", range.endSeconds}});
    return list;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> LibraryVersions() {
    std::vector<std::pair<std::string, std::string>> libraries = {{"libdvdread", kestrin::ReaderVersion()}};
    // The converter says what it runs on; a run that logs has loaded it, or
    // loads it now for the checksums anyway.
    const std::string text = kestrin::ConverterVersions();
    // rest and line only point into text, so text must outlive the loop; what is kept is copied
    // into strings.
    for (std::string_view rest = text; !rest.empty();) {
        const size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        const size_t space = line.find(' ');
        // Splits at the first space only, so "name 1.2 beta" gives the version "1.2 beta". Lines
        // with no space, or starting with one, are passed over.
        if (space != std::string_view::npos && space > 0)
            libraries.emplace_back(std::string(line.substr(0, space)), std::string(line.substr(space + 1)));
        // Must come before the remove_prefix: npos + 1 wraps to 0, which would remove nothing and
        // repeat the last line forever.
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return libraries;
}

RipLog RunFacts(const DiscSession& disc, const std::string& program, const std::vector<std::string>& options) {
    RipLog log;
    log.program = program;
    log.libraries = LibraryVersions();
    log.sourceKind = SourceKindKey(disc.kind());
    log.sourcePath = disc.source();
    log.sourceLabel = disc.Label();
    for (const kestrin::Disc::IfoFingerprint& digest : disc.IfoFingerprints())
        log.ifoMd5.emplace_back(digest.name, digest.md5);
    log.options = options;
    return log;
}

bool FileFacts(const PlannedFile& file, const std::string& path, const RipPlan& plan, const AudioSums* known, const StepShortReport& report, RipLogFile* facts, std::string* error) {
    const TitleRecords& title = *file.title;
    // Streams count from 1, so file.stream must be at least 1 here.
    const AudioTrackInfo& audio = title.audio[file.stream - 1];
    facts->path = path;
    facts->title = title.number;
    const uint32_t chapterCount = static_cast<uint32_t>(title.chapters.size());
    // A first chapter of 0 stands for the whole title: with 12 chapters it is logged as 1-12, and
    // with no chapter list as 0-0.
    facts->firstChapter = file.chapters.first ? file.chapters.first : chapterCount ? 1 : 0;
    facts->lastChapter = file.chapters.first ? file.chapters.last : chapterCount;
    facts->stream = file.stream;
    facts->codec = kestrin::FactsOfCodec(audio.codec).key;
    facts->encoded = !ModeOf(*plan.format, audio, plan.request.bitrateKbps, plan.request.channels).copy;
    facts->sectors = RangesOf(file, report);
    // Only a single file's report gives a damaged sector count; for a group the count stays at its
    // default and the warning names the chapters it covers.
    if (report.reported && !report.group) {
        facts->damagedSectors = report.damagedSectors;
        facts->warnings.push_back(report.warning);
    } else if (report.reported) {
        // The engine reports a group's chapters together and does not say
        // which chapter lacks what.
        facts->warnings.push_back("chapters " + std::to_string(report.firstChapter) + "-" +
                                  std::to_string(report.lastChapter) + ", ripped together with this file: " +
                                  report.warning);
    }
    if (known) {
        facts->sums = *known;
        return true;
    }
    // Everything else is filled in by now, so a caller can still show the codec, ranges and
    // warnings when the decode fails.
    return DecodedSums(path, &facts->sums, error);
}

void PutFileFacts(nlohmann::json& entry, const RipLogFile* facts) {
    using nlohmann::json;
    if (!facts) return;
    entry["codec"] = facts->codec;
    entry["sha256"] = facts->sums.sha256.empty() ? nlohmann::json(nullptr) : nlohmann::json(facts->sums.sha256);
    // An empty md5 marks sums that were never taken, giving null rather than a row of zeros.
    if (facts->sums.md5.empty()) {
        entry["audio"] = nullptr;
    } else {
        const AudioSums& sums = facts->sums;
        // 441000 samples at 44100 give 10.0 seconds; a rate of 0 gives 0.0 instead of a division
        // by zero.
        entry["audio"] = {{"samples", sums.samples},
                          {"sample_rate", sums.sampleRate},
                          {"seconds", sums.sampleRate ? static_cast<double>(sums.samples) / sums.sampleRate : 0.0},
                          {"md5", sums.md5},
                          {"crc32", sums.crc32}};
    }
    entry["damaged_sectors"] = facts->damagedSectors;
    entry["damaged"] = RangesJson(facts->sectors, SectorRange::Kind::Damaged);
    entry["skipped"] = RangesJson(facts->sectors, SectorRange::Kind::Skipped);
    entry["warnings"] = facts->warnings;
}

void PutRunFacts(nlohmann::json& summary, const RipLog& facts) {
    using nlohmann::json;
    summary["program"] = facts.program;
    json libraries = json::array();
    for (const auto& [name, version] : facts.libraries) libraries.push_back({{"name", name}, {"version", version}});
    summary["libraries"] = libraries;
    json digests = json::array();
    for (const auto& [name, md5] : facts.ifoMd5) digests.push_back({{"file", name}, {"md5", md5}});
    json source = {{"kind", facts.sourceKind}, {"label", facts.sourceLabel}, {"ifo_md5", digests}};
    // The path has to go in before source is assigned to the summary, because the assignment
    // copies it.
    PutPath(source, "path", facts.sourcePath);
    summary["source"] = source;
    summary["options"] = facts.options;
}

bool WriteRunLog(const std::string& path, RipLog log, const FileStamp* replaceable, std::set<std::string>* logsWritten,
                 std::string* written, bool* replaced, std::string* error) {
    const fs::path folder = fs::path(path).parent_path();
    std::error_code ec;
    // The error code keeps this from throwing and is not looked at; the result of WriteSideFile
    // decides success.
    fs::create_directories(platform::FilesystemPath(path).parent_path(), ec);
    // log was taken by value, so shortening the paths leaves the caller's facts as they were.
    for (RipLogFile& file : log.files) file.path = AsLogged(file.path, folder);
    // Two discs of one run can share a log name. Dropping the stamp sends the second log beside
    // the first, even under --force.
    if (logsWritten->count(path)) replaceable = nullptr;
    if (!WriteSideFile(path, RipLogText(log), replaceable, written, replaced, error)) return false;
    // Records the name really used, which can differ from path, so that a later disc is checked
    // against the actual file.
    logsWritten->insert(*written);
    return true;
}

}  // namespace workflow
