// One conversion's stop and pause switches. Each conversion polls its own,
// so conversions running side by side in one process never reach each
// other's; other threads flip them at any time.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace corvane {

class ConversionControl {
public:
    ConversionControl() = default;
    ConversionControl(const ConversionControl&) = delete;
    ConversionControl& operator=(const ConversionControl&) = delete;

    // Safe from any thread, before, during or after the conversion: a stop
    // asked for before it starts makes it stop at its first unit of work.
    void requestStop();
    void requestPause();
    void requestRestart();

    // Called by the converter between units of work: waits while paused and
    // returns true when the conversion must stop.
    bool shouldStop();

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopRequested_ = false;
    bool paused_ = false;
    // Lets shouldStop() skip the lock on the common path where nobody asked
    // for anything.
    std::atomic<bool> attention_{false};
};

}  // namespace corvane
