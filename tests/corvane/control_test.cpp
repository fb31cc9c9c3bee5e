// Progress reporting and the control calls, driven from a real second
// thread while a conversion runs.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <numeric>
#include <thread>
#include <vector>

#include "corvane/corvane.h"
#include "test_support.h"

using namespace corvane_test;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

// What the progress callback saw. The callback has no user pointer, so the
// tests share this one instance and reset it per test.
struct ProgressLog {
    std::mutex mutex;
    std::vector<uint32_t> percents;
    std::atomic<int> latest{-1};
    std::atomic<int> calls{0};
    std::atomic<bool> recordsWellFormed{true};
    std::chrono::milliseconds delayPerCall{0};
    std::string nestedDestination;  // when set, the callback tries a second conversion at 50%
    uint32_t nestedResult = 0;

    void reset(std::chrono::milliseconds delay) {
        std::lock_guard<std::mutex> lock(mutex);
        percents.clear();
        latest = -1;
        calls = 0;
        recordsWellFormed = true;
        delayPerCall = delay;
        nestedDestination.clear();
        nestedResult = 0;
    }
    std::vector<uint32_t> seen() {
        std::lock_guard<std::mutex> lock(mutex);
        return percents;
    }
};

ProgressLog progressLog;

int CORVANE_CALL recordProgress(uint32_t code, void* record, uint32_t value) {
    auto* words = static_cast<uint32_t*>(record);
    if (code != CORVANE_PROGRESS_CODE || value != 0 || words[0] != 1) progressLog.recordsWellFormed = false;
    {
        std::lock_guard<std::mutex> lock(progressLog.mutex);
        progressLog.percents.push_back(words[1]);
    }
    progressLog.latest = static_cast<int>(words[1]);
    ++progressLog.calls;
    // The host may change the record; the next call must not see it.
    for (int i = 0; i < CORVANE_PROGRESS_RECORD_WORDS; ++i) words[i] = 0xDEADBEEF;
    if (!progressLog.nestedDestination.empty() && progressLog.latest == 50) {
        progressLog.nestedResult = AudioConvert(fixture("stereo16.wav").c_str(),
                                                progressLog.nestedDestination.c_str(), nullptr, nullptr, 0);
    }
    std::this_thread::sleep_for(progressLog.delayPerCall);
    return 0;
}

std::vector<uint32_t> everyPercent() {
    std::vector<uint32_t> all(101);
    std::iota(all.begin(), all.end(), 0u);
    return all;
}

// Runs AudioConvert on its own thread.
class BackgroundConversion {
public:
    BackgroundConversion(std::string source, std::string destination)
        : source_(std::move(source)), destination_(std::move(destination)) {
        thread_ = std::thread([this] {
            result_ = AudioConvert(source_.c_str(), destination_.c_str(), nullptr, &recordProgress, 0);
            finishedAt_ = Clock::now();
        });
    }
    ~BackgroundConversion() {
        if (thread_.joinable()) thread_.join();
    }
    uint32_t wait() {
        thread_.join();
        return result_;
    }
    Clock::time_point finishedAt() const { return finishedAt_; }

private:
    std::string source_;
    std::string destination_;
    uint32_t result_ = 0;
    Clock::time_point finishedAt_;
    std::thread thread_;
};

bool waitForPercent(int percent) {
    const auto deadline = Clock::now() + 20s;
    while (progressLog.latest < percent) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Slowing each progress call makes a 30 s source take well over a second,
// so the control calls land mid-conversion.
constexpr auto kSlowProgress = 10ms;
// The control calls promise to act within 100 ms.
constexpr auto kReaction = 100ms;
// What the tests allow for it: machines are shared and a loaded one (or a
// sanitizer build) may not schedule the converting thread at once.
constexpr auto kReactionAllowed = kReaction + 400ms;

class Control : public ::testing::Test {
protected:
    void SetUp() override { progressLog.reset(kSlowProgress); }
    ScratchDir dir;
    std::string destination = dir.file("out.flac");
};

TEST_F(Control, ProgressCountsEveryPercentOnceInOrder) {
    progressLog.reset(0ms);
    ASSERT_EQ(AudioConvert(fixture("surround51.ac3").c_str(), destination.c_str(), nullptr, &recordProgress, 0),
              CORVANE_OK);
    EXPECT_EQ(progressLog.seen(), everyPercent());
    EXPECT_TRUE(progressLog.recordsWellFormed);
}

TEST_F(Control, StopEndsTheConversionPromptlyAndLeavesNothing) {
    BackgroundConversion conversion(fixture("long51.ac3"), destination);
    ASSERT_TRUE(waitForPercent(10));
    const auto stoppedAt = Clock::now();
    EXPECT_EQ(AudioStop(), 1u);
    EXPECT_EQ(conversion.wait(), CORVANE_ERR_STOPPED);
    EXPECT_LT(conversion.finishedAt() - stoppedAt, kReactionAllowed);
    EXPECT_LT(progressLog.latest, 100);
    EXPECT_TRUE(dir.entries().empty());
}

TEST_F(Control, PauseHoldsProgressAndRestartCompletes) {
    BackgroundConversion conversion(fixture("long51.ac3"), destination);
    ASSERT_TRUE(waitForPercent(10));
    EXPECT_EQ(AudioPause(), 1u);
    std::this_thread::sleep_for(kReactionAllowed);
    const int callsWhenHeld = progressLog.calls;
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(progressLog.calls, callsWhenHeld) << "progress advanced while paused";
    EXPECT_EQ(AudioReStart(), 1u);
    ASSERT_EQ(conversion.wait(), CORVANE_OK);
    EXPECT_EQ(progressLog.seen(), everyPercent());
    EXPECT_NEAR(decodedSeconds(destination), decodedSeconds(fixture("long51.ac3")), 0.001);
}

TEST_F(Control, StopWhilePausedEndsTheConversion) {
    BackgroundConversion conversion(fixture("long51.ac3"), destination);
    ASSERT_TRUE(waitForPercent(10));
    EXPECT_EQ(AudioPause(), 1u);
    std::this_thread::sleep_for(kReaction);
    const auto stoppedAt = Clock::now();
    EXPECT_EQ(AudioStop(), 1u);
    EXPECT_EQ(conversion.wait(), CORVANE_ERR_STOPPED);
    EXPECT_LT(conversion.finishedAt() - stoppedAt, kReactionAllowed);
    EXPECT_TRUE(dir.entries().empty());
}

TEST_F(Control, RequestsWithoutAConversionDoNothing) {
    EXPECT_EQ(AudioStop(), 0u);
    EXPECT_EQ(AudioPause(), 0u);
    EXPECT_EQ(AudioReStart(), 0u);
    EXPECT_EQ(AudioStop(), 0u);
    AudioPause();
    // Neither the stale stop nor the stale pause may reach this conversion.
    progressLog.reset(0ms);
    EXPECT_EQ(AudioConvert(fixture("surround51.ac3").c_str(), destination.c_str(), nullptr, &recordProgress, 0),
              CORVANE_OK);
    EXPECT_EQ(progressLog.seen(), everyPercent());
}

TEST_F(Control, SecondConversionWhileOneRunsIsRefused) {
    progressLog.reset(0ms);
    progressLog.nestedDestination = dir.file("nested.flac");
    ASSERT_EQ(AudioConvert(fixture("surround51.ac3").c_str(), destination.c_str(), nullptr, &recordProgress, 0),
              CORVANE_OK);
    EXPECT_EQ(progressLog.nestedResult, CORVANE_ERR_BUSY);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.flac"});
}

}  // namespace
