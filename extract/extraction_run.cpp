// The extraction run: one title's chosen audio stream, over a range of its
// chapters, from the title set's VOB files into the intermediate file.
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "extract/intermediate_file.h"
#include "extract/lpcm_alignment.h"
#include "extract/packets.h"
#include "extract/sector_pump.h"
#include "interface/session.h"
#include "interface/trace.h"
#include "platform/platform.h"
#include "vob/vob_files.h"

namespace {

constexpr int kLineFirstOpen = 1821;
constexpr int kLineNextOpen = 1853;
constexpr int64_t kMinimumOutputBytes = 1024;

// The intermediate file's extension names the codec.
const char* ExtensionOf(uint32_t extractionClass) {
    switch (extractionClass) {
    case kClassAc3: return "ac3";
    case kClassDts: return "dts";
    case kClassLpcm: return "wav";
    case kClassMpegAudio: return "mp2";
    default: return "err";
    }
}

// Where the extension of path starts (after its last "."), or the path's
// end when its file name has none.
size_t ExtensionStart(const char* path, size_t length) {
    for (size_t i = length; i > 0; --i) {
        if (path[i - 1] == '.') return i;
        if (platform::IsPathSeparator(path[i - 1])) break;
    }
    return length;
}

// path with its extension replaced by extension (3 characters).
std::string RenamedPath(const char* path, size_t length, const char* extension) {
    size_t cut = ExtensionStart(path, length);
    std::string renamed(path, cut);
    if (cut == length) renamed.push_back('.');
    return renamed + extension;
}

// Sectors of a title set, first included, end excluded.
struct SectorRange {
    int64_t first = 0;
    int64_t end = 0;
};

// Chapter number n of a title, 1-based.
const ChapterInfo& ChapterOf(const TitleInfo& title, uint32_t n) { return FromAddr32<ChapterInfo>(title.chapters)[n - 1]; }

// A chapter's last sector belongs to it, so a range that ends at a chapter
// reads that sector as well.
int64_t ChapterSectors(const ChapterInfo& chapter) {
    return static_cast<int64_t>(chapter.titleLbaEnd) + 1 - static_cast<int64_t>(chapter.titleLbaStart);
}

// The running sector counts of chapters first to last.
std::vector<int64_t> BoundariesOf(const TitleInfo& title, uint32_t first, uint32_t last) {
    std::vector<int64_t> boundaries;
    int64_t sum = 0;
    for (uint32_t n = first; n <= last; ++n) {
        sum += ChapterSectors(ChapterOf(title, n));
        boundaries.push_back(sum);
    }
    return boundaries;
}

// The boundaries of the whole title's extraction.
std::vector<int64_t> TitleBoundaries(const TitleInfo& title) {
    if (title.chapters == 0 || title.iChapterCount <= 0) return {};
    return BoundariesOf(title, 1, static_cast<uint32_t>(title.iChapterCount));
}

void FillBoundaries(const std::vector<int64_t>& boundaries) {
    for (int64_t sum : boundaries) TheChapterBoundaries().Append(sum);
}

}  // namespace

