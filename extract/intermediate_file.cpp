/*
 * Gathers one stream's audio in memory and writes it to the file in large pieces. Framed audio
 * passes from Append through Put into the buffer; LPCM passes from AppendLpcm through the sample
 * reordering first, behind a WAVE header put in with the first packet. A failed write sets failed_
 * for good, and nothing is written after it. Finish comes last, since it empties the buffer and
 * patches the header. AudioSpan separately adds up playing time from time stamps.
 */
#include "extract/intermediate_file.h"

#include "extract/frame_alignment.h"
#include "extract/packets.h"
#include "disc/byte_order.h"
#include "platform/platform.h"

namespace {

// Audio packets are about 2 KiB; writing them in larger pieces keeps the
// system calls few.
constexpr size_t kBufferBytes = 256 * 1024;

}  // namespace

IntermediateFile::IntermediateFile(platform::File& file) : file_(file) {
    buffer_.reserve(kBufferBytes);
}

// Defined here because the header only forward-declares FrameClock, and unique_ptr needs the
// complete type to delete it.
IntermediateFile::~IntermediateFile() = default;

void IntermediateFile::CountFrames(uint32_t extractionClass) { clock_ = std::make_unique<FrameClock>(extractionClass); }

uint64_t IntermediateFile::FrameTicks() const { return clock_ ? clock_->Ticks() : 0; }

bool IntermediateFile::FlushBuffer() {
    if (!failed_ && !buffer_.empty() && !file_.Write(buffer_.data(), buffer_.size())) failed_ = true;
    // Cleared after a failure too: those bytes are dropped, not retried.
    buffer_.clear();
    return !failed_;
}

bool IntermediateFile::Put(const uint8_t* data, size_t size) {
    if (failed_) return false;
    if (buffer_.size() + size > kBufferBytes && !FlushBuffer()) return false;
    // The buffer is empty by now, so writing past it keeps the bytes in order.
    if (size >= kBufferBytes) {
        if (!file_.Write(data, size)) failed_ = true;
        return !failed_;
    }
    buffer_.insert(buffer_.end(), data, data + size);
    return true;
}

bool IntermediateFile::Append(const uint8_t* audio, size_t size) {
    // A lead-in of 3000 bytes drops a 2000-byte packet whole and 1000 bytes of the next.
    const size_t skip = size < leadInBytes_ ? size : leadInBytes_;
    leadInBytes_ -= skip;
    if (clock_ && skip != size) clock_->Take(audio + skip, size - skip);
    return skip == size || Put(audio + skip, size - skip);
}

size_t FirstAccessUnitOffset(const uint8_t* privateHeader, size_t size) {
    // Counted from the pointer's last byte; 4 is the first audio byte.
    constexpr size_t kPointerToFirstAudioByte = 4;
    size_t pointer = ReadBe16(privateHeader + 2);
    // A pointer of 10 gives offset 6; one that is too small or points past the packet gives 0.
    if (pointer > kPointerToFirstAudioByte && pointer - kPointerToFirstAudioByte < size)
        return pointer - kPointerToFirstAudioByte;
    return 0;
}

void IntermediateFile::SkipLpcmLeadIn(size_t bytes) {
    // Set even when bytes is 0, so that AppendLpcm starts at the packet's first byte and ignores
    // its pointer.
    leadInKnown_ = true;
    leadInBytes_ = bytes;
}

size_t IntermediateFile::LpcmPendingBytes() const { return reorder_ ? reorder_->PendingBytes() : 0; }

bool IntermediateFile::PutLpcm(const uint8_t* audio, size_t size) {
    pcm_.clear();
    reorder_->Convert(audio, size, &pcm_);
    pcmBytes_ += pcm_.size();
    return pcm_.empty() || Put(pcm_.data(), pcm_.size());
}

bool IntermediateFile::AppendLpcm(const uint8_t* privateHeader, const uint8_t* audio, size_t size) {
    if (failed_) return false;
    LpcmFormat format;
    if (!ParseLpcmFormat(privateHeader + kPrivateHeaderBytes, &format)) return true;
    if (!reorder_) {
        // Knowing nothing of the stream before the range, its samples start
        // at a frame.
        if (!leadInKnown_) {
            size_t skip = FirstAccessUnitOffset(privateHeader, size);
            audio += skip;
            size -= skip;
        }
        format_ = format;
        reorder_ = std::make_unique<LpcmReorder>(format);
        uint8_t header[kMaxWaveHeaderBytes];
        // The sizes are written now as if nothing followed and patched at the
        // end, so a file cut short by a stop is still a readable WAVE file.
        size_t headerBytes = WaveHeader(format_, 0, header, &dataSizeOffset_);
        if (!Put(header, headerBytes)) return false;
    } else if (!(format == format_)) {
        return true;
    }
    // The lead-in may outlast a short packet.
    size_t skip = size < leadInBytes_ ? size : leadInBytes_;
    leadInBytes_ -= skip;
    return PutLpcm(audio + skip, size - skip);
}

bool IntermediateFile::CompleteLpcmBlock(const uint8_t* privateHeader, const uint8_t* audio, size_t size) {
    if (failed_) return true;
    LpcmFormat format;
    // With no LPCM so far nothing can be pending, which ends the search; an unsuitable packet
    // gives false, so that the caller tries the next.
    if (!reorder_ || !ParseLpcmFormat(privateHeader + kPrivateHeaderBytes, &format) || !(format == format_))
        return !reorder_;
    // With a block of 12 bytes and 5 pending, 7 are missing.
    const size_t missing = reorder_->PendingBytes() == 0 ? 0 : reorder_->BlockBytes() - reorder_->PendingBytes();
    if (!PutLpcm(audio, size < missing ? size : missing)) return true;
    return reorder_->PendingBytes() == 0;
}

bool IntermediateFile::Finish() {
    // The header may still be in the buffer and must reach the file before its sizes are patched.
    if (!FlushBuffer()) return false;
    if (reorder_) {
        uint8_t header[kMaxWaveHeaderBytes];
        WaveHeader(format_, pcmBytes_, header, &dataSizeOffset_);
        if (!file_.Flush() || !file_.Seek(kRiffSizeOffset) || !file_.Write(header + kRiffSizeOffset, 4) ||
            !file_.Seek(static_cast<int64_t>(dataSizeOffset_)) || !file_.Write(header + dataSizeOffset_, 4)) {
            failed_ = true;
            return false;
        }
    }
    if (!file_.Flush()) failed_ = true;
    return !failed_;
}

void AudioSpan::Packet(uint64_t pts) {
    constexpr uint64_t kOneSecond = 90000;
    if (open_ && pts >= last_ && pts - last_ <= kOneSecond) {
        // Packets at 0, 2880 and 5760 make a stretch of 5760 + 2880 ticks, 96 ms; a repeated PTS
        // leaves the step alone.
        if (pts > last_) step_ = pts - last_;
        last_ = pts;
        return;
    }
    closed_ += Stretch();
    open_ = true;
    first_ = last_ = pts;
}

void AudioSpan::Damaged(uint64_t sectors) {
    if (sectors == 0) return;
    damaged_ += sectors;
    // Has to come before open_ is cleared, after which Stretch gives 0.
    closed_ += Stretch();
    open_ = false;
}

uint64_t AudioSpan::Milliseconds() const { return (closed_ + Stretch()) / 90; }
