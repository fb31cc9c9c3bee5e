#include "extract/presentation_times.h"

#include <algorithm>

#include "extract/frame_alignment.h"
#include "extract/packets.h"
#include "extract/sector_gaps.h"
#include "extract/sector_walk.h"
#include "disc/byte_order.h"
#include "disc/packed_time.h"
#include "disc/session.h"
#include "disc/records.h"

namespace {

// The PCI's first byte in a navigation pack, and its time fields there.
constexpr size_t kPciStart = 45;
constexpr size_t kVobuStartPtm = kPciStart + 12;
constexpr size_t kVobuEndPtm = kPciStart + 16;

// A VOBU plays for about half a second, rarely more than one; the search
// for the last one before a boundary widens up to this many sectors. It
// starts at 512: the rips' looks read through a cache of whole chunks
// (look_cache.h), which a narrower first look only makes read more.
constexpr int64_t kFirstLookBack = 512;
constexpr int64_t kLastLookBack = 8192;

// More than this between the nav packs' length of a cell and the IFO's
// means the packs are not to be trusted for it.
constexpr uint64_t kCrossCheckTicks = kNavigationSlackTicks;
// How far from a sector its audio packets with time stamps are looked for.
constexpr int64_t kAudioLookSectors = 512;


std::optional<VobuTimes> VobuAt(const VobSet& vobs, int64_t sector) {
    std::optional<VobuTimes> times;
    ForEachSector(vobs, sector, 1, [&](const uint8_t* bytes) {
        times = ReadVobuTimes(bytes);
        return false;
    });
    return times;
}

// The last VOBU that starts in [floor, end). When a narrower look finds
// none, the last one lies before it: each wider look reads only the sectors
// the one before did not, so the search may start narrow and never reads a
// sector twice.
std::optional<VobuTimes> LastVobuBefore(const VobSet& vobs, int64_t end, int64_t floor) {
    int64_t read = end;  // the looks so far read [read, end)
    for (int64_t look = kFirstLookBack;; look = std::min(look * 4, kLastLookBack)) {
        const int64_t from = std::max(floor, end - look);
        std::optional<VobuTimes> last;
        ForEachSector(vobs, from, read - from, [&](const uint8_t* bytes) {
            if (const std::optional<VobuTimes> times = ReadVobuTimes(bytes)) last = times;
            return true;
        });
        read = from;
        if (last || from == floor || look >= kLastLookBack) return last;
    }
}

// A cell's playing time by the IFO. An NTSC IFO counts 30 frames to its
// second while the pictures play at 30000/1001 a second: its seconds are
// 1.001 real ones (5 minutes in the IFO play 300 ms longer).
uint64_t TicksOf(const TitleInfo& title, const PackedTime& time) {
    const uint64_t ms = PackedTimeMs(time);
    const bool ntsc = title.framePerSecond > 29.0 && title.framePerSecond < 30.0;
    return ntsc ? (ms * 90 * 1001 + 500) / 1000 : ms * 90;
}

uint64_t Distance(uint64_t a, uint64_t b) { return a > b ? a - b : b - a; }

bool WithinCrossCheck(uint64_t ticks, uint64_t ifoTicks) {
    const uint64_t difference = ticks > ifoTicks ? ticks - ifoTicks : ifoTicks - ticks;
    return ifoTicks == 0 || difference <= kCrossCheckTicks;
}

// A stretch of sectors [first, end) that plays on one time base (a cell, or
// the cells of left-out chapters: ifoTicks 0, nothing to check against).
// Where the VOBU after it goes on on the same time base, its start is the
// stretch's end, and one sector on either side is all there is to read.
uint64_t StretchTicks(const VobSet& vobs, int64_t first, int64_t end, int64_t titleEnd, uint64_t ifoTicks) {
    const std::optional<VobuTimes> head = VobuAt(vobs, first);
    if (!head) return ifoTicks;
    if (end < titleEnd) {
        const std::optional<VobuTimes> next = VobuAt(vobs, end);
        if (next && next->start > head->start && WithinCrossCheck(next->start - head->start, ifoTicks))
            return next->start - head->start;
    }
    const std::optional<VobuTimes> tail = LastVobuBefore(vobs, end, first);
    if (!tail || tail->end < head->start) return ifoTicks;
    const uint64_t ticks = tail->end - head->start;
    return WithinCrossCheck(ticks, ifoTicks) ? ticks : ifoTicks;
}

// A stretch of sectors [first, end) on one time base and where it lies on
// its title's timeline.
struct TimedStretch {
    int64_t first = 0, end = 0;
    uint64_t start = 0, length = 0;
};

std::vector<ChapterTime> TimesOf(const VobSet& vobs, const TitleInfo& title, std::vector<TimedStretch>* stretches);

// The first VOBU that starts in [from, end), looking no further than the
// look-back's reach.
std::optional<VobuTimes> FirstVobuFrom(const VobSet& vobs, int64_t from, int64_t end) {
    std::optional<VobuTimes> found;
    ForEachSector(vobs, from, std::min(end, from + kLastLookBack) - from, [&](const uint8_t* bytes) {
        found = ReadVobuTimes(bytes);
        return !found;
    });
    return found;
}

// Where sector plays in its stretch, in ticks from the stretch's start: the
// start of the VOBU it belongs to, or (after) of the first VOBU after it.
uint64_t TicksInto(const VobSet& vobs, const TimedStretch& stretch, int64_t sector, bool after) {
    if (after && sector + 1 >= stretch.end) return stretch.length;
    const std::optional<VobuTimes> head = VobuAt(vobs, stretch.first);
    const std::optional<VobuTimes> vobu =
        after ? FirstVobuFrom(vobs, sector + 1, stretch.end) : LastVobuBefore(vobs, sector + 1, stretch.first);
    if (head && vobu && vobu->start >= head->start) return std::min(vobu->start - head->start, stretch.length);
    if (head && after && !vobu) return stretch.length;
    // No packs to go by: in proportion to the sectors.
    const int64_t sectors = std::max<int64_t>(stretch.end - stretch.first, 1);
    const int64_t into = std::clamp<int64_t>(sector + (after ? 1 : 0) - stretch.first, 0, sectors);
    return static_cast<uint64_t>(static_cast<double>(stretch.length) * static_cast<double>(into) /
                                 static_cast<double>(sectors));
}

// The stretch that holds sector, else the last one before it, else the first.
const TimedStretch& StretchOf(const std::vector<TimedStretch>& stretches, int64_t sector) {
    const TimedStretch* found = &stretches.front();
    for (const TimedStretch& stretch : stretches) {
        if (stretch.first <= sector && sector < stretch.end) return stretch;
        if (stretch.first <= sector && stretch.first >= found->first) found = &stretch;
    }
    return *found;
}

}  // namespace

