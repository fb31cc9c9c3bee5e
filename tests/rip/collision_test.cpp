// Rips that meet: several hosts writing one destination name at once, a
// second rip in a process that runs one, a rip killed half way and the run
// after it, and the short-rip report only for the hosts that ask for it.
#include <gtest/gtest.h>
#include <kestrin/kestrin.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/disc_copies.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using test_support::DiscFolder;
using test_support::TempFolder;

constexpr char kProfile[] = "lpcm96";  // title 1: AC-3 (stream 1) and LPCM (stream 2)

// The rips' own folders in a TMPDIR.
std::vector<std::string> RipFolders(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().rfind("kestrin-rip-", 0) == 0)
            names.push_back(entry.path().filename().string());
    return names;
}

std::vector<std::string> Entries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string Host(const std::string& env, const std::string& disc, int title, int audio, const std::string& dest,
                 const std::string& resultFile, bool codes = false) {
    return "env " + env + " " + KESTRIN_RIP_HOST + " '" + disc + "' " + std::to_string(title) + " " +
           std::to_string(audio) + " '" + dest + "'" + (codes ? " codes" : "") + " > '" + resultFile +
           "' 2>/dev/null";
}

// Hosts that rip different streams to one name at the same moment: each
// success is a file of its own holding its own audio, and nothing is lost.
// A host whose name was taken while it ran is told so by its code, and finds
// its file by the trace's szDestNew= line; a host that finds the name taken
// at its start writes beside it with 0, as the same line says.
TEST(RipCollision, HostsRippingToOneNameAtOnceEachKeepTheirOwnFile) {
    KESTRIN_REQUIRE_DISC(kProfile);
    TempFolder work;
    const std::string refs = work / "refs";
    const std::string out = work / "out";
    fs::create_directories(refs);
    fs::create_directories(out);
    std::map<int, std::string> reference;
    for (int audio : {1, 2}) {
        const std::string ref = refs + "/ref" + std::to_string(audio) + ".wav";
        ASSERT_EQ(test_support::Run(Host("", DiscFolder(kProfile), 1, audio, ref, work / "ref.result")), 0);
        ASSERT_EQ(test_support::ReadFile(work / "ref.result"), "00000000\n");
        reference[audio] = test_support::ReadFile(ref);
    }
    const int audios[] = {1, 2, 1, 2};
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        for (const auto& entry : fs::directory_iterator(out)) fs::remove(entry.path());
        std::string all;
        const auto trace = [&](size_t i) { return work / ("trace" + std::to_string(i)); };
        for (size_t i = 0; i < std::size(audios); ++i) {
            fs::remove(trace(i));
            all += "( " + Host("KESTRIN_TRACE=1 KESTRIN_TRACE_FILE='" + trace(i) + "'", DiscFolder(kProfile), 1,
                               audios[i], out + "/same.wav", work / ("r" + std::to_string(i))) + " ) & ";
        }
        ASSERT_EQ(test_support::Run(all + "wait"), 0);
        int taken = 0;
        for (size_t i = 0; i < std::size(audios); ++i) {
            SCOPED_TRACE(i);
            const std::string result = test_support::ReadFile(work / ("r" + std::to_string(i)));
            EXPECT_TRUE(result == "00000000\n" || result == "05C6B004\n") << result;
            std::string written = out + "/same.wav";
            std::istringstream lines(test_support::ReadFile(trace(i)));
            for (std::string line; std::getline(lines, line);)
                if (line.rfind("szDestNew=", 0) == 0) written = line.substr(10);
            if (result == "05C6B004\n") {
                ++taken;
                EXPECT_NE(written, out + "/same.wav");
            }
            EXPECT_TRUE(test_support::ReadFile(written) == reference[audios[i]]) << written;
        }
        // The first to publish took the name it planned.
        EXPECT_LE(taken, 3);
        // One file per success, under the names the rule gives, and as many
        // of each stream's audio as were ripped.
        EXPECT_EQ(Entries(out), (std::vector<std::string>{"same.wav", "same_.wav", "same__.wav", "same___.wav"}));
        std::map<int, int> found;
        for (const std::string& name : Entries(out)) {
            const std::string bytes = test_support::ReadFile(out + "/" + name);
            for (const auto& [audio, ref] : reference)
                if (bytes == ref) ++found[audio];
        }
        EXPECT_EQ(found, (std::map<int, int>{{1, 2}, {2, 2}}));
    }
}

// The short-rip report (code 2) only reaches a host that asked for it; the
// rip over a cut last part keeps its audio either way, and says by its code
// that the audio is short.
TEST(RipShortLastPart, RipsWhatIsThereAndReportsOnlyOnRequest) {
    KESTRIN_REQUIRE_DISC("split3");
    const std::string part3 = DiscFolder("split3") + "/VIDEO_TS/VTS_01_3.VOB";
    const int64_t sectors = static_cast<int64_t>(fs::file_size(part3)) / 2048;
    TempFolder work;
    const struct {
        const char* name;
        int64_t bytes;  // part 3's length; -1 for none
    } shapes[] = {{"cut last part", sectors / 2 * 2048}, {"missing last part", -1}};
    for (const auto& shape : shapes) {
        SCOPED_TRACE(shape.name);
        test_support::CutCopy copy("split3", {{3, shape.bytes < 0 ? 0 : shape.bytes}});
        if (shape.bytes < 0) fs::remove(copy.root() + "/VIDEO_TS/VTS_01_3.VOB");
        for (const char* env : {"KESTRIN_SHORT_REPORT=1", "-u KESTRIN_SHORT_REPORT"}) {
            SCOPED_TRACE(env);
            const std::string dest = work / (std::to_string(std::string(env).size()) + shape.name + ".wav");
            ASSERT_EQ(test_support::Run(Host(env, copy.root(), 2, 1, dest, work / "result", true)), 0);
            // The file is there, the conversion ran to its end, and the code
            // says what it lacks to every host, asked or not.
            const bool asked = env[0] == 'K';
            EXPECT_EQ(test_support::ReadFile(work / "result"), asked ? "073CB004\nshort\ntop=100\n" : "073CB004\ntop=100\n");
            EXPECT_GT(fs::file_size(dest), 1024u);
        }
    }
}

