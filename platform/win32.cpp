// Win32 implementation of the platform services. Paths are the host's, in
// the ANSI code page, and go to the ...A calls unchanged.
#include "platform/platform.h"
#include "platform/filesystem_path.h"

#include <windows.h>

#include <io.h>
#include <malloc.h>
#include <signal.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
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

// Whether the last component has wildcards, with which a search would
// match other files. The "\\?\" of a long path is no wildcard.
bool LeafHasWildcards(const char* path) {
    const size_t separator = LastSeparator(path);
    return std::strpbrk(separator == std::string::npos ? path : path + separator + 1, "*?") != nullptr;
}

}  // namespace

void* LoadSharedLibrary(const char* name) {
    // The program's folder and the system's only: never the current folder
    // or PATH.
    return name ? reinterpret_cast<void*>(::LoadLibraryExA(name, nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS))
                : nullptr;
}

void* FindSymbol(void* library, const char* name) {
    return library && name ? reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(library), name)) : nullptr;
}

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

const char kDiscArgumentHelp[] =
    "disc folder (the one holding VIDEO_TS, or VIDEO_TS itself, in any case; long \\\\?\\ and UNC paths "
    "too), disc image file (.iso), or a drive letter such as D:";
const char kDeviceWord[] = "drive";

std::vector<std::string> OpticalDrives() {
    std::vector<std::string> drives;
    const DWORD mask = ::GetLogicalDrives();
    for (int i = 0; i < 26; ++i) {
        if (!(mask & (1u << i))) continue;
        const char root[] = {static_cast<char>('A' + i), ':', '\\', '\0'};
        if (::GetDriveTypeA(root) == DRIVE_CDROM) drives.push_back(std::string(root, 2));
    }
    return drives;
}

std::string HomeFolder() {
    const char* home = std::getenv("USERPROFILE");
    return home ? home : "";
}

std::vector<std::string> FileSystemRoots() {
    std::vector<std::string> roots;
    for (char letter = 'C'; letter <= 'Z'; ++letter) {
        const std::string root = std::string(1, letter) + ":\\";
        const DWORD attributes = ::GetFileAttributesA(root.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) roots.push_back(root);
    }
    return roots;
}

bool OpenInDefaultBrowser(const std::string& url) {
    // Loaded when asked, so that neither DLL nor command imports shell32.
    using ShellExecuteFn = HINSTANCE(WINAPI*)(HWND, LPCWSTR, LPCWSTR, LPCWSTR, LPCWSTR, INT);
    void* shell = LoadSharedLibrary("shell32.dll");
    if (!shell) return false;
    auto shellExecute = reinterpret_cast<ShellExecuteFn>(FindSymbol(shell, "ShellExecuteW"));
    if (!shellExecute) return false;
    std::wstring wide(url.begin(), url.end());  // an address of ours: ASCII only
    return reinterpret_cast<INT_PTR>(shellExecute(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL)) > 32;
}

std::string NoDiscInDriveAdvice(char letter) {
    return std::string("no DVD-Video disc in drive ") + letter +
           ": (is a disc in the drive, and does it have a VIDEO_TS folder?)";
}

std::string ResolveDriveRoot(char letter) { return std::string{letter, ':'}; }

std::filesystem::path FilesystemPath(const std::string& path) {
    const int wide = ::MultiByteToWideChar(CP_ACP, 0, path.data(), static_cast<int>(path.size()), nullptr, 0);
    if (wide <= 0) return path;
    std::wstring utf16(static_cast<size_t>(wide), L'\0');
    ::MultiByteToWideChar(CP_ACP, 0, path.data(), static_cast<int>(path.size()), utf16.data(), wide);
    return utf16;
}

