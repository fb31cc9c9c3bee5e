#include "staged_output.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

extern "C" {
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

namespace corvane {

namespace {

constexpr int kIoBufferBytes = 256 * 1024;
constexpr int kNameAttempts = 64;

#if defined(_WIN32)
// Binary mode: in text mode every line feed of the output would become two
// bytes. Positions are 64-bit, so outputs past 2 GiB stay whole.
constexpr char kSeparators[] = "\\/";
int createExclusive(const char* path) {
    return ::_open(path, _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
}
int writeSome(int fd, const uint8_t* data, int size) { return ::_write(fd, data, static_cast<unsigned>(size)); }
int64_t seekTo(int fd, int64_t offset, int whence) { return ::_lseeki64(fd, offset, whence); }
int64_t sizeOf(int fd) { return ::_filelengthi64(fd); }
bool syncToDisk(int fd) { return ::_commit(fd) == 0; }
int closeFile(int fd) { return ::_close(fd); }
int removeFile(const char* path) { return ::_unlink(path); }
// rename does not replace an existing file here.
bool replaceFile(const char* from, const char* to) {
    return ::MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}
#else
constexpr char kSeparators[] = "/";
int createExclusive(const char* path) { return ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666); }
ssize_t writeSome(int fd, const uint8_t* data, int size) { return ::write(fd, data, static_cast<size_t>(size)); }
int64_t seekTo(int fd, int64_t offset, int whence) { return ::lseek(fd, static_cast<off_t>(offset), whence); }
int64_t sizeOf(int fd) {
    struct stat info {};
    return ::fstat(fd, &info) == 0 ? static_cast<int64_t>(info.st_size) : -1;
}
bool syncToDisk(int fd) { return ::fsync(fd) == 0; }
int closeFile(int fd) { return ::close(fd); }
int removeFile(const char* path) { return ::unlink(path); }
bool replaceFile(const char* from, const char* to) { return ::rename(from, to) == 0; }
#endif

std::string directoryPrefixOf(const std::string& path) {
    const auto slash = path.find_last_of(kSeparators);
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
    if (fd_ >= 0) closeFile(fd_);
    if (!committed_ && !tempPath_.empty()) removeFile(tempPath_.c_str());
}

bool StagedOutput::open() {
    // The name does not derive from the destination's, so a destination
    // name near NAME_MAX still gets a valid temporary name.
    const std::string prefix = directoryPrefixOf(destination_) + ".corvane-";
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        std::string candidate = prefix + randomSuffix() + ".tmp";
        fd_ = createExclusive(candidate.c_str());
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
        const auto written = writeSome(self->fd_, data + done, size - done);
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
        const int64_t size = sizeOf(self->fd_);
        return size < 0 ? AVERROR(errno) : size;
    }
    const int64_t position = seekTo(self->fd_, offset, whence & ~AVSEEK_FORCE);
    return position < 0 ? AVERROR(errno) : position;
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
    if (fd_ < 0) return false;
    const bool written = finish();
    // Sync before the rename so a crash cannot swap a good old destination
    // for an empty new one.
    const bool synced = written && syncToDisk(fd_);
    const bool closed = closeFile(fd_) == 0;
    fd_ = -1;
    if (!synced || !closed) return false;
    if (!replaceFile(tempPath_.c_str(), destination_.c_str())) return false;
    committed_ = true;
    return true;
}

}  // namespace corvane
