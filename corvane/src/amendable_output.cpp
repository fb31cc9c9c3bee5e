/*
 * Routes a muxer's writes through an AVIOContext of its own, whose callbacks send bytes below
 * holdFrom_ on to the file and gather the rest in held_. write() and seek() keep a position and
 * size apart from the file's, so the muxer sees one continuous output whichever side a byte lands
 * on. The calls that move the boundary or expose held_ flush the context first, because its buffer
 * may still contain earlier writes.
 */
#include "amendable_output.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

namespace corvane {

namespace {

constexpr int kBufferBytes = 64 * 1024;

}  // namespace

AmendableOutput::~AmendableOutput() {
    if (!io_) return;
    // avio_context_free() leaves the buffer alone, so it is freed first, and through io_ because
    // libavformat may have replaced the one open() allocated.
    av_freep(&io_->buffer);
    avio_context_free(&io_);
}

bool AmendableOutput::open() {
    auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferBytes));
    if (buffer) io_ = avio_alloc_context(buffer, kBufferBytes, 1, this, nullptr, &write, &seek);
    if (!io_) av_free(buffer);
    return io_ != nullptr;
}

void AmendableOutput::holdFrom(int64_t from) {
    avio_flush(io_);
    holdFrom_ = from;
    held_.clear();
}

std::vector<uint8_t>& AmendableOutput::held() {
    avio_flush(io_);
    return held_;
}

bool AmendableOutput::release() {
    avio_flush(io_);
    const int64_t from = holdFrom_;
    holdFrom_ = INT64_MAX;
    bool ok = io_->error == 0;
    for (size_t done = 0; ok && done < held_.size();) {
        const int piece = static_cast<int>(std::min<size_t>(held_.size() - done, kBufferBytes));
        ok = pass(held_.data() + done, from + static_cast<int64_t>(done), piece);
        done += static_cast<size_t>(piece);
    }
    held_.clear();
    held_.shrink_to_fit();
    return ok;
}

bool AmendableOutput::pass(const uint8_t* data, int64_t at, int size) {
    if (avio_tell(file_) != at && avio_seek(file_, at, SEEK_SET) < 0) return false;
    avio_write(file_, data, size);
    return file_->error == 0;
}

int AmendableOutput::write(void* opaque, uint8_t* data, int size) {
    auto* self = static_cast<AmendableOutput*>(opaque);
    const int64_t at = self->position_;
    // With holdFrom_ at 100, 30 bytes written at 90 split into 10 for the file and 20 for held_ at
    // offset 0. At INT64_MAX the clamp normally yields size, so everything passes.
    const int below = static_cast<int>(std::clamp<int64_t>(self->holdFrom_ - at, 0, size));
    if (below > 0 && !self->pass(data, at, below)) return self->file_->error ? self->file_->error : AVERROR(EIO);
    if (below < size) {
        const auto offset = static_cast<size_t>(at + below - self->holdFrom_);
        const size_t end = offset + static_cast<size_t>(size - below);
        try {
            // Only grows, so rewriting earlier held bytes keeps those after them; a gap left by a
            // seek is filled with zeros.
            if (self->held_.size() < end) self->held_.resize(end);
        } catch (...) {
            return AVERROR(ENOMEM);
        }
        std::memcpy(self->held_.data() + offset, data + below, static_cast<size_t>(size - below));
    }
    self->position_ = at + size;
    self->size_ = std::max(self->size_, self->position_);
    return size;
}

int64_t AmendableOutput::seek(void* opaque, int64_t offset, int whence) {
    auto* self = static_cast<AmendableOutput*>(opaque);
    if (whence & AVSEEK_SIZE) return self->size_;
    switch (whence & ~AVSEEK_FORCE) {
        case SEEK_SET: break;
        case SEEK_CUR: offset += self->position_; break;
        case SEEK_END: offset += self->size_; break;
        default: return AVERROR(EINVAL);
    }
    if (offset < 0) return AVERROR(EINVAL);
    self->position_ = offset;
    return offset;
}

}  // namespace corvane
