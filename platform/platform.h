// The operating-system services the library, its converter and the command
// use, in one place. Everything outside this folder is platform-neutral: posix.cpp and
// win32.cpp implement the same interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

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

// --- Shared libraries -------------------------------------------------------
// Loads a shared library by the name given (a soname, resolved by the system
// loader and the caller's run path); null when it cannot be loaded. Callers
// pass fixed names only, never one from the environment or the user. The
// library stays loaded for the life of the process.
void* LoadSharedLibrary(const char* name);
// The address of an exported function of a library LoadSharedLibrary gave;
// null when it has none of that name.
void* FindSymbol(void* library, const char* name);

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

// The name the system gives the volume in a drive ("D:" or "D:\\"), as
// UTF-8: on Windows its volume label. Empty when the drive has none, when
// root names no drive, and always elsewhere (a device's own label is read
// from the disc).
std::string DriveVolumeLabel(const std::string& root);

// How the command's users name discs on this system, for its help and
// messages: a drive letter is a Windows user's drive, while elsewhere it
// stands for whatever KESTRIN_DRIVE_x maps it to.
extern const char kDiscArgumentHelp[];
extern const char kDeviceWord[];  // what a disc read as a device is called
// Why drive letter gave no DVD-Video disc, and what to do about it.
std::string NoDiscInDriveAdvice(char letter);

// The optical drives of this machine, as a disc path names them: "D:" on
// Windows, /dev/sr0 and the like elsewhere.
std::vector<std::string> OpticalDrives();

// The user's home folder in the system's own encoding (HOME; USERPROFILE
// on Windows), empty when none is set.
std::string HomeFolder();
// The tops of the file systems a person browses from: "/" elsewhere, each
// drive root that exists ("C:\\", ...) on Windows.
std::vector<std::string> FileSystemRoots();

// Asks the desktop to show url in the user's default browser, without
// waiting for it; false when nothing could be started. url is one the
// caller made, never one taken from outside.
bool OpenInDefaultBrowser(const std::string& url);

// A path as libdvdread takes it on this platform: on Windows it reads
// paths as UTF-8, while hosts give them in the ANSI code page, and a long
// path's "\\?\" goes where the plain form means the same.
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
    // A file that is to be published later: created only where nothing of
    // that name is, with the mode a new file of the user's gets, and marked
    // as owned while open, as OwnedFile::Create does.
    bool CreateNew(const char* path);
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
    // Flush, then the system's own buffers out to the disk.
    bool Sync();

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

// --- Exclusive destinations ---------------------------------------------------
// The longest path, in characters without the NUL, that every file call
// accepts here: MAX_PATH less its NUL on Windows.
#if defined(_WIN32)
constexpr size_t kMaxPathLength = 259;
#else
constexpr size_t kMaxPathLength = 4095;
#endif

enum class PublishResult { Done, Exists, Failed };
// Gives the file at from the name to in one step that never replaces:
// Exists when anything of that name is there (a dangling link included),
// and from is then left as it was.
PublishResult PublishNoReplace(const char* from, const char* to);
// Gives the file at from the name to, replacing a regular file there in one
// step (either the old file or the new one has the name at every moment).
// False, with from left as it was, when to is anything but a regular file.
bool ReplaceRegularFile(const char* from, const char* to);

// Holds, for the object's life, the one lock of folder that every process
// taking it shares: replaces that must see what is at a name and then
// rename over it take turns under it. Ends with the process, however it
// ends. Waits while another holds it; held() is false when no lock could
// be had (the caller goes on without one).
class FolderLock {
public:
    explicit FolderLock(const std::string& folder);
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    bool held() const { return handle_ != -1; }

private:
    intptr_t handle_ = -1;  // a descriptor, or a mutex's HANDLE on Windows
};

// A file this process writes before it takes its real name: created
// exclusively (never through a link, never over anything), and marked as
// owned for as long as it is open, so that a sweep by another process never
// takes it for abandoned.
class OwnedFile {
public:
    OwnedFile() = default;
    ~OwnedFile();
    OwnedFile(const OwnedFile&) = delete;
    OwnedFile& operator=(const OwnedFile&) = delete;