namespace {

// text in codePage, decoded to UTF-16 and encoded again in toCodePage; false
// when a byte does not decode or a character has no encoding there.
bool Recode(const std::string& text, UINT codePage, UINT toCodePage, std::string* out) {
    out->clear();
    if (text.empty()) return true;
    const int size = static_cast<int>(text.size());
    const int wide = ::MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
    if (wide <= 0) return false;
    std::wstring utf16(static_cast<size_t>(wide), L'\0');
    ::MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, text.data(), size, utf16.data(), wide);
    // UTF-8 takes neither the flag nor the default-character report.
    const bool toUtf8 = toCodePage == CP_UTF8;
    BOOL lossy = FALSE;
    const DWORD flags = toUtf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
    const int narrow = ::WideCharToMultiByte(toCodePage, flags, utf16.data(), wide, nullptr, 0, nullptr,
                                             toUtf8 ? nullptr : &lossy);
    if (narrow <= 0 || lossy) return false;
    out->resize(static_cast<size_t>(narrow));
    ::WideCharToMultiByte(toCodePage, flags, utf16.data(), wide, out->data(), narrow, nullptr, nullptr);
    return true;
}

}  // namespace

bool NativePathFromUtf8(const std::string& utf8, std::string* native) {
    return Recode(utf8, CP_UTF8, ::GetACP(), native);
}

bool Utf8FromNativePath(const std::string& native, std::string* utf8) {
    return Recode(native, ::GetACP(), CP_UTF8, utf8);
}

Utf8Console::Utf8Console() {
    const UINT current = ::GetConsoleOutputCP();
    if (current != 0 && current != CP_UTF8 && ::SetConsoleOutputCP(CP_UTF8)) previous_ = current;
}

Utf8Console::~Utf8Console() {
    if (previous_) ::SetConsoleOutputCP(previous_);
}

std::string DriveVolumeLabel(const std::string& root) {
    size_t end = root.size();
    while (end > 2 && IsPathSeparator(root[end - 1])) --end;
    if (end != 2 || root[1] != ':' || !std::isalpha(static_cast<unsigned char>(root[0]))) return {};
    const wchar_t volume[] = {static_cast<wchar_t>(root[0]), L':', L'\\', L'\0'};
    wchar_t label[MAX_PATH + 1] = {};
    // No "insert a disc" box for an empty drive: an empty answer instead.
    const UINT mode = ::SetErrorMode(SEM_FAILCRITICALERRORS);
    const BOOL got = ::GetVolumeInformationW(volume, label, MAX_PATH + 1, nullptr, nullptr, nullptr, nullptr, 0);
    ::SetErrorMode(mode);
    if (!got || !label[0]) return {};
    const int bytes = ::WideCharToMultiByte(CP_UTF8, 0, label, -1, nullptr, 0, nullptr, nullptr);
    if (bytes <= 1) return {};
    std::string utf8(static_cast<size_t>(bytes), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, label, -1, utf8.data(), bytes, nullptr, nullptr);
    utf8.resize(static_cast<size_t>(bytes) - 1);
    return utf8;
}

namespace {

// "\\?\C:\disc" as "C:\disc" and "\\?\UNC\server\share" as
// "\\server\share" when the plain form is short enough to mean the
// same. libdvdread asks the C runtime's stat what a root is, and the plain
// form is the one every runtime's stat takes.
std::string WithoutLongPrefix(const std::string& path) {
    if (path.size() < 4 || path.compare(0, 4, "\\\\?\\") != 0) return path;
    std::string plain;
    if (path.size() >= 8 && _strnicmp(path.c_str() + 4, "UNC\\", 4) == 0)
        plain = "\\\\" + path.substr(8);
    else if (path.size() >= 6 && path[5] == ':')
        plain = path.substr(4);
    else
        return path;
    return plain.size() < MAX_PATH ? plain : path;
}

}  // namespace

