/*
 * Rips a range of chapters as one job, and works out beforehand whether that route is needed, what
 * each chapter spans and what the files are called. RunChapterGroup hands the kestrin library a
 * callback; once the chapter files are extracted, the callback passes them to the corvane
 * converter, and GroupProgress merges both phases into one progress figure. CoverageOf is the
 * shared base of the planning half: its left-out sectors feed the spans, the choice of route and
 * the warning. Chapter numbers count from 1 and vectors from 0, so chapter n is found at index n -
 * 1.
 */
#include "workflow/chapter_split.h"

#include <corvane/corvane.h>
#include <kestrin/kestrin.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <map>
#include <system_error>

#include "workflow/destinations.h"
#include "workflow/name_fields.h"
#include "platform/filesystem_path.h"
#include "workflow/short_rip.h"

namespace workflow {

namespace {

namespace fs = std::filesystem;

// The sector after chapter n's own and where the next listed one starts.
int64_t NextStart(const TitleRecords& title, uint32_t n) {
    // With n counted from 1, index n is already the chapter after n; past the last chapter the
    // title's end stands in.
    return n < title.chapters.size() ? static_cast<int64_t>(title.chapters[n].titleLbaStart)
                                     : static_cast<int64_t>(title.info.titleLbaEnd);
}

// A group's progress as the display shows its files: the extraction takes
// the first half of the work, chapter by chapter, the conversion the second,
// spread over the group's files in order. The extraction reports each
// chapter from 0 to 50 in turn: a report below the one before starts the
// next chapter.
class GroupProgress final : public kestrin::ProgressObserver {
public:
    // The chapter count is held at 1 or more because OnPercent divides by it.
    GroupProgress(const ChapterGroup& group, const std::vector<std::string>& files)
        : chapters_(std::max<uint32_t>(group.last - group.first + 1, 1)), firstPart_(group.firstPart),
          files_(files), display_(group.display), shorts_(group.shorts) {}

