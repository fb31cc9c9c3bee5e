#include "workflow/resume.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <system_error>

#include "platform/platform.h"
#include "workflow/chapter_split.h"
#include "workflow/stream_mode.h"

namespace workflow {

namespace {

namespace fs = std::filesystem;

std::string SecondsText(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f s", seconds);
    return text;
}

}  // namespace


namespace {

// The spans of each title's chapters, read once per run: they come from the
// navigation packs.
class SpanCache {
public:
    explicit SpanCache(const DiscSession& disc) : disc_(disc) {}
    const std::vector<ChapterSpan>& Of(const TitleRecords& title) {
        auto found = spans_.find(title.number);
        if (found == spans_.end()) found = spans_.emplace(title.number, ChapterSpansOf(disc_, title)).first;
        return found->second;
    }

private:
    const DiscSession& disc_;
    std::map<uint32_t, std::vector<ChapterSpan>> spans_;
};

// The length a planned file is expected to have and how far from it a
// complete one may be, in seconds.
struct ExpectedLength {
    double seconds = 0;
    double tolerance = 0;
};

ExpectedLength Expected(SpanCache& cache, const PlannedFile& file) {
    const TitleRecords& title = *file.title;
    const AudioTrackInfo& audio = title.audio[file.stream - 1];
    ExpectedLength expected;
    if (file.chapters.first == 0 || title.chapters.empty()) {
        expected.seconds = static_cast<double>(DurationMs(title.info.duration)) / 1000.0;
    } else {
        const std::vector<ChapterSpan>& spans = cache.Of(title);
        uint64_t ms = 0;
        for (uint32_t c = file.chapters.first; c <= file.chapters.last && c <= spans.size(); ++c)
            ms += spans[c - 1].lengthMs;
        expected.seconds = static_cast<double>(ms) / 1000.0;
    }
    const double frame = FrameSeconds(kestrin::FactsOfCodec(audio.codec), audio.sampleRate);
    const double picture = title.info.framePerSecond > 1 ? 1.0 / title.info.framePerSecond : 1.0 / 25;
    expected.tolerance = 2 * (frame + picture);
    return expected;
}

bool Complete(SpanCache& cache, const PlannedFile& file, const std::string& path, AudioSums* sums,
              std::string* why) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) {
        *why = "not a regular file";
        return false;
    }
    std::string error;
    if (!DecodedSums(path, sums, &error)) {
        *why = "it does not decode: " + error;
        return false;
    }
    // A FLAC decoder does not check its frames' CRCs: a changed byte in the
    // audio decodes without an error, but not to the MD5 the header holds.
    const std::string headerMd5 = kestrin::FlacHeaderMd5(path);
    if (!headerMd5.empty() && headerMd5 != sums->md5) {
        *why = "its samples do not have the MD5 its FLAC header holds";
        return false;
    }
    const ExpectedLength expected = Expected(cache, file);
    const double seconds = sums->sampleRate ? static_cast<double>(sums->samples) / sums->sampleRate : 0.0;
    if (std::fabs(seconds - expected.seconds) > expected.tolerance) {
        *why = "it plays " + SecondsText(seconds) + ", the rip gives " + SecondsText(expected.seconds) + " (to within " +
               SecondsText(expected.tolerance) + ")";
        return false;
    }
    return true;
}

// The rip logs a run may take the word of: each read once, and only those
// of this disc (the same fingerprint).
class LogShelf {
public:
    explicit LogShelf(const DiscSession& disc) : disc_(disc) {}

    // What a log of this disc records of file, as it was planned (title,
    // chapters, stream, copy or encode), and the log's name; null when none
    // does.
    const RipLogFile* Record(const PlannedFile& file, bool copy, const std::string& logPath, std::string* logName) {
        const RipLog* log = Read(logPath);
        if (!log) return nullptr;
        const fs::path folder = fs::path(logPath).parent_path();
        const uint32_t chapterCount = static_cast<uint32_t>(file.title->chapters.size());
        const uint32_t first = file.chapters.first ? file.chapters.first : chapterCount ? 1 : 0;
        const uint32_t last = file.chapters.first ? file.chapters.last : chapterCount;
        for (const RipLogFile& entry : log->files) {
            const fs::path path = fs::path(entry.path).is_absolute() ? fs::path(entry.path) : folder / entry.path;
            if (platform::AbsolutePath(path.lexically_normal().string()) != file.destination) continue;
            if (entry.title != file.title->number || entry.stream != file.stream || entry.firstChapter != first ||
                entry.lastChapter != last || entry.encoded == copy)
                continue;
            *logName = logPath;
            return &entry;
        }
        return nullptr;
    }

private:
    const RipLog* Read(const std::string& path) {
        const auto known = logs_.find(path);
        if (known != logs_.end()) return known->second ? &*known->second : nullptr;
        std::optional<RipLog>& slot = logs_[path];
        std::error_code ec;
        RipLog log;
        std::string error;
        if (!fs::is_regular_file(path, ec) || !ReadRipLog(path, &log, &error)) return nullptr;
        std::vector<kestrin::Disc::IfoFingerprint> sums;
        for (const auto& [name, md5] : log.ifoMd5) sums.push_back({name, md5});
        const std::string fingerprint = kestrin::Disc::FingerprintOf(sums);
        if (fingerprint.empty() || fingerprint != disc_.Fingerprint()) return nullptr;
        slot = std::move(log);
        return &*slot;
    }

