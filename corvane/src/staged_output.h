// Writes a conversion's output to a fresh staged file beside the
// destination and gives it the destination's name only on success, and
// only while that name is free: a failed or stopped conversion never leaves
// a partial destination behind, and nothing that exists is ever replaced.
#pragma once

#include <string>

#include "platform/platform.h"

extern "C" {
#include <libavformat/avio.h>
}

namespace corvane {

class StagedOutput {
public:
    explicit StagedOutput(std::string destination);
    ~StagedOutput();  // removes the staged file unless commit() succeeded
    StagedOutput(const StagedOutput&) = delete;
    StagedOutput& operator=(const StagedOutput&) = delete;

    // Creates the staged file exclusively, first removing staged files of
    // our naming that their writers left behind; false on failure, also
    // when its name would be too long for the platform.
    bool open();
    // Seekable output for a muxer; valid after open() until finish() or
    // commit().
    AVIOContext* io() const { return io_; }
    // Flushes and frees the write buffer of a complete file that waits for
    // its commit; false on a write error.
    bool finish();
    // Flushes, syncs and gives the staged file the destination's name;
    // false on any error, also when something of that name exists by now.
    bool commit();

private:
    static int writePacket(void* opaque, uint8_t* data, int size);
    static int64_t seek(void* opaque, int64_t offset, int whence);
    void closeIo();

    std::string destination_;
    std::string tempPath_;
    platform::OwnedFile file_;
    AVIOContext* io_ = nullptr;
    bool committed_ = false;
    bool writeFailed_ = false;
};

}  // namespace corvane
