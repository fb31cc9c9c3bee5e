#include "staged_output.h"

#include <cerrno>
#include <cstring>

extern "C" {
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

namespace corvane {

namespace {

constexpr int kIoBufferBytes = 256 * 1024;
constexpr int kNameAttempts = 64;

std::string directoryPrefixOf(const std::string& path) {
    const auto slash = path.find_last_of(platform::kPathSeparators);
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace

StagedOutput::StagedOutput(std::string destination) : destination_(std::move(destination)) {}

StagedOutput::~StagedOutput() {
    closeIo();
    file_.Close();
    if (!committed_ && !tempPath_.empty()) platform::RemoveFile(tempPath_.c_str());
}

bool StagedOutput::open() {
    const std::string folder = directoryPrefixOf(destination_);
    platform::SweepAbandonedStaged(folder, platform::kConverterStagedTag);
    // The name does not derive from the destination's, so a destination
    // name near NAME_MAX still gets a valid staged name; one the platform
    // would refuse is refused here, before anything is written.
    if (folder.size() + platform::StagedNameLength(std::strlen(platform::kConverterStagedTag),
                                                   std::strlen(platform::kConverterStagedExtension)) >
        platform::kMaxPathLength) {
        errno = ENAMETOOLONG;
        return false;
    }
    for (int attempt = 0; attempt < kNameAttempts && !file_.IsOpen(); ++attempt) {
        std::string candidate =
            platform::StagedName(folder, platform::kConverterStagedTag, platform::kConverterStagedExtension);
        if (file_.Create(candidate.c_str())) tempPath_ = std::move(candidate);
        else if (platform::KindOf(candidate.c_str()) == platform::EntryKind::None) return false;
    }
    if (!file_.IsOpen()) return false;

    auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferBytes));
    if (buffer) io_ = avio_alloc_context(buffer, kIoBufferBytes, 1, this, nullptr, &writePacket, &seek);
    if (!io_) {
        av_free(buffer);
        errno = ENOMEM;
        return false;
    }
    return true;
}

int StagedOutput::writePacket(void* opaque, uint8_t* data, int size) {
    auto* self = static_cast<StagedOutput*>(opaque);
    int done = 0;
    while (done < size) {
        const int written = self->file_.Write(data + done, size - done);
        if (written < 0) {
            if (errno == EINTR) continue;
            return AVERROR(EIO);
        }
        done += written;
    }
    return done;
}

int64_t StagedOutput::seek(void* opaque, int64_t offset, int whence) {
    auto* self = static_cast<StagedOutput*>(opaque);
    if (whence & AVSEEK_SIZE) {
        const int64_t size = self->file_.Size();
        return size < 0 ? AVERROR(EIO) : size;
    }
    const int64_t position = self->file_.Seek(offset, whence & ~AVSEEK_FORCE);
    return position < 0 ? AVERROR(EIO) : position;
}

void StagedOutput::closeIo() {
    if (!io_) return;
    av_freep(&io_->buffer);
    avio_context_free(&io_);
}

bool StagedOutput::finish() {
    if (io_) {
        avio_flush(io_);
        writeFailed_ = writeFailed_ || io_->error != 0;
        closeIo();
    }
    return !writeFailed_;
}

bool StagedOutput::commit() {
    if (!file_.IsOpen()) return false;
    const bool written = finish();
    // Sync before the rename so a crash cannot leave an empty file under
    // the destination's name.
    const bool synced = written && file_.Sync();
    const bool closed = file_.Close();
    if (!synced || !closed) return false;
    // Another writer may have taken the name since the conversion began:
    // its file stays, and ours is not published under a name the caller
    // did not ask for.
    if (platform::PublishNoReplace(tempPath_.c_str(), destination_.c_str()) != platform::PublishResult::Done)
        return false;
    committed_ = true;
    return true;
}

}  // namespace corvane
