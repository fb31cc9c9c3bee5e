// Writes a conversion's output to a fresh temporary file beside the
// destination and moves it into place only on success, so a failed or
// stopped conversion never leaves a partial destination behind.
#pragma once

#include <string>

extern "C" {
#include <libavformat/avio.h>
}

namespace corvane {

class StagedOutput {
public:
    explicit StagedOutput(std::string destination);
    ~StagedOutput();  // removes the temporary file unless commit() succeeded
    StagedOutput(const StagedOutput&) = delete;
    StagedOutput& operator=(const StagedOutput&) = delete;

    // Creates the temporary file exclusively; false (errno set) on failure.
    bool open();
    // Seekable output for a muxer; valid after open() until finish() or
    // commit().
    AVIOContext* io() const { return io_; }
    // Flushes and frees the write buffer of a complete file that waits for
    // its commit; false on a write error.
    bool finish();
    // Flushes, syncs and renames over the destination; false on any error.
    bool commit();

private:
    static int writePacket(void* opaque, uint8_t* data, int size);
    static int64_t seek(void* opaque, int64_t offset, int whence);
    void closeIo();

    std::string destination_;
    std::string tempPath_;
    int fd_ = -1;
    AVIOContext* io_ = nullptr;
    bool committed_ = false;
    bool writeFailed_ = false;
};

}  // namespace corvane
