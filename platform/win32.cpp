// Win32 implementation of the platform services. Paths are the host's, in
// the ANSI code page, and go to the ...A calls unchanged.
#include "platform/platform.h"

#include <windows.h>

#include <io.h>
#include <malloc.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

namespace platform {

namespace {

std::atomic<ReadFaultHook> g_readFaultHook{nullptr};

// Writes are collected up to this size before they reach WriteFile: the
// extraction appends one packet's audio at a time.
constexpr size_t kWriteBufferBytes = 64 * 1024;

HANDLE AsHandle(void* handle) { return static_cast<HANDLE>(handle); }

HKEY HiveNamed(const char* hive) {
    if (std::strcmp(hive, "HKEY_LOCAL_MACHINE") == 0) return HKEY_LOCAL_MACHINE;
    if (std::strcmp(hive, "HKEY_CURRENT_USER") == 0) return HKEY_CURRENT_USER;
    return nullptr;
}

// Where the last separator of path is, or npos.
size_t LastSeparator(const char* path) {
    const std::string text(path);
    return text.find_last_of(kPathSeparators);
}

}  // namespace

void DebugOutput(const char* line) { ::OutputDebugStringA(line); }

RegistryStatus RegistryQuery(const char* hive, const char* key, const char* value, void* data, uint32_t* size) {
    HKEY root = HiveNamed(hive);
    HKEY opened = nullptr;
    if (!root || ::RegOpenKeyExA(root, key, 0, KEY_QUERY_VALUE, &opened) != ERROR_SUCCESS) return RegistryStatus::Missing;
    DWORD type = 0;
    DWORD bytes = *size;
    const LONG status = ::RegQueryValueExA(opened, value, nullptr, &type, static_cast<BYTE*>(data), &bytes);
    ::RegCloseKey(opened);
    if (status == ERROR_MORE_DATA) return RegistryStatus::MoreData;
    if (status != ERROR_SUCCESS) return RegistryStatus::Missing;
    *size = bytes;
    return RegistryStatus::Ok;
}

std::string ResolveDriveRoot(char letter) { return std::string{letter, ':'}; }

std::string DvdreadPath(const std::string& path) {
    if (path.empty()) return path;
    const int wide = ::MultiByteToWideChar(CP_ACP, 0, path.data(), static_cast<int>(path.size()), nullptr, 0);
    if (wide <= 0) return path;
    std::vector<wchar_t> utf16(static_cast<size_t>(wide));
    ::MultiByteToWideChar(CP_ACP, 0, path.data(), static_cast<int>(path.size()), utf16.data(), wide);
    const int narrow = ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), wide, nullptr, 0, nullptr, nullptr);
    if (narrow <= 0) return path;
    std::string utf8(static_cast<size_t>(narrow), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), wide, utf8.data(), narrow, nullptr, nullptr);
    return utf8;
}

bool FindFile(const char* path, FoundFile* found) {
    // A name with wildcards would match other files.
    if (std::strpbrk(path, "*?")) return false;
    WIN32_FIND_DATAA entry;
    HANDLE search = ::FindFirstFileA(path, &entry);
    if (search == INVALID_HANDLE_VALUE) return false;
    ::FindClose(search);
    if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return false;
    // The found entry's own spelling, in the folder as given.
    const size_t separator = LastSeparator(path);
    found->path = (separator == std::string::npos ? std::string() : std::string(path, separator + 1)) + entry.cFileName;
    found->size = static_cast<int64_t>(entry.nFileSizeHigh) << 32 | entry.nFileSizeLow;
    return true;
}

bool FindFolder(const char* path, std::string* found) {
    if (std::strpbrk(path, "*?")) return false;
    WIN32_FIND_DATAA entry;
    HANDLE search = ::FindFirstFileA(path, &entry);
    if (search == INVALID_HANDLE_VALUE) return false;
    ::FindClose(search);
    if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return false;
    const size_t separator = LastSeparator(path);
    *found = (separator == std::string::npos ? std::string() : std::string(path, separator + 1)) + entry.cFileName;
    return true;
}