std::string DvdreadPath(const std::string& original) {
    const std::string path = WithoutLongPrefix(original);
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
    if (LeafHasWildcards(path)) return false;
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
    if (LeafHasWildcards(path)) return false;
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

// --- Exclusive destinations ---------------------------------------------------

namespace {

bool Exists(const char* path) { return ::GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES; }

HANDLE AsHandle(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

constexpr intptr_t kNoHandle = -1;  // INVALID_HANDLE_VALUE

}  // namespace

PublishResult PublishNoReplace(const char* from, const char* to) {
    // Without MOVEFILE_REPLACE_EXISTING a move never replaces.
    if (::MoveFileExA(from, to, MOVEFILE_WRITE_THROUGH)) return PublishResult::Done;
    const DWORD error = ::GetLastError();
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS || Exists(to)) {
        ::SetLastError(ERROR_FILE_EXISTS);
        return PublishResult::Exists;
    }
    return PublishResult::Failed;
}

bool ReplaceRegularFile(const char* from, const char* to) {
    if (Exists(to) && KindOf(to) != EntryKind::File) {
        ::SetLastError(ERROR_FILE_EXISTS);
        return false;
    }
    return ::MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

FolderLock::FolderLock(const std::string& folder) {
    // Folders cannot be locked as files are; a named mutex per folder does
    // the same, and one its owner left behind by dying is handed on.
    std::string key;
    for (char c : folder) key.push_back(c == '/' ? '\\' : static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    while (!key.empty() && key.back() == '\\') key.pop_back();
    uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : key) hash = (hash ^ c) * 1099511628211ull;
    char name[64];
    std::snprintf(name, sizeof name, "Local\\kestrin-folder-%016llx", static_cast<unsigned long long>(hash));
    HANDLE mutex = ::CreateMutexA(nullptr, FALSE, name);
    if (!mutex) return;
    const DWORD waited = ::WaitForSingleObject(mutex, INFINITE);
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
        ::CloseHandle(mutex);
        return;
    }
    handle_ = reinterpret_cast<intptr_t>(mutex);
}

FolderLock::~FolderLock() {
    if (handle_ == -1) return;
    ::ReleaseMutex(AsHandle(handle_));
    ::CloseHandle(AsHandle(handle_));
}

OwnedFile::~OwnedFile() { Close(); }

bool OwnedFile::Create(const char* path) {
    Close();
    // No sharing: while it is open nobody else can open or delete it, which
    // is what marks it as owned.
    HANDLE file = ::CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    handle_ = reinterpret_cast<intptr_t>(file);
    return true;
}

int OwnedFile::Write(const void* data, int size) {
    DWORD written = 0;
    if (!::WriteFile(AsHandle(handle_), data, static_cast<DWORD>(size), &written, nullptr)) return -1;
    return static_cast<int>(written);
}

int64_t OwnedFile::Seek(int64_t offset, int whence) {
    LARGE_INTEGER distance;
    distance.QuadPart = offset;
    LARGE_INTEGER position;
    const DWORD method = whence == SEEK_CUR ? FILE_CURRENT : whence == SEEK_END ? FILE_END : FILE_BEGIN;
    if (!::SetFilePointerEx(AsHandle(handle_), distance, &position, method)) return -1;
    return position.QuadPart;
}

int64_t OwnedFile::Size() const {
    LARGE_INTEGER size;
    return ::GetFileSizeEx(AsHandle(handle_), &size) ? size.QuadPart : -1;
}

bool OwnedFile::Sync() { return ::FlushFileBuffers(AsHandle(handle_)) != 0; }

bool OwnedFile::Close() {
    if (handle_ == kNoHandle) return true;
    const bool closed = ::CloseHandle(AsHandle(handle_)) != 0;
    handle_ = kNoHandle;
    return closed;
}

bool OwnedFile::IsOpen() const { return handle_ != kNoHandle; }

namespace {

constexpr uint64_t kAbandonedAfter100ns = 24ull * 60 * 60 * 10000000;
constexpr char kOwnedFolderPrefix[] = "kestrin-rip-";
constexpr char kOwnerMark[] = "owner";

std::string RandomHex(size_t digits) {
    static thread_local std::mt19937 generator{std::random_device{}()};
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < digits; ++i) text.push_back(kHex[generator() & 15u]);
    return text;
}

bool IsStagedEntry(const char* name, const std::string& lead) {
    if (std::strncmp(name, lead.c_str(), lead.size()) != 0) return false;
    for (size_t i = 0; i < kStagedRandomDigits; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(name[lead.size() + i]))) return false;
    return true;
}