// A rip killed half way leaves its folder and a staged file; the next rip
// removes what is abandoned, and only that.
TEST(RipLeftovers, TheNextRunRemovesWhatAKilledRipLeft) {
    KESTRIN_REQUIRE_DISC(kProfile);
    TempFolder work;
    const std::string tmpdir = work / "tmp";
    const std::string out = work / "out";
    fs::create_directories(tmpdir);
    fs::create_directories(out);
    const std::string env = "TMPDIR='" + tmpdir + "'";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        execl("/bin/sh", "sh", "-c", ("exec " + Host(env, DiscFolder(kProfile), 1, 2, out + "/killed.wav",
                                                     work / "killed.result")).c_str(), nullptr);
        _exit(127);
    }
    // Killed once its folder carries its owner's mark: a folder killed
    // before it has one is only swept a day later, as a folder still being
    // made may look the same.
    const auto marked = [&] {
        for (const std::string& name : RipFolders(tmpdir))
            if (fs::exists(fs::path(tmpdir) / name / "owner")) return true;
        return false;
    };
    for (int i = 0; i < 10000 && !marked(); ++i) usleep(1000);
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_FALSE(RipFolders(tmpdir).empty()) << "the rip never made its folder";
    // On a loaded machine the killed rip may have got as far as staging its
    // file: new, so the next run leaves it alone.
    std::vector<std::string> expected = Entries(out);

    // Staged files of the converter's naming: one a day old and held by
    // nobody, one new, one old but not of its naming.
    const std::string old = out + "/.corvane-0123abcd.tmp", fresh = out + "/.corvane-89abcdef.tmp",
                      other = out + "/.corvane-notours.tmp";
    for (const std::string& f : {old, fresh, other}) test_support::WriteFile(f, "x");
    for (const std::string& f : {old, other})
        ASSERT_EQ(test_support::Run("touch -d '2 days ago' '" + f + "'"), 0);

    ASSERT_EQ(test_support::Run(Host(env, DiscFolder(kProfile), 1, 1, out + "/clean.wav", work / "clean.result")), 0);
    EXPECT_EQ(test_support::ReadFile(work / "clean.result"), "00000000\n");
    EXPECT_TRUE(RipFolders(tmpdir).empty()) << testing::PrintToString(Entries(tmpdir));
    for (const char* kept : {".corvane-89abcdef.tmp", ".corvane-notours.tmp", "clean.wav"}) expected.push_back(kept);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Entries(out), expected);
}

// --- Two rips in one process ---

struct SecondRip {
    KESTRIN_DISC other = nullptr;
    std::string dest;
    std::mutex mutex;
    std::condition_variable changed;
    bool asked = false;
    bool answered = false;
    uint32_t result = 0;
} g_second;

int KESTRIN_CALL AskForASecondRip(uint32_t, void*, uint32_t) {
    std::unique_lock<std::mutex> lock(g_second.mutex);
    if (!g_second.asked) {
        g_second.asked = true;
        g_second.changed.notify_all();
        g_second.changed.wait(lock, [] { return g_second.answered; });
    }
    return 0;
}

TEST(RipOnePerProcess, ASecondRipWhileOneRunsIsRefusedAtOnce) {
    KESTRIN_REQUIRE_DISC(kProfile);
    TempFolder out;
    KESTRIN_DISC first = Kestrin_OpenFolder(DiscFolder(kProfile).c_str());
    g_second.other = Kestrin_OpenFolder(DiscFolder(kProfile).c_str());
    ASSERT_TRUE(first && g_second.other);
    ASSERT_EQ(Kestrin_Scan(first, 0, 0, 0, 0), 1u);
    ASSERT_EQ(Kestrin_Scan(g_second.other, 0, 0, 0, 0), 1u);
    g_second.dest = out / "sub/second.wav";

    std::thread second([] {
        std::unique_lock<std::mutex> lock(g_second.mutex);
        g_second.changed.wait(lock, [] { return g_second.asked; });
        lock.unlock();
        const uint32_t result =
            Kestrin_VobToAudio(g_second.other, 1, 0, 0, 1, g_second.dest.c_str(), nullptr, nullptr, 0);
        lock.lock();
        g_second.result = result;
        g_second.answered = true;
        g_second.changed.notify_all();
    });
    EXPECT_EQ(Kestrin_VobToAudio(first, 1, 1, 1, 2, (out / "first.wav").c_str(), nullptr, AskForASecondRip, 0),
              KESTRIN_OK);
    second.join();
    EXPECT_EQ(g_second.result, KESTRIN_E_RIP_BUSY);
    // Nothing of the second rip's: not even its folder.
    EXPECT_EQ(Entries(out.path()), std::vector<std::string>{"first.wav"});
    // Once the first has ended, the second may run.
    EXPECT_EQ(Kestrin_VobToAudio(g_second.other, 1, 1, 1, 1, g_second.dest.c_str(), nullptr, nullptr, 0), KESTRIN_OK);
    Kestrin_Close(first);
    Kestrin_Close(g_second.other);
}

}  // namespace