bool IsDirectory(const char* path) {
    const DWORD attributes = ::GetFileAttributesA(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool CreateFolder(const char* path) { return ::CreateDirectoryA(path, nullptr) != 0; }

bool RemoveFile(const char* path) { return ::DeleteFileA(path) != 0; }

bool RenameFile(const char* from, const char* to) {
    return ::MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING) != 0;
}

bool CanOpenForReading(const char* path) {
    HANDLE file = ::CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info;
    const bool regular = ::GetFileInformationByHandle(file, &info) && !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    ::CloseHandle(file);
    return regular;
}

EntryKind KindOf(const char* path) {
    const DWORD attributes = ::GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) return EntryKind::None;
    DWORD kind = attributes;
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        // A link: what it leads to, if anything.
        HANDLE target = ::CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (target == INVALID_HANDLE_VALUE) return EntryKind::Other;
        BY_HANDLE_FILE_INFORMATION info;
        const bool known = ::GetFileInformationByHandle(target, &info);
        ::CloseHandle(target);
        if (!known) return EntryKind::Other;
        kind = info.dwFileAttributes;
    }
    if (kind & FILE_ATTRIBUTE_DEVICE) return EntryKind::Other;
    return (kind & FILE_ATTRIBUTE_DIRECTORY) ? EntryKind::Folder : EntryKind::File;
}

namespace {

// A fresh folder under parent with a name nobody can guess, or empty. The
// user's temporary folder is the user's own; a folder made in it inherits
// that.
std::string MakeFolderIn(std::string parent) {
    if (parent.empty()) return {};
    if (!IsPathSeparator(parent.back())) parent.push_back(kPathSeparator);
    std::random_device entropy;
    for (int attempt = 0; attempt < 64; ++attempt) {
        char name[32];
        std::snprintf(name, sizeof name, "kestrin-%08x%08x", entropy(), entropy());
        const std::string folder = parent + name;
        if (::CreateDirectoryA(folder.c_str(), nullptr)) return folder + kPathSeparator;
        if (::GetLastError() != ERROR_ALREADY_EXISTS) return {};
    }
    return {};
}

std::string UserTempFolder() {
    char buffer[MAX_PATH + 1];
    const DWORD length = ::GetTempPathA(sizeof buffer, buffer);
    if (length == 0 || length >= sizeof buffer) return {};
    return std::string(buffer, length);
}

bool RemoveTree(const std::string& path) {
    const DWORD attributes = ::GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return ::GetLastError() == ERROR_FILE_NOT_FOUND;
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return ::DeleteFileA(path.c_str()) != 0;
    // A link to a folder is removed itself; what it leads to is left alone.
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return ::RemoveDirectoryA(path.c_str()) != 0;
    bool removed = true;
    WIN32_FIND_DATAA entry;
    HANDLE search = ::FindFirstFileA((path + "\\*").c_str(), &entry);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            if (std::strcmp(entry.cFileName, ".") == 0 || std::strcmp(entry.cFileName, "..") == 0) continue;
            if (!RemoveTree(path + kPathSeparator + entry.cFileName)) removed = false;
        } while (::FindNextFileA(search, &entry));
        ::FindClose(search);
    }
    return ::RemoveDirectoryA(path.c_str()) != 0 && removed;
}

}  // namespace

std::string MakePrivateFolder(bool honourTmpdir) {
    const char* tmpdir = honourTmpdir ? std::getenv("TMPDIR") : nullptr;
    if (tmpdir && *tmpdir) {
        // A TMPDIR that names nothing usable is a mistake to report, not to
        // work around.
        if (KindOf(tmpdir) != EntryKind::Folder) return {};
        std::string folder = MakeFolderIn(tmpdir);
        if (!folder.empty()) return folder;
    }
    return MakeFolderIn(UserTempFolder());
}

bool RemoveFolderTree(const std::string& folder) {
    std::string name = folder;
    while (name.size() > 3 && IsPathSeparator(name.back())) name.pop_back();
    if (name.empty()) return false;
    return RemoveTree(name);
}

int LastError() { return static_cast<int>(::GetLastError()); }

void SleepMilliseconds(unsigned ms) { ::Sleep(ms); }

File::~File() { Close(); }

bool File::IsOpen() const { return handle_ != nullptr; }

