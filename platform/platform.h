// The operating-system services the library and the command use, in one
// place. Everything outside this folder is platform-neutral: posix.cpp and
// win32.cpp implement the same interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace platform {

#if defined(_WIN32)
// Separator the library puts between folder and file names.
constexpr char kPathSeparator = '\\';
// Separators a path given by a host may use.
constexpr char kPathSeparators[] = "\\/";
#else
constexpr char kPathSeparator = '/';
constexpr char kPathSeparators[] = "/";
#endif

constexpr bool IsPathSeparator(char c) {
    for (char separator : kPathSeparators)
        if (separator != '\0' && c == separator) return true;
    return false;
}

// --- Debug output -----------------------------------------------------------
// Hands one finished trace line to the debug channel in a single write.
void DebugOutput(const char* line);

// --- Registry ---------------------------------------------------------------
enum class RegistryStatus { Ok, Missing, MoreData };  // Missing: no such key or value
// Reads a value's data bytes into data (at most *size bytes). On Ok, *size is
// the number of bytes stored. Values longer than *size give MoreData and store
// nothing.
RegistryStatus RegistryQuery(const char* hive, const char* key, const char* value, void* data, uint32_t* size);

// --- Discs ------------------------------------------------------------------
// What a drive root such as "D:" stands for on this machine: a device, an
// image or a mounted folder. Empty when the letter is not mapped.
std::string ResolveDriveRoot(char letter);

// A path as libdvdread takes it on this platform: on Windows it reads
// paths as UTF-8, while hosts give them in the ANSI code page.
std::string DvdreadPath(const std::string& path);

// --- Files and folders ------------------------------------------------------
struct FoundFile {
    std::string path;  // the name as it exists on disk
    int64_t size = 0;
};
// Looks up a file by name; the last path component is matched regardless of
// case, as Windows file systems do.
bool FindFile(const char* path, FoundFile* found);

bool IsDirectory(const char* path);

// Looks up a folder by name, the last path component matched regardless of
// case; *found is the path as it exists on disk.
bool FindFolder(const char* path, std::string* found);

// Creates one folder. Fails (ignored by callers) when it exists.
bool CreateFolder(const char* path);
bool RemoveFile(const char* path);
// Replaces an existing target.
bool RenameFile(const char* from, const char* to);
// Whether the file can be opened for reading (folders are not files).
bool CanOpenForReading(const char* path);

// What a path names, following links; a link that leads nowhere is Other.
enum class EntryKind { None, File, Folder, Other };
EntryKind KindOf(const char* path);

// Makes a new folder that only this user can enter (mode 0700, a name
// nobody can guess) under $TMPDIR, or under the system's temporary folder
// (on Windows the user's own, GetTempPathA) when $TMPDIR is unset or empty
// or refuses the new folder. Its path with a
// trailing separator; empty when no folder can be made, and also when
// $TMPDIR names something that is not an existing folder.
// honourTmpdir false: always under the system's temporary folder.
std::string MakePrivateFolder(bool honourTmpdir = true);
// Removes folder and everything in it; links inside are removed, never
// followed.
bool RemoveFolderTree(const std::string& folder);

// The error of the last failed call on this thread.
int LastError();
// The error a failed read reports for damaged media.
#if defined(_WIN32)
constexpr int kDataError = 23;  // ERROR_CRC
#else
constexpr int kDataError = 5;  // EIO
#endif

void SleepMilliseconds(unsigned ms);

// --- Buffered files -----------------------------------------------------------
// A buffered binary file with 64-bit positions whose reads can fail on
// damaged media. Opening for writing never follows a link at the final name.
class File {
public:
    File() = default;
    ~File();
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // Only regular files and block devices: anything else (a FIFO, a
    // character device, a socket, a folder) is refused without blocking.
    bool OpenRead(const char* path);
    bool OpenWrite(const char* path);  // create or truncate, 0600, no link
    void Close();
    bool IsOpen() const;

    bool Seek(int64_t offset);  // from the start
    int64_t Tell() const;
    // Reads up to size bytes; returns the count. A short count with
    // *error != 0 is a failed read (platform error code); with *error == 0 it
    // is the end of the file.
    size_t Read(void* buffer, size_t size, int* error);
    // Writes all bytes or fails.
    bool Write(const void* data, size_t size);
    bool Flush();

private:
#if defined(_WIN32)
    bool FlushPending();
    void* handle_ = nullptr;   // the file's HANDLE
    std::string pending_;      // written bytes not yet handed to the system
    bool writeFailed_ = false;
#else
    FILE* stream_ = nullptr;
#endif
};

// Test seam: when set, every File::Read first asks the hook, which may fail
// the read at the given file offset with an error code (0 lets it through).
using ReadFaultHook = int (*)(int64_t offset, size_t size);
void SetReadFaultHook(ReadFaultHook hook);

// --- Aligned memory ------------------------------------------------------------
// alignment: a power of two. Null when the memory cannot be had.
void* AllocateAligned(size_t alignment, size_t size);
void FreeAligned(void* block);

// --- Memory below 4 GiB -------------------------------------------------------
// Record lists carry 32-bit addresses; on a wider build they must lie in the
// low 4 GiB of the address space. Null when no such memory can be had.
void* AllocateLow(size_t size);
void FreeLow(void* block, size_t size);

// --- Console and file systems, for the command -------------------------------
// Writes all of data to standard error, unbuffered; stops at the first
// failed write.
void WriteToStderr(const char* data, size_t size);
// Whether standard error is a terminal (a console on Windows).
bool StderrIsTerminal();
// Columns of the terminal that standard error writes to; 0 when unknown.
size_t StderrColumns();
// Bytes free for this user on the file system that holds path (an existing
// file or folder), and a number that tells that file system from others.
// False when it cannot be told.
bool FreeSpace(const char* path, uint64_t* bytes, uint64_t* fileSystem);
// Whether new files can be made in folder: one is made and removed again,
// since permission bits do not tell everything (read-only mounts, ACLs).
// Empty when it can; otherwise the system's reason.
std::string CannotCreateFileIn(const char* folder);

}  // namespace platform
