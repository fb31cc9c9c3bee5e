// The disc session and title query exports.
#include <kestrin/kestrin.h>

#include <cstring>
#include <memory>

#include "disc/export_guard.h"
#include "disc/handle_table.h"
#include "disc/session.h"
#include "disc/trace.h"
#include "scan/scan_dvd.h"

namespace {

// The handle a host holds is the session's own pointer. Ownership passes to the host on return and
// comes back in Kestrin_Close.
KESTRIN_DISC OpenSession(const char* root) {
    std::unique_ptr<CDVDRead> session = CDVDRead::OpenNew(root);
    if (!session) return nullptr;
    RegisterHandle(session.get());  // may throw: the session is still owned here
    return session.release();
}

// A list element by 1-based number, or null when the number is outside the
// count: no query reads outside the records.
template <class T>
const T* Element(KESTRIN_ADDR32 list, int32_t count, uint32_t n) {
    // The negative count must be caught before the cast: -1 would become 4294967295 and let nearly
    // any n through. A zero address covers a record that has a count but no list.
    if (n < 1 || count < 0 || n > static_cast<uint32_t>(count) || list == 0) return nullptr;
    // The step is in whole records of T, so n = 1 is the list's first record and n = count its
    // last.
    return FromAddr32<T>(list) + (n - 1);
}

// Copies list element n whole into the host's storage; 0 when n is outside
// the count.
template <class T>
uint32_t CopyElement(KESTRIN_ADDR32 list, int32_t count, uint32_t n, T* out) {
    // The caller checks out for null first. When n is refused, out keeps what it held.
    const T* element = Element<T>(list, count, n);
    if (!element) return 0;
    std::memcpy(out, element, sizeof *out);
    return 1;
}

// The handle is tested before SessionOf is used on it. Null therefore means either a refused
// handle or no such title, and the queries below answer both with 0.
const TitleInfo* TitleOf(KESTRIN_DISC disc, uint32_t iTitle) { return LiveHandle(disc) ? SessionOf(disc)->Title(iTitle) : nullptr; }

}  // namespace

