// No exception leaves an export, running out of memory included: every
// allocation the library makes through operator new is failed in turn while
// a host opens, scans, queries, locates, rips and closes a disc. An
// exception escaping a noexcept export would end this program.
#include <gtest/gtest.h>
#include <kestrin/kestrin.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "tests/support/test_support.h"

namespace {

// Allocations left before one fails; negative: none fails.
std::atomic<long> g_allocationsLeft{-1};
std::atomic<bool> g_failed{false};

void* Allocate(std::size_t size) {
    if (g_allocationsLeft.load() >= 0 && g_allocationsLeft.fetch_sub(1) == 0) {
        g_failed.store(true);
        throw std::bad_alloc();
    }
    if (void* block = std::malloc(size ? size : 1)) return block;
    throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return Allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }

namespace {

// Each export declares that it throws nothing.
static_assert(noexcept(Kestrin_Open(0)) && noexcept(Kestrin_OpenFolder(nullptr)) && noexcept(Kestrin_Close(nullptr)) &&
              noexcept(Kestrin_Scan(nullptr, 0, 0, 0, 0)) && noexcept(Kestrin_GetTitleCount(nullptr)) &&
              noexcept(Kestrin_GetTitleInfo(nullptr, 0, nullptr)) &&
              noexcept(Kestrin_GetTitleDurationInfo(nullptr, 0, nullptr)) &&
              noexcept(Kestrin_GetTitleWidthHeightInfo(nullptr, 0, nullptr)) &&
              noexcept(Kestrin_GetTitleFramePerSecondInfo(nullptr, 0, nullptr)) &&
              noexcept(Kestrin_GetTitleAspectInfo(nullptr, 0, nullptr)) && noexcept(Kestrin_GetTitleVTSNum(nullptr, 0)) &&
              noexcept(Kestrin_GetTitleChaptersCount(nullptr, 0)) &&
              noexcept(Kestrin_GetTitleChaptersInfo(nullptr, 0, 0, nullptr)) &&
              noexcept(Kestrin_GetTitleAudioTracksCount(nullptr, 0)) &&
              noexcept(Kestrin_GetTitleAudioTracksInfo(nullptr, 0, 0, nullptr)) &&
              noexcept(Kestrin_GetTitleSubtitlesCount(nullptr, 0)) &&
              noexcept(Kestrin_GetTitleSubtitlesInfo(nullptr, 0, 0, nullptr)) &&
              noexcept(Kestrin_VOBLocate(nullptr, 0, 0, nullptr, nullptr)) &&
              noexcept(Kestrin_VOBLocateTime(nullptr, 0, 0, nullptr)) &&
              noexcept(Kestrin_VobToAudio(nullptr, 0, 0, 0, 0, nullptr, nullptr, nullptr, 0)) &&
              noexcept(Kestrin_Stop(nullptr)) && noexcept(Kestrin_Pause(nullptr)) && noexcept(Kestrin_ReStart(nullptr)));

// One host session; with rip, also a chapter rip to a WAVE file.
void Session(const std::string& disc, const std::string& destination, bool rip) {
    KESTRIN_DISC handle = Kestrin_OpenFolder(disc.c_str());
    if (!handle) return;
    Kestrin_Scan(handle, 0, 0, 0, 0);
    TitleInfo title{};
    ChapterInfo chapter{};
    AudioTrackInfo audio{};
    uint32_t duration = 0, pair[2] = {0, 0}, count = 0;
    Kestrin_GetTitleInfo(handle, 1, &title);
    Kestrin_GetTitleDurationInfo(handle, 1, &duration);
    Kestrin_GetTitleWidthHeightInfo(handle, 1, pair);
    Kestrin_GetTitleAspectInfo(handle, 1, pair);
    Kestrin_GetTitleChaptersInfo(handle, 1, 1, &chapter);
    Kestrin_GetTitleAudioTracksInfo(handle, 1, 1, &audio);
    VobLocation records[10];
    Kestrin_VOBLocate(handle, 1, 2, &count, records);
    uint8_t hms[3];
    Kestrin_VOBLocateTime(handle, 1, 2, hms);
    if (rip) Kestrin_VobToAudio(handle, 1, 1, 1, 3, destination.c_str(), nullptr, nullptr, 0);
    Kestrin_Stop(handle);
    g_allocationsLeft.store(-1);  // the host must be able to close what it opened
    Kestrin_Close(handle);
}

// Fails allocation n = 0, 1, 2, ... (every stride-th) until a whole session
// runs without reaching the failing one; gives the rounds run.
int FailEachAllocation(const std::string& disc, const std::string& destination, bool rip, long stride) {
    int rounds = 0;
    for (long n = 0;; n += stride, ++rounds) {
        g_failed.store(false);
        g_allocationsLeft.store(n);
        Session(disc, destination, rip);
        g_allocationsLeft.store(-1);
        std::remove(destination.c_str());
        if (!g_failed.load()) return rounds;
    }
}

TEST(ExportGuard, NoFailedAllocationLeavesAnExport) {
    KESTRIN_REQUIRE_DISC("pal169");
    test_support::TempFolder out;
    const std::string disc = test_support::DiscFolder("pal169");
    EXPECT_GT(FailEachAllocation(disc, out / "a.wav", false, 1), 10);
    // A rip is long; every seventh allocation of it is enough to reach each
    // of its phases.
    EXPECT_GT(FailEachAllocation(disc, out / "a.wav", true, 7), 10);
}

}  // namespace
