// Gapless chapter rips of 20- and 24-bit LPCM. Such a stream is cut into
// blocks of two sample frames, and a muxer may split a block across two
// packets, so a chapter cut can fall inside a block. A block belongs to the
// range in which it starts: a range leaves out the tail of the block that
// the previous range began and completes its own last block from the packets
// that follow it. Both look-arounds read the title set's VOB files without
// trace lines or progress.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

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

// Completes a block that the range's last packet left unfinished from the
// stream's packets from sector rangeEnd on, taking only the bytes the block
// lacks. previousDropped: the PTS memory's verdict on the range's last
// packet, which a continuation packet shares. Gives up when no packet comes
// within a bounded distance.
void CompleteLpcmTail(const LpcmStream& stream, int64_t rangeEnd, bool previousDropped, IntermediateFile& output);
