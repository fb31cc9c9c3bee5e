#include "chapter_split.h"

#include <corvane/corvane.h>
#include <kestrin/kestrin.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <system_error>

#include "cli.h"
#include "cue_sheet.h"
#include "file_names.h"
#include "job_control.h"
#include "progress_display.h"
#include "result_messages.h"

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

const char* IntermediateExtension(uint32_t codec) {
    switch (codec) {
        case KESTRIN_CODEC_AC3: return "ac3";
        case KESTRIN_CODEC_DTS: return "dts";
        case KESTRIN_CODEC_MPEG: return "mp2";
        default: return "wav";  // LPCM, as the library gives it
    }
}

const char* CodecField(uint32_t codec) {
    switch (codec) {
        case KESTRIN_CODEC_AC3: return "ac3";
        case KESTRIN_CODEC_DTS: return "dts";
        case KESTRIN_CODEC_MPEG: return "mp2";
        case KESTRIN_CODEC_LPCM: return "lpcm";
        default: return "unknown";
    }
}

// The sector after chapter n's own and where the next listed one starts.
int64_t NextStart(const TitleRecords& title, uint32_t n) {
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

// The destinations' names, before the free-name rule.
std::vector<std::string> Destinations(const ChapterRip& rip, const std::vector<std::string>& chapterNames,
                                      std::string* error) {
    const fs::path destination(rip.destination);
    if (!rip.split) return {rip.destination};
    const TitleRecords& title = *rip.title;
    const AudioTrackInfo& audio = title.audio[rip.stream - 1];
    std::vector<std::string> names;
    for (uint32_t c = rip.first; c <= rip.last; ++c) {
        std::string name;
        if (rip.options->nameTemplate.empty()) {
            char number[16];
            std::snprintf(number, sizeof number, "-%02u", c);
            name = destination.stem().string() + number;
        } else {
            const std::map<std::string, std::string> fields = {
                {"track", std::to_string(c)},
                {"tracks", std::to_string(title.chapters.size())},
                {"chapter", std::to_string(c)},
                {"title", ChapterName(chapterNames, c)},
                {"title_number", std::to_string(title.number)},
                {"language", FieldText(audio.iso)},
                {"codec", CodecField(audio.codec)},
            };
            if (!ExpandNameTemplate(rip.options->nameTemplate, fields, &name, error)) return {};
        }
        names.push_back((destination.parent_path() / (SafeFileName(name) + destination.extension().string())).string());
    }
    for (size_t i = 0; i < names.size(); ++i) {
        for (size_t j = 0; j < i; ++j) {
            if (names[i] == names[j]) {
                *error = "--name gives two chapters the same file name, " + fs::path(names[i]).filename().string() +
                         "; add {track} or {chapter}";
                return {};
            }
        }
    }
    return names;
}

// The job shows as one rip: its extractions share 0 to 50 % (extracting),
// the converter's pass 50 to 100 % (converting). The library's callback
// carries no context, so which extraction runs is kept here.
std::atomic<uint32_t> g_extraction{0};
std::atomic<uint32_t> g_extractions{1};

int Relay(uint32_t code, void* record, uint32_t (*scale)(uint32_t)) {
    if ((code & 0xFFFF) != KESTRIN_PROGRESS_PERCENT || !record) return 0;
    uint32_t words[2];
    std::memcpy(words, record, sizeof words);
    words[1] = scale(std::min<uint32_t>(words[1], 100));
    return ProgressCallback(KESTRIN_PROGRESS_PERCENT, words, 0);
}

int KESTRIN_CALL ExtractionProgress(uint32_t code, void* record, uint32_t) {
    return Relay(code, record, [](uint32_t percent) {
        return (g_extraction.load() * 100 + percent) / (2 * std::max<uint32_t>(g_extractions.load(), 1));
    });
}

int CORVANE_CALL ConversionProgress(uint32_t code, void* record, uint32_t) {
    return Relay(code, record, [](uint32_t percent) { return percent / 2 + 50; });
}

std::string LeftOutLine(const TitleRecords& title, const ChapterCoverage& coverage, uint32_t first, uint32_t last) {
    std::string where;
    for (uint32_t c = first; c <= last; ++c) {
        if (coverage.leftOutAfter[c - 1] <= 0) continue;
        where += std::string(where.empty() ? "" : ", ") + std::to_string(coverage.leftOutAfter[c - 1]) +
                 " sectors after chapter " + std::to_string(c);
    }
    if (where.empty()) return {};
    return "title " + std::to_string(title.number) + " plays chapters its chapter list leaves out (" + where +
           "); their audio joins the chapter before them";
}

}  // namespace

