#include "staged_output.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

namespace corvane {

namespace {

constexpr int kIoBufferBytes = 256 * 1024;
constexpr int kNameAttempts = 64;

std::string directoryPrefixOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string randomSuffix() {
    static thread_local std::mt19937_64 generator{std::random_device{}()};
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(generator()));
    return text;
}

}  // namespace

StagedOutput::StagedOutput(std::string destination) : destination_(std::move(destination)) {}

StagedOutput::~StagedOutput() {
    closeIo();
    if (fd_ >= 0) ::close(fd_);
    if (!committed_ && !tempPath_.empty()) ::unlink(tempPath_.c_str());
}

bool StagedOutput::open() {
    // The name does not derive from the destination's, so a destination
    // name near NAME_MAX still gets a valid temporary name.
    const std::string prefix = directoryPrefixOf(destination_) + ".corvane-";
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        std::string candidate = prefix + randomSuffix() + ".tmp";
        fd_ = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd_ >= 0) {
            tempPath_ = std::move(candidate);
            break;
        }
        if (errno != EEXIST) return false;
    }
    if (fd_ < 0) return false;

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
        const ssize_t written = ::write(self->fd_, data + done, static_cast<size_t>(size - done));
        if (written < 0) {
            if (errno == EINTR) continue;
            return AVERROR(errno);
        }
        done += static_cast<int>(written);
    }
    return done;
}

int64_t StagedOutput::seek(void* opaque, int64_t offset, int whence) {
    auto* self = static_cast<StagedOutput*>(opaque);
    if (whence & AVSEEK_SIZE) {
        struct stat info {};
        if (::fstat(self->fd_, &info) != 0) return AVERROR(errno);
        return info.st_size;
    }
    const off_t position = ::lseek(self->fd_, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
    return position < 0 ? AVERROR(errno) : position;
}

void StagedOutput::closeIo() {
    if (!io_) return;
    av_freep(&io_->buffer);
    avio_context_free(&io_);
}

bool StagedOutput::commit() {
    if (!io_ || fd_ < 0) return false;
    avio_flush(io_);
    const bool written = io_->error == 0;
    closeIo();
    // Sync before the rename so a crash cannot swap a good old destination
    // for an empty new one.
    const bool synced = written && ::fsync(fd_) == 0;
    const bool closed = ::close(fd_) == 0;
    fd_ = -1;
    if (!synced || !closed) return false;
    if (::rename(tempPath_.c_str(), destination_.c_str()) != 0) return false;
    committed_ = true;
    return true;
}

}  // namespace corvane
