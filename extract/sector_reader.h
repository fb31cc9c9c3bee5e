// Reading a VOB part sector by sector, whatever its source, shared by the
// sector pump and the LPCM block alignment's look-arounds.
#pragma once

#include <errno.h>

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "extract/packets.h"
#include "platform/platform.h"
#include "vob/vob_source.h"

// A damaged sector is passed over with the four after it.
constexpr int64_t kDamagedSkipBytes = 5 * static_cast<int64_t>(kPackBytes);

// Hands out the sectors of a VOB part one at a time, as single sector reads
// would, but reads them in large pieces: per-sector reads through the file
// library cost more than the rest of the pump. When a large read fails, its
// sectors are read again one at a time, so that only a sector whose own read
// fails counts as damaged.
class SectorReader {
public:
    // limit: the position at which reading ends, -1 for the end of the part.
    // buffer: one that a reader gave back (ReleaseBuffer), to read into
    // instead of making a fresh one; null: the reader makes its own.
    SectorReader(SectorSource& source, int64_t start, int64_t limit, AlignedBytes buffer = nullptr)
        : source_(source),
          buffer_(buffer ? std::move(buffer)
                         : AlignedBytes(static_cast<uint8_t*>(platform::AllocateAligned(kPageBytes, kChunkBytes)))),
          position_(start), limit_(limit) {}

    // The reader's buffer, for another reader; this one reads no more.
    AlignedBytes ReleaseBuffer() {
        have_ = used_ = 0;
        return std::move(buffer_);
    }

    // The next whole sector, or false with *error the read's error (0 at the
    // end of the file or of the limit). A trailing piece shorter than a
    // sector is never handed out.
    bool Next(const uint8_t** sector, int* error) {
        if (have_ - used_ < kPackBytes && !Fill(error)) return false;
        *sector = buffer_.get() + used_;
        used_ += kPackBytes;
        return true;
    }

    // Moves on by bytes from the start of the sector whose read failed.
    void Skip(int64_t bytes) {
        position_ += static_cast<int64_t>(used_) + bytes;
        have_ = used_ = 0;
    }

    // Where the next sector starts.
    int64_t Position() const { return position_ + static_cast<int64_t>(used_); }

private:
    static constexpr size_t kChunkBytes = 64 * kPackBytes;
    // The kernel copies into a page-aligned buffer several times faster.
    static constexpr size_t kPageBytes = 4096;

    bool Fill(int* error) {
        // What is left is a piece shorter than a sector at the file's end:
        // the next read starts after it and finds the end.
        position_ += static_cast<int64_t>(have_);
        have_ = used_ = 0;

        if (!buffer_) {
            *error = ENOMEM;
            return false;
        }
        size_t want = position_ < singleUntil_ ? kPackBytes : kChunkBytes;
        if (limit_ >= 0) {
            int64_t left = limit_ - position_;
            if (left <= 0) {
                *error = 0;
                return false;
            }
            if (left < static_cast<int64_t>(want)) want = static_cast<size_t>(left);
        }
        int readError = 0;
        size_t got = source_.ReadAt(position_, buffer_.get(), want, &readError);
        if (readError != 0 && want > kPackBytes) {
            singleUntil_ = position_ + static_cast<int64_t>(want);
            want = kPackBytes;
            got = source_.ReadAt(position_, buffer_.get(), want, &readError);
        }
        if (got < kPackBytes) {
            // A failed read delivers nothing: a skip starts at the sector it
            // could not deliver.
            *error = readError;
            return false;
        }
        have_ = got;
        return true;
    }

    SectorSource& source_;
    AlignedBytes buffer_;
    size_t have_ = 0;        // bytes in the buffer
    size_t used_ = 0;        // bytes handed out
    int64_t position_ = 0;   // file position of the buffer's first byte
    int64_t limit_ = -1;
    int64_t singleUntil_ = -1;  // below this position, read a sector at a time
};
