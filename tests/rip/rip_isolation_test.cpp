// Rips that run side by side, in separate processes and as different users
// sharing one TMPDIR, and the private folder each rip keeps its
// intermediate in: made per rip, mode 0700, gone however the rip ends.
#include <gtest/gtest.h>
#include <kestrin/kestrin.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using test_support::DiscFolder;
using test_support::TempFolder;

constexpr char kProfile[] = "lpcm96";  // title 1: AC-3 (stream 1) and LPCM (stream 2)
constexpr uid_t kOtherUser = 65534;     // nobody

std::vector<std::string> Entries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The shell command that runs the host as the given user with the given
// TMPDIR ("" for none); its result code goes to resultFile.
std::string HostCommand(bool otherUser, const std::string& tmpdir, int audio, const std::string& dest,
                        const std::string& resultFile) {
    std::string command = otherUser ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
    command += tmpdir.empty() ? "env -u TMPDIR " : "env TMPDIR='" + tmpdir + "' ";
    command += std::string(KESTRIN_RIP_HOST) + " '" + DiscFolder(kProfile) + "' 1 " + std::to_string(audio) + " '" +
               dest + "' > '" + resultFile + "' 2>/dev/null";
    return command;
}

// A folder that another user may write to as well.
void OpenToAll(const std::string& path, mode_t mode) { ASSERT_EQ(chmod(path.c_str(), mode), 0) << path; }

