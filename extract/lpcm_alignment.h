// Gapless chapter rips of LPCM. A chapter takes the LPCM frames (1/600 s)
// presented during it: its cut is where the first frame presented from its
// start on begins, found by the packets' time stamps around the boundary,
// and the range leaves out the bytes before it there and ends with the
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

private:
    const LpcmStream& stream_;
    int64_t titleFirst_;
    int64_t next_;  // the first sector not yet gone over
    std::vector<int64_t> boundaries_;
    size_t nextBoundary_ = 0;
    PtsMemory memory_;
    std::optional<LpcmFormat> format_;
    bool sixteenBits_ = false;
    uint64_t bytes_ = 0;
};

// Completes a block that the range's last packet left unfinished from the
// stream's packets from sector rangeEnd on, taking only the bytes the block
// lacks. previousDropped: the PTS memory's verdict on the range's last
// packet, which a continuation packet shares. Gives up when no packet comes
// within a bounded distance.
void CompleteLpcmTail(const LpcmStream& stream, int64_t rangeEnd, bool previousDropped, IntermediateFile& output);

// The cut at boundary (within the title's sectors [titleFirst, titleEnd),
// the title's grid, asked for boundaries in increasing order): the first block (a sample frame at 16 bits)
// of the whole title's block grid presented at or after the boundary's time
// in stream order, each judged on the time base of the side its packet lies
// on (where the time stamps start again, the first block after the
// boundary), timed from the packet's time stamp, which is its first access
// unit's.
// Nothing when no packet around the boundary places one.
std::optional<StreamCut> FindLpcmCut(const LpcmStream& stream, const TimeBoundary& boundary, LpcmGrid& grid,
                                     int64_t titleFirst, int64_t titleEnd);

// Appends the audio bytes before a cut: those of the stream's packet at
// cut.sector up to cut.offset.
void CompleteLpcmToCut(const LpcmStream& stream, const StreamCut& cut, IntermediateFile& output);