std::optional<VobuTimes> ReadVobuTimes(const uint8_t* s) {
    // Pack header, system header (00 00 01 BB) at 14, the PCI packet
    // (00 00 01 BF, sub-stream 0) at 38.
    if (!IsPackStart(s) || s[14] != 0 || s[15] != 0 || s[16] != 1 || s[17] != 0xBB) return std::nullopt;
    if (s[38] != 0 || s[39] != 0 || s[40] != 1 || s[41] != 0xBF || s[44] != 0) return std::nullopt;
    return VobuTimes{ReadBe32(s + kVobuStartPtm), ReadBe32(s + kVobuEndPtm)};
}

bool RestartsTime(const TimeBoundary& boundary) {
    const uint64_t jump =
        boundary.before > boundary.after ? boundary.before - boundary.after : boundary.after - boundary.before;
    return jump > kSameTimeBaseTicks;
}

std::optional<TimeBoundary> ReadTimeBoundary(const VobSet& vobs, int64_t sector, int64_t floor) {
    const std::optional<VobuTimes> at = VobuAt(vobs, sector);
    if (!at) return std::nullopt;
    const std::optional<VobuTimes> before = sector > floor ? LastVobuBefore(vobs, sector, floor) : std::nullopt;
    return TimeBoundary{sector, before ? before->end : at->start, at->start};
}

std::vector<ChapterTime> ChapterTimes(const VobSet& vobs, const TitleInfo& title) {
    std::vector<TimedStretch> stretches;
    std::vector<ChapterTime> times = TimesOf(vobs, title, &stretches);
    // The last chapter plays to the end of the title's (first) audio stream,
    // which is what its file holds, rather than to the end of its pictures;
    // unless the chapter list leaves chapters out after it.
    if (times.empty() || stretches.empty() || stretches.back().end < static_cast<int64_t>(title.titleLbaEnd) ||
        title.audioTracks == 0 || title.iAudioCount <= 0)
        return times;
    const TimedStretch& last = stretches.back();
    const AudioTrackInfo& audio = FromAddr32<AudioTrackInfo>(title.audioTracks)[0];
    const uint32_t extractionClass = ClassifyAudioStream(audio.dwID, audio.dwSubID);
    if (extractionClass != kClassAc3 && extractionClass != kClassDts && extractionClass != kClassMpegAudio)
        return times;
    const FramedStream stream{vobs, extractionClass, audio.dwID == kMpegAudioStream ? audio.dwSubID : audio.dwID,
                              static_cast<uint8_t>(audio.dwSubID)};
    const std::optional<VobuTimes> head = VobuAt(vobs, last.first);
    const std::optional<uint64_t> end = FramedAudioEnd(stream, last.first, last.end);
    if (!head || !end || *end <= head->start) return times;
    const uint64_t length = *end - head->start;
    // An end far from the pictures' is no end of this cell's audio.
    if (Distance(length, last.length) > kAudioAheadTicks) return times;
    times.back().length = times.back().length - last.length + length;
    return times;
}

