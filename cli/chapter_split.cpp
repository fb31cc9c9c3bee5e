#include "chapter_split.h"

#include <corvane/corvane.h>
#include <kestrin/kestrin.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <system_error>

#include "destinations.h"
#include "name_fields.h"
#include "job_control.h"
#include "progress_display.h"
#include "short_rip.h"

namespace cli {

namespace {

namespace fs = std::filesystem;

// A chapter or chapter range as the library rips it; {0, 0} is the title.
using Selection = std::pair<uint32_t, uint32_t>;

// What a part's intermediate is made of: all of one extraction (base), or
// base less another's audio at its end, or base from where another less a
// third ends. The library rips chapters, not sectors, so the audio of
// left-out chapters is had as such differences of whole-frame streams.
struct PartRecipe {
    uint32_t chapter = 0;
    Selection base;
    bool trimEnd = false;    // base less the audio of `other` at its end
    bool trimStart = false;  // base less the audio of `other` less `otherMinus` at its start
    bool afterParts = false; // base less the audio of the parts before it (which start at the title's start)
    Selection other, otherMinus;
};

// Where the audio of an intermediate lies: a WAVE file's data chunk, or the
// whole of an elementary stream.
struct Payload {
    bool ok = false;
    uint64_t offset = 0;
    uint64_t size = 0;
};

uint32_t Le32(const unsigned char* b) { return b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24; }

void PutLe32(std::string* bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) (*bytes)[at + i] = static_cast<char>(value >> (8 * i));
}

bool IsWave(const std::string& path) { return fs::path(path).extension() == ".wav"; }

// The chunks of the WAVE files the converter writes lie in their first
// bytes; only the data chunk runs on.
constexpr size_t kHeaderLook = 64 * 1024;

Payload PayloadOf(const std::string& path) {
    std::error_code ec;
    const uint64_t fileSize = fs::file_size(path, ec);
    if (ec) return {};
    if (!IsWave(path)) return {true, 0, fileSize};
    std::ifstream file(path, std::ios::binary);
    std::string bytes(kHeaderLook, '\0');
    file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<size_t>(file.gcount()));
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0) return {};
    for (size_t at = 12; at + 8 <= bytes.size();) {
        const uint64_t size = Le32(b + at + 4);
        if (bytes.compare(at, 4, "data") == 0) {
            const uint64_t offset = at + 8;
            return {true, offset, std::min<uint64_t>(size, fileSize - offset)};
        }
        at += 8 + size + (size & 1);
    }
    return {};
}

// The audio of source from `from` to `to` (payload bytes) as a file of its
// own kind, copied in pieces: a title's intermediate may run to gigabytes.
bool WriteSlice(const std::string& source, uint64_t from, uint64_t to, const std::string& target) {
    const Payload payload = PayloadOf(source);
    if (!payload.ok || from > to || to > payload.size) return false;
    std::ifstream in(source, std::ios::binary);
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    if (IsWave(source)) {
        std::string header(payload.offset, '\0');
        in.read(header.data(), static_cast<std::streamsize>(header.size()));
        PutLe32(&header, 4, static_cast<uint32_t>(payload.offset - 8 + (to - from)));
        PutLe32(&header, payload.offset - 4, static_cast<uint32_t>(to - from));
        out.write(header.data(), static_cast<std::streamsize>(header.size()));
    }
    in.seekg(static_cast<std::streamoff>(payload.offset + from));
    std::vector<char> buffer(1 << 20);
    for (uint64_t left = to - from; left > 0 && in && out;) {
        const size_t piece = static_cast<size_t>(std::min<uint64_t>(left, buffer.size()));
        in.read(buffer.data(), static_cast<std::streamsize>(piece));
        if (static_cast<size_t>(in.gcount()) != piece) return false;
        out.write(buffer.data(), static_cast<std::streamsize>(piece));
        left -= piece;
    }
    return static_cast<bool>(out.flush());
}

uint64_t PayloadSize(const std::string& path) { return PayloadOf(path).size; }