bool File::OpenRead(const char* path) {
    Close();
    HANDLE file = ::CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    // Files and disks only: a console, a pipe or NUL would block or never end.
    if (::GetFileType(file) != FILE_TYPE_DISK) {
        ::CloseHandle(file);
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    handle_ = file;
    return true;
}

bool File::OpenWrite(const char* path) {
    Close();
    // An existing file is replaced in place; a reparse point at the name is
    // not followed.
    HANDLE file = ::CreateFileA(path, GENERIC_WRITE | GENERIC_READ, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    handle_ = file;
    writeFailed_ = false;
    return true;
}

void File::Close() {
    if (!handle_) return;
    FlushPending();
    ::CloseHandle(AsHandle(handle_));
    handle_ = nullptr;
    pending_.clear();
}

bool File::FlushPending() {
    size_t done = 0;
    while (done < pending_.size()) {
        DWORD written = 0;
        const DWORD want = static_cast<DWORD>(pending_.size() - done);
        if (!::WriteFile(AsHandle(handle_), pending_.data() + done, want, &written, nullptr) || written == 0) {
            writeFailed_ = true;
            pending_.clear();
            return false;
        }
        done += written;
    }
    pending_.clear();
    return true;
}

bool File::Seek(int64_t offset) {
    if (!handle_ || !FlushPending()) return false;
    LARGE_INTEGER to;
    to.QuadPart = offset;
    return ::SetFilePointerEx(AsHandle(handle_), to, nullptr, FILE_BEGIN) != 0;
}

int64_t File::Tell() const {
    if (!handle_) return -1;
    LARGE_INTEGER none, at;
    none.QuadPart = 0;
    if (!::SetFilePointerEx(AsHandle(handle_), none, &at, FILE_CURRENT)) return -1;
    return at.QuadPart + static_cast<int64_t>(pending_.size());
}

size_t File::Read(void* buffer, size_t size, int* error) {
    *error = 0;
    if (!handle_) {
        *error = ERROR_INVALID_HANDLE;
        return 0;
    }
    if (!FlushPending()) {
        *error = LastError();
        return 0;
    }
    if (ReadFaultHook hook = g_readFaultHook.load()) {
        if (int injected = hook(Tell(), size)) {
            *error = injected;
            ::SetLastError(static_cast<DWORD>(injected));
            return 0;
        }
    }
    size_t got = 0;
    while (got < size) {
        DWORD chunk = 0;
        const DWORD want = static_cast<DWORD>(size - got);
        if (!::ReadFile(AsHandle(handle_), static_cast<char*>(buffer) + got, want, &chunk, nullptr)) {
            *error = LastError();
            break;
        }
        if (chunk == 0) break;  // the end of the file
        got += chunk;
    }
    return got;
}

bool File::Write(const void* data, size_t size) {
    if (!handle_ || writeFailed_) return false;
    pending_.append(static_cast<const char*>(data), size);
    return pending_.size() < kWriteBufferBytes || FlushPending();
}

bool File::Flush() { return handle_ && FlushPending() && !writeFailed_; }

void SetReadFaultHook(ReadFaultHook hook) { g_readFaultHook.store(hook); }

void* AllocateAligned(size_t alignment, size_t size) { return ::_aligned_malloc(size, alignment); }

void FreeAligned(void* block) { ::_aligned_free(block); }

// 32-bit Windows: every address is below 4 GiB.
void* AllocateLow(size_t size) { return std::calloc(1, size); }

void FreeLow(void* block, size_t) { std::free(block); }

void WriteToStderr(const char* data, size_t size) {
    while (size > 0) {
        const int piece = size > 65536 ? 65536 : static_cast<int>(size);
        const int written = ::_write(2, data, static_cast<unsigned>(piece));
        if (written <= 0) return;
        data += written;
        size -= static_cast<size_t>(written);
    }
}

bool StderrIsTerminal() { return ::_isatty(2) != 0; }

size_t StderrColumns() {
    CONSOLE_SCREEN_BUFFER_INFO info;
    HANDLE console = reinterpret_cast<HANDLE>(::_get_osfhandle(2));
    if (console == INVALID_HANDLE_VALUE || !::GetConsoleScreenBufferInfo(console, &info)) return 0;
    return static_cast<size_t>(info.srWindow.Right - info.srWindow.Left + 1);
}

bool FreeSpace(const char* path, uint64_t* bytes, uint64_t* fileSystem) {
    ULARGE_INTEGER available;
    if (!::GetDiskFreeSpaceExA(path, &available, nullptr, nullptr)) return false;
    *bytes = available.QuadPart;
    // The volume's serial number tells one file system from another.
    char full[MAX_PATH];
    DWORD length = ::GetFullPathNameA(path, sizeof full, full, nullptr);
    char volume[MAX_PATH];
    DWORD serial = 0;
    if (length > 0 && length < sizeof full && ::GetVolumePathNameA(full, volume, sizeof volume))
        ::GetVolumeInformationA(volume, nullptr, 0, &serial, nullptr, nullptr, nullptr, 0);
    *fileSystem = serial;
    return true;
}

std::string CannotCreateFileIn(const char* folder) {
    char name[MAX_PATH];
    if (!::GetTempFileNameA(folder, "kes", 0, name)) {
        const DWORD error = ::GetLastError();
        char text[256] = "";
        ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, text,
                         sizeof text, nullptr);
        std::string reason = text;
        while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' || reason.back() == '.'))
            reason.pop_back();
        return reason.empty() ? "error " + std::to_string(error) : reason;
    }
    ::DeleteFileA(name);
    return {};
}

}  // namespace platform
