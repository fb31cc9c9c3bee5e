/*
 * Gives tests their sample discs, temporary folders, trace lines, child processes and simulated
 * read errors. Much of the state belongs to the whole process: the environment variables, the
 * trace file and the run of failing sectors. The first TraceLog creates the trace folder and
 * points the environment at it; later ones share the file and remember the offset where they
 * began. The trace folder and the private TMPDIR are removed at normal exit, which a forked child
 * must not go through.
 */
#include "tests/support/test_support.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "disc/trace.h"
#include "platform/platform.h"

namespace test_support {

namespace {

// At file scope because an atexit handler takes no arguments; mkdtemp fills in the final name in
// place.
char g_traceFolder[64];

void RemoveTraceFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(g_traceFolder, ignored);
}

// One trace file for the whole program: the debug channel is chosen once.
const std::string& TraceFile() {
    static const std::string file = [] {
        std::snprintf(g_traceFolder, sizeof g_traceFolder, "/tmp/kestrin-test-trace-XXXXXX");
        std::string folder = mkdtemp(g_traceFolder);
        std::atexit(RemoveTraceFolder);
        std::filesystem::create_directories(folder + "/registry/HKEY_LOCAL_MACHINE/SOFTWARE/Tarnwell/Debug");
        // The length is passed because the literal holds zero bytes, and a plain conversion would
        // stop at the first.
        WriteFile(folder + "/registry/HKEY_LOCAL_MACHINE/SOFTWARE/Tarnwell/Debug/wind", std::string("\x01\0\0\0", 4));
        setenv("KESTRIN_REGISTRY", (folder + "/registry").c_str(), 1);
        setenv("KESTRIN_TRACE_FILE", (folder + "/trace.log").c_str(), 1);
        // The store decides here, whatever the caller's environment fixed.
        unsetenv("KESTRIN_TRACE");
        return folder + "/trace.log";
    }();
    return file;
}

long FileSize(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : 0;
}

// Rips put their intermediate file, under a fixed name, in TMPDIR. CTest
// runs test programs side by side, so each gets a TMPDIR of its own.
struct PrivateTmpdir {
    std::string folder;
    PrivateTmpdir() {
        char pattern[] = "/tmp/kestrin-test-tmp-XXXXXX";
        // If no folder can be made, TMPDIR stays as it was and the destructor has nothing to
        // remove.
        if (mkdtemp(pattern)) {
            folder = pattern;
            setenv("TMPDIR", folder.c_str(), 1);
        }
    }
    ~PrivateTmpdir() {
        std::error_code ignored;
        if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
    }
} g_privateTmpdir;

}  // namespace

std::string DiscFolder(const std::string& profile) { return std::string(KESTRIN_TEST_DISC_ROOT) + "/" + profile; }

bool DiscExists(const std::string& profile) {
    return std::filesystem::exists(DiscFolder(profile) + "/VIDEO_TS/VIDEO_TS.IFO");
}

TempFolder::TempFolder() {
    char pattern[] = "/tmp/kestrin-test-XXXXXX";
    path_ = mkdtemp(pattern);
}

TempFolder::~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

TraceLog::TraceLog() {
    // The first call sets up the environment, so it comes before the reset. The size taken at the
    // end leaves out what earlier tests wrote.
    const std::string& file = TraceFile();
    // Tests that play with the registry store may have moved it; point the
    // switch back at ours.
    setenv("KESTRIN_REGISTRY", (std::filesystem::path(file).parent_path() / "registry").c_str(), 1);
    TraceResetForTesting();
    start_ = FileSize(file);
}

std::vector<std::string> TraceLog::Lines() const {
    std::ifstream in(TraceFile(), std::ios::binary);
    in.seekg(start_);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

std::vector<std::string> TraceLog::LinesStartingWith(const std::string& prefix) const {
    std::vector<std::string> matching;
    for (const std::string& line : Lines())
        if (line.rfind(prefix, 0) == 0) matching.push_back(line);
    return matching;
}

int RunInChild(const std::function<void()>& body, unsigned seconds) {
    // Output still buffered at the fork would be written twice, by parent and child.
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        alarm(seconds);
        body();
        std::fflush(nullptr);
        // _exit skips atexit handlers and static destructors, which would delete the trace folder
        // and TMPDIR the parent still uses. It flushes no streams either, hence the call before
        // it.
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) return -1;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // A crash by SIGSEGV, signal 11, gives 128 + 11 = 139.
    if (WIFSIGNALED(status)) return WTERMSIG(status) == SIGALRM ? kChildTimedOut : 128 + WTERMSIG(status);
    return -1;
}

std::string CopyDiscLinkingVobs(const std::string& profile, const std::string& folder) {
    namespace fs = std::filesystem;
    const fs::path source = fs::path(DiscFolder(profile)) / "VIDEO_TS";
    const fs::path target = fs::path(folder) / "VIDEO_TS";
    fs::create_directories(target);
    for (const auto& entry : fs::directory_iterator(source)) {
        const std::string name = entry.path().filename().string();
        // A link stores the source path as given, so the disc root must be absolute: a relative
        // one would be looked up from the target folder.
        if (name.size() > 4 && name.substr(name.size() - 4) == ".VOB")
            fs::create_symlink(entry.path(), target / name);
        else
            fs::copy_file(entry.path(), target / name);
    }
    return target.string() + "/";
}

void MakeFifo(const std::string& path) { EXPECT_EQ(mkfifo(path.c_str(), 0666), 0) << path; }

void MakeDevice(const std::string& path) {
    // Device 1,3 is the null device on Linux, where a read ends at once, while /dev/zero never
    // ends, so a test cannot count on the data.
    if (mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) return;
    EXPECT_EQ(symlink("/dev/zero", path.c_str()), 0) << path;
}

int Run(const std::string& command, std::string* output) {
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return -1;
    std::string text;
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, got);
    int status = pclose(pipe);
    if (output) *output = text;
    // A command ended by a signal gives -1, and output is filled whatever the status.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

namespace {

constexpr int64_t kSectorBytes = 2048;
std::atomic<int64_t> g_failFrom{0};
std::atomic<int64_t> g_failCount{0};

int FailTheRun(int64_t offset, size_t size) {
    const int64_t from = g_failFrom * kSectorBytes;
    const int64_t to = (g_failFrom + g_failCount) * kSectorBytes;
    // Both ranges are half-open. For sectors 10 and 11 the run is 20480 to 24576: a 2048-byte read
    // at 18432 ends just before it and passes, one at 22528 fails.
    return offset < to && offset + static_cast<int64_t>(size) > from ? EIO : 0;
}

}  // namespace

void FailSectorReads(int64_t first, int64_t count) {
    // The run is stored before the hook goes in, so a newly installed hook finds it complete.
    g_failFrom = first;
    g_failCount = count;
    platform::SetReadFaultHook(FailTheRun);
}

}  // namespace test_support