// The sector after chapter n's own and where the next listed one starts.
int64_t NextStart(const TitleRecords& title, uint32_t n) {
    // Chapter numbers count from 1 and the vector from 0, so index n is already the chapter after
    // n.
    return n < title.chapters.size() ? static_cast<int64_t>(title.chapters[n].titleLbaStart)
                                     : static_cast<int64_t>(title.info.titleLbaEnd);
}

std::vector<PartRecipe> Recipes(const TitleRecords& title, uint32_t first, uint32_t last,
                                const ChapterCoverage& coverage) {
    const uint32_t count = static_cast<uint32_t>(title.chapters.size());
    std::vector<PartRecipe> recipes;
    for (uint32_t k = first; k <= last; ++k) {
        PartRecipe recipe;
        recipe.chapter = k;
        if (coverage.leftOutAfter[k - 1] <= 0) {
            recipe.base = {k, k};
        } else if (k < count) {
            // Chapters k to k+1 hold what the scan left out between them.
            recipe.base = {k, k + 1};
            recipe.trimEnd = true;
            recipe.other = {k + 1, k + 1};
        } else if (k == 1) {
            recipe.base = {0, 0};
        } else if (first == 1) {
            // The parts before it cover the title up to chapter k.
            recipe.base = {0, 0};
            recipe.afterParts = true;
        } else {
            // Only the whole title reaches past the last listed chapter;
            // its audio before chapter k is that of chapters 1 to k less k.
            recipe.base = {0, 0};
            recipe.trimStart = true;
            recipe.other = {1, k};
            recipe.otherMinus = {k, k};
        }
        recipes.push_back(recipe);
    }
    return recipes;
}

// A group's progress as the display shows its files: the extractions
// take the first half of the work, the conversion the second, spread over
// the group's files in order. The library's callback carries no context,
// so the group that runs is kept here.
struct GroupProgress {
    std::atomic<uint32_t> extraction{0};
    std::atomic<uint32_t> extractions{1};
    uint32_t firstPart = 0;
    const std::vector<std::string>* files = nullptr;
} g_progress;

void ReportGroup(double fraction, bool converting) {
    const size_t files = g_progress.files ? g_progress.files->size() : 0;
    if (files == 0) return;
    const double position = std::clamp(fraction, 0.0, 1.0) * static_cast<double>(files);
    const size_t part = std::min(files - 1, static_cast<size_t>(position));
    const auto percent = static_cast<uint32_t>((position - static_cast<double>(part)) * 100);
    ReportSpanProgress(g_progress.firstPart + static_cast<uint32_t>(part), percent, converting,
                       (*g_progress.files)[part]);
}

uint32_t PercentOf(uint32_t code, const void* record) {
    if ((code & 0xFFFF) != KESTRIN_PROGRESS_PERCENT || !record) return UINT32_MAX;
    uint32_t words[2];
    std::memcpy(words, record, sizeof words);
    return std::min<uint32_t>(words[1], 100);
}

int KESTRIN_CALL ExtractionProgress(uint32_t code, void* record, uint32_t) {
    if (code == KESTRIN_PROGRESS_SHORT && record) {
        NoteShortRip(record);
        return 0;
    }
    const uint32_t percent = PercentOf(code, record);
    if (percent == UINT32_MAX) return 0;
    const double done = (g_progress.extraction.load() * 100.0 + percent) /
                        (100.0 * std::max<uint32_t>(g_progress.extractions.load(), 1));
    ReportGroup(done / 2, false);
    return 0;
}

int CORVANE_CALL ConversionProgress(uint32_t code, void* record, uint32_t) {
    const uint32_t percent = PercentOf(code, record);
    if (percent == UINT32_MAX) return 0;
    ReportGroup(0.5 + percent / 200.0, true);
    return 0;
}

}  // namespace

