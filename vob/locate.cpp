// The host's look-ups: where a title or chapter lies in the title set's VOB
// files (Kestrin_VOBLocate), and at which playing time it starts within the
// first of them (Kestrin_VOBLocateTime).
#include <kestrin/kestrin.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "disc/export_guard.h"
#include "disc/packed_time.h"
#include "disc/handle_table.h"
#include "disc/session.h"
#include "disc/trace.h"
#include "vob/locate.h"
#include "vob/vob_files.h"
#include "vob/vob_source.h"

namespace {

// The look-ups hand out at most this many records: the walk never passes
// part 10, and a range in one part takes two.
constexpr uint32_t kMaxLocations = 10;

void WriteLocation(VobLocation* record, const std::string& name, int64_t offset) {
    // Names are built to fit szSour with their NUL; the bytes after it are
    // left as the host had them.
    std::memcpy(record->szSour, name.c_str(), name.size() + 1);
    record->dwPos = static_cast<uint32_t>(offset);
}

// *cutShort (may be null): whether the range runs on past the last part there
// is, the records then ending where the parts do.
uint32_t LocateRange(const VobSet& vobs, int64_t start, int64_t end, uint32_t* count, VobLocation* records,
                     bool* cutShort) {
    std::vector<VobPiece> pieces;
    // A folder too long for a part's name fails the walk like a missing part:
    // the host gets the walk's one failure code.
    // A range that runs on past a missing or cut last part is located as
    // far as the parts go, as one that runs into a short middle part is.
    const WalkResult walked = WalkRange(vobs, start, end, &pieces);
    if (walked != WalkResult::Ok && walked != WalkResult::ShortRun) return KESTRIN_E_LOCATE_BEYOND_FILES;
    if (cutShort) *cutShort = walked == WalkResult::ShortRun;
    if (pieces.size() == 1) {
        WriteLocation(&records[0], pieces[0].name, pieces[0].begin);
        WriteLocation(&records[1], pieces[0].name, pieces[0].end);
        *count = 2;
        return KESTRIN_OK;
    }
    // The first part carries the range's start, the parts covered whole 0,
    // and the last part the offset where the range ends.
    for (size_t i = 0; i < pieces.size(); ++i) {
        const VobPiece& piece = pieces[i];
        WriteLocation(&records[i], piece.name, i + 1 == pieces.size() ? piece.end : piece.begin);
    }
    *count = static_cast<uint32_t>(pieces.size());
    return KESTRIN_OK;
}

uint32_t Locate(CDVDRead* session, uint32_t iTitle, uint32_t iChapter, uint32_t* count, VobLocation* records,
                bool* cutShort = nullptr) {
    const TitleInfo* title = session->Title(iTitle);
    if (!count || !records || !title) return KESTRIN_E_LOCATE_BAD_ARGUMENT;

    uint32_t firstSector = title->titleLbaStart;
    uint32_t endSector = title->titleLbaEnd;
    if (iChapter == 0) {
        if (endSector == 0) return KESTRIN_E_LOCATE_TITLE_END;
        // A title that plays its cells out of sector order has no one span:
        // its look-up runs from where it starts to the furthest sector it
        // plays, which holds the cells played after it.
        if (PlaysOutOfOrder(*title) && title->chapters != 0)
            for (int32_t c = 0; c < title->iChapterCount; ++c)
                endSector = std::max(endSector, FromAddr32<ChapterInfo>(title->chapters)[c].titleLbaEnd + 1);
    } else {
        if (title->iChapterCount < 0 || iChapter > static_cast<uint32_t>(title->iChapterCount) || title->chapters == 0)
            return KESTRIN_E_LOCATE_BAD_ARGUMENT;
        const ChapterInfo& chapter = FromAddr32<ChapterInfo>(title->chapters)[iChapter - 1];
        TraceF("chapter.......start=%d. end=%d", static_cast<int>(chapter.titleLbaStart),
               static_cast<int>(chapter.titleLbaEnd));
        firstSector = chapter.titleLbaStart;
        endSector = chapter.titleLbaEnd;
        if (endSector == 0) return KESTRIN_E_LOCATE_CHAPTER_END;
    }
    int64_t start = firstSector * kSectorSize;
    int64_t end = endSector * kSectorSize;
    TraceF("Kestrin_VobExtractAudio.....iLBASizeStart=%lld  iLBASizeStop=%lld dwLBASectorSize=%d",
           static_cast<long long>(start), static_cast<long long>(end), static_cast<int>(endSector - firstSector));
    // Cells stored out of order can put a chapter's end before its start;
    // such a range has no place in the files.
    if (end < start) return KESTRIN_E_LOCATE_BAD_ARGUMENT;
    return LocateRange(*OpenVobSet(*session, title->vts), start, end, count, records, cutShort);
}

// Where chapter c of title t starts, as the first record of its look-up
// would say; false when even its start lies beyond the parts.
bool LocateStart(CDVDRead* session, uint32_t t, uint32_t c, VobLocation* record) {
    const TitleInfo* title = session->Title(t);
    if (!title || title->chapters == 0 || title->iChapterCount < 0 || c > static_cast<uint32_t>(title->iChapterCount))
        return false;
    const int64_t start = FromAddr32<ChapterInfo>(title->chapters)[c - 1].titleLbaStart * kSectorSize;
    VobStart found;
    WalkOptions silent;
    silent.traced = false;
    if (FindStartPart(*OpenVobSet(*session, title->vts), start, silent, &found) != WalkResult::Ok) return false;
    WriteLocation(record, found.name, std::max(start, found.partBegin) - found.partBegin);
    return true;
}

// The part number in a VOB name (".../VTS_01_3.VOB" gives 3), for the trace.
int PartNumberOf(const char* name) {
    const char* underscore = std::strrchr(name, '_');
    return underscore ? std::atoi(underscore + 1) : 0;
}

uint32_t Seconds(const PackedTime& time) { return static_cast<uint32_t>(PackedTimeMs(time) / 1000); }

// A chapter as the files see it: two titles that share the same sectors of
// one title set share the chapter.
using ChapterKey = std::tuple<uint32_t, uint32_t, uint32_t>;

// Chapter c of title t as the chapter query gives it; false when there is
// no such chapter.
bool ChapterRecord(const CDVDRead& session, uint32_t t, uint32_t c, ChapterInfo* out) {
    const TitleInfo* title = session.Title(t);
    if (!title || title->chapters == 0 || c < 1 || title->iChapterCount < 0 ||
        c > static_cast<uint32_t>(title->iChapterCount))
        return false;
    *out = FromAddr32<ChapterInfo>(title->chapters)[c - 1];
    return true;
}

void TraceLocate(uint32_t iTitle, uint32_t iChapter) {
    TraceF("Kestrin_VOBLocate...in...title=%d chapter=%d", static_cast<int>(iTitle), static_cast<int>(iChapter));
}

uint32_t LocateTime(CDVDRead* session, uint32_t iTitle, uint32_t iChapter, uint8_t* hms) {
    VobLocation target[kMaxLocations];
    uint32_t targetCount = 0;
    TraceLocate(iTitle, iChapter);
    uint32_t result = Locate(session, iTitle, iChapter, &targetCount, target);
    if (result != KESTRIN_OK) return result;
    const char* targetFile = target[0].szSour;
    const uint32_t targetPos = target[0].dwPos;

    std::set<ChapterKey> seen;
    uint64_t seconds = 0;
    const uint32_t titleCount = session->Titles() ? static_cast<uint32_t>(session->Titles()->count) : 0;
    for (uint32_t t = 1; t <= titleCount; ++t) {
        const TitleInfo* title = session->Title(t);
        const uint32_t chapterCount = title ? static_cast<uint32_t>(title->iChapterCount) : 0;
        for (uint32_t c = 1; c <= chapterCount; ++c) {
            if (t == iTitle && c == iChapter) continue;
            // A chapter shared by several titles lies in the files once and
            // is counted once; the copies would locate alike.
            if (title && title->chapters != 0 && title->iChapterCount >= 0 &&
                c <= static_cast<uint32_t>(title->iChapterCount)) {
                const ChapterInfo& record = FromAddr32<ChapterInfo>(title->chapters)[c - 1];
                if (!seen.insert({title->vts, record.titleLbaStart, record.titleLbaEnd}).second) continue;
            }

            VobLocation compared[kMaxLocations];
            uint32_t n = 0;
            TraceLocate(t, c);
            result = Locate(session, t, c, &n, compared);
            // A chapter that runs on past the parts that exist (a short last
            // part) cannot end in the target's file; it can only start there.
            // One whose start lies past them too adds nothing.
            const bool startOnly = result == KESTRIN_E_LOCATE_BEYOND_FILES;
            if (startOnly && !LocateStart(session, t, c, &compared[0])) continue;
            if (startOnly) n = 1;
            else if (result != KESTRIN_OK) return result;
            const VobLocation& first = compared[0];
            const VobLocation& last = compared[n - 1];
            // Whole paths are compared: the same part number in another
            // title set is another file.
            const bool startsThere = std::strcmp(first.szSour, targetFile) == 0;
            const bool endsThere = !startOnly && std::strcmp(last.szSour, targetFile) == 0;

            ChapterInfo chapter;
            if (startsThere && first.dwPos < targetPos) {
                TraceF("one... title=%d chapter=%d iVTStmp=%d dwVobLocaTmp=%d dwVOBLocaCompare=%d",
                       static_cast<int>(t), static_cast<int>(c), PartNumberOf(first.szSour),
                       static_cast<int>(first.dwPos), static_cast<int>(targetPos));
                if (!ChapterRecord(*session, t, c, &chapter)) return KESTRIN_E_TIME_CHAPTER_INFO;
                seconds += Seconds(chapter.duration);
            } else if (!startsThere && endsThere) {
                TraceF("two... title=%d chapter=%d iVTStmp=%d iVTSNumEnd=%d ", static_cast<int>(t),
                       static_cast<int>(c), PartNumberOf(first.szSour), PartNumberOf(last.szSour));
                if (!ChapterRecord(*session, t, c, &chapter)) return KESTRIN_E_TIME_SHARE_INFO;
                // The share of the chapter's duration that falls in the
                // target's file, in proportion to its bytes there.
                const uint32_t duration = Seconds(chapter.duration);
                const int64_t size =
                    (static_cast<int64_t>(chapter.titleLbaEnd) - static_cast<int64_t>(chapter.titleLbaStart)) *
                    kSectorSize;
                const int64_t scaled = static_cast<int64_t>(last.dwPos) * duration;
                TraceF("time ...ex = %lld  ", static_cast<long long>(scaled));
                // A chapter without bytes cannot cross files; should one get
                // here, it adds nothing rather than divide by zero.
                const int64_t share = size > 0 ? scaled / size : 0;
                TraceF("time ...ex = %lld  dwTimeTmp=%d vobListTmp[numTmp-1].dwPos=%d dwSizeSector=%d",
                       static_cast<long long>(share), static_cast<int>(duration), static_cast<int>(last.dwPos),
                       static_cast<int>(size));
                seconds += static_cast<uint64_t>(share);
            }
        }
    }
    hms[0] = static_cast<uint8_t>(seconds / 3600);
    hms[1] = static_cast<uint8_t>(seconds / 60 % 60);
    hms[2] = static_cast<uint8_t>(seconds % 60);
    return KESTRIN_OK;
}

}  // namespace

