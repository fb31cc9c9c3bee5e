// The intermediate file of an extraction: the chosen stream's audio bytes,
// as the elementary stream itself (AC-3, DTS, MPEG audio) or, for LPCM, as a
// RIFF/WAVE file whose format comes from the packets. Every write is
// checked; after a failure nothing more is written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "extract/wav_writer.h"

namespace platform {
class File;
}
class FrameClock;

// The playing time of the audio an extraction wrote, measured by the PTS of
// its packets, and the sectors it passed over as damaged. Audio is counted
// in stretches of packets read without a break; a PTS that goes back or
// jumps ahead by more than a second also starts a new stretch, so that a
// discontinuity of the stream's clock is not counted as audio.
class AudioSpan {
public:
    void Packet(uint64_t pts);
    void Damaged(uint64_t sectors);
    uint64_t Milliseconds() const;
    uint64_t DamagedSectors() const { return damaged_; }

private:
    uint64_t Stretch() const { return open_ ? last_ - first_ + step_ : 0; }
    bool open_ = false;
    uint64_t first_ = 0;
    uint64_t last_ = 0;
    uint64_t step_ = 0;    // the last gap between packets: the last packet's own length, near enough
    uint64_t closed_ = 0;  // 90 kHz ticks of the stretches before
    uint64_t damaged_ = 0;
};

class IntermediateFile {
public:
    // file must be open for writing and stay open while this object is used.
    explicit IntermediateFile(platform::File& file);
    ~IntermediateFile();
    IntermediateFile(const IntermediateFile&) = delete;
    IntermediateFile& operator=(const IntermediateFile&) = delete;

    // False once a write has failed. The first bytes of a range that end a
    // frame begun before it (SkipFrameLeadIn) are left out.
    bool Append(const uint8_t* audio, size_t size);
    void SkipFrameLeadIn(size_t bytes) { leadInBytes_ = bytes; }
    // LPCM makes the file a WAVE file. privateHeader: the packet's 7 bytes
    // from its sub-stream id on; audio: the bytes after them. Packets whose
    // format differs from the first packet's are left out: a WAVE file has
    // one format.
    bool AppendLpcm(const uint8_t* privateHeader, const uint8_t* audio, size_t size);
    // A block of 20- or 24-bit LPCM belongs to the range in which it starts.
    // For a range that starts inside the stream: its first bytes end the
    // previous range's last block, so they are left out, and the first
    // packet's first access unit pointer is not followed.
    void SkipLpcmLeadIn(size_t bytes);
    // Bytes of a block begun but not completed by the packets so far.
    size_t LpcmPendingBytes() const;
    // Completes that block from a packet beyond the range, taking no more of
    // it than the block needs; true once nothing is pending (or a write has
    // failed). A packet of another format is passed over.
    bool CompleteLpcmBlock(const uint8_t* privateHeader, const uint8_t* audio, size_t size);
    // Writes out what is buffered and, for a WAVE file, its final sizes.
    // Nothing may be appended afterwards.
    bool Finish();

    // Counts the frames of the elementary stream appended from now on, so
    // that FramedFileTicks of the file is known without reading it back.
    void CountFrames(uint32_t extractionClass);
    // Those frames' FramedFileTicks, once the file is finished.
    uint64_t FrameTicks() const;

    bool Failed() const { return failed_; }
    AudioSpan& Span() { return span_; }
    // The format of a WAVE file's samples; bits 0 before its first packet.
    const LpcmFormat& Format() const { return format_; }

private:
    bool Put(const uint8_t* data, size_t size);
    bool PutLpcm(const uint8_t* audio, size_t size);
    bool FlushBuffer();

    platform::File& file_;
    bool failed_ = false;
    AudioSpan span_;
    std::vector<uint8_t> buffer_;

    LpcmFormat format_;
    std::unique_ptr<LpcmReorder> reorder_;
    std::vector<uint8_t> pcm_;
    uint64_t pcmBytes_ = 0;
    size_t dataSizeOffset_ = 0;
    bool leadInKnown_ = false;
    size_t leadInBytes_ = 0;
    std::unique_ptr<FrameClock> clock_;
};

// Where a range's LPCM samples start in the first packet it takes when
// nothing is known of the stream before it: at the frame the packet's first
// access unit pointer names. privateHeader: the packet's 7 bytes from its
// sub-stream id on; size: its audio bytes.
size_t FirstAccessUnitOffset(const uint8_t* privateHeader, size_t size);