    // False (LastError set) when anything of that name exists.
    bool Create(const char* path);
    // The count written, or -1.
    int Write(const void* data, int size);
    // As lseek; -1 on failure.
    int64_t Seek(int64_t offset, int whence);
    int64_t Size() const;
    bool Sync();
    bool Close();
    bool IsOpen() const;

private:
    intptr_t handle_ = -1;  // a descriptor, or a HANDLE on Windows
};

// Names of staged files beside a destination: "." + tag + "-" + eight hex
// digits + the owner's mark + extension (with its "."). Each tag names its
// writer's own files. The mark (POSIX): "-" and 24 hex digits, the system
// the process runs in (boot and process namespace), its process id and
// when it started, so that a later run can tell that the process that
// named the file is gone, whether or not the file is open at that moment
// (a converted file waits closed for its turn to be published). Windows
// names carry none.
constexpr size_t kStagedRandomDigits = 8;
#if defined(_WIN32)
constexpr size_t kStagedOwnerLength = 0;
#else
constexpr size_t kStagedOwnerLength = 25;
#endif
constexpr char kConverterStagedTag[] = "corvane";
constexpr char kConverterStagedExtension[] = ".tmp";
constexpr size_t StagedNameLength(size_t tagLength, size_t extensionLength) {
    return 2 + tagLength + kStagedRandomDigits + kStagedOwnerLength + extensionLength;
}
// A fresh staged name in folderPrefix (empty or ending in a separator).
std::string StagedName(const std::string& folderPrefix, const char* tag, const std::string& extension);
// Removes the staged files of tag's naming in folderPrefix that no live
// process holds open and whose owner is gone: at once when the mark in the
// name says its process has ended on this system; otherwise (a mark of
// another system, or none) once they are a day old. Those of other tags go
// too when their mark says their maker has ended. Windows: tag's own, a
// day old.
void SweepAbandonedStaged(const std::string& folderPrefix, const char* tag);

// A private folder (as MakePrivateFolder makes them) held by this process
// for the object's life: a lock inside marks it as owned. Making one first
// removes the folders of the same kind whose owner is gone. honourTmpdir
// false: always under the system's temporary folder.
class OwnedFolder {
public:
    explicit OwnedFolder(bool honourTmpdir = true);
    ~OwnedFolder();  // removes the folder with everything in it
    OwnedFolder(const OwnedFolder&) = delete;
    OwnedFolder& operator=(const OwnedFolder&) = delete;
    // With a trailing separator; empty when no folder could be made.
    const std::string& Path() const { return path_; }

private:
    std::string path_;
    intptr_t lock_ = -1;
};

// --- Aligned memory ------------------------------------------------------------
// alignment: a power of two. Null when the memory cannot be had.
void* AllocateAligned(size_t alignment, size_t size);
void FreeAligned(void* block);

// --- Memory below 4 GiB -------------------------------------------------------
// Record lists carry 32-bit addresses; on a wider build they must lie in the
// low 4 GiB of the address space. Null when no such memory can be had.
void* AllocateLow(size_t size);
void FreeLow(void* block, size_t size);

// --- The trace switch -----------------------------------------------------------
// How this process's environment sets the library's trace switch. POSIX:
// KESTRIN_TRACE=0 or 1 fixes it for the whole process (any other value, or
// none, is Unset); Windows has no such setting, the registry alone decides.
enum class TraceSetting { Unset, Off, On };
TraceSetting TraceSettingOfProcess();

// For the command's life, a console shows the UTF-8 the command prints: on
// Windows the console's output code page is UTF-8 (the command's ANSI code
// page, by its manifest), and the one before is put back at the end.
// Nothing elsewhere, nor without a console.
class Utf8Console {
public:
    Utf8Console();
    ~Utf8Console();
    Utf8Console(const Utf8Console&) = delete;
    Utf8Console& operator=(const Utf8Console&) = delete;

private:
    unsigned previous_ = 0;  // the code page to put back, 0 for none
};