uint32_t CDVDRead::Kestrin_VobExtractAudio(uint32_t dwIndexTitle, uint32_t dwChapterBegin, uint32_t dwChapterEnd,
                                           uint32_t dwIndexAudioCode, char* szDest, KestrinProgressCallback progress) {
    // Argument checks: none of them touches the run state.
    if (!szDest) return KESTRIN_E_EXTRACT_NO_DEST;
    if (dwIndexTitle == 0) return KESTRIN_E_EXTRACT_NO_TITLE;
    if (dwChapterBegin > dwChapterEnd) return KESTRIN_E_EXTRACT_CHAPTER_ORDER;
    const TitleInfo* title = Title(dwIndexTitle);
    if (!title || title->flag == 0) return KESTRIN_E_EXTRACT_TITLE_RANGE;
    if (dwChapterBegin != 0 &&
        (title->chapters == 0 || title->iChapterCount < 0 || dwChapterEnd > static_cast<uint32_t>(title->iChapterCount)))
        return KESTRIN_E_EXTRACT_CHAPTER_RANGE;
    if (dwIndexAudioCode == 0 || title->audioTracks == 0 || title->iAudioCount < 0 ||
        dwIndexAudioCode > static_cast<uint32_t>(title->iAudioCount))
        return KESTRIN_E_EXTRACT_AUDIO_RANGE;
    const size_t destLength = strnlen(szDest, kVobNameSize);
    if (destLength == kVobNameSize || RenamedPath(szDest, destLength, "ext").size() >= kVobNameSize)
        return KESTRIN_E_EXTRACT_PATH_TOO_LONG;

    pauseAtExtractionEnd = 0;
    if (!EnterExtraction()) return KESTRIN_E_STOPPED;
    TraceF("Kestrin_VobExtractAudio....in........dwIndexTitle=%d szDest=%s", static_cast<int>(dwIndexTitle), szDest);
    TraceF("Kestrin_VobExtractAudio....dwChapterBegin=%d dwChapterEnd=%d dwIndexAudioCode=%d",
           static_cast<int>(dwChapterBegin), static_cast<int>(dwChapterEnd), static_cast<int>(dwIndexAudioCode));

    ThePtsMemory().Reset();
    TheChapterBoundaries().Clear();

    const AudioTrackInfo& audio = FromAddr32<AudioTrackInfo>(title->audioTracks)[dwIndexAudioCode - 1];
    if (audio.dwID == 0) return KESTRIN_E_EXTRACT_NO_AUDIO_ID;
    TraceF("Kestrin_VobExtractAudio....in........dwAudioId=%x dwAudioSubId=%x", audio.dwID, audio.dwSubID);
    const uint32_t extractionClass = ClassifyAudioStream(audio.dwID, audio.dwSubID);

    const std::string folder = VobFolder(Path());

    // The range, in sectors; a range that holds no sector (or ends before
    // it starts) is refused with the end code of its selection.
    SectorRange range;
    uint32_t endCode;
    if (dwChapterBegin == 0) {
        range = {title->titleLbaStart, title->titleLbaEnd};
        endCode = KESTRIN_E_EXTRACT_TITLE_END;
    } else if (dwChapterBegin == dwChapterEnd) {
        const ChapterInfo& chapter = ChapterOf(*title, dwChapterBegin);
        TraceF("chapter.......start=%d. end=%d", static_cast<int>(chapter.titleLbaStart),
               static_cast<int>(chapter.titleLbaEnd));
        range = {chapter.titleLbaStart, static_cast<int64_t>(chapter.titleLbaEnd) + 1};
        endCode = KESTRIN_E_EXTRACT_CHAPTER_END;
    } else {
        range = {ChapterOf(*title, dwChapterBegin).titleLbaStart,
                 static_cast<int64_t>(ChapterOf(*title, dwChapterEnd).titleLbaEnd) + 1};
        endCode = KESTRIN_E_EXTRACT_RANGE_END;
    }
    // A chapter record whose end is sector 0 has no place in the files, even
    // though reading its last sector would make the range one sector long.
    const bool chapterEndsAtZero = dwChapterBegin != 0 && ChapterOf(*title, dwChapterEnd).titleLbaEnd == 0;
    if (chapterEndsAtZero || range.end <= range.first || range.end - range.first > UINT32_MAX) return endCode;
    if (dwChapterBegin == 0)
        FillBoundaries(TitleBoundaries(*title));
    else if (dwChapterBegin != dwChapterEnd)
        FillBoundaries(BoundariesOf(*title, dwChapterBegin, dwChapterEnd));

    const uint32_t dwLBASectorSize = static_cast<uint32_t>(range.end - range.first);
    const int64_t start = range.first * kSectorSize;
    const int64_t end = range.end * kSectorSize;
    TraceF("Kestrin_VobExtractAudio.....iLBASizeStart=%lld  iLBASizeStop=%lld dwLBASectorSize=%d",
           static_cast<long long>(start), static_cast<long long>(end), static_cast<int>(dwLBASectorSize));

    VobStart first;
    // A folder too long for a part's name fails the walk like a missing part.
    if (FindStartPart(folder, title->vts, start, &first) != WalkResult::Ok) return KESTRIN_E_EXTRACT_BEYOND_FILES;

    platform::File vob;
    platform::File dest;
    IntermediateFile output(dest);
    const LpcmStream lpcm{folder, title->vts, static_cast<uint8_t>(audio.dwSubID)};
    if (extractionClass == kClassLpcm) {
        const std::optional<size_t> leadIn =
            LpcmLeadIn(lpcm, title->titleLbaStart, range.first, TitleBoundaries(*title));
        if (leadIn) output.SkipLpcmLeadIn(*leadIn);
    }
    uint32_t result = KESTRIN_OK;
    int64_t covered = first.runEnd;  // the run's bytes up to the end of the current part

    if (end > covered)
        TraceF("iSizeFirst = %lld....szSour=%s", static_cast<long long>(covered - start), first.name.c_str());
    if (!vob.OpenRead(first.name.c_str()) || !dest.OpenWrite(szDest)) {
        TraceF("open file err=%d  line=%d", platform::LastError(), kLineFirstOpen);
        result = KESTRIN_E_EXTRACT_TOO_SHORT;
    } else if (end <= covered) {
        result = WriteBuffer(vob, output, start - first.partBegin, dwLBASectorSize, audio.dwID, audio.dwSubID, 0,
                             dwLBASectorSize, progress);
    } else {
        // The range runs on into the following parts: this one to its end.
        // The part is measured again now that it is open; its offset counts
        // back from its end by the range's bytes in it.
        const int64_t firstLength = GetFileLength(first.name.c_str());
        const int64_t offset =
            firstLength >= covered - start ? firstLength - (covered - start) : start - first.partBegin;
        result = WriteBuffer(vob, output, offset, 0, audio.dwID, audio.dwSubID, 0, dwLBASectorSize, progress);
        uint32_t done = static_cast<uint32_t>((covered - start) / kSectorSize);
        vob.Close();
        for (int part = first.part + 1; result == KESTRIN_OK && end > covered; ++part) {
            std::string name;
            if (!VobPartName(folder, title->vts, part, &name)) {
                result = KESTRIN_E_EXTRACT_NEXT_FILE;  // as for a part that cannot be opened
                break;
            }
            TraceF("fileNext....... szSour=%s", name.c_str());
            int64_t length = -1;
            if (!vob.OpenRead(name.c_str()) || (length = GetFileLength(name.c_str())) < 0) {
                TraceF("open file err=%d  line=%d", platform::LastError(), kLineNextOpen);
                result = KESTRIN_E_EXTRACT_NEXT_FILE;
                break;
            }
            const int64_t remaining = end - covered;
            if (length <= remaining) {
                covered += length;
                result = WriteBuffer(vob, output, 0, 0, audio.dwID, audio.dwSubID, done, dwLBASectorSize, progress);
                done += static_cast<uint32_t>(length / kSectorSize);
                vob.Close();
                continue;
            }
            const uint32_t sectors = static_cast<uint32_t>(remaining / kSectorSize);
            TraceF("read...iLBASize=%lld  iFileSizeSourCompare=%lld dwSectorNumRead=%d",
                   static_cast<long long>(end - start), static_cast<long long>(covered), static_cast<int>(sectors));
            // 0 sectors would mean the whole part to the pump.
            if (sectors != 0)
                result = WriteBuffer(vob, output, 0, sectors, audio.dwID, audio.dwSubID, done, dwLBASectorSize,
                                     progress);
            break;
        }
    }

    if (result == KESTRIN_OK && extractionClass == kClassLpcm)
        CompleteLpcmTail(lpcm, range.end, ThePtsMemory().previousDropped, output);

    if ((result & 0xFFF) == 5) {
        // Stopped: what was written stays under the name it was given.
        output.Finish();
        return result;
    }
    vob.Close();
    if (dest.IsOpen() && !output.Finish() && result == KESTRIN_OK) result = KESTRIN_E_EXTRACT_WRITE;
    if (output.Failed()) result = KESTRIN_E_EXTRACT_WRITE;
    dest.Close();
    if (result == KESTRIN_E_EXTRACT_WRITE) {
        // A file cut short by a full disk is of no use, and its space is wanted.
        platform::RemoveFile(szDest);
    } else {
        if (extractionClass == kClassUnknown) result = KESTRIN_E_EXTRACT_UNKNOWN_CLASS;
        TraceF(".................type=%x", extractionClass);
        const std::string renamed = RenamedPath(szDest, destLength, ExtensionOf(extractionClass));
        platform::RemoveFile(renamed.c_str());
        if (!platform::RenameFile(szDest, renamed.c_str())) platform::RemoveFile(szDest);
        std::memset(szDest, 0, kVobNameSize);
        std::memcpy(szDest, renamed.c_str(), renamed.size());

        if (result == KESTRIN_E_EXTRACT_TOO_SHORT || GetFileLength(szDest) < kMinimumOutputBytes) {
            Trace("Kestrin_VobExtractAudio...........file length..<1024");
            platform::RemoveFile(szDest);
            result = KESTRIN_E_EXTRACT_TOO_SHORT;
        }
    }

    // A stop that came after the pump's last look at the run state still
    // keeps the rip from converting; a pause is handed on to the converter.
    const int32_t previous = runState.exchange(kRunConverting);
    if (previous == kRunStop && result == KESTRIN_OK) result = KESTRIN_E_STOPPED;
    pauseAtExtractionEnd = previous == kRunPause ? 1 : 0;
    return result;
}