    const DiscSession& disc_;
    std::map<std::string, std::optional<RipLog>> logs_;
};

}  // namespace

void TakeOutCompleteFiles(const DiscSession& disc, bool ripAgain, RipPlan* plan) {
    SpanCache cache(disc);
    LogShelf logs(disc);
    // The log beside each file, and the one the run names when its name
    // needs no fields.
    std::string namedLog;
    const std::string& asked = plan->request.log;
    if (!asked.empty() && asked != kLogBesideFiles && asked.find('{') == std::string::npos)
        namedLog = platform::AbsolutePath(asked);
    std::vector<std::string> reasons(plan->files.size());
    const size_t count = plan->files.size();
    std::vector<bool> complete(count, false);
    std::vector<AudioSums> sums(count);
    for (size_t i = 0; i < count; ++i) {
        const PlannedFile& file = plan->files[i];
        // What is no file is for the plan's checks to refuse.
        if (!kestrin::DestinationExists(file.destination)) continue;
        std::string why;
        // A log of this disc that records the file vouches for it while the
        // file's bytes are still the ones it hashed: no decode needed.
        const bool copy = ModeOf(*plan->format, file.title->audio[file.stream - 1], plan->request.bitrateKbps,
                                 plan->request.channels)
                              .copy;
        std::string logName;
        const RipLogFile* recorded = nullptr;
        for (const std::string& log : {(fs::path(file.destination).parent_path() / "kestrin.log").string(), namedLog})
            if (!recorded && !log.empty()) recorded = logs.Record(file, copy, log, &logName);
        if (recorded && !recorded->sums.sha256.empty()) {
            complete[i] = FileSha256Hex(file.destination) == recorded->sums.sha256;
            if (complete[i]) {
                sums[i] = recorded->sums;
                reasons[i] = "the rip log " + logName + " vouches for it";
                continue;
            }
            why = "its bytes are not those the rip log " + logName + " records";
        } else {
            complete[i] = Complete(cache, file, file.destination, &sums[i], &why);
            if (complete[i]) {
                reasons[i] = "it decodes whole to the planned length";
                continue;
            }
        }
        plan->files[i].notComplete = why;
        if (ripAgain)
            plan->warnings.push_back(file.destination + " is not complete (" + why + "); ripped again");
    }

    std::vector<PlannedFile> files;
    std::vector<RipGroup> groups;
    for (size_t i = 0; i < count;) {
        const int group = plan->files[i].group;
        const size_t first = group >= 0 ? plan->groups[group].firstFile : i;
        const size_t end = group >= 0 ? first + plan->groups[group].fileCount : i + 1;
        bool whole = true;
        for (size_t k = first; k < end; ++k) whole = whole && complete[k];
        if (whole) {
            for (size_t k = first; k < end; ++k) plan->complete.push_back({plan->files[k], sums[k], reasons[k]});
        } else {
            if (group >= 0) {
                groups.push_back(plan->groups[group]);
                groups.back().firstFile = files.size();
            }
            for (size_t k = first; k < end; ++k) {
                files.push_back(plan->files[k]);
                PlannedFile& kept = files.back();
                if (group >= 0) kept.group = static_cast<int>(groups.size()) - 1;
                if (!complete[k]) continue;
                // Only a group gets here with a complete file: it is ripped
                // for the files it lacks, and keeps this one as it is.
                kept.keep = true;
                plan->complete.push_back({kept, sums[k], reasons[k]});
            }
        }
        i = end;
    }
    plan->files = std::move(files);
    plan->groups = std::move(groups);
}

}  // namespace workflow
