// Whole frames in every chapter range of AC-3, DTS and MPEG audio. The
// muxer cuts frames across packets, so a chapter cut falls inside a frame
// as a rule. A frame belongs to the range in which its first byte lies: a
// range leaves out the bytes that end the frame begun before it, and
// completes its own last frame from the packets that follow it (within the
// title). A whole title is taken as it stands. Both look-arounds read the
// title set's VOB files without trace lines or progress, and only a few
// frames' worth of packets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

class IntermediateFile;
class VobSet;

struct FramedStream {
    const VobSet& vobs;          // the title set's VOBs
    uint32_t extractionClass;    // kClassAc3, kClassDts or kClassMpegAudio
    uint32_t streamId;           // 0xBD or the MPEG audio stream id
    uint8_t subStreamId = 0;     // private stream 1 only
};

// The length in bytes of the frame whose header starts at bytes, or 0 when
// no valid header of the class starts there (or fewer than its header's
// bytes are available).
size_t FrameLength(uint32_t extractionClass, const uint8_t* bytes, size_t available);

// Where a first access unit pointer says a frame starts, in the collected
// audio bytes of a run of packets.
struct AccessUnitHint {
    size_t packetStart = 0;  // the packet's first audio byte in the collection
    size_t frameCount = 0;   // frames that start in the packet
    size_t pointer = 0;      // counted from the pointer's last byte: 1 is the first audio byte
};

// The first offset in bytes at which a frame starts whose length leads to
// the next frame's header (or past the bytes at hand). Tries the first
// pointer that names a frame, then looks for the sync word. Nothing when no
// frame starts in the bytes.
std::optional<size_t> FirstFrameStart(uint32_t extractionClass, const std::vector<uint8_t>& bytes,
                                      const std::vector<AccessUnitHint>& hints);

// How many leading audio bytes of the range [rangeFirst, rangeEnd) (sectors
// of the title set) belong to a frame begun before it.
size_t FrameLeadIn(const FramedStream& stream, int64_t rangeFirst, int64_t rangeEnd);

// Appends the bytes that complete the range's last frame: those before the
// first frame start in the stream's packets from sector rangeEnd on, up to
// the title's end (titleEnd, exclusive). previousDropped: the PTS memory's
// verdict on the range's last packet, which a continuation packet shares.
void CompleteLastFrame(const FramedStream& stream, int64_t rangeEnd, int64_t titleEnd, bool previousDropped,
                       IntermediateFile& output);
