// Where a title's chapters lie in time, read from the navigation packs that
// head its VOBUs: the presentation start of the VOBU at a sector boundary
// and the end of the VOBU before it. Each side is on its own cell's time
// base: a title whose cells were muxed apart restarts its time stamps at a
// cell boundary, so times are never compared across one.
#pragma once

#include <kestrin/kestrin.h>

#include <cstdint>
#include <optional>
#include <vector>

class CDVDRead;
class VobSet;
struct SectorGap;

// A navigation pack's presentation start and end (90 kHz), or nothing when
// sector is no navigation pack.
struct VobuTimes {
    uint64_t start = 0;
    uint64_t end = 0;
};
std::optional<VobuTimes> ReadVobuTimes(const uint8_t* sector);

// A sector boundary of a title and the presentation times on either side.
struct TimeBoundary {
    int64_t sector = 0;  // the first sector after the boundary
    uint64_t before = 0; // where the VOBU before it ends, on that VOBU's time base
    uint64_t after = 0;  // where the VOBU at it starts, on its own time base
};

// Where the audio of the range after a boundary begins: in the stream's
// packets from sector on, at offset bytes of their audio, at the range's
// first frame (frame_alignment.h) or LPCM sample. framePts is that frame's
// presentation time and time the boundary's time on its time base: the
// frame plays framePts - time after the chapter's start (before it when
// negative, by less than half a frame).
struct StreamCut {
    int64_t sector = 0;
    size_t offset = 0;
    uint64_t framePts = 0;
    uint64_t time = 0;
};

// Consecutive VOBUs on one time base meet to the tick; more than this
// between the two sides of a boundary is a new time base, where each side's
// audio plays with its own cell and the cut is the boundary's first frame.
constexpr uint64_t kSameTimeBaseTicks = 90;
bool RestartsTime(const TimeBoundary& boundary);

// The boundary at sector (of the title set), looking back no further than
// floor for the VOBU before it; nothing when no VOBU starts at sector. With
// no VOBU before it, before is after.
std::optional<TimeBoundary> ReadTimeBoundary(const VobSet& vobs, int64_t sector, int64_t floor);

// The boundary at sector, a chapter's (or a left-out chapter's) first
// sector of title, its times checked before a cut relies on them: its
// navigation pack must say the time that the cells before it play for by
// their checked lengths (ChapterTimes), counted from the title's first
// VOBU (or its first picture, when their times differ), within
// kNavigationSlackTicks, and lie within kAudioAheadTicks of the
// time stamps of the audio packets there. A boundary whose time stamps start
// again, which the audio there bears out, starts a new count. A boundary
// that fails gets those times instead, and fromRecords says so; nothing
// when sector starts none of title's stretches or holds no navigation pack.
struct CheckedBoundary {
    TimeBoundary boundary;
    bool fromRecords = false;
};
std::optional<CheckedBoundary> CheckTimeBoundary(const VobSet& vobs, const TitleInfo& title, int64_t sector);

// A picture (PAL's, the longer) and the records' rounding of a cell's time
// to 4 ms: how far a cell's packs may disagree with its IFO time.
constexpr uint64_t kNavigationSlackTicks = 3600 + 360;
// The muxers carry audio up to about 0.7 s ahead of its video; more than
// this between a VOBU's time and the audio packets beside it means the
// pack's time is wrong. The title's first VOBU starts with its first
// picture, whose time stamp it must name to within kTitleStartSlackTicks.
constexpr uint64_t kAudioAheadTicks = 108000;
constexpr uint64_t kTitleStartSlackTicks = 3600;

// A chapter on its title's timeline, as a whole-title rip plays it: the
// cells before it (left-out chapters included) end to end, in 90 kHz ticks.
struct ChapterTime {
    uint64_t start = 0;
    uint64_t length = 0;
};

// The chapter list's times, from each cell's navigation packs: from its
// first VOBU's start to the next VOBU's start where that goes on on the same
// time base, else to its last VOBU's end. A cell whose packs cannot be read,
// or disagree with the IFO's playing time by more than
// kNavigationSlackTicks, counts with the IFO's time instead.
std::vector<ChapterTime> ChapterTimes(const VobSet& vobs, const TitleInfo& title);
// The same for title number n (1-based) of an open disc; empty when there
// is no such title or it has no chapters.
std::vector<ChapterTime> ChapterTimes(const CDVDRead& session, uint32_t n);

// Sets each gap's start and end seconds on title's timeline, as
// sector_gaps.h describes them: within the stretch of sectors (a cell, or
// the cells of left-out chapters) that holds the gap's first sector, and
// the one that holds its last, by the navigation packs; in proportion to
// the stretch's sectors where its packs cannot be read.
void PlaceSectorGaps(const VobSet& vobs, const TitleInfo& title, std::vector<SectorGap>* gaps);
