// Whole frames in every chapter range of AC-3, DTS and MPEG audio. A frame
// belongs to the chapter that presents the greater part of its samples, so
// that a range's ends lie within half a frame of its chapters' times. A muxer carries audio ahead of (or behind) the video it plays
// with, so that frame may lie in packets before or after the chapter's
// sectors: the cut is where the chapter's first frame begins, found by the packets' time stamps around the boundary.
// A range takes its packets from the sector where its first frame begins,
// leaves out the bytes there that end the frame before, and ends with the
// bytes before the next range's first frame. Where the time stamps cannot
// place a cut, a frame belongs to the range in which its first byte lies.
// A whole title is taken as it stands. The look-arounds read the title
// set's VOB files without trace lines or progress.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "extract/presentation_times.h"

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
    int64_t sector = -1;     // the packet's sector in the title set
    bool hasPts = false;     // the packet's time stamp, of the first frame that starts in it
    uint64_t pts = 0;
};

// The 90 kHz ticks the frame whose header starts at bytes plays for; 0 when
// no valid header of the class starts there.
uint64_t FrameTicks(uint32_t extractionClass, const uint8_t* bytes, size_t available);

// The bitrate in kbit/s that the header of the frame at bytes names; 0 when
// no valid header of the class starts there or when it names no fixed rate
// (DTS's open, variable and lossless rates; MPEG audio's free format).
uint32_t FrameBitrate(uint32_t extractionClass, const uint8_t* bytes, size_t available);

// The channels (LFE included) that the header of the AC-3 or DTS frame at
// bytes names; 0 for other classes, or when no valid header starts there.
uint32_t FrameChannels(uint32_t extractionClass, const uint8_t* bytes, size_t available);

// The first offset in bytes at which a frame starts whose length leads to
// the next frame's header (or past the bytes at hand). Tries the first
// pointer that names a frame, then looks for the sync word. Nothing when no
// frame starts in the bytes.
std::optional<size_t> FirstFrameStart(uint32_t extractionClass, const std::vector<uint8_t>& bytes,
                                      const std::vector<AccessUnitHint>& hints);

// The cut at boundary (within the title's sectors [titleFirst, titleEnd)):
// the first frame in stream order whose middle is presented at or after the
// boundary's time,
// each frame judged on the time base of the side its packet lies on; where
// the time stamps start again (RestartsTime), the first frame that starts
// in a packet after the boundary. Nothing when the packets around the
// boundary place no frame. moveFrames moves the cut that many whole frames
// later (or earlier, when negative), as far as the look around the boundary
// reaches, framePts with it: a decoder given a margin around a range cuts
// it at the sample.
std::optional<StreamCut> FindStreamCut(const FramedStream& stream, const TimeBoundary& boundary, int64_t titleFirst,
                                       int64_t titleEnd, int moveFrames = 0);

// Appends the bytes before a cut: those of the stream's packets from
// cut.sector on, up to cut.offset. previousDropped as for CompleteLastFrame.
void CompleteToCut(const FramedStream& stream, const StreamCut& cut, int64_t titleEnd, bool previousDropped,
                   IntermediateFile& output);

// The 90 kHz ticks that the whole frames of an elementary stream file play
// for, counting from its first frame; 0 when it cannot be read.
uint64_t FramedFileTicks(uint32_t extractionClass, const char* path);

// FramedFileTicks of a file's bytes, counted as they are written rather than
// read back: the file is taken in the same windows, so the frames are the
// same.
class FrameClock {
public:
    explicit FrameClock(uint32_t extractionClass) : extractionClass_(extractionClass) {}
    void Take(const uint8_t* bytes, size_t size);
    // Once the file's last byte is in.
    uint64_t Ticks();

private:
    void Run(bool ended);
    uint32_t extractionClass_;
    std::vector<uint8_t> window_;   // always holds the next frame whole
    std::vector<uint8_t> pending_;  // bytes not yet taken into the window
    size_t at_ = 0;
    bool synced_ = false, ended_ = false, done_ = false;
    uint64_t ticks_ = 0;
};

// How many leading audio bytes of the range [rangeFirst, rangeEnd) (sectors
// of the title set) belong to a frame begun before it.
size_t FrameLeadIn(const FramedStream& stream, int64_t rangeFirst, int64_t rangeEnd);

// Appends the bytes that complete the range's last frame: those before the
// first frame start in the stream's packets from sector rangeEnd on, up to
// the title's end (titleEnd, exclusive). previousDropped: the PTS memory's
// verdict on the range's last packet, which a continuation packet shares.
void CompleteLastFrame(const FramedStream& stream, int64_t rangeEnd, int64_t titleEnd, bool previousDropped,
                       IntermediateFile& output);

// Where the stream's audio in the sectors [first, end) stops playing, on
// the time base of its packets there: the time stamp of the last packet
// with one that a frame starts in, plus that frame and the whole frames
// after it. Nothing when no such packet lies in the range's last few
// thousand sectors.
std::optional<uint64_t> FramedAudioEnd(const FramedStream& stream, int64_t first, int64_t end);

// Each stream's first frame in its packets from sector first on, in one walk
// of no more than count sectors (the streams share one title set's VOBs):
// the audio bytes from that frame's header on, a few KiB, found as the
// extraction of a range that starts at first finds its first frame.
// Scrambled packets (a disc read without decryption) are passed over. Empty
// for a stream in which no frame starts there.
std::vector<std::vector<uint8_t>> FirstFrames(const std::vector<FramedStream>& streams, int64_t first, int64_t count);