uint64_t Ticks(const FILETIME& time) { return (uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime; }

bool OlderThanADay(const WIN32_FIND_DATAA& entry) {
    FILETIME now;
    ::GetSystemTimeAsFileTime(&now);
    return Ticks(entry.ftLastWriteTime) + kAbandonedAfter100ns < Ticks(now);
}

// Calls visit with each entry of folderPrefix whose name begins with lead.
template <class Visit>
void ForEachEntry(const std::string& folderPrefix, const std::string& lead, Visit visit) {
    WIN32_FIND_DATAA entry;
    HANDLE search = ::FindFirstFileA((folderPrefix + lead + "*").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) return;
    do visit(entry);
    while (::FindNextFileA(search, &entry));
    ::FindClose(search);
}

}  // namespace

std::string StagedName(const std::string& folderPrefix, const char* tag, const std::string& extension) {
    return folderPrefix + "." + tag + "-" + RandomHex(kStagedRandomDigits) + extension;
}

void SweepAbandonedStaged(const std::string& folderPrefix, const char* tag) {
    const std::string lead = std::string(".") + tag + "-";
    ForEachEntry(folderPrefix, lead, [&](const WIN32_FIND_DATAA& entry) {
        const DWORD odd = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
        if (!IsStagedEntry(entry.cFileName, lead) || (entry.dwFileAttributes & odd) || !OlderThanADay(entry)) return;
        // A file its owner holds open cannot be deleted: it shares nothing.
        ::DeleteFileA((folderPrefix + entry.cFileName).c_str());
    });
}

namespace {

// Removes the owned folders in parent whose owner is gone: their mark can
// be deleted, or (a folder left before its mark was made) they carry none
// and are a day old.
void SweepAbandonedFolders(const std::string& parent) {
    std::vector<std::string> abandoned;
    ForEachEntry(parent, kOwnedFolderPrefix, [&](const WIN32_FIND_DATAA& entry) {
        if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
            return;
        const std::string folder = parent + entry.cFileName;
        const std::string mark = folder + kPathSeparator + kOwnerMark;
        if (Exists(mark.c_str()) ? ::DeleteFileA(mark.c_str()) != 0 : OlderThanADay(entry))
            abandoned.push_back(folder);
    });
    for (const std::string& folder : abandoned) RemoveFolderTree(folder);
}

std::string MakeOwnedIn(std::string parent, intptr_t* lock) {
    if (parent.empty()) return {};
    if (!IsPathSeparator(parent.back())) parent.push_back(kPathSeparator);
    SweepAbandonedFolders(parent);
    for (int attempt = 0; attempt < 64; ++attempt) {
        const std::string folder = parent + kOwnedFolderPrefix + RandomHex(16);
        if (!::CreateDirectoryA(folder.c_str(), nullptr)) {
            if (::GetLastError() != ERROR_ALREADY_EXISTS) return {};
            continue;
        }
        // Made and held in one step, sharing nothing: no moment in which a
        // sweep could take it for abandoned.
        const std::string mark = folder + kPathSeparator + kOwnerMark;
        HANDLE file = ::CreateFileA(mark.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            RemoveFolderTree(folder);
            return {};
        }
        *lock = reinterpret_cast<intptr_t>(file);
        return folder + kPathSeparator;
    }
    return {};
}

}  // namespace

OwnedFolder::OwnedFolder(bool honourTmpdir) {
    // Where MakePrivateFolder makes its folders, by the same rules.
    const char* tmpdir = honourTmpdir ? std::getenv("TMPDIR") : nullptr;
    if (tmpdir && *tmpdir) {
        if (KindOf(tmpdir) != EntryKind::Folder) return;
        path_ = MakeOwnedIn(tmpdir, &lock_);
        if (!path_.empty()) return;
    }
    path_ = MakeOwnedIn(UserTempFolder(), &lock_);
}

