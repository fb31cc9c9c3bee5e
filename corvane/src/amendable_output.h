// An output in front of a staged file that can keep the bytes a muxer
// writes from some position on in memory until they are released, so that
// the converter can amend what FFmpeg's muxers cannot be told to write.
#pragma once

#include <cstdint>
#include <vector>

extern "C" {
#include <libavformat/avio.h>
}

namespace corvane {

class AmendableOutput {
public:
    explicit AmendableOutput(AVIOContext* file) : file_(file) {}
    ~AmendableOutput();
    AmendableOutput(const AmendableOutput&) = delete;
    AmendableOutput& operator=(const AmendableOutput&) = delete;

    // False when out of memory.
    bool open();
    // Seekable output for a muxer; valid after open().
    AVIOContext* io() const { return io_; }
    // Bytes written at or after `from` wait in held() from now on.
    void holdFrom(int64_t from);
    int64_t heldFrom() const { return holdFrom_; }
    // Flushes the muxer's writes first; the bytes from heldFrom() on.
    std::vector<uint8_t>& held();
    // Writes the held bytes (amended or not) at their place and passes
    // everything on from then on; false on a write error.
    bool release();

private:
    static int write(void* opaque, uint8_t* data, int size);
    static int64_t seek(void* opaque, int64_t offset, int whence);
    bool pass(const uint8_t* data, int64_t at, int size);

    AVIOContext* file_;
    AVIOContext* io_ = nullptr;
    int64_t position_ = 0;  // where the next write lands
    int64_t size_ = 0;
    int64_t holdFrom_ = INT64_MAX;
    std::vector<uint8_t> held_;
};

}  // namespace corvane
