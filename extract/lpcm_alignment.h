// Gapless chapter rips of LPCM. A chapter takes the samples presented
// during it: its cut is the block nearest its start on the title's sample
// grid (sample n plays n / rate after the title's first, whose packet's
// time stamp says when: the muxers' stamps of the packets between are
// irregular), and the range leaves out the bytes before it there and ends with the
// bytes before the next range's cut. Where the time stamps place no cut,
// the sectors decide: a 20- or 24-bit stream is cut into blocks of two
// sample frames, a muxer may split a block across two packets, and a block
// belongs to the range in which it starts, so a range leaves out the tail
// of the block that the previous range began and completes its own last
// block from the packets that follow it. The look-arounds read the title
// set's VOB files without trace lines or progress.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "extract/packets.h"
#include "extract/presentation_times.h"
#include "extract/wav_writer.h"

class IntermediateFile;
class VobSet;

struct LpcmStream {
    const VobSet& vobs;  // the title set's VOBs
    uint8_t subStreamId = 0;
};

// How many leading audio bytes of a range that starts at sector rangeFirst
// of the title set end the block begun before it. Found by going over the
// title's packets from titleFirst as the whole title's extraction takes
// them: boundaries are its chapter boundaries (sector counts from
// titleFirst), at which the PTS memory is emptied. 0 for 16-bit LPCM, whose
// packets hold whole sample frames; nothing when the stream has no packet
// before the range, so that the range's own first packet places its start.
std::optional<size_t> LpcmLeadIn(const LpcmStream& stream, int64_t titleFirst, int64_t rangeFirst,
                                 const std::vector<int64_t>& boundaries);

// LpcmLeadIn for ranges asked in increasing order, going over the title's
// packets once for all of them. The stream must outlive it.
class LpcmGrid {
public:
    LpcmGrid(const LpcmStream& stream, int64_t titleFirst, std::vector<int64_t> boundaries);
    LpcmGrid(const LpcmGrid&) = delete;
    LpcmGrid& operator=(const LpcmGrid&) = delete;
    // LpcmLeadIn(stream, titleFirst, rangeFirst, boundaries); rangeFirst
    // never before one asked for before.
    std::optional<size_t> LeadInAt(int64_t rangeFirst);

    // The cut at time (90 kHz) on the title's sample grid: the samples
    // continue from the title's first one, which plays at its packet's
    // time stamp, so sample n plays n / rate after it, whatever the stamps
    // of the packets between say; a stamp more than kRestartTicks off the
    // grid starts it again from there. The cut is at the block (a sample
    // frame at 16 bits, two at 20 and 24) nearest time, looked for up to
    // sector limit. Asked for in increasing order, after the LeadInAt
    // calls before it.
    std::optional<StreamCut> CutAtTime(uint64_t time, int64_t limit);

    // Counts the stream's packet in sector, title-set sector at, as
    // CutAtTime's walk does, for a pass that reads the sectors itself;
    // sectors before the first not yet gone over were counted already.
    // The cut at time then lies in the packet counted last, or in none.
    bool Count(int64_t at, const uint8_t* sector);
    std::optional<StreamCut> Placed(uint64_t time) const { return PlaceCut(time); }
    // The first sector not yet gone over.
    int64_t Next() const { return next_; }
    bool Counting() const { return counted16_; }

private:
    // What the whole title's extraction takes of a sector's packet.
    struct Taken {
        bool audio = false;       // a packet of the stream that the extraction takes
        bool stop = false;        // 16-bit (with no cut to look for): nothing more to count
        size_t start = 0, size = 0;  // its audio bytes taken: [start, size)
        std::optional<uint64_t> pts;
        size_t pointed = 0;       // where the frame its time stamp is of begins
        LpcmFormat format;
    };
    Taken Look(const uint8_t* sector, bool counting16);
    void Count(const Taken& taken);
    // The cut at time in the packet counted last, if it lies there.
    std::optional<StreamCut> PlaceCut(uint64_t time) const;
    struct Packet {
        int64_t sector = 0;
        uint64_t before = 0;  // bytes_ before it
        size_t start = 0;     // its first audio byte taken
    };
    std::optional<Packet> last_;