namespace {

std::vector<ChapterTime> TimesOf(const VobSet& vobs, const TitleInfo& title, std::vector<TimedStretch>* stretches) {
    // Each stretch's ticks, noted where it lies when the caller asks.
    const auto stretch = [&](int64_t first, int64_t end, uint64_t at, uint64_t ifoTicks) {
        const uint64_t ticks = StretchTicks(vobs, first, end, title.titleLbaEnd, ifoTicks);
        if (stretches) stretches->push_back({first, end, at, ticks});
        return ticks;
    };
    std::vector<ChapterTime> times;
    if (title.chapters == 0 || title.iChapterCount <= 0) return times;
    const ChapterInfo* chapters = FromAddr32<ChapterInfo>(title.chapters);
    uint64_t clock = 0;
    int64_t reached = title.titleLbaStart;  // where the stretches so far end
    for (int32_t i = 0; i < title.iChapterCount; ++i) {
        const ChapterInfo& chapter = chapters[i];
        // Sectors of left-out chapters before this one play on the title's
        // timeline as well.
        if (chapter.titleLbaStart > reached) clock += stretch(reached, chapter.titleLbaStart, clock, 0);
        ChapterTime time{clock, 0};
        const CellInfo* cells = FromAddr32<CellInfo>(chapter.cells);
        if (cells && chapter.cellCount > 0) {
            for (uint32_t c = 0; c < chapter.cellCount; ++c)
                time.length += stretch(cells[c].cellLbaStart, static_cast<int64_t>(cells[c].cellLbaEnd) + 1,
                                       clock + time.length, TicksOf(title, cells[c].duration));
        } else {
            time.length = stretch(chapter.titleLbaStart, static_cast<int64_t>(chapter.titleLbaEnd) + 1, clock,
                                  TicksOf(title, chapter.duration));
        }
        clock += time.length;
        reached = std::max<int64_t>(reached, static_cast<int64_t>(chapter.titleLbaEnd) + 1);
        times.push_back(time);
    }
    return times;
}

}  // namespace

void PlaceSectorGaps(const VobSet& vobs, const TitleInfo& title, std::vector<SectorGap>* gaps) {
    if (gaps->empty()) return;
    std::vector<TimedStretch> stretches;
    TimesOf(vobs, title, &stretches);
    if (stretches.empty()) {
        // A title without chapters is one stretch.
        const int64_t end = static_cast<int64_t>(title.titleLbaEnd) + 1;
        stretches.push_back({title.titleLbaStart, end, 0,
                             StretchTicks(vobs, title.titleLbaStart, end, title.titleLbaEnd, TicksOf(title, title.duration))});
    }
    for (SectorGap& gap : *gaps) {
        const TimedStretch& first = StretchOf(stretches, gap.firstSector);
        const TimedStretch& last = StretchOf(stretches, gap.lastSector);
        const uint64_t start = first.start + TicksInto(vobs, first, gap.firstSector, false);
        const uint64_t end = last.start + TicksInto(vobs, last, gap.lastSector, true);
        gap.startSeconds = static_cast<double>(start) / 90000.0;
        gap.endSeconds = static_cast<double>(std::max(start, end)) / 90000.0;
    }
}