    // Spreads one fraction over the files. With 3 files, 0.5 gives position 1.5, so the second
    // file shows 50 percent; 1.0 gives position 3, which the clamp to the last file turns into 100
    // percent of the third.
    void Report(double fraction, bool converting) const {
        const size_t files = files_.size();
        if (files == 0 || !display_) return;
        const double position = std::clamp(fraction, 0.0, 1.0) * static_cast<double>(files);
        const size_t part = std::min(files - 1, static_cast<size_t>(position));
        const auto percent = static_cast<uint32_t>((position - static_cast<double>(part)) * 100);
        display_->ReportSpan(firstPart_ + static_cast<uint32_t>(part), percent, converting, files_[part]);
    }
    void StartConverting() {
        // The extraction's last report comes before its end.
        Report(0.5, false);
        converting_.store(true);
    }
    void OnShortRip(const kestrin::ShortRipReport& report) override {
        if (shorts_) shorts_->Note(report);
    }
    // Both phases report on a scale where 50 is the midpoint. While converting, 50 to 100 maps to
    // 0.5 to 1.0, so 75 shows as 0.75, and anything lower is held at the half so the display does
    // not fall back.
    void OnPercent(uint32_t reported) override {
        const uint32_t percent = std::min<uint32_t>(reported, 100);
        if (converting_.load()) {
            Report((std::max<uint32_t>(percent, 50) - 50) / 100.0 + 0.5, true);
            return;
        }
        // The count stops at the last chapter, so a further drop cannot push the total past the
        // extraction's half.
        if (percent < lastPercent_ && chapter_ + 1 < chapters_) ++chapter_;
        lastPercent_ = percent;
        // With 4 chapters, the second one at 25 gives (1 + 0.5) / 4 = 0.375 of the extraction,
        // shown as 0.1875 of the whole.
        const double done = (chapter_ + std::min<uint32_t>(percent, 50) / 50.0) / chapters_;
        Report(done / 2, false);
    }

private:
    const uint32_t chapters_;
    const uint32_t firstPart_;
    // A reference, not a copy: the vector must outlive this observer.
    const std::vector<std::string>& files_;
    PartProgress* display_;
    ShortRipTally* shorts_;
    // The extraction's reports come on the rip's thread, the conversion's
    // on the converter's: only the phase is shared between them.
    uint32_t chapter_ = 0;
    uint32_t lastPercent_ = 0;
    std::atomic<bool> converting_{false};
};

}  // namespace

ChapterCoverage CoverageOf(const TitleRecords& title) {
    ChapterCoverage coverage;
    uint64_t listedMs = 0;
    for (uint32_t n = 1; n <= title.chapters.size(); ++n) {
        // A chapter's end sector is its own last one, hence the + 1. A chapter ending at 999 with
        // the next starting at 1200 leaves out 200 sectors. The arithmetic is signed so that an
        // overlap comes out negative and is clamped to 0 below.
        const int64_t gap = NextStart(title, n) - (static_cast<int64_t>(title.chapters[n - 1].titleLbaEnd) + 1);
        coverage.leftOutAfter.push_back(std::max<int64_t>(gap, 0));
        coverage.leftOutSectors += std::max<int64_t>(gap, 0);
        listedMs += DurationMs(title.chapters[n - 1].duration);
    }
    const uint64_t titleMs = DurationMs(title.info.duration);
    // These are unsigned, so chapter times that add up to more than the title's must give 0 rather
    // than wrap.
    coverage.leftOutMs = titleMs > listedMs ? titleMs - listedMs : 0;
    return coverage;
}

std::vector<ChapterSpan> ChapterSpansOf(const DiscSession& disc, const TitleRecords& title) {
    const size_t count = title.chapters.size();
    std::vector<kestrin::ChapterTime> times = disc.disc().ChapterTimes(title.number);
    // A count that differs from the records' cannot be matched chapter to chapter, so the engine's
    // times are dropped as a whole and rebuilt from the records, at 90 ticks to the millisecond.
    if (times.size() != count) {
        times.clear();
        uint64_t clock = 0;
        for (size_t i = 0; i < count; ++i) {
            const uint64_t length = DurationMs(title.chapters[i].duration) * 90;
            times.push_back({clock, length});
            clock += length;
        }
    }
    // Adding 45 rounds to the nearest millisecond: 134 ticks give 1, 135 give 2.
    auto ms = [](uint64_t ticks) { return (ticks + 45) / 90; };
    std::vector<ChapterSpan> spans;
    uint64_t betweenMs = 0;  // left-out audio between listed chapters
    for (size_t i = 0; i < count; ++i) {
        ChapterSpan span{ms(times[i].start), ms(times[i].length)};
        // The length is the difference of two rounded starts, so each such span ends exactly where
        // the next begins. A chapter at 0 that lasts 60000 ms, with the next at 61500, gets 61500,
        // and 1500 goes to betweenMs. When the next start is not later, the chapter keeps its own
        // length, which avoids an unsigned wrap.
        if (i + 1 < count && times[i + 1].start > times[i].start) {
            span.lengthMs = ms(times[i + 1].start) - span.startMs;
            betweenMs += span.lengthMs > ms(times[i].length) ? span.lengthMs - ms(times[i].length) : 0;
        }
        spans.push_back(span);
    }
    const ChapterCoverage coverage = CoverageOf(title);
    // The last chapter gets only the left-out time not already counted between chapters: 4000 ms
    // in all less 1500 between leaves 2500 for the tail. No sectors after the last chapter means
    // no tail to add.
    if (count > 0 && coverage.leftOutAfter[count - 1] > 0 && coverage.leftOutMs > betweenMs)
        spans.back().lengthMs += coverage.leftOutMs - betweenMs;
    return spans;
}

bool GoesChapterByChapter(const TitleRecords& title, uint32_t first, uint32_t last, bool split,
                          const std::string& extension, const TrackOptions& options) {
    if (split || options.cue) return true;
    // A first of 0 stands for the whole title, so a title of 12 chapters becomes 1 to 12 here. The
    // later tests look at first itself, since some apply only to an explicit range.
    const uint32_t from = first ? first : 1;
    const uint32_t to = first ? last : static_cast<uint32_t>(title.chapters.size());
    std::string lower = extension;
    // The cast to unsigned char matters: std::tolower is undefined for a negative char other than
    // EOF.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (!lower.empty() && lower[0] == '.') lower.erase(0, 1);
    static const char* const kMarked[] = {"flac", "ogg", "opus", "mp3", "m4a"};
    bool marks = false;
    for (const char* e : kMarked) {
        if (lower == e) marks = true;
    }
    // Marks need at least two chapters to divide; a whole title with a single chapter goes on to
    // the tests below.
    if (marks && to > from) return true;
    // A chapter range that is decoded is cut at the sample, which only the
    // group's conversion does.
    if (first != 0 && (marks || lower == "wav")) return true;
    // A range that ends before left-out chapters: only a part of its own
    // takes their audio in.
    return first != 0 && last >= 1 && last <= title.chapters.size() && CoverageOf(title).leftOutAfter[last - 1] > 0;
}

std::string LeftOutWarning(const TitleRecords& title, uint32_t first, uint32_t last) {
    const ChapterCoverage coverage = CoverageOf(title);
    std::string where;
    // first must be 1 or more, since c - 1 is the index. A last beyond the chapter list is cut off
    // at its end.
    for (uint32_t c = first; c <= last && c <= coverage.leftOutAfter.size(); ++c) {
        if (coverage.leftOutAfter[c - 1] <= 0) continue;
        where += std::string(where.empty() ? "" : ", ") + std::to_string(coverage.leftOutAfter[c - 1]) +
                 " sectors after chapter " + std::to_string(c);
    }
    if (where.empty()) return {};
    return "title " + std::to_string(title.number) + " plays chapters its chapter list leaves out (" + where +
           "); their audio joins the chapter before them";
}

bool ChapterDestination(const std::string& destination, const NameValues& values, uint32_t chapter,
                        const TrackOptions& options, const std::vector<std::string>& chapterNames, std::string* file,
                        std::string* error) {
    if (options.nameTemplate.empty()) {
        *file = ChapterFileName(destination, chapter);
        return true;
    }
    // Works on a copy, so the caller can pass the same title and stream values again for the next
    // chapter.
    NameValues chapterValues = values;
    chapterValues.chapter = chapter;
    chapterValues.chapterName = ChapterName(chapterNames, chapter);
    return NameOneFile(destination, options.nameTemplate, chapterValues, file, error);
}

bool NameOneFile(const std::string& destination, const std::string& nameTemplate, const NameValues& values,
                 std::string* file, std::string* error) {
    std::string name;
    if (!ExpandNameFields(nameTemplate, "--name", values, &name, error)) return false;
    // The extension is appended, not replaced, so a dot inside the name survives: out/disc.flac
    // with the name "No. 5" gives out/No. 5.flac.
    const fs::path path(destination);
    *file = (path.parent_path() / (name + path.extension().string())).string();
    return true;
}

std::string CueSheetPath(const std::string& destination) {
    return fs::path(destination).replace_extension(".cue").string();
}

std::string PlaylistPath(const std::string& destination) {
    return fs::path(destination).replace_extension(".m3u").string();
}

std::vector<std::string> RecordCutWarnings(uint32_t title, const std::vector<kestrin::ChapterFile>& chapters) {
    std::vector<std::string> warnings;
    for (const kestrin::ChapterFile& chapter : chapters)
        if (chapter.timeFromRecords)
            warnings.push_back("title " + std::to_string(title) + ", chapter " + std::to_string(chapter.chapter) +
                 ": its navigation packs' times disagree with the IFO and the audio; cut at the IFO's times");
    return warnings;
}

uint32_t RunChapterGroup(const ChapterGroup& group, bool stopRequested, ChapterGroupResult* result) {
    if (stopRequested) return KESTRIN_E_STOPPED;
    GroupProgress progress(group, group.shownNames.empty() ? group.targets : group.shownNames);

    // The converter writes the targets itself; the library makes a
    // destination's folders only for the rips it converts.
    for (const std::string& target : group.targets) {
        // Folders come before the extraction, so an output path that cannot be made fails before
        // the disc is read. A folder that already exists is no error.
        std::error_code ec;
        fs::create_directories(platform::FilesystemPath(target).parent_path(), ec);
        if (ec) return CORVANE_ERR_OUTPUT;
    }
    // Set only once the converter has succeeded, so the cleanup at the end knows the targets are
    // this group's own output.
    bool wrote = false;
    const auto convert = [&](const std::vector<kestrin::ChapterFile>& chapters,
                             const kestrin::ChapterConverter& convertChapters) {
        progress.StartConverting();
        if (group.warn)
            for (const std::string& warning : RecordCutWarnings(group.title->number, chapters)) group.warn(warning);
        // These vectors only borrow the strings' characters; the chapters and the group must stay
        // unchanged until convertChapters returns.
        std::vector<const char*> sourceNames, targetNames, titleNames;
        std::vector<int64_t> cuts;
        int64_t end = -1;
        for (const kestrin::ChapterFile& c : chapters) {
            sourceNames.push_back(c.path.c_str());
            cuts.push_back(c.cutTicks);
            // Each pass overwrites the last, so the final chapter's end remains; a negative one is
            // passed to the converter as null.
            end = c.endTicks;
        }
        for (const std::string& t : group.targets) targetNames.push_back(t.c_str());
        for (const std::string& t : group.chapterTitles) titleNames.push_back(t.c_str());
        // Sized before its data pointer goes into the job, because the converter writes one start
        // per source through that pointer.
        result->starts.assign(sourceNames.size(), 0);
        CorvaneChapterJob job{};
        job.source_count = static_cast<uint32_t>(sourceNames.size());
        job.sources = sourceNames.data();
        job.destination_count = static_cast<uint32_t>(targetNames.size());
        job.destinations = targetNames.data();
        job.av_headers = group.headers.data();
        // Titles go over all or none: a count that differs from the sources' would let the
        // converter index past the array.
        job.chapter_titles = titleNames.size() == sourceNames.size() ? titleNames.data() : nullptr;
        job.chapter_starts = result->starts.data();
        job.chapter_cuts = cuts.data();
        job.chapter_end = end >= 0 ? &end : nullptr;
        const uint32_t converted = convertChapters(&job, 0);
        // Read back after the call, since the converter reports the rate through the job.
        result->sampleRate = job.sample_rate;
        wrote = converted == CORVANE_OK;
        return converted;
    };
    kestrin::ChapterGroupJob job;
    job.title = group.title->number;
    job.firstChapter = group.first;
    job.lastChapter = group.last;
    job.stream = group.stream;
    job.observer = &progress;
    job.gaps = &result->gaps;
    job.control = group.control;
    // The callback captures locals by reference, so it is valid only during this call.
    const uint32_t ripped = kestrin::RipChapterGroup(group.disc->disc(), job, *group.folder, convert);
    // A stop the converter came too late to see: the files it finished are
    // no rip.
    if (ripped != KESTRIN_OK && wrote) {
        // Removal errors are dropped so that the caller still gets the rip's own result.
        std::error_code ignored;
        for (const std::string& target : group.targets) fs::remove(target, ignored);
    }
    return ripped;
}

}  // namespace workflow