    const LpcmStream& stream_;
    int64_t titleFirst_;
    int64_t next_;  // the first sector not yet gone over
    std::vector<int64_t> boundaries_;
    size_t nextBoundary_ = 0;
    PtsMemory memory_;
    std::optional<LpcmFormat> format_;
    bool sixteenBits_ = false;
    bool counted16_ = true;  // every 16-bit packet so far counted in bytes_
    uint64_t bytes_ = 0;
    // The grid's anchor: a sample and the time it plays at.
    std::optional<std::pair<int64_t, uint64_t>> anchor_;
};

// A range's end cut on the grid (FindLpcmCut's, for a boundary on one time
// base), found as the range's own pass reads the packets rather than by a
// walk ahead of it. The pass shows it each of the stream's packets from the
// range's first sector on (See); until the cut is placed the range takes
// them, those from the boundary's sector on held back, since without a cut
// the range ends at the boundary. The grid must outlive it.
class LpcmEndCut {
public:
    LpcmEndCut(LpcmGrid& grid, const TimeBoundary& boundary, int64_t titleEnd);
    LpcmEndCut(const LpcmEndCut&) = delete;
    LpcmEndCut& operator=(const LpcmEndCut&) = delete;

    enum class Step {
        Take,  // the range takes the packet
        Held,  // kept until the cut says whether the range takes it
        Cut,   // the cut lies in it: the held packets and its bytes before the cut end the range
        Past,  // the range has ended
    };
    // The stream's packet in sector, title-set sector at; mark is the
    // pass's own number for it, given back with a held packet.
    Step See(int64_t at, const uint8_t* sector, uint32_t mark);
    // Once See gave Cut: the packets it held, in order.
    struct HeldPacket {
        std::vector<uint8_t> sector;
        uint32_t mark = 0;
    };
    std::vector<HeldPacket>& Held() { return held_; }
    // The sector after which no packet can end the range.
    int64_t Limit() const { return limit_; }
    // The cut, once placed.
    const std::optional<StreamCut>& Placed() const { return cut_; }

private:
    LpcmGrid& grid_;
    uint64_t time_;
    int64_t boundarySector_;
    int64_t limit_;
    bool ended_ = false;
    std::optional<StreamCut> cut_;
    std::vector<HeldPacket> held_;
};

// How far a time stamp may lie from the sample grid before it starts a new
// one: far beyond the muxers' irregular LPCM stamps (up to a packet, about
// 20 ms), far below a new time base's jump.
constexpr uint64_t kRestartTicks = 45000;

// Completes a block that the range's last packet left unfinished from the
// stream's packets from sector rangeEnd on, taking only the bytes the block
// lacks. previousDropped: the PTS memory's verdict on the range's last
// packet, which a continuation packet shares. Gives up when no packet comes
// within a bounded distance.
void CompleteLpcmTail(const LpcmStream& stream, int64_t rangeEnd, bool previousDropped, IntermediateFile& output);

// The cut at boundary (within the title's sectors [titleFirst, titleEnd),
// the title's grid, asked for boundaries in increasing order): on one time
// base the grid's block nearest the boundary's time (LpcmGrid::CutAtTime);
// where the time stamps start again, the first block of the whole title's
// block grid after the boundary, timed from its packet's time stamp, which
// is its first access unit's. Nothing when no packet around the boundary
// places one.
std::optional<StreamCut> FindLpcmCut(const LpcmStream& stream, const TimeBoundary& boundary, LpcmGrid& grid,
                                     int64_t titleFirst, int64_t titleEnd);

// FindLpcmCut as far as the packets the grid has counted go: on one time
// base the cut when they place it (or when none can be placed), and
// otherwise nothing with *later set, for an LpcmEndCut that the pass
// reading the sectors places.
std::optional<StreamCut> FindLpcmCutSoFar(const LpcmStream& stream, const TimeBoundary& boundary, LpcmGrid& grid,
                                          int64_t titleFirst, int64_t titleEnd, bool* later);

// Appends the audio bytes before a cut: those of the stream's packet at
// cut.sector up to cut.offset.
void CompleteLpcmToCut(const LpcmStream& stream, const StreamCut& cut, IntermediateFile& output);