OwnedFolder::~OwnedFolder() {
    if (path_.empty()) return;
    // The mark cannot be deleted while it is open, but everything else goes
    // first while it is held: a process ended half-way through (a console
    // Ctrl-C ends it from another thread) leaves a marked folder, which the
    // next run sweeps, never an unmarked one that waits a day.
    RemoveFolderTree(path_);
    if (lock_ != kNoHandle) ::CloseHandle(AsHandle(lock_));
    RemoveFolderTree(path_);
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

bool File::CreateNew(const char* path) {
    Close();
    // No sharing while open: the owner's mark, as OwnedFile's.
    HANDLE file = ::CreateFileA(path, GENERIC_WRITE | GENERIC_READ, 0, nullptr, CREATE_NEW,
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

bool File::Sync() { return Flush() && ::FlushFileBuffers(AsHandle(handle_)) != 0; }

void SetReadFaultHook(ReadFaultHook hook) { g_readFaultHook.store(hook); }

void* AllocateAligned(size_t alignment, size_t size) { return ::_aligned_malloc(size, alignment); }

void FreeAligned(void* block) { ::_aligned_free(block); }

// 32-bit Windows: every address is below 4 GiB.
void* AllocateLow(size_t size) { return std::calloc(1, size); }

void FreeLow(void* block, size_t) { std::free(block); }

// --- The trace switch -----------------------------------------------------------

TraceSetting TraceSettingOfProcess() { return TraceSetting::Unset; }

namespace {

constexpr char kTraceParentKey[] = "SOFTWARE\\Tarnwell";
constexpr char kTraceKey[] = "SOFTWARE\\Tarnwell\\Debug";
constexpr char kTraceValue[] = "wind";

bool KeyExists(const char* key) {
    HKEY opened = nullptr;
    if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, KEY_QUERY_VALUE, &opened) != ERROR_SUCCESS) return false;
    ::RegCloseKey(opened);
    return true;
}

// Where the lines the library hands to OutputDebugStringA go. Written by
// the command's one CommandTrace, read by the exception handler.
std::atomic<FILE*> g_traceOutput{nullptr};

LONG CALLBACK ShowDebugString(EXCEPTION_POINTERS* pointers) {
    const EXCEPTION_RECORD* record = pointers->ExceptionRecord;
    // OutputDebugStringA raises this exception, which a vectored handler
    // sees before any debugger would.
    if (record->ExceptionCode != DBG_PRINTEXCEPTION_C || record->NumberParameters < 2)
        return EXCEPTION_CONTINUE_SEARCH;
    const char* line = reinterpret_cast<const char*>(record->ExceptionInformation[1]);
    FILE* output = g_traceOutput.load();
    if (line && output) {
        // One line each, as on the other platforms.
        const size_t length = std::strlen(line);
        std::fprintf(output, "%s%s", line, length && line[length - 1] == '\n' ? "" : "\n");
        std::fflush(output);
    }
    return EXCEPTION_CONTINUE_EXECUTION;
}

}  // namespace

struct CommandTrace::Saved {
    // What to put back, taken before the value was set.
    bool hadValue = false;
    DWORD type = 0;
    std::vector<BYTE> bytes;
    bool madeParentKey = false;
    bool madeKey = false;
    bool set = false;  // the value was changed, so there is something to put back
    PVOID handler = nullptr;
    bool consoleHandler = false;
    FILE* file = nullptr;
    std::once_flag restored;

    void Restore() {
        std::call_once(restored, [this] {
            HKEY key = nullptr;
            if (set && ::RegOpenKeyExA(HKEY_LOCAL_MACHINE, kTraceKey, 0, KEY_SET_VALUE, &key) == ERROR_SUCCESS) {
                if (hadValue)
                    ::RegSetValueExA(key, kTraceValue, 0, type, bytes.data(), static_cast<DWORD>(bytes.size()));
                else
                    ::RegDeleteValueA(key, kTraceValue);
                ::RegCloseKey(key);
            }
            // Deleted only when nothing else has been put in them since.
            if (madeKey) ::RegDeleteKeyA(HKEY_LOCAL_MACHINE, kTraceKey);
            if (madeParentKey) ::RegDeleteKeyA(HKEY_LOCAL_MACHINE, kTraceParentKey);
        });
    }
};

namespace {

// The switch to put back should the console be closed under a running
// command; guarded, since the console's handler runs on a thread of its own.
std::mutex g_liveTraceLock;
CommandTrace::Saved* g_liveTrace = nullptr;

void RestoreLiveTrace() {
    std::lock_guard<std::mutex> lock(g_liveTraceLock);
    if (g_liveTrace) g_liveTrace->Restore();
}

// Called for the console's events that no later handler took (a rip's
// takes its own: see OnConsoleControl): the process ends once it returns.
BOOL WINAPI RestoreTraceBeforeTheEnd(DWORD) {
    RestoreLiveTrace();
    return FALSE;
}

}  // namespace

CommandTrace::CommandTrace(bool on, const std::string& traceFile, std::string* error) : saved_(new Saved) {
    if (!on) return;
    FILE* output = stderr;
    if (!traceFile.empty()) {
        // Text mode: line ends as on standard error (CRLF).
        output = std::fopen(traceFile.c_str(), "a");
        if (!output) {
            *error = "cannot write the trace file " + traceFile + ": " + std::strerror(errno);
            return;
        }
        saved_->file = output;
    }
    const bool hadParentKey = KeyExists(kTraceParentKey);
    HKEY key = nullptr;
    DWORD disposition = 0;
    if (::RegCreateKeyExA(HKEY_LOCAL_MACHINE, kTraceKey, 0, nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr,
                          &key, &disposition) != ERROR_SUCCESS) {
        *error = std::string("cannot switch the trace on: HKEY_LOCAL_MACHINE\\") + kTraceKey + " cannot be written";
        return;
    }
    saved_->madeKey = disposition == REG_CREATED_NEW_KEY;
    saved_->madeParentKey = saved_->madeKey && !hadParentKey;
    DWORD type = 0;
    DWORD size = 0;
    LONG status = ::RegQueryValueExA(key, kTraceValue, nullptr, &type, nullptr, &size);
    for (int attempt = 0; status == ERROR_SUCCESS && attempt < 4; ++attempt) {
        saved_->bytes.resize(size);
        status = ::RegQueryValueExA(key, kTraceValue, nullptr, &type, saved_->bytes.data(), &size);
        if (status == ERROR_SUCCESS) {
            saved_->bytes.resize(size);
            saved_->type = type;
            saved_->hadValue = true;
            break;
        }
        // Grown since the size was asked: again, with the new size.
        if (status == ERROR_MORE_DATA) status = ERROR_SUCCESS;
    }
    if (!saved_->hadValue && status != ERROR_FILE_NOT_FOUND) {
        // A value we cannot read we could not put back; it is left alone.
        ::RegCloseKey(key);
        *error = std::string("cannot switch the trace on: the value ") + kTraceValue + " cannot be read";
        saved_->Restore();
        return;
    }
    {
        std::lock_guard<std::mutex> lock(g_liveTraceLock);
        g_liveTrace = saved_.get();
    }
    saved_->consoleHandler = ::SetConsoleCtrlHandler(RestoreTraceBeforeTheEnd, TRUE) != 0;
    const DWORD value = 1;
    // A failed write may still have changed the value.
    saved_->set = true;
    const bool set = ::RegSetValueExA(key, kTraceValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                                      sizeof value) == ERROR_SUCCESS;
    ::RegCloseKey(key);
    if (!set) {
        *error = std::string("cannot switch the trace on: the value ") + kTraceValue + " cannot be set";
        return;
    }
    g_traceOutput.store(output);
    saved_->handler = ::AddVectoredExceptionHandler(1, ShowDebugString);
}

CommandTrace::~CommandTrace() {
    if (saved_->handler) ::RemoveVectoredExceptionHandler(saved_->handler);
    g_traceOutput.store(nullptr);
    if (saved_->file) std::fclose(saved_->file);
    // Once on, the library's switch stays on; the value is not read again.
    saved_->Restore();
    if (saved_->consoleHandler) ::SetConsoleCtrlHandler(RestoreTraceBeforeTheEnd, FALSE);
    std::lock_guard<std::mutex> lock(g_liveTraceLock);
    if (g_liveTrace == saved_.get()) g_liveTrace = nullptr;
}

// --- The command's paths -----------------------------------------------------------

std::string AbsolutePath(const std::string& path) {
    if (path.empty()) return {};
    // Takes "." and ".." out and leaves long paths as they are.
    const DWORD needed = ::GetFullPathNameA(path.c_str(), 0, nullptr, nullptr);
    if (needed == 0) return {};
    std::string full(needed, '\0');
    const DWORD length = ::GetFullPathNameA(path.c_str(), needed, full.data(), nullptr);
    if (length == 0 || length >= needed) return {};
    full.resize(length);
    return full;
}

// --- The command's console ------------------------------------------------------

namespace {

// The signal number of a stop the console's handler took (it runs on a
// thread of its own), 0 when none came; taken by ConsoleRequests::Wait.
std::atomic<int> g_consoleStop{0};
HANDLE g_consoleSignal = nullptr;  // made by PrepareConsoleRequests
std::atomic<bool> g_jobRunning{false};

// A closed console ends the process when the handler returns (Windows waits
// about five seconds for it): the handler waits for the stopped rip to clean
// up first.
constexpr int kCloseWaitMs = 4500;

BOOL WINAPI OnConsoleControl(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
    // Handled: the process stays alive until the rip has ended and removed
    // what it wrote. Reported as the C runtime's signals, as on POSIX.
    g_consoleStop.store(event == CTRL_C_EVENT ? SIGINT : event == CTRL_BREAK_EVENT ? SIGBREAK : SIGTERM);
    if (g_consoleSignal) ::SetEvent(g_consoleSignal);
    if (event == CTRL_CLOSE_EVENT) {
        for (int waited = 0; g_jobRunning.load() && waited < kCloseWaitMs; waited += 50) ::Sleep(50);
        // The process ends without running main to its end.
        RestoreLiveTrace();
    }
    return TRUE;
}

}  // namespace

void PrepareConsoleRequests() {
    if (!g_consoleSignal) g_consoleSignal = ::CreateEventA(nullptr, FALSE, FALSE, nullptr);
    ::SetConsoleCtrlHandler(OnConsoleControl, TRUE);
    HANDLE console = ::GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (console != INVALID_HANDLE_VALUE && ::GetConsoleMode(console, &mode))
        ::SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}

struct ConsoleRequests::Waiter {
    HANDLE wake = nullptr;
};

ConsoleRequests::ConsoleRequests() : waiter_(new Waiter) {
    waiter_->wake = ::CreateEventA(nullptr, FALSE, FALSE, nullptr);
    g_jobRunning.store(true);
}

ConsoleRequests::~ConsoleRequests() {
    g_jobRunning.store(false);
    if (waiter_->wake) ::CloseHandle(waiter_->wake);
}

ConsoleRequest ConsoleRequests::Wait(int timeoutMs, int* stopSignal) {
    *stopSignal = g_consoleStop.exchange(0);
    if (*stopSignal) return ConsoleRequest::Stop;
    HANDLE handles[2];
    DWORD count = 0;
    if (waiter_->wake) handles[count++] = waiter_->wake;
    if (g_consoleSignal) handles[count++] = g_consoleSignal;
    const DWORD timeout = timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs);
    if (count == 0)
        ::Sleep(timeout == INFINITE ? 100 : timeout);
    else
        ::WaitForMultipleObjects(count, handles, FALSE, timeout);
    *stopSignal = g_consoleStop.exchange(0);
    return *stopSignal ? ConsoleRequest::Stop : ConsoleRequest::None;
}

void ConsoleRequests::Wake() {
    if (waiter_->wake) ::SetEvent(waiter_->wake);
}

void ConsoleRequests::HoldAsShellJob() {}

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