ChapterCoverage CoverageOf(const TitleRecords& title) {
    ChapterCoverage coverage;
    uint64_t listedMs = 0;
    for (uint32_t n = 1; n <= title.chapters.size(); ++n) {
        const int64_t gap = NextStart(title, n) - (static_cast<int64_t>(title.chapters[n - 1].titleLbaEnd) + 1);
        coverage.leftOutAfter.push_back(std::max<int64_t>(gap, 0));
        coverage.leftOutSectors += std::max<int64_t>(gap, 0);
        listedMs += DurationMs(title.chapters[n - 1].duration);
    }
    const uint64_t titleMs = DurationMs(title.info.duration);
    coverage.leftOutMs = titleMs > listedMs ? titleMs - listedMs : 0;
    return coverage;
}

bool GoesChapterByChapter(const ChapterRip& rip) {
    if (rip.split || rip.options->cue) return true;
    const TitleRecords& title = *rip.title;
    const uint32_t first = rip.first ? rip.first : 1;
    const uint32_t last = rip.first ? rip.last : static_cast<uint32_t>(title.chapters.size());
    std::string extension = fs::path(rip.destination).extension().string();
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    static const char* const kMarked[] = {".flac", ".ogg", ".opus", ".mp3", ".m4a"};
    bool marks = false;
    for (const char* e : kMarked) {
        if (extension == e) marks = true;
    }
    if (marks && last > first) return true;
    // A range that ends before left-out chapters: only a part of its own
    // takes their audio in.
    return rip.first != 0 && CoverageOf(title).leftOutAfter[last - 1] > 0;
}