uint32_t LocateChapter(CDVDRead& session, uint32_t title, uint32_t chapter, std::vector<VobLocation>* out) {
    TraceLocate(title, chapter);
    VobLocation records[kMaxLocations] = {};
    uint32_t count = 0;
    const uint32_t result = Locate(&session, title, chapter, &count, records);
    out->assign(records, records + (result == KESTRIN_OK ? std::min(count, kMaxLocations) : 0));
    return result;
}

uint32_t LocateChapterTime(CDVDRead& session, uint32_t title, uint32_t chapter, uint8_t* hms) {
    return LocateTime(&session, title, chapter, hms);
}

extern "C" {

KESTRIN_API uint32_t KESTRIN_CALL Kestrin_VOBLocate(KESTRIN_DISC disc, uint32_t iTitle, uint32_t iChapter,
                                                    uint32_t* count, VobLocation* records) noexcept {
    return ExportGuard(KESTRIN_E_LOCATE_NO_MEMORY, [&] {
        TraceLocate(iTitle, iChapter);
        if (!LiveHandle(disc)) return KESTRIN_OK;
        // The records reach as far as the parts do; the code says that the
        // range goes on past them (a cut or missing last part).
        bool cutShort = false;
        const uint32_t result = Locate(SessionOf(disc), iTitle, iChapter, count, records, &cutShort);
        return result == KESTRIN_OK && cutShort ? KESTRIN_E_LOCATE_BEYOND_FILES : result;
    });
}

KESTRIN_API uint32_t KESTRIN_CALL Kestrin_VOBLocateTime(KESTRIN_DISC disc, uint32_t iTitle, uint32_t iChapter,
                                                        uint8_t* hms) noexcept {
    if (!LiveHandle(disc)) return KESTRIN_E_TIME_NO_DISC;
    if (!hms) return KESTRIN_E_TIME_NO_OUT;
    return ExportGuard(KESTRIN_E_LOCATE_NO_MEMORY, [&] { return LocateTime(SessionOf(disc), iTitle, iChapter, hms); });
}
}