// The command's --trace and --trace-file: switches the library's trace for
// this process and shows its lines on standard error, or appends them to
// traceFile when that is not empty. Off, the library is told never to look
// at its switch where it can be told (POSIX). On Windows the switch is the
// registry value "wind" under HKEY_LOCAL_MACHINE\SOFTWARE\Tarnwell\Debug,
// which every host of the DLL reads: it is set for the run, and the
// destructor puts back exactly what was there (no value, or its type and
// bytes) and removes the keys it made; a console event that ends the
// process (Ctrl-C outside a rip, a closed console) does that first. The lines the library hands to OutputDebugStringA are
// caught in this process. Make it before the first library call; one at a
// time.
class CommandTrace {
public:
    // On failure *error says why.
    CommandTrace(bool on, const std::string& traceFile, std::string* error);
    ~CommandTrace();
    CommandTrace(const CommandTrace&) = delete;
    CommandTrace& operator=(const CommandTrace&) = delete;

    struct Saved;  // what the switch was before

private:
    std::unique_ptr<Saved> saved_;
};

// --- The command's paths -----------------------------------------------------------
// The page server carries paths as UTF-8 (JSON text), while the library
// and the command take them as the system's narrow paths: on Windows in the
// ANSI code page, which is UTF-8 itself only where Windows honours
// kestrin.exe's manifest (Windows 10 1903 and later), elsewhere the same
// bytes. False when the text does not decode, or when utf8 holds a
// character the ANSI code page lacks (never a look-alike in its place,
// which would name another file).
bool NativePathFromUtf8(const std::string& utf8, std::string* native);
bool Utf8FromNativePath(const std::string& native, std::string* utf8);

// path made absolute (against the current folder) and with "." and ".."
// taken out; empty when that cannot be done. On Windows long (\\?\) and
// UNC paths stay what they are, which std::filesystem there does not keep.
std::string AbsolutePath(const std::string& path);

// --- The command's console ------------------------------------------------------
// What the user asks of a running job from the terminal or the console.
enum class ConsoleRequest {
    None,    // the wait timed out or was woken
    Stop,    // Ctrl-C or SIGTERM; on Windows also Ctrl-Break and a closed console
    Pause,   // Ctrl-Z (POSIX only)
    Resume,  // fg or bg after a pause (POSIX only)
};

// Readies the process for ConsoleRequests; call from main before any thread
// exists. POSIX: blocks SIGINT, SIGTERM, SIGTSTP and SIGCONT in the calling
// thread and in every thread made after it, so that no handler runs and one
// waiting thread takes them. Windows: installs the console control handler
// and lets the console interpret escape sequences (the progress line clears
// itself with one).
void PrepareConsoleRequests();

// The requests during one job, taken by one thread in Wait while others may
// end that wait with Wake. A closed Windows console waits (up to about 4.5 s)
// for the job's object to go, so that the stopped rip can clean up first.
class ConsoleRequests {
public:
    ConsoleRequests();
    ~ConsoleRequests();
    ConsoleRequests(const ConsoleRequests&) = delete;
    ConsoleRequests& operator=(const ConsoleRequests&) = delete;

    // The next request; None once timeoutMs has passed (negative: no limit)
    // or after Wake. *stopSignal: for Stop the signal that asked (SIGINT,
    // SIGTERM); on Windows the C runtime's number for the console's event
    // (SIGINT for Ctrl-C, SIGBREAK for Ctrl-Break, SIGTERM for a closed
    // console).
    ConsoleRequest Wait(int timeoutMs, int* stopSignal);
    // From any thread; a Wake before the Wait ends the next Wait at once.
    void Wake();
    // After a Pause: the process stops as a shell job and this returns once
    // it is continued. Nothing to do on Windows.
    static void HoldAsShellJob();

    struct Waiter;

private:
    std::unique_ptr<Waiter> waiter_;
};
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