namespace {

// The time stamp of the first audio packet from sector on, if one comes soon.
std::optional<uint64_t> AudioPtsFrom(const VobSet& vobs, int64_t sector, int64_t end) {
    std::optional<uint64_t> pts;
    ForEachSector(vobs, sector, std::max<int64_t>(0, std::min(end, sector + kAudioLookSectors) - sector),
                  [&](const uint8_t* bytes) {
                      if (IsPackStart(bytes) && IsAudioPacket(bytes + kPesOffset) && (bytes[21] >> 6) >= 2 &&
                          bytes[22] >= 5)
                          pts = ReadPts(bytes);
                      return !pts;
                  });
    return pts;
}

// When the first picture of the VOBU at sector is shown: the earliest time
// stamp of its video packets (a VOBU's pictures come in decoding order).
std::optional<uint64_t> FirstPictureTime(const VobSet& vobs, int64_t sector, int64_t end) {
    std::optional<uint64_t> earliest;
    int64_t at = sector;
    ForEachSector(vobs, sector, std::max<int64_t>(0, std::min(end, sector + kAudioLookSectors) - sector),
                  [&](const uint8_t* bytes) {
                      if (at++ > sector && ReadVobuTimes(bytes)) return false;
                      const uint8_t* pes = bytes + kPesOffset;
                      if (IsPackStart(bytes) && pes[0] == 0 && pes[1] == 0 && pes[2] == 1 && (pes[3] & 0xF0) == 0xE0 &&
                          (bytes[21] >> 6) >= 2 && bytes[22] >= 5) {
                          const uint64_t pts = ReadPts(bytes);
                          earliest = earliest ? std::min(*earliest, pts) : pts;
                      }
                      return true;
                  });
    return earliest;
}

// Whether the audio beside sector bears out a VOBU time there.
bool AudioAgrees(const VobSet& vobs, int64_t sector, int64_t end, uint64_t time, uint64_t slack) {
    const std::optional<uint64_t> pts = AudioPtsFrom(vobs, sector, end);
    return !pts || Distance(*pts, time) <= slack;
}

}  // namespace

std::optional<CheckedBoundary> CheckTimeBoundary(const VobSet& vobs, const TitleInfo& title, int64_t sector) {
    std::vector<TimedStretch> stretches;
    TimesOf(vobs, title, &stretches);
    const int64_t titleEnd = static_cast<int64_t>(title.titleLbaEnd) + 1;
    // Where the count starts: the title's first VOBU, or its first
    // picture's time stamp when that says the VOBU's is wrong.
    uint64_t anchorTime = 0, anchorAt = 0;
    const std::optional<VobuTimes> head = VobuAt(vobs, title.titleLbaStart);
    const std::optional<uint64_t> picture = FirstPictureTime(vobs, title.titleLbaStart, titleEnd);
    if (head && (!picture || Distance(*picture, head->start) <= kTitleStartSlackTicks))
        anchorTime = head->start;
    else if (picture)
        anchorTime = *picture;
    for (const TimedStretch& stretch : stretches) {
        if (stretch.first > sector) break;
        if (stretch.first == title.titleLbaStart) continue;
        const uint64_t expected = anchorTime + (stretch.start - anchorAt);
        const std::optional<VobuTimes> at = VobuAt(vobs, stretch.first);
        const bool onTime = at && Distance(at->start, expected) <= kNavigationSlackTicks &&
                            AudioAgrees(vobs, stretch.first, titleEnd, at->start, kAudioAheadTicks);
        // Time stamps that start again, as the audio there has them too.
        const bool restart = at && !onTime && Distance(at->start, expected) > kAudioAheadTicks &&
                             AudioAgrees(vobs, stretch.first, titleEnd, at->start, kAudioAheadTicks) &&
                             [&] {
                                 const std::optional<TimeBoundary> b =
                                     ReadTimeBoundary(vobs, stretch.first, title.titleLbaStart);
                                 return b && RestartsTime(*b);
                             }();
        if (restart) {
            anchorTime = at->start;
            anchorAt = stretch.start;
        }
        if (stretch.first != sector) continue;
        // No navigation pack there (a sector a damaged part lacks): no
        // time to check, and none to cut at.
        if (!at) return std::nullopt;
        if (restart) {
            if (const std::optional<TimeBoundary> boundary = ReadTimeBoundary(vobs, sector, title.titleLbaStart))
                return CheckedBoundary{*boundary, false};
        }
        if (onTime) {
            // The VOBU before may still be wrong: then the boundary's own
            // time serves both sides.
            const std::optional<TimeBoundary> boundary = ReadTimeBoundary(vobs, sector, title.titleLbaStart);
            if (boundary && !RestartsTime(*boundary)) return CheckedBoundary{*boundary, false};
            return CheckedBoundary{TimeBoundary{sector, at->start, at->start}, false};
        }
        return CheckedBoundary{TimeBoundary{sector, expected, expected}, true};
    }
    return std::nullopt;
}

std::vector<ChapterTime> ChapterTimes(const CDVDRead& session, uint32_t n) {
    const TitleInfo* title = session.Title(n);
    if (!title || title->flag == 0) return {};
    const std::unique_ptr<VobSet> vobs = OpenVobSet(session, title->vts);
    return vobs ? ChapterTimes(*vobs, *title) : std::vector<ChapterTime>{};
}