TEST(RipIsolation, ConcurrentProcessesAndUsersKeepToTheirOwnFiles) {
    KESTRIN_REQUIRE_DISC(kProfile);
    const bool twoUsers = geteuid() == 0;
    TempFolder work;
    const std::string shared = work / "shared";  // a sticky TMPDIR for everybody, as /tmp is
    const std::string out = work / "out";
    fs::create_directories(shared);
    fs::create_directories(out);
    OpenToAll(work.path(), 0755);
    OpenToAll(shared, 01777);
    OpenToAll(out, 0777);

    // References, one at a time.
    for (int audio : {1, 2}) {
        const std::string ref = out + "/ref" + std::to_string(audio) + ".wav";
        ASSERT_EQ(test_support::Run(HostCommand(false, "", audio, ref, work / "ref.result")), 0);
        ASSERT_EQ(test_support::ReadFile(work / "ref.result"), "00000000\n") << "audio " << audio;
    }

    // What another user plants under the names rips once used.
    struct Planted {
        std::string name, bytes;
    };
    const std::vector<Planted> planted = {{"zTarnVob.tmp", ""}, {"zTarnVob.ac3", "not your audio"},
                                          {"zTarnVob.wav", "RIFF"}};
    for (const Planted& p : planted) {
        test_support::WriteFile(shared + "/" + p.name, p.bytes);
        OpenToAll(shared + "/" + p.name, 0666);
        if (twoUsers) ASSERT_EQ(chown((shared + "/" + p.name).c_str(), kOtherUser, kOtherUser), 0);
    }

    // Pairs of an AC-3 and an LPCM rip, all at once: in the shared TMPDIR
    // (the second of each pair as the other user) and with no TMPDIR.
    struct Job {
        bool otherUser;
        std::string tmpdir;
        int audio;
        std::string dest, result;
    };
    std::vector<Job> jobs;
    for (int pair = 0; pair < 6; ++pair) {
        const std::string tmpdir = pair < 4 ? shared : "";
        for (int audio : {1, 2}) {
            const std::string name = "p" + std::to_string(pair) + "a" + std::to_string(audio);
            jobs.push_back({twoUsers && audio == 2 && pair < 4, tmpdir, audio, out + "/" + name + ".wav",
                            out + "/" + name + ".result"});
        }
    }
    // A TMPDIR the other user may not write to: its rips go to the
    // system's temporary folder instead.
    const std::string rootOnly = work / "root-only";
    fs::create_directories(rootOnly);
    OpenToAll(rootOnly, 0755);
    if (twoUsers) jobs.push_back({true, rootOnly, 1, out + "/fallback.wav", out + "/fallback.result"});
    std::string all;
    for (const Job& job : jobs) all += "( " + HostCommand(job.otherUser, job.tmpdir, job.audio, job.dest, job.result) + " ) & ";
    all += "wait";
    ASSERT_EQ(test_support::Run(all), 0);

    for (const Job& job : jobs) {
        SCOPED_TRACE(job.dest);
        EXPECT_EQ(test_support::ReadFile(job.result), "00000000\n");
        EXPECT_TRUE(test_support::ReadFile(job.dest) ==
                    test_support::ReadFile(out + "/ref" + std::to_string(job.audio) + ".wav"))
            << "not the audio a rip made alone gives";
    }
    // The planted files were neither used nor touched, and no rip left
    // anything behind.
    std::vector<std::string> names;
    for (const Planted& p : planted) {
        names.push_back(p.name);
        EXPECT_EQ(test_support::ReadFile(shared + "/" + p.name), p.bytes) << p.name;
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(Entries(shared), names);
    EXPECT_TRUE(Entries(rootOnly).empty());
}

// --- In this process: the rip's folder while it runs and after it. ---

const std::string& Tmpdir() {
    static TempFolder folder;
    static const bool set = setenv("TMPDIR", folder.path().c_str(), 1) == 0;
    EXPECT_TRUE(set);
    return folder.path();
}

struct Seen {
    std::atomic<int> reports{0};
    std::vector<std::string> folders;  // TMPDIR's entries at the first report
    mode_t mode = 0;
    std::vector<std::string> inside;
    bool stop = false;
    KESTRIN_DISC disc = nullptr;
} g_seen;

int KESTRIN_CALL LookIntoTmpdir(uint32_t, void*, uint32_t) {
    if (g_seen.reports++ == 0) {
        g_seen.folders = Entries(Tmpdir());
        if (g_seen.folders.size() == 1) {
            const std::string folder = Tmpdir() + "/" + g_seen.folders[0];
            struct stat st;
            if (lstat(folder.c_str(), &st) == 0) g_seen.mode = st.st_mode;
            g_seen.inside = Entries(folder);
        }
        if (g_seen.stop) Kestrin_Stop(g_seen.disc);
    }
    return 0;
}

TEST(RipFolder, PrivateWhileTheRipRunsAndGoneHoweverItEnds) {
    KESTRIN_REQUIRE_DISC(kProfile);
    Tmpdir();
    KESTRIN_DISC disc = Kestrin_OpenFolder(DiscFolder(kProfile).c_str());
    ASSERT_NE(disc, nullptr);
    ASSERT_EQ(Kestrin_Scan(disc, 0, 0, 0, 0), 1u);
    TempFolder out;
    const struct {
        const char* name;
        uint32_t audio;
        bool stop;
        uint32_t result;
    } cases[] = {
        {"done", 1, false, KESTRIN_OK},
        {"stopped in the extraction", 2, true, KESTRIN_E_STOPPED},
        {"failed (no such stream)", 9, false, KESTRIN_E_EXTRACT_AUDIO_RANGE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        g_seen.reports = 0;
        g_seen.folders.clear();
        g_seen.stop = c.stop;
        g_seen.disc = disc;
        EXPECT_EQ(Kestrin_VobToAudio(disc, 1, 1, 1, c.audio, (out / (std::string(c.name) + ".wav")).c_str(), nullptr,
                                     LookIntoTmpdir, 0),
                  c.result);
        if (c.result != KESTRIN_E_EXTRACT_AUDIO_RANGE) {
            ASSERT_EQ(g_seen.folders.size(), 1u);
            EXPECT_EQ(g_seen.folders[0].rfind("kestrin-rip-", 0), 0u);
            EXPECT_TRUE(S_ISDIR(g_seen.mode));
            EXPECT_EQ(g_seen.mode & 0777, 0700u);
            // Beside the intermediate, the lock that marks the folder as ours.
            EXPECT_EQ(g_seen.inside, (std::vector<std::string>{"owner", "zTarnVob.tmp"}));
        }
        EXPECT_TRUE(Entries(Tmpdir()).empty());
    }
    Kestrin_Close(disc);
}

// A TMPDIR that is not a folder is a mistake to report: no rip starts.
TEST(RipFolder, TmpdirThatIsNoFolderGivesItsOwnCode) {
    TempFolder temp;
    test_support::WriteFile(temp / "file", "x");
    const std::string saved = Tmpdir();
    KESTRIN_DISC disc = Kestrin_OpenFolder(DiscFolder(kProfile).c_str());
    if (!disc) GTEST_SKIP() << "no sample disc";
    Kestrin_Scan(disc, 0, 0, 0, 0);
    for (const std::string& tmpdir : {temp / "missing", temp / "file"}) {
        SCOPED_TRACE(tmpdir);
        setenv("TMPDIR", tmpdir.c_str(), 1);
        EXPECT_EQ(Kestrin_VobToAudio(disc, 1, 1, 1, 1, (temp / "a.wav").c_str(), nullptr, nullptr, 0),
                  KESTRIN_E_RIP_NO_TEMP_FOLDER);
    }
    setenv("TMPDIR", saved.c_str(), 1);
    EXPECT_FALSE(fs::exists(temp / "a.wav"));
    Kestrin_Close(disc);
}

}  // namespace

namespace {

// What a rip must never replace: a device, a FIFO or a folder under the
// destination's name, also when it is only the next free name.
TEST(RipDestination, EntryThatIsNoFileIsRefusedOrPassedOver) {
    KESTRIN_REQUIRE_DISC(kProfile);
    using test_support::MakeDevice;
    using test_support::MakeFifo;
    const struct {
        const char* name;
        std::function<void(const std::string&)> plant;  // given the destination's folder with a separator
        uint32_t result;
        const char* written;  // the file the rip makes, if any
    } cases[] = {
        {"device", [](const std::string& f) { MakeDevice(f + "x.wav"); }, KESTRIN_E_RIP_DEST_NOT_FILE, nullptr},
        {"FIFO", [](const std::string& f) { MakeFifo(f + "x.wav"); }, KESTRIN_E_RIP_DEST_NOT_FILE, nullptr},
        {"folder", [](const std::string& f) { fs::create_directory(f + "x.wav"); }, KESTRIN_E_RIP_DEST_NOT_FILE,
         nullptr},
        {"link to a device", [](const std::string& f) { fs::create_symlink("/dev/null", f + "x.wav"); },
         KESTRIN_E_RIP_DEST_NOT_FILE, nullptr},
        {"free name a FIFO",
         [](const std::string& f) {
             test_support::WriteFile(f + "x.wav", "mine");
             MakeFifo(f + "x_.wav");
         },
         KESTRIN_OK, "x__.wav"},
        {"file we may not read",
         [](const std::string& f) {
             test_support::WriteFile(f + "x.wav", "mine");
             chmod((f + "x.wav").c_str(), 0);
         },
         KESTRIN_OK, "x_.wav"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder out;
        const std::string folder = out.path() + "/";
        c.plant(folder);
        std::vector<std::string> before = Entries(out.path());
        const int status = test_support::RunInChild([&] {
            KESTRIN_DISC disc = Kestrin_OpenFolder(DiscFolder(kProfile).c_str());
            ASSERT_NE(disc, nullptr);
            ASSERT_EQ(Kestrin_Scan(disc, 0, 0, 0, 0), 1u);
            EXPECT_EQ(Kestrin_VobToAudio(disc, 1, 1, 1, 1, (folder + "x.wav").c_str(), nullptr, nullptr, 0), c.result);
            Kestrin_Close(disc);
        });
        EXPECT_EQ(status, 0);
        if (c.written) {
            before.push_back(c.written);
            std::sort(before.begin(), before.end());
        }
        EXPECT_EQ(Entries(out.path()), before);
        // What was there is still what it was.
        if (c.result != KESTRIN_OK)
            EXPECT_NE(fs::symlink_status(folder + "x.wav").type(), fs::file_type::regular);
        else
            EXPECT_EQ(fs::file_size(folder + "x.wav"), 4u);
    }
}

}  // namespace