extern "C" {

// The exports are noexcept, so an exception leaving one would end the host's process; each body
// runs inside ExportGuard. Its first argument here is null, the same answer a failed open gives.
KESTRIN_API KESTRIN_DISC KESTRIN_CALL Kestrin_Open(uint32_t driveLetter) noexcept {
    return ExportGuard<KESTRIN_DISC>(nullptr, [&]() -> KESTRIN_DISC {
        // driveLetter is a character code, not a drive index, and only its low byte counts: 0x44
        // gives "D:", and so does 0x144.
        const char root[3] = {static_cast<char>(driveLetter & 0xFF), ':', '\0'};
        return OpenSession(root);
    });
}

KESTRIN_API KESTRIN_DISC KESTRIN_CALL Kestrin_OpenFolder(const char* path) noexcept {
    return ExportGuard<KESTRIN_DISC>(nullptr, [&]() -> KESTRIN_DISC {
        return OpenSession(path);
    });
}

KESTRIN_API uint32_t KESTRIN_CALL Kestrin_Close(KESTRIN_DISC disc) noexcept {
    return ExportGuard(0u, [&]() -> uint32_t {
        // The handle leaves the table before the session is touched, and a refused one returns
        // without reaching the delete.
        if (!ReleaseHandle(disc)) return 0;
        // Takes back the ownership OpenSession released, so the session is deleted on leaving the
        // scope even if Close throws.
        std::unique_ptr<CDVDRead> session(SessionOf(disc));
        session->Close();
        return 1;
    });
}

KESTRIN_API uint32_t KESTRIN_CALL Kestrin_Scan(KESTRIN_DISC disc, uint32_t, uint32_t, uint32_t, uint32_t) noexcept {
    return ExportGuard(0u, [&]() -> uint32_t {
        Trace("Kestrin_Scan...............in");
        if (!LiveHandle(disc)) return 0;
        // The four numbers the host passes are ignored. A result of 1 says that the scan returned,
        // not that it found a title; Kestrin_GetTitleCount tells that.
        ScanDisc(*SessionOf(disc));
        Trace("Kestrin_Scan...............out");
        return 1;
    });
}

KESTRIN_API uint32_t KESTRIN_CALL Kestrin_GetTitleCount(KESTRIN_DISC disc) noexcept {
    return ExportGuard(0u, [&]() -> uint32_t {
        if (!LiveHandle(disc)) return 0;
        const TitleList* list = SessionOf(disc)->Titles();
        // A session without a title list answers 0, just as a refused handle does.
        return list ? static_cast<uint32_t>(list->count) : 0;
    });
}

KESTRIN_API uint32_t KESTRIN_CALL Kestrin_GetTitleInfo(KESTRIN_DISC disc, uint32_t iTitle, TitleInfo* out) noexcept {
    return ExportGuard(0u, [&]() -> uint32_t {
        const TitleInfo* title = TitleOf(disc, iTitle);
        if (!title || !out) return 0;
        // The copy is shallow: the chapter, audio and subtitle lists are held as addresses, so the
        // host's record refers to the same lists as the session's. The queries by number below
        // copy single elements out.
        std::memcpy(out, title, sizeof *out);
        // Traced after the copy because the next line reads its values from out; a refused query
        // writes neither line.
        TraceF("Kestrin_GetTitleInfo......in....iTitle=%d", iTitle);
        TraceF("flag=%d index=%d  iChapterCount=%d   iAudioCount=%d  iSubTitleCount=%d ", out->flag, out->index,
               out->iChapterCount, out->iAudioCount, out->iSubTitleCount);
        return 1;
    });
}

KESTRIN_API uint32_t KESTRIN_CALL Kestrin_GetTitleDurationInfo(KESTRIN_DISC disc, uint32_t iTitle, uint32_t* out) noexcept {
    return ExportGuard(0u, [&]() -> uint32_t {
        TraceF("Kestrin_GetTitleDurationInfo in....iTitle=%d", iTitle);
        const TitleInfo* title = TitleOf(disc, iTitle);
        if (!title || !out) return 0;
        Trace("Kestrin_GetTitleDurationInfo paramter ok");
        // One byte per field, hours lowest: 1 h 42 min 7 s with milliseconds4 at 0 packs to
        // 0x00072A01. The cast makes the shift by 24 unsigned, so a top byte of 0x80 or more does
        // not run into the sign bit of an int.
        const PackedTime& d = title->duration;
        *out = d.hours | d.minutes << 8 | d.seconds << 16 | static_cast<uint32_t>(d.milliseconds4) << 24;
        Trace("Kestrin_GetTitleDurationInfo out.....");
        return 1;
    });
}

KESTRIN_API uint32_t KESTRIN_CALL Kestrin_GetTitleWidthHeightInfo(KESTRIN_DISC disc, uint32_t iTitle,
                                                                  uint32_t* widthHeight) noexcept {
    return ExportGuard(0u, [&]() -> uint32_t {
        const TitleInfo* title = TitleOf(disc, iTitle);
        // The host's storage must hold two 32-bit values, width first, and neither is written on a
        // refusal.
        if (!title || !widthHeight) return 0;
        widthHeight[0] = title->width;
        widthHeight[1] = title->height;
        return 1;
    });
}

// Kept for hosts that call it; the frame rate reaches them in TitleInfo.
KESTRIN_API uint32_t KESTRIN_CALL Kestrin_GetTitleFramePerSecondInfo(KESTRIN_DISC, uint32_t, void*) noexcept {
    // Answers 0 even for a valid title and leaves the host's storage untouched.
    return ExportGuard(0u, []() -> uint32_t { return 0; });
}

KESTRIN_API uint32_t KESTRIN_CALL Kestrin_GetTitleAspectInfo(KESTRIN_DISC disc, uint32_t iTitle, uint32_t* aspect) noexcept {
    return ExportGuard(0u, [&]() -> uint32_t {
        const TitleInfo* title = TitleOf(disc, iTitle);
        if (!title || !aspect) return 0;
        // The ratio goes out as two separate terms, width first, so this storage too needs room
        // for two values.
        aspect[0] = title->aspectWidth;
        aspect[1] = title->aspectHeight;
        return 1;
    });
}

KESTRIN_API uint32_t KESTRIN_CALL Kestrin_GetTitleVTSNum(KESTRIN_DISC disc, uint32_t iTitle) noexcept {
    return ExportGuard(0u, [&]() -> uint32_t {
        // Tested apart from the title so that a refused handle gets a code of its own, while an
        // unknown title gives 0.
        if (!LiveHandle(disc)) return KESTRIN_E_VTSNUM_NO_DISC;
        TitleInfo title;
        std::memset(&title, 0, sizeof title);
        // Goes through the exported query, so a successful call also writes that query's trace
        // lines.
        return Kestrin_GetTitleInfo(disc, iTitle, &title) ? title.vts : 0;
    });
}

KESTRIN_API uint32_t KESTRIN_CALL Kestrin_GetTitleChaptersCount(KESTRIN_DISC disc, uint32_t iTitle) noexcept {
    return ExportGuard(0u, [&]() -> uint32_t {
        const TitleInfo* title = TitleOf(disc, iTitle);
        // 0 stands for a title without chapters as well as for a missing one.
        return title ? static_cast<uint32_t>(title->iChapterCount) : 0;
    });
}

KESTRIN_API uint32_t KESTRIN_CALL Kestrin_GetTitleChaptersInfo(KESTRIN_DISC disc, uint32_t iTitle, uint32_t iChapter,
                                                               ChapterInfo* out) noexcept {
    return ExportGuard(0u, [&]() -> uint32_t {
        const TitleInfo* title = TitleOf(disc, iTitle);
        if (!title || !out) return 0;
        // iChapter counts from 1; Element refuses 0 and anything past the title's own count.
        return CopyElement(title->chapters, title->iChapterCount, iChapter, out);
    });
}

KESTRIN_API uint32_t KESTRIN_CALL Kestrin_GetTitleAudioTracksCount(KESTRIN_DISC disc, uint32_t iTitle) noexcept {
    return ExportGuard(0u, [&]() -> uint32_t {
        const TitleInfo* title = TitleOf(disc, iTitle);
        return title ? static_cast<uint32_t>(title->iAudioCount) : 0;
    });
}

KESTRIN_API uint32_t KESTRIN_CALL Kestrin_GetTitleAudioTracksInfo(KESTRIN_DISC disc, uint32_t iTitle, int32_t iTrack,
                                                                  AudioTrackInfo* out) noexcept {
    return ExportGuard(0u, [&]() -> uint32_t {
        TraceF("Kestrin_GetTitleAudioTracksInfo.......iTitle=%d  iTrack=%d", iTitle, iTrack);
        if (!disc || !out) return 0;
        uint32_t count = Kestrin_GetTitleAudioTracksCount(disc, iTitle);
        TraceF("Kestrin_GetTitleAudioTracksInfo.......uTrackCount=%d   ", count);
        // iTrack is signed, unlike the chapter and subtitle numbers, so zero and negatives are
        // turned away before the cast.
        if (iTrack < 1 || static_cast<uint32_t>(iTrack) > count) return 0;
        const TitleInfo* title = TitleOf(disc, iTitle);
        // No null check is needed for title here: a track number that passed the test means count
        // was at least 1, and the count query gives that only for a title it found. This relies on
        // the disc staying open between the two lookups.
        return CopyElement(title->audioTracks, title->iAudioCount, static_cast<uint32_t>(iTrack), out);
    });
}

KESTRIN_API uint32_t KESTRIN_CALL Kestrin_GetTitleSubtitlesCount(KESTRIN_DISC disc, uint32_t iTitle) noexcept {
    return ExportGuard(0u, [&]() -> uint32_t {
        const TitleInfo* title = TitleOf(disc, iTitle);
        return title ? static_cast<uint32_t>(title->iSubTitleCount) : 0;
    });
}

KESTRIN_API uint32_t KESTRIN_CALL Kestrin_GetTitleSubtitlesInfo(KESTRIN_DISC disc, uint32_t iTitle,
                                                                uint32_t iSubtitle, SubtitleInfo* out) noexcept {
    return ExportGuard(0u, [&]() -> uint32_t {
        const TitleInfo* title = TitleOf(disc, iTitle);
        if (!title || !out) return 0;
        // The list and its count come from the same title record, which keeps the bound matched to
        // the list it guards.
        return CopyElement(title->subTitles, title->iSubTitleCount, iSubtitle, out);
    });
}

}  // extern "C"
