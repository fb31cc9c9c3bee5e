// Stop, pause and restart from another thread at random moments of many
// short rips, seeded so that a failing schedule can be run again: every
// rip ends with a result the control calls allow, no accepted stop is
// lost, a finished rip leaves its destination and a stopped one none.
// KESTRIN_STRESS_RIPS sets the number of rips, KESTRIN_STRESS_SEED the seed.
#include <corvane/corvane.h>
#include <gtest/gtest.h>
#include <kestrin/kestrin.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "disc/session.h"
#include "platform/platform.h"
#include "disc/records.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using test_support::TempFolder;

constexpr char kProfile[] = "lpcm96";
// The rip's range: the first sectors of chapter 1, enough for a few AC-3
// frames, so that each rip takes milliseconds.
constexpr uint32_t kSectors = 160;

unsigned EnvNumber(const char* name, unsigned fallback) {
    const char* text = getenv(name);
    return text && *text ? static_cast<unsigned>(strtoul(text, nullptr, 10)) : fallback;
}

// Slows some reads by a few microseconds, so that requests land inside the
// extraction as well as around it.
int SlowRead(int64_t, size_t) {
    thread_local std::minstd_rand random(std::random_device{}());
    if (random() % 4 == 0) std::this_thread::sleep_for(std::chrono::microseconds(random() % 200));
    return 0;
}

bool IsStop(uint32_t result) {
    return result == KESTRIN_E_STOPPED || result == KESTRIN_E_STOPPED_WHILE_PAUSED || result == CORVANE_ERR_STOPPED;
}

TEST(StopStress, NoAcceptedStopIsLostAndEveryRipEndsAsAllowed) {
    KESTRIN_REQUIRE_DISC(kProfile);
    const unsigned rips = EnvNumber("KESTRIN_STRESS_RIPS", 2000);
    const unsigned seed = EnvNumber("KESTRIN_STRESS_SEED", 20261224);
    TempFolder tmpdir, out;
    const std::string savedTmpdir = getenv("TMPDIR") ? getenv("TMPDIR") : "";
    setenv("TMPDIR", tmpdir.path().c_str(), 1);

    KESTRIN_DISC disc = Kestrin_OpenFolder(test_support::DiscFolder(kProfile).c_str());
    ASSERT_NE(disc, nullptr);
    ASSERT_EQ(Kestrin_Scan(disc, 0, 0, 0, 0), 1u);
    CDVDRead* session = SessionOf(disc);
    ChapterInfo& chapter = FromAddr32<ChapterInfo>(session->Title(1)->chapters)[0];
    chapter.titleLbaEnd = chapter.titleLbaStart + kSectors;
    platform::SetReadFaultHook(SlowRead);

    std::mt19937 random(seed);
    unsigned acceptedStops = 0, stopResults = 0, completed = 0, requests = 0;
    const std::string dest = out / "r.wav";
    for (unsigned rip = 0; rip < rips; ++rip) {
        SCOPED_TRACE(testing::Message() << "seed " << seed << " rip " << rip);
        struct Step {
            int request;  // 0 stop, 1 pause, 2 restart
            unsigned delayMicros;
        };
        std::vector<Step> schedule(random() % 5);
        for (Step& step : schedule)
            step = {static_cast<int>(random() % 3), static_cast<unsigned>(random() % 2 ? random() % 100 : random() % 2000)};

        std::atomic<bool> done{false};
        std::atomic<uint32_t> result{0xFFFFFFFFu};
        std::thread ripper([&] {
            result = Kestrin_VobToAudio(disc, 1, 1, 1, 1, dest.c_str(), nullptr, nullptr, 0);
            done = true;
        });
        bool stopAccepted = false;
        // Requests count for this rip only from its first step on: before
        // that they belong to no rip and are overwritten by it.
        while (!done && !session->RipInProgress()) std::this_thread::yield();
        for (const Step& step : schedule) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(step.delayMicros);
            while (!done && std::chrono::steady_clock::now() < until) std::this_thread::yield();
            if (done) break;
            ++requests;
            if (step.request == 0) {
                const bool accepted = Kestrin_Stop(disc) == 1;
                if (accepted && !done) stopAccepted = true;
            } else if (step.request == 1) {
                Kestrin_Pause(disc);
            } else {
                Kestrin_ReStart(disc);
            }
        }
        // A pause may still hold the rip: let it go on until it ends.
        while (!done) {
            Kestrin_ReStart(disc);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ripper.join();

        const uint32_t got = result.load();
        EXPECT_TRUE(got == KESTRIN_OK || IsStop(got)) << std::hex << got;
        if (stopAccepted) {
            ++acceptedStops;
            EXPECT_TRUE(IsStop(got)) << "an accepted stop was lost: " << std::hex << got;
        }
        if (IsStop(got)) ++stopResults;
        if (got == KESTRIN_OK) ++completed;
        EXPECT_EQ(fs::exists(dest), got == KESTRIN_OK) << std::hex << got;
        EXPECT_TRUE(fs::is_empty(tmpdir.path()));
        fs::remove(dest);
        if (HasFailure()) break;
    }
    platform::SetReadFaultHook(nullptr);
    setenv("TMPDIR", savedTmpdir.c_str(), 1);
    Kestrin_Close(disc);
    std::printf("stress: %u rips, %u requests, %u accepted stops, %u stop results, %u completed (seed %u)\n", rips,
                requests, acceptedStops, stopResults, completed, seed);
    EXPECT_GT(acceptedStops, 0u);
    EXPECT_GT(completed, 0u);
}

// The converter reports 100 only once its work is done: a stop then comes
// after its last look at its own stop flag, and still ends the rip as a
// stop, without the finished file.
KESTRIN_DISC g_lateDisc = nullptr;
std::atomic<uint32_t> g_lateStop{0};
int KESTRIN_CALL StopAtTheEnd(uint32_t, void* record, uint32_t) {
    if (static_cast<uint32_t*>(record)[1] == 100) g_lateStop = Kestrin_Stop(g_lateDisc);
    return 0;
}

TEST(StopStress, StopAfterTheConvertersLastLookStillStops) {
    KESTRIN_REQUIRE_DISC(kProfile);
    TempFolder out;
    g_lateDisc = Kestrin_OpenFolder(test_support::DiscFolder(kProfile).c_str());
    ASSERT_NE(g_lateDisc, nullptr);
    ASSERT_EQ(Kestrin_Scan(g_lateDisc, 0, 0, 0, 0), 1u);
    const std::string dest = out / "late.wav";
    EXPECT_EQ(Kestrin_VobToAudio(g_lateDisc, 1, 1, 1, 1, dest.c_str(), nullptr, StopAtTheEnd, 0), CORVANE_ERR_STOPPED);
    EXPECT_EQ(g_lateStop.load(), 1u);
    EXPECT_FALSE(fs::exists(dest));
    EXPECT_TRUE(fs::is_empty(out.path()));
    Kestrin_Close(g_lateDisc);
}

}  // namespace
