#include "conversion_control.h"

namespace corvane {

ConversionControl& ConversionControl::instance() {
    static ConversionControl control;
    return control;
}

bool ConversionControl::begin() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (running_) return false;
    running_ = true;
    stopRequested_ = false;
    paused_ = false;
    attention_.store(false, std::memory_order_release);
    return true;
}

void ConversionControl::end() {
    std::lock_guard<std::mutex> lock(mutex_);
    running_ = false;
    stopRequested_ = false;
    paused_ = false;
    attention_.store(false, std::memory_order_release);
}

bool ConversionControl::requestStop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!running_) return false;
        stopRequested_ = true;
        attention_.store(true, std::memory_order_release);
    }
    wake_.notify_all();
    return true;
}

bool ConversionControl::requestPause() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!running_) return false;
    paused_ = true;
    attention_.store(true, std::memory_order_release);
    return true;
}

bool ConversionControl::requestRestart() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!running_) return false;
        paused_ = false;
        attention_.store(stopRequested_, std::memory_order_release);
    }
    wake_.notify_all();
    return true;
}

bool ConversionControl::shouldStop() {
    if (!attention_.load(std::memory_order_acquire)) return false;
    std::unique_lock<std::mutex> lock(mutex_);
    wake_.wait(lock, [this] { return stopRequested_ || !paused_; });
    return stopRequested_;
}

}  // namespace corvane
