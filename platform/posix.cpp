// POSIX implementation of the platform services.
#include "platform/platform.h"
#include "platform/filesystem_path.h"

#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <strings.h>
#include <sys/mman.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <climits>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <cctype>
#include <filesystem>
#include <random>
#include <thread>
#include <vector>

namespace platform {

namespace {

// Where trace lines go: the file named by KESTRIN_TRACE_FILE (appended to),
// else standard error.
int TraceDescriptor() {
    static const int fd = [] {
        const char* name = std::getenv("KESTRIN_TRACE_FILE");
        if (name && *name) {
            int f = ::open(name, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
            if (f >= 0) return f;
        }
        return STDERR_FILENO;
    }();
    return fd;
}

std::atomic<ReadFaultHook> g_readFaultHook{nullptr};

}  // namespace

namespace {

// Tries name in each folder the loader would search for the dependencies of
// the object behind handle: its run path, LD_LIBRARY_PATH and the system's.
void* LoadFromSearchPath(void* handle, const char* name) {
    if (!handle) return nullptr;
    Dl_serinfo size;
    if (::dlinfo(handle, RTLD_DI_SERINFOSIZE, &size) != 0 || size.dls_size < sizeof(Dl_serinfo)) return nullptr;
    std::vector<unsigned char> storage(size.dls_size);
    auto* info = reinterpret_cast<Dl_serinfo*>(storage.data());
    info->dls_size = size.dls_size;
    info->dls_cnt = size.dls_cnt;
    if (::dlinfo(handle, RTLD_DI_SERINFO, info) != 0) return nullptr;
    for (unsigned i = 0; i < info->dls_cnt; ++i) {
        const char* folder = info->dls_serpath[i].dls_name;
        if (!folder || !*folder) continue;
        const std::string path = std::string(folder) + "/" + name;
        if (void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) return library;
    }
    return nullptr;
}

}  // namespace

void* LoadSharedLibrary(const char* name) {
    if (!name) return nullptr;
    if (void* library = ::dlopen(name, RTLD_NOW | RTLD_LOCAL)) return library;
    // dlopen searches the run path of the object that calls it, and a
    // sanitizer's interceptor is then the caller: search this object's own
    // path (the library's, or the program's that links the core) as the
    // loader would have.
    Dl_info self{};
    if (::dladdr(reinterpret_cast<void*>(&LoadSharedLibrary), &self) && self.dli_fname) {
        void* handle = ::dlopen(self.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
        void* library = LoadFromSearchPath(handle, name);
        if (handle) ::dlclose(handle);
        if (library) return library;
    }
    void* program = ::dlopen(nullptr, RTLD_LAZY);
    return LoadFromSearchPath(program, name);
}

void* FindSymbol(void* library, const char* name) { return library && name ? ::dlsym(library, name) : nullptr; }

void DebugOutput(const char* line) {
    // The debug channel on this platform is a byte stream without message
    // boundaries, so a line that does not end in a line feed gets one, in the
    // same write, to keep lines from different threads whole and apart.
    size_t length = std::strlen(line);
    std::string framed(line, length);
    if (length == 0 || line[length - 1] != '\n') framed.push_back('\n');
    ssize_t ignored = ::write(TraceDescriptor(), framed.data(), framed.size());
    (void)ignored;
}

namespace {

// The value the trace asks for on every line while tracing is off. A key is
// a folder under the store's root and a value a file, so a look-up is one
// path walk; it is made relative to a descriptor held on the root, and a
// value already read is trusted for as long as its file's status is
// unchanged, so that both a missing value and a stored 0 cost one fstatat.
class StoreLookup {
public:
    StoreLookup() = default;
    ~StoreLookup() { CloseRoot(); }
    StoreLookup(const StoreLookup&) = delete;
    StoreLookup& operator=(const StoreLookup&) = delete;

    RegistryStatus Query(const char* root, const char* hive, const char* key, const char* value, void* data,
                         uint32_t* size);

private:
    void CloseRoot() {
        if (rootFd_ >= 0) ::close(rootFd_);
        rootFd_ = -1;
        known_ = false;
    }
    bool OpenRoot();
    // A root folder replaced while we hold the old one would hide its values
    // from then on, so the held folder is compared with the path at most
    // once a second.
    bool RootReplaced();
    static bool SameStatus(const struct stat& a, const struct stat& b);

    std::string root_;
    const char* hive_ = nullptr;
    const char* key_ = nullptr;
    const char* value_ = nullptr;
    std::string relative_;  // the value's path below the root
    int rootFd_ = -1;
    dev_t rootDevice_ = 0;
    ino_t rootInode_ = 0;
    timespec rootChecked_{};
    // The last data read, valid while the file's status stays as it was.
    bool known_ = false;
    struct stat knownStatus_ {};
    unsigned char knownData_[64] = {};
    size_t knownSize_ = 0;
};

// File times come from a clock that may lag the system clock by a tick, so
// data read within this much of its file's last change is read again next
// time: a change in the same tick would not show in the status.
constexpr time_t kStatusSettledSeconds = 1;

bool StoreLookup::SameStatus(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

bool StoreLookup::OpenRoot() {
#ifdef O_PATH
    constexpr int kFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
    constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif
    // Without a store this runs for every line: a failed stat costs about
    // half a failed open, which sets up a file before it walks the path.
    struct stat st;
    if (::stat(root_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    rootFd_ = ::open(root_.c_str(), kFlags);
    if (rootFd_ < 0) return false;
    if (::fstat(rootFd_, &st) != 0) {
        CloseRoot();
        return false;
    }
    rootDevice_ = st.st_dev;
    rootInode_ = st.st_ino;
    ::clock_gettime(CLOCK_MONOTONIC, &rootChecked_);
    return true;
}

bool StoreLookup::RootReplaced() {
    timespec now;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    if (now.tv_sec - rootChecked_.tv_sec < 1) return false;
    rootChecked_ = now;
    struct stat st;
    return ::stat(root_.c_str(), &st) != 0 || st.st_dev != rootDevice_ || st.st_ino != rootInode_;
}

RegistryStatus StoreLookup::Query(const char* root, const char* hive, const char* key, const char* value, void* data,
                                  uint32_t* size) {
    if (root_ != root || relative_.empty()) {
        CloseRoot();
        root_ = root;
        hive_ = nullptr;
    }
    if (hive != hive_ || key != key_ || value != value_) {
        std::string path = std::string(hive) + "/";
        for (const char* p = key; *p; ++p) path.push_back(*p == '\\' ? '/' : *p);
        path.append("/").append(value);
        relative_ = std::move(path);
        hive_ = hive;
        key_ = key;
        value_ = value;
        known_ = false;
    }
    if (rootFd_ >= 0 && RootReplaced()) CloseRoot();
    if (rootFd_ < 0 && !OpenRoot()) return RegistryStatus::Missing;

    struct stat st;
    if (::fstatat(rootFd_, relative_.c_str(), &st, 0) != 0) {
        known_ = false;
        return RegistryStatus::Missing;
    }
    if (!known_ || !SameStatus(st, knownStatus_)) {
        timespec now;
        ::clock_gettime(CLOCK_REALTIME, &now);
        known_ = false;
        int fd = ::openat(rootFd_, relative_.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return RegistryStatus::Missing;
        ssize_t got = ::read(fd, knownData_, sizeof knownData_);
        ::close(fd);
        if (got < 0) return RegistryStatus::Missing;
        knownSize_ = static_cast<size_t>(got);
        knownStatus_ = st;
        known_ = now.tv_sec - st.st_ctim.tv_sec > kStatusSettledSeconds;
    }
    if (knownSize_ > *size) return RegistryStatus::MoreData;
    std::memcpy(data, knownData_, knownSize_);
    *size = static_cast<uint32_t>(knownSize_);
    return RegistryStatus::Ok;
}

}  // namespace

RegistryStatus RegistryQuery(const char* hive, const char* key, const char* value, void* data, uint32_t* size) {
    thread_local StoreLookup lookup;
    const char* root = std::getenv("KESTRIN_REGISTRY");
    if (!root || !*root) root = "/etc/kestrin/registry";
    return lookup.Query(root, hive, key, value, data, size);
}

const char kDiscArgumentHelp[] =
    "disc folder (the one holding VIDEO_TS, or VIDEO_TS itself, in any case), disc image file (.iso), block "
    "device such as /dev/sr0, or a drive letter such as D: that KESTRIN_DRIVE_D maps to one of these; encrypted "
    "discs need libdvdcss and a drive or image";
const char kDeviceWord[] = "block device";

std::string NoDiscInDriveAdvice(char letter) {
    const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
    return std::string("no DVD-Video disc in drive ") + letter + ": (map the letter with KESTRIN_DRIVE_" + upper +
           " to a device, image or folder)";
}

std::string ResolveDriveRoot(char letter) {
    char name[] = "KESTRIN_DRIVE_X";
    name[sizeof name - 2] = static_cast<char>((letter >= 'a' && letter <= 'z') ? letter - 'a' + 'A' : letter);
    const char* mapped = std::getenv(name);
    return (mapped && *mapped) ? mapped : std::string();
}

std::string DriveVolumeLabel(const std::string&) { return {}; }

std::filesystem::path FilesystemPath(const std::string& path) { return path; }

bool NativePathFromUtf8(const std::string& utf8, std::string* native) {
    *native = utf8;
    return true;
}

bool Utf8FromNativePath(const std::string& native, std::string* utf8) {
    *utf8 = native;
    return true;
}

// Terminals here take UTF-8 as it is.
Utf8Console::Utf8Console() = default;
Utf8Console::~Utf8Console() = default;

std::string DvdreadPath(const std::string& path) { return path; }

std::vector<std::string> OpticalDrives() {
    std::vector<std::string> drives;
    for (int i = 0; i < 16; ++i) {
        const std::string device = "/dev/sr" + std::to_string(i);
        struct stat st;
        if (::stat(device.c_str(), &st) == 0 && S_ISBLK(st.st_mode)) drives.push_back(device);
    }
    return drives;
}

std::string HomeFolder() {
    const char* home = std::getenv("HOME");
    return home ? home : "";
}

std::vector<std::string> FileSystemRoots() { return {"/"}; }

bool OpenInDefaultBrowser(const std::string& url) {
    char program[] = "xdg-open";
    std::string argument = url;
    char* argv[] = {program, argument.data(), nullptr};
    pid_t pid = 0;
    if (::posix_spawnp(&pid, program, nullptr, nullptr, argv, environ) != 0) return false;
    // Reaped on the side: the desktop may keep xdg-open running for a while.
    std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
    return true;
}

namespace {

// The first entry of path's folder whose name matches path's last component
// regardless of case and whose kind `wanted` accepts.
template <typename Wanted>
bool FindEntry(const char* path, Wanted wanted, std::string* name, struct stat* st) {
    if (::stat(path, st) == 0 && wanted(st->st_mode)) {
        *name = path;
        return true;
    }
    const char* slash = std::strrchr(path, '/');
    std::string folder = slash ? std::string(path, static_cast<size_t>(slash - path)) : ".";
    if (folder.empty()) folder = "/";
    const char* leaf = slash ? slash + 1 : path;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return false;
    bool ok = false;
    while (dirent* entry = ::readdir(dir)) {
        if (::strcasecmp(entry->d_name, leaf) != 0) continue;
        std::string candidate = slash ? std::string(path, static_cast<size_t>(slash - path + 1)) + entry->d_name
                                      : std::string(entry->d_name);
        if (::stat(candidate.c_str(), st) == 0 && wanted(st->st_mode)) {
            *name = std::move(candidate);
            ok = true;
            break;
        }
    }
    ::closedir(dir);
    return ok;
}

}  // namespace

bool FindFile(const char* path, FoundFile* found) {
    struct stat st;
    if (!FindEntry(path, [](mode_t mode) { return S_ISREG(mode); }, &found->path, &st)) return false;
    found->size = st.st_size;
    return true;
}

bool FindFolder(const char* path, std::string* found) {
    struct stat st;
    return FindEntry(path, [](mode_t mode) { return S_ISDIR(mode); }, found, &st);
}


bool IsDirectory(const char* path) {
    struct stat st;
    return ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool CreateFolder(const char* path) { return ::mkdir(path, 0777) == 0; }

bool RemoveFile(const char* path) { return ::unlink(path) == 0; }

bool RenameFile(const char* from, const char* to) { return ::rename(from, to) == 0; }

bool CanOpenForReading(const char* path) {
    // Opening a device can have effects of its own: look before opening.
    if (KindOf(path) != EntryKind::File) return false;
    int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st;
    bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    ::close(fd);
    return regular;
}

EntryKind KindOf(const char* path) {
    struct stat st;
    if (::stat(path, &st) != 0) return ::lstat(path, &st) == 0 ? EntryKind::Other : EntryKind::None;
    if (S_ISREG(st.st_mode)) return EntryKind::File;
    if (S_ISDIR(st.st_mode)) return EntryKind::Folder;
    return EntryKind::Other;
}

namespace {

// A fresh folder under parent, or empty.
std::string MakeFolderIn(std::string parent) {
    if (parent.empty() || parent.back() != '/') parent.push_back('/');
    std::string pattern = parent + "kestrin-XXXXXX";
    if (!::mkdtemp(pattern.data())) return {};
    return pattern + "/";
}

int RemoveTreeAt(int parent, const char* name) {
    // Not a folder (or a link to one): one unlink is all it takes.
    if (::unlinkat(parent, name, 0) == 0 || errno == ENOENT) return 0;
    int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return -1;
    }
    int failed = 0;
    while (dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        if (RemoveTreeAt(::dirfd(dir), entry->d_name) != 0) failed = -1;
    }
    ::closedir(dir);
    return ::unlinkat(parent, name, AT_REMOVEDIR) == 0 ? failed : -1;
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
    return MakeFolderIn(P_tmpdir);
}

bool RemoveFolderTree(const std::string& folder) {
    // Called from destructors on every way out of a rip, out of memory
    // included: nothing here may allocate through operator new.
    size_t length = folder.size();
    while (length > 1 && folder[length - 1] == '/') --length;
    char name[PATH_MAX];
    if (length == 0 || length >= sizeof name) return false;
    std::memcpy(name, folder.data(), length);
    name[length] = '\0';
    return RemoveTreeAt(AT_FDCWD, name) == 0;
}

// --- Exclusive destinations ---------------------------------------------------

PublishResult PublishNoReplace(const char* from, const char* to) {
#if defined(SYS_renameat2)
    if (::syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, 1 /* RENAME_NOREPLACE */) == 0)
        return PublishResult::Done;
    if (errno == EEXIST) return PublishResult::Exists;
    // Kernels or file systems without it: a hard link fails on any entry of
    // that name just the same.
    if (errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) return PublishResult::Failed;
#endif
    if (::link(from, to) != 0) return errno == EEXIST ? PublishResult::Exists : PublishResult::Failed;
    ::unlink(from);
    return PublishResult::Done;
}

bool ReplaceRegularFile(const char* from, const char* to) {
    struct stat st {};
    if (::lstat(to, &st) == 0 && !S_ISREG(st.st_mode)) {
        errno = EEXIST;
        return false;
    }
    // rename swaps the entry itself: a link or device put there meanwhile
    // is unlinked, never written through.
    return ::rename(from, to) == 0;
}

FolderLock::FolderLock(const std::string& folder) {
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    int locked;
    do {
        locked = ::flock(fd, LOCK_EX);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        ::close(fd);
        return;
    }
    handle_ = fd;
}

FolderLock::~FolderLock() {
    if (handle_ != -1) ::close(static_cast<int>(handle_));
}

OwnedFile::~OwnedFile() { Close(); }

bool OwnedFile::Create(const char* path) {
    Close();
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    // The lock is the mark of a live owner; a sweep also wants the file a
    // day old, so the moment before the lock is covered.
    ::flock(fd, LOCK_EX | LOCK_NB);
    handle_ = fd;
    return true;
}

int OwnedFile::Write(const void* data, int size) {
    const ssize_t written = ::write(static_cast<int>(handle_), data, static_cast<size_t>(size));
    return written < 0 ? -1 : static_cast<int>(written);
}

int64_t OwnedFile::Seek(int64_t offset, int whence) {
    return ::lseek(static_cast<int>(handle_), static_cast<off_t>(offset), whence);
}

int64_t OwnedFile::Size() const {
    struct stat info {};
    return ::fstat(static_cast<int>(handle_), &info) == 0 ? static_cast<int64_t>(info.st_size) : -1;
}

bool OwnedFile::Sync() { return ::fsync(static_cast<int>(handle_)) == 0; }

bool OwnedFile::Close() {
    if (handle_ < 0) return true;
    const bool closed = ::close(static_cast<int>(handle_)) == 0;
    handle_ = -1;
    return closed;
}

bool OwnedFile::IsOpen() const { return handle_ >= 0; }

namespace {

constexpr time_t kAbandonedAfterSeconds = 24 * 60 * 60;
constexpr char kOwnedFolderPrefix[] = "kestrin-rip-";
constexpr char kOwnerMark[] = "owner";
constexpr char kOwnerMarkNew[] = "owner.new";

std::string RandomHex(size_t digits) {
    static thread_local std::mt19937_64 generator{std::random_device{}()};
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

// The length of ".tag-" when name is a staged name of any tag (lower-case
// letters) with its eight digits and an owner's mark; 0 otherwise.
size_t MarkedStagedLead(const char* name) {
    if (name[0] != '.') return 0;
    size_t at = 1;
    while (name[at] >= 'a' && name[at] <= 'z') ++at;
    if (at == 1 || name[at] != '-') return 0;
    const size_t lead = at + 1;
    for (size_t i = 0; i < kStagedRandomDigits; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(name[lead + i]))) return 0;
    const char* mark = name + lead + kStagedRandomDigits;
    if (mark[0] != '-') return 0;
    for (size_t i = 1; i < kStagedOwnerLength; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(mark[i]))) return 0;
    return lead;
}

bool OlderThanADay(const struct stat& st) { return st.st_mtime + kAbandonedAfterSeconds < ::time(nullptr); }

uint32_t Fnv1a(const std::string& text) {
    uint32_t hash = 2166136261u;
    for (unsigned char c : text) hash = (hash ^ c) * 16777619u;
    return hash;
}

std::string FileText(const char* path) {
    std::string text;
    if (FILE* file = std::fopen(path, "re")) {
        char buffer[512];
        const size_t count = std::fread(buffer, 1, sizeof buffer, file);
        text.assign(buffer, count);
        std::fclose(file);
    }
    return text;
}

// The system a process id means something in: this boot of the machine and
// this process namespace (containers on one machine share the boot). 0 when
// it cannot be told, which no mark then matches.
uint32_t SystemMark() {
    const std::string boot = FileText("/proc/sys/kernel/random/boot_id");
    char space[128] = {};
    const ssize_t length = ::readlink("/proc/self/ns/pid", space, sizeof space - 1);
    if (boot.empty() || length <= 0) return 0;
    const uint32_t mark = Fnv1a(boot + std::string(space, static_cast<size_t>(length)));
    return mark ? mark : 1;
}

// When process pid started (clock ticks after boot, hashed), or 0 when no
// such process runs. A new process that reuses the id started later.
uint32_t StartMark(pid_t pid) {
    const std::string stat = FileText(("/proc/" + std::to_string(pid) + "/stat").c_str());
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    // Field 22, starttime; the fields after the name begin with field 3.
    size_t at = close + 2;
    for (int field = 3; field < 22 && at != std::string::npos; ++field) at = stat.find(' ', at) + 1;
    if (at == 0 || at >= stat.size()) return 0;
    const uint32_t mark = Fnv1a(stat.substr(at, stat.find(' ', at) - at));
    return mark ? mark : 1;
}

std::string OwnMark() {
    char mark[kStagedOwnerLength + 1];
    std::snprintf(mark, sizeof mark, "-%08x%08x%08x", SystemMark(), static_cast<unsigned>(::getpid()),
                  StartMark(::getpid()));
    return mark;
}

enum class Owner { Unknown, Alive, Gone };

// What the mark at name (after the random digits) says of its owner.
Owner OwnerOf(const char* mark) {
    unsigned system = 0, pid = 0, start = 0;
    if (mark[0] != '-') return Owner::Unknown;
    for (size_t i = 1; i < kStagedOwnerLength; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(mark[i]))) return Owner::Unknown;
    if (std::sscanf(mark + 1, "%8x%8x%8x", &system, &pid, &start) != 3) return Owner::Unknown;
    const uint32_t here = SystemMark();
    if (system == 0 || here == 0 || system != here || start == 0 || pid == 0) return Owner::Unknown;
    const uint32_t now = StartMark(static_cast<pid_t>(pid));
    // A process this one may not look at (/proc mounted with hidepid) that
    // runs under that id cannot be told from the maker.
    if (now == 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM)) return Owner::Unknown;
    return now == start ? Owner::Alive : Owner::Gone;
}

// True when a lock on the open file could be had: nobody holds it.
bool Unclaimed(int fd) { return ::flock(fd, LOCK_EX | LOCK_NB) == 0; }

}  // namespace

std::string StagedName(const std::string& folderPrefix, const char* tag, const std::string& extension) {
    return folderPrefix + "." + tag + "-" + RandomHex(kStagedRandomDigits) + OwnMark() + extension;
}

void SweepAbandonedStaged(const std::string& folderPrefix, const char* tag) {
    const std::string lead = std::string(".") + tag + "-";
    DIR* dir = ::opendir(folderPrefix.empty() ? "." : folderPrefix.c_str());
    if (!dir) return;
    while (dirent* entry = ::readdir(dir)) {
        // Of another tag, only a file whose mark says its maker is gone:
        // the next run that writes in a folder clears every writer's
        // leftovers, whichever of them wrote there last.
        const size_t markedLead = MarkedStagedLead(entry->d_name);
        const bool ours = IsStagedEntry(entry->d_name, lead);
        if (!ours && !markedLead) continue;
        const int fd = ::openat(::dirfd(dir), entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st {};
        const Owner owner = OwnerOf(entry->d_name + (ours ? lead.size() : markedLead) + kStagedRandomDigits);
        if (!ours && owner != Owner::Gone) {
            ::close(fd);
            continue;
        }
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && owner != Owner::Alive &&
            (owner == Owner::Gone || OlderThanADay(st)) && Unclaimed(fd))
            ::unlinkat(::dirfd(dir), entry->d_name, 0);
        ::close(fd);
    }
    ::closedir(dir);
}

namespace {

// Removes the owned folders in parent whose owner is gone: their lock can
// be had, or (a folder killed before its lock was made) they carry none and
// are a day old.
void SweepAbandonedFolders(const std::string& parent) {
    DIR* dir = ::opendir(parent.c_str());
    if (!dir) return;
    std::vector<std::string> abandoned;
    while (dirent* entry = ::readdir(dir)) {
        if (std::strncmp(entry->d_name, kOwnedFolderPrefix, sizeof kOwnedFolderPrefix - 1) != 0) continue;
        const int folder = ::openat(::dirfd(dir), entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (folder < 0) continue;
        const int mark = ::openat(folder, kOwnerMark, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        struct stat st {};
        if (mark >= 0 ? Unclaimed(mark) : (::fstat(folder, &st) == 0 && OlderThanADay(st)))
            abandoned.push_back(parent + entry->d_name);
        if (mark >= 0) ::close(mark);
        ::close(folder);
    }
    ::closedir(dir);
    for (const std::string& folder : abandoned) RemoveFolderTree(folder);
}

}  // namespace

namespace {

// A fresh owned folder under parent (ending in "/"), locked through lock;
// empty when none can be made.
std::string MakeOwnedIn(const std::string& parent, intptr_t* lock) {
    SweepAbandonedFolders(parent);
    std::string pattern = parent + kOwnedFolderPrefix + "XXXXXX";
    if (!::mkdtemp(pattern.data())) return {};
    const std::string folder = pattern + "/";
    // The mark takes its name only once it is locked, so that no sweep
    // ever finds it unlocked while its owner lives.
    const std::string fresh = folder + kOwnerMarkNew;
    const int fd = ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0 && ::flock(fd, LOCK_EX) == 0 && ::rename(fresh.c_str(), (folder + kOwnerMark).c_str()) == 0) {
        *lock = fd;
        return folder;
    }
    if (fd >= 0) ::close(fd);
    RemoveFolderTree(folder);
    return {};
}

std::string WithSlash(std::string folder) {
    if (folder.empty() || folder.back() != '/') folder.push_back('/');
    return folder;
}

}  // namespace

OwnedFolder::OwnedFolder(bool honourTmpdir) {
    // Where MakePrivateFolder makes its folders, by the same rules.
    const char* tmpdir = honourTmpdir ? std::getenv("TMPDIR") : nullptr;
    if (tmpdir && *tmpdir) {
        if (KindOf(tmpdir) != EntryKind::Folder) return;
        path_ = MakeOwnedIn(WithSlash(tmpdir), &lock_);
        if (!path_.empty()) return;
    }
    path_ = MakeOwnedIn(WithSlash(P_tmpdir), &lock_);
}

OwnedFolder::~OwnedFolder() {
    if (path_.empty()) return;
    // Removed while still locked, so no sweep races the removal.
    RemoveFolderTree(path_);
    if (lock_ >= 0) ::close(static_cast<int>(lock_));
}

int LastError() { return errno; }

void SleepMilliseconds(unsigned ms) {
    timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

File::~File() { Close(); }

namespace {

// A stream on fd, which it owns from then on; null (fd closed, errno kept)
// when none can be made.
FILE* StreamOn(int fd, const char* mode) {
    FILE* stream = ::fdopen(fd, mode);
    if (!stream) {
        int saved = errno;
        ::close(fd);
        errno = saved;
    }
    return stream;
}

}  // namespace

bool File::OpenRead(const char* path) {
    Close();
    // Without O_NONBLOCK the open of a FIFO waits for a writer forever.
    int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISBLK(st.st_mode)) ||
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        ::close(fd);
        errno = EINVAL;
        return false;
    }
    stream_ = StreamOn(fd, "rb");
    return stream_ != nullptr;
}

bool File::OpenWrite(const char* path) {
    Close();
    int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    stream_ = StreamOn(fd, "wb");
    return stream_ != nullptr;
}

bool File::CreateNew(const char* path) {
    Close();
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    ::flock(fd, LOCK_EX | LOCK_NB);  // the owner's mark, as OwnedFile's
    stream_ = StreamOn(fd, "wb");
    return stream_ != nullptr;
}

bool File::IsOpen() const { return stream_ != nullptr; }

void File::Close() {
    if (stream_) {
        std::fclose(stream_);
        stream_ = nullptr;
    }
}

bool File::Seek(int64_t offset) { return stream_ && ::fseeko(stream_, static_cast<off_t>(offset), SEEK_SET) == 0; }

int64_t File::Tell() const { return stream_ ? static_cast<int64_t>(::ftello(stream_)) : -1; }

size_t File::Read(void* buffer, size_t size, int* error) {
    *error = 0;
    if (!stream_) {
        *error = EBADF;
        return 0;
    }
    if (ReadFaultHook hook = g_readFaultHook.load()) {
        if (int injected = hook(Tell(), size)) {
            *error = injected;
            errno = injected;
            return 0;
        }
    }
    size_t got = std::fread(buffer, 1, size, stream_);
    if (got < size && std::ferror(stream_)) {
        *error = errno ? errno : EIO;
        std::clearerr(stream_);
    }
    return got;
}

bool File::Write(const void* data, size_t size) {
    return stream_ && std::fwrite(data, 1, size, stream_) == size;
}

bool File::Flush() { return stream_ && std::fflush(stream_) == 0; }

bool File::Sync() { return Flush() && ::fsync(::fileno(stream_)) == 0; }

void SetReadFaultHook(ReadFaultHook hook) { g_readFaultHook.store(hook); }

void* AllocateAligned(size_t alignment, size_t size) {
    // aligned_alloc wants a size that is a multiple of the alignment.
    return std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
}

void FreeAligned(void* block) { std::free(block); }

void* AllocateLow(size_t size) {
#if defined(__x86_64__) && defined(MAP_32BIT)
    void* block = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
    if (block == MAP_FAILED) return nullptr;
    if (reinterpret_cast<uintptr_t>(block) + size > (uint64_t{1} << 32)) {
        ::munmap(block, size);
        return nullptr;
    }
    return block;
#else
    if (sizeof(void*) > 4) return nullptr;  // no way to ask for low memory here
    return std::calloc(1, size);
#endif
}

void FreeLow(void* block, size_t size) {
    if (!block) return;
#if defined(__x86_64__) && defined(MAP_32BIT)
    ::munmap(block, size);
#else
    (void)size;
    std::free(block);
#endif
}

// --- The trace switch -----------------------------------------------------------

TraceSetting TraceSettingOfProcess() {
    const char* setting = std::getenv("KESTRIN_TRACE");
    if (!setting) return TraceSetting::Unset;
    if (std::strcmp(setting, "0") == 0) return TraceSetting::Off;
    if (std::strcmp(setting, "1") == 0) return TraceSetting::On;
    return TraceSetting::Unset;
}

// The environment is all there is to put back, and it goes with the process.
struct CommandTrace::Saved {};

CommandTrace::CommandTrace(bool on, const std::string& traceFile, std::string* error) {
    // Fixed either way, so that the library never looks up its store.
    ::setenv("KESTRIN_TRACE", on ? "1" : "0", 1);
    if (!on || traceFile.empty()) return;
    // The library appends; an unwritable file would lose every line
    // without a word.
    const int fd = ::open(traceFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        *error = "cannot write the trace file " + traceFile + ": " + std::strerror(errno);
        return;
    }
    ::close(fd);
    std::error_code ec;
    ::setenv("KESTRIN_TRACE_FILE", std::filesystem::absolute(traceFile, ec).c_str(), 1);
}

CommandTrace::~CommandTrace() = default;

// --- The command's paths -----------------------------------------------------------

std::string AbsolutePath(const std::string& path) {
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    return ec ? std::string() : absolute.lexically_normal().string();
}

// --- The command's console ------------------------------------------------------

namespace {

// Sent by Wake to the waiting thread only; blocked like the others so that
// it never reaches a handler.
constexpr int kWakeSignal = SIGUSR2;

sigset_t ConsoleSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : {SIGINT, SIGTERM, SIGTSTP, SIGCONT, kWakeSignal}) sigaddset(&set, signal);
    return set;
}

}  // namespace

void PrepareConsoleRequests() {
    const sigset_t set = ConsoleSignals();
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

// The wake signal goes to the waiting thread, which is known once it has
// waited; a Wake before that is seen by the wait itself.
struct ConsoleRequests::Waiter {
    pthread_t thread{};
    std::atomic<bool> known{false};
    std::atomic<bool> woken{false};
};

ConsoleRequests::ConsoleRequests() : waiter_(new Waiter) {}

ConsoleRequests::~ConsoleRequests() = default;

ConsoleRequest ConsoleRequests::Wait(int timeoutMs, int* stopSignal) {
    *stopSignal = 0;
    if (!waiter_->known.load()) {
        waiter_->thread = ::pthread_self();
        waiter_->known.store(true);
    }
    if (waiter_->woken.exchange(false)) return ConsoleRequest::None;
    // Of several pending signals the lowest-numbered comes first: a stop
    // (SIGINT, SIGTERM) that came while the process was held is taken
    // before the SIGCONT that lets it go on.
    const sigset_t set = ConsoleSignals();
    int signal;
    if (timeoutMs < 0) {
        signal = ::sigwaitinfo(&set, nullptr);
    } else {
        const timespec timeout{timeoutMs / 1000, static_cast<long>(timeoutMs % 1000) * 1000000L};
        signal = ::sigtimedwait(&set, nullptr, &timeout);
    }
    switch (signal) {
    case SIGINT:
    case SIGTERM: *stopSignal = signal; return ConsoleRequest::Stop;
    case SIGTSTP: return ConsoleRequest::Pause;
    case SIGCONT: return ConsoleRequest::Resume;
    default: waiter_->woken.store(false); return ConsoleRequest::None;
    }
}

void ConsoleRequests::Wake() {
    waiter_->woken.store(true);
    if (waiter_->known.load()) ::pthread_kill(waiter_->thread, kWakeSignal);
}

void ConsoleRequests::HoldAsShellJob() {
    // With SIGTSTP blocked the default stop never happens; the shell expects
    // a stopped job, so the process stops itself.
    ::kill(::getpid(), SIGSTOP);
}

void WriteToStderr(const char* data, size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(STDERR_FILENO, data, size);
        if (written <= 0) return;
        data += written;
        size -= static_cast<size_t>(written);
    }
}

bool StderrIsTerminal() { return ::isatty(STDERR_FILENO) != 0; }

size_t StderrColumns() {
    winsize size{};
    return ::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
}

bool FreeSpace(const char* path, uint64_t* bytes, uint64_t* fileSystem) {
    struct statvfs fsInfo {};
    struct stat info {};
    if (::statvfs(path, &fsInfo) != 0 || ::stat(path, &info) != 0) return false;
    *bytes = static_cast<uint64_t>(fsInfo.f_bavail) * fsInfo.f_frsize;
    *fileSystem = static_cast<uint64_t>(info.st_dev);
    return true;
}

std::string CannotCreateFileIn(const char* folder) {
#if defined(O_TMPFILE)
    // A file without a name, which no kill can leave behind; a file system
    // that has none of them gets a named probe.
    const int unnamed = ::open(folder, O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (unnamed >= 0) {
        ::close(unnamed);
        return {};
    }
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return std::strerror(errno);
#endif
    std::string probe = std::string(folder) + "/.kestrin-probe-XXXXXX";
    const int fd = ::mkstemp(probe.data());
    if (fd < 0) return std::strerror(errno);
    ::close(fd);
    ::unlink(probe.c_str());
    return {};
}

}  // namespace platform