int RunChapterRip(const ChapterRip& rip) {
    const TitleRecords& title = *rip.title;
    const TrackOptions& options = *rip.options;
    const uint32_t first = rip.first ? rip.first : 1;
    const uint32_t last = rip.first ? rip.last : static_cast<uint32_t>(title.chapters.size());
    if (first == 0 || last < first || last > title.chapters.size())
        return Fail("title " + std::to_string(title.number) + " has no chapters", kExitBadArguments);

    std::vector<std::string> chapterNames;
    std::string error;
    if (!LoadTrackOptions(options, &chapterNames, &error)) return Fail(error, kExitBadArguments);
    ChapterRip resolved = rip;
    resolved.first = first;
    resolved.last = last;
    const std::vector<std::string> asked = Destinations(resolved, chapterNames, &error);
    if (asked.empty()) return Fail(error, kExitBadArguments);

    std::error_code folderError;
    fs::create_directories(fs::path(rip.destination).parent_path(), folderError);
    if (folderError)
        return Fail("cannot create the folder " + fs::path(rip.destination).parent_path().string() + ": " +
                        folderError.message(),
                    kExitFailed);

    const ChapterCoverage coverage = CoverageOf(title);
    const std::vector<PartRecipe> recipes = Recipes(title, first, last, coverage);
    std::vector<Selection> extractions;
    auto need = [&](const Selection& s) {
        if (std::find(extractions.begin(), extractions.end(), s) == extractions.end()) extractions.push_back(s);
    };
    for (const PartRecipe& r : recipes) {
        need(r.base);
        if (r.trimEnd || r.trimStart) need(r.other);
        if (r.trimStart) need(r.otherMinus);
    }
    const std::string leftOut = LeftOutLine(title, coverage, first, last);
    if (!leftOut.empty()) std::fprintf(stderr, "kestrin: %s\n", leftOut.c_str());

    // The run's private folder (TMPDIR), which the rip removes at its end.
    const char* tmpdir = std::getenv("TMPDIR");
    const fs::path work = fs::path(tmpdir && *tmpdir ? tmpdir : "/tmp");
    const char* extension = IntermediateExtension(title.audio[rip.stream - 1].codec);
    auto intermediate = [&](const Selection& s) {
        return (work / ("chapters-" + std::to_string(s.first) + "-" + std::to_string(s.second) + "." + extension))
            .string();
    };

    uint64_t mediaMs = DurationMs(title.info.duration);
    ProgressDisplay display(rip.progressInPlace, 1, mediaMs);
    g_extractions.store(static_cast<uint32_t>(extractions.size()));
    AttachProgress(&display);
    uint32_t failure = 0;
    bool stopped = false;
    std::vector<std::string> written;
    CorvaneChapterJob job{};
    std::vector<uint64_t> starts(recipes.size(), 0);
    std::vector<std::string> sources, targets;
    std::vector<bool> replaced;
    {
        JobControl control(rip.disc->handle(), &display);
        // Stream copies and LPCM as the library gives them: no tag, no mix.
        CorvaneAvHeader plain{};
        for (size_t i = 0; i < extractions.size() && !failure; ++i) {
            if (control.StopRequested()) {
                stopped = true;
                break;
            }
            g_extraction.store(static_cast<uint32_t>(i));
            const std::string path = intermediate(extractions[i]);
            failure = Kestrin_VobToAudio(rip.disc->handle(), title.number, extractions[i].first,
                                         extractions[i].second, rip.stream, path.c_str(), &plain, ExtractionProgress,
                                         0);
            if (failure) stopped = IsStopResult(failure) || control.StopRequested();
            else if (!IsReadableFile(path)) failure = CORVANE_ERR_OUTPUT;
        }
        for (const PartRecipe& r : recipes) {
            if (failure || stopped) break;
            const std::string base = intermediate(r.base);
            std::string source = base;
            if (r.trimEnd || r.trimStart || r.afterParts) {
                source = (work / ("part-" + std::to_string(r.chapter) + "." + extension)).string();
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
                if (from > to || !WriteSlice(base, from, to, source)) failure = CORVANE_ERR_INPUT;
            }
            sources.push_back(source);
        }

        std::vector<AvHeaderBlock> headers;
        std::vector<std::string> titles;
        for (const PartRecipe& r : recipes) titles.push_back(ChapterName(chapterNames, r.chapter));
        for (size_t i = 0; i < asked.size(); ++i) {
            const bool exists = IsReadableFile(asked[i]);
            replaced.push_back(exists && rip.force);
            targets.push_back(exists && !rip.force ? FreeName(asked[i]) : asked[i]);
            if (rip.split)
                headers.push_back(MakeAvHeader(title, rip.stream, options, rip.bitrateKbps, rip.channels,
                                               recipes[i].chapter, static_cast<uint32_t>(title.chapters.size()),
                                               titles[i]));
            else
                headers.push_back(
                    MakeAvHeader(title, rip.stream, options, rip.bitrateKbps, rip.channels, 0, 0, std::string()));
        }
        if (!failure && !stopped && !control.StopRequested()) {
            std::vector<const char*> sourceNames, targetNames, titleNames;
            std::vector<void*> headerPointers;
            for (const std::string& s : sources) sourceNames.push_back(s.c_str());
            for (const std::string& t : targets) targetNames.push_back(t.c_str());
            for (const std::string& t : titles) titleNames.push_back(t.c_str());
            for (AvHeaderBlock& h : headers) headerPointers.push_back(h.header());
            job.source_count = static_cast<uint32_t>(sourceNames.size());
            job.sources = sourceNames.data();
            job.destination_count = static_cast<uint32_t>(targetNames.size());
            job.destinations = targetNames.data();
            job.av_headers = headerPointers.data();
            job.chapter_titles = titleNames.data();
            job.chapter_starts = starts.data();
            failure = AudioConvertChapters(&job, ConversionProgress, 0);
            if (failure) stopped = IsStopResult(failure) || control.StopRequested();
        } else if (!failure) {
            stopped = true;
        }
    }
    AttachProgress(nullptr);
    display.Break();
    if (stopped) {
        std::fprintf(stderr, "kestrin: stopped; no partial file was left\n");
        return kExitStopped;
    }
    if (failure) {
        std::fprintf(stderr, "kestrin: rip failed: %s\n", DescribeResult(failure).c_str());
        return kExitFailed;
    }
    for (size_t i = 0; i < targets.size(); ++i) {
        if (targets[i] != asked[i])
            std::printf("Wrote %s (%s exists; --force replaces it)\n", targets[i].c_str(),
                        fs::path(asked[i]).filename().c_str());
        else if (replaced[i])
            std::printf("Wrote %s (replaced the existing file)\n", targets[i].c_str());
        else
            std::printf("Wrote %s\n", targets[i].c_str());
    }
    if (options.cue) {
        std::vector<CueTrack> tracks;
        for (size_t i = 0; i < recipes.size(); ++i) {
            const std::string file = fs::path(targets[rip.split ? i : 0]).filename().string();
            tracks.push_back({file, ChapterName(chapterNames, recipes[i].chapter), rip.split ? 0 : starts[i]});
        }
        fs::path cue = fs::path(rip.destination).replace_extension(".cue");
        if (IsReadableFile(cue.string()) && !rip.force) cue = FreeName(cue.string());
        const std::string album = options.album.empty() ? "Title " + std::to_string(title.number) : options.album;
        const std::string sheet = CueSheet(tracks, job.sample_rate, options.artist, album, options.genre, options.date);
        std::ofstream file(cue, std::ios::binary | std::ios::trunc);
        file << sheet;
        if (!file.flush()) return Fail("could not write the cue sheet " + cue.string(), kExitFailed);
        std::printf("Wrote %s\n", cue.c_str());
    }
    std::fflush(stdout);
    return kExitOk;
}

}  // namespace cli