ChapterCoverage CoverageOf(const TitleRecords& title) {
    ChapterCoverage coverage;
    uint64_t listedMs = 0;
    for (uint32_t n = 1; n <= title.chapters.size(); ++n) {
        // Sectors between the chapter's last one and the next start. Overlapping or touching
        // chapters can give a negative number or 0, and both count as nothing left out.
        const int64_t gap = NextStart(title, n) - (static_cast<int64_t>(title.chapters[n - 1].titleLbaEnd) + 1);
        coverage.leftOutAfter.push_back(std::max<int64_t>(gap, 0));
        coverage.leftOutSectors += std::max<int64_t>(gap, 0);
        listedMs += DurationMs(title.chapters[n - 1].duration);
    }
    const uint64_t titleMs = DurationMs(title.info.duration);
    // The times are unsigned, so listed chapters that add up to more than the title must be caught
    // before subtracting, or the result would wrap to a huge length.
    coverage.leftOutMs = titleMs > listedMs ? titleMs - listedMs : 0;
    return coverage;
}

// Tells whether a rip has to read its chapters separately. A split or a cue sheet decides it at
// once; otherwise a format listed in kMarked does when the range holds more than one chapter.
// first == 0 means the whole title, and last is then ignored.
bool GoesChapterByChapter(const TitleRecords& title, uint32_t first, uint32_t last, bool split,
                          const std::string& extension, const TrackOptions& options) {
    if (split || options.cue) return true;
    const uint32_t from = first ? first : 1;
    const uint32_t to = first ? last : static_cast<uint32_t>(title.chapters.size());
    std::string lower = extension;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (!lower.empty() && lower[0] == '.') lower.erase(0, 1);
    static const char* const kMarked[] = {"flac", "ogg", "opus", "mp3", "m4a"};
    bool marks = false;
    for (const char* e : kMarked) {
        if (lower == e) marks = true;
    }
    if (marks && to > from) return true;
    // A range that ends before left-out chapters: only a part of its own
    // takes their audio in.
    return first != 0 && last >= 1 && last <= title.chapters.size() && CoverageOf(title).leftOutAfter[last - 1] > 0;
}

// Lists the gaps after chapters first to last, or returns an empty string when there are none.
// first must be at least 1, since c - 1 is the index; a last beyond the list is cut off by the
// loop.
std::string LeftOutWarning(const TitleRecords& title, uint32_t first, uint32_t last) {
    const ChapterCoverage coverage = CoverageOf(title);
    std::string where;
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
    // Works on a copy, so the caller's values keep their own chapter fields for the next call.
    NameValues chapterValues = values;
    chapterValues.chapter = chapter;
    chapterValues.chapterName = ChapterName(chapterNames, chapter);
    return NameOneFile(destination, options.nameTemplate, chapterValues, file, error);
}

// Expands the template into a name in destination's folder, with destination's extension. The
// extension is appended, not replaced, because a name may hold dots: "Vol. 1" becomes "Vol.
// 1.flac", where replace_extension would cut it to "Vol.flac". On failure *file is left as it was.
bool NameOneFile(const std::string& destination, const std::string& nameTemplate, const NameValues& values,
                 std::string* file, std::string* error) {
    std::string name;
    if (!ExpandNameFields(nameTemplate, "--name", values, &name, error)) return false;
    const fs::path path(destination);
    *file = (path.parent_path() / (name + path.extension().string())).string();
    return true;
}

std::string CueSheetPath(const std::string& destination) {
    return fs::path(destination).replace_extension(".cue").string();
}

