// What the tests share: where the sample discs are, and the trace as lines.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace test_support {

// The folder of a sample disc profile (the folder that holds VIDEO_TS).
std::string DiscFolder(const std::string& profile);
// Skips the current test when the profile was not built.
#define KESTRIN_REQUIRE_DISC(profile)                                                   \
    do {                                                                                \
        if (!test_support::DiscExists(profile)) GTEST_SKIP() << "no sample disc " << profile; \
    } while (0)
bool DiscExists(const std::string& profile);

// A fresh temporary folder, removed with its contents when the object goes.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Switches tracing on into a file for the whole test program and gives the
// lines written since this object was made. Every trace line is one line of
// the file.
class TraceLog {
public:
    TraceLog();
    std::vector<std::string> Lines() const;
    // Lines that start with prefix.
    std::vector<std::string> LinesStartingWith(const std::string& prefix) const;

private:
    long start_ = 0;
};

// Runs body in a forked child that a timeout ends, so that a crash or a
// hang is a result instead of the end of the test program. The child's
// exit status: 0 when body returned and no test assertion failed in the
// child, 1 after a failed assertion, kChildTimedOut after seconds, and
// 128 + the signal for a crash.
constexpr int kChildTimedOut = 124;
int RunInChild(const std::function<void()>& body, unsigned seconds = 30);

// A copy of a sample disc in folder (its VIDEO_TS folder is made there):
// the IFO and BUP files copied, the VOB files linked, so that a test may
// damage the navigation files freely, and a VOB file only after replacing
// its link with a copy. The VIDEO_TS folder with a trailing separator.
std::string CopyDiscLinkingVobs(const std::string& profile, const std::string& folder);

// Makes path (which must not exist) a FIFO, or a character device: a null
// device node when this process may make one, else a link to /dev/zero.
void MakeFifo(const std::string& path);
void MakeDevice(const std::string& path);

// Runs a shell command; returns its exit status and standard output.
int Run(const std::string& command, std::string* output = nullptr);
std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);

// From now on every read that touches the sectors [first, first + count)
// of any file fails with EIO, through the platform's read-fault hook (one
// run for the whole process; platform::SetReadFaultHook(nullptr) ends it).
void FailSectorReads(int64_t first, int64_t count);

}  // namespace test_support
