// The process-wide switchboard between AudioConvert and the control calls
// (AudioStop / AudioPause / AudioReStart) that arrive from other threads.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace corvane {

class ConversionControl {
public:
    static ConversionControl& instance();

    // Claims the single conversion slot with fresh (not stopped, not paused)
    // state; false when a conversion already runs.
    bool begin();
    void end();

    // Each returns true when a conversion was running and got the request.
    bool requestStop();
    bool requestPause();
    bool requestRestart();

    // Called by the converter between units of work: waits while paused and
    // returns true when the conversion must stop.
    bool shouldStop();

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    bool running_ = false;
    bool stopRequested_ = false;
    bool paused_ = false;
    // Lets shouldStop() skip the lock on the common path where nobody asked
    // for anything.
    std::atomic<bool> attention_{false};
};

// Holds the conversion slot for one AudioConvert call.
class ConversionSlot {
public:
    explicit ConversionSlot(ConversionControl& control) : control_(control), held_(control.begin()) {}
    ~ConversionSlot() {
        if (held_) control_.end();
    }
    ConversionSlot(const ConversionSlot&) = delete;
    ConversionSlot& operator=(const ConversionSlot&) = delete;
    bool held() const { return held_; }

private:
    ConversionControl& control_;
    bool held_;
};

}  // namespace corvane