uint32_t RunChapterGroup(const ChapterGroup& group, const JobControl& control, ChapterGroupResult* result) {
    const TitleRecords& title = *group.title;
    const ChapterCoverage coverage = CoverageOf(title);
    const std::vector<PartRecipe> recipes = Recipes(title, group.first, group.last, coverage);
    std::vector<Selection> extractions;
    auto need = [&](const Selection& s) {
        if (std::find(extractions.begin(), extractions.end(), s) == extractions.end()) extractions.push_back(s);
    };
    for (const PartRecipe& r : recipes) {
        need(r.base);
        if (r.trimEnd || r.trimStart) need(r.other);
        if (r.trimStart) need(r.otherMinus);
    }

    // The run's private folder, which the run removes at its end.
    const fs::path work = fs::path(group.folder->path());
    const char* extension = kestrin::FactsOfCodec(title.audio[group.stream - 1].codec).extension;
    const std::string prefix = "t" + std::to_string(title.number) + "-a" + std::to_string(group.stream) + "-";
    auto intermediate = [&](const Selection& s) {
        return (work / (prefix + "chapters-" + std::to_string(s.first) + "-" + std::to_string(s.second) + "." +
                        extension))
            .string();
    };
    std::vector<std::string> made;  // removed at the end: a run may rip many groups
    struct Cleanup {
        std::vector<std::string>& files;
        ~Cleanup() {
            std::error_code ignored;
            for (const std::string& f : files) fs::remove(f, ignored);
        }
    } cleanup{made};

    g_progress.extractions.store(static_cast<uint32_t>(extractions.size()));
    g_progress.firstPart = group.firstPart;
    g_progress.files = &group.targets;
    // Stream copies and LPCM as the library gives them: no tag, no mix.
    CorvaneAvHeader plain{};
    for (size_t i = 0; i < extractions.size(); ++i) {
        if (control.StopRequested()) return KESTRIN_E_STOPPED;
        g_progress.extraction.store(static_cast<uint32_t>(i));
        const std::string path = intermediate(extractions[i]);
        made.push_back(path);
        kestrin::RipJob rip;
        rip.title = title.number;
        rip.firstChapter = extractions[i].first;
        rip.lastChapter = extractions[i].second;
        rip.stream = group.stream;
        rip.destination = path;
        rip.avHeader = &plain;
        rip.progress = ExtractionProgress;
        const uint32_t extracted = kestrin::Rip(group.disc->disc(), rip, *group.folder);
        if (extracted) return extracted;
        if (!IsReadableFile(path)) return CORVANE_ERR_OUTPUT;
    }
    std::vector<std::string> sources;
    for (const PartRecipe& r : recipes) {
        const std::string base = intermediate(r.base);
        std::string source = base;
        if (r.trimEnd || r.trimStart || r.afterParts) {
            source = (work / (prefix + "part-" + std::to_string(r.chapter) + "." + extension)).string();
            made.push_back(source);
            const uint64_t size = PayloadSize(base);
            uint64_t from = 0, to = size;
            if (r.trimEnd) {
                to = size - std::min(size, PayloadSize(intermediate(r.other)));
            } else if (r.trimStart) {
                const uint64_t other = PayloadSize(intermediate(r.other));
                from = other - std::min(other, PayloadSize(intermediate(r.otherMinus)));
            } else {
                for (const std::string& before : sources) from += PayloadSize(before);
            }
            if (from > to || !WriteSlice(base, from, to, source)) return CORVANE_ERR_INPUT;
        }
        sources.push_back(source);
    }
    if (control.StopRequested()) return KESTRIN_E_STOPPED;
    // The library makes a destination's folders for the rips it converts
    // itself; these the converter writes.
    for (const std::string& target : group.targets) {
        std::error_code ec;
        fs::create_directories(fs::path(target).parent_path(), ec);
        if (ec) return CORVANE_ERR_OUTPUT;
    }

    std::vector<const char*> sourceNames, targetNames, titleNames;
    for (const std::string& s : sources) sourceNames.push_back(s.c_str());
    for (const std::string& t : group.targets) targetNames.push_back(t.c_str());
    for (const std::string& t : group.chapterTitles) titleNames.push_back(t.c_str());
    result->starts.assign(sources.size(), 0);
    CorvaneChapterJob job{};
    job.source_count = static_cast<uint32_t>(sourceNames.size());
    job.sources = sourceNames.data();
    job.destination_count = static_cast<uint32_t>(targetNames.size());
    job.destinations = targetNames.data();
    job.av_headers = group.headers.data();
    job.chapter_titles = titleNames.size() == sourceNames.size() ? titleNames.data() : nullptr;
    job.chapter_starts = result->starts.data();
    const uint32_t converted = AudioConvertChapters(&job, ConversionProgress, 0);
    result->sampleRate = job.sample_rate;
    return converted;
}

}  // namespace cli
