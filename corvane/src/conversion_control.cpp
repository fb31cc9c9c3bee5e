/*
 * Requesting threads change the flags under one mutex, and the converting thread reads them in
 * shouldStop(), where it blocks while paused.
 */
#include "conversion_control.h"

namespace corvane {

void ConversionControl::requestStop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopRequested_ = true;
        attention_.store(true, std::memory_order_release);
    }
    wake_.notify_all();
}

void ConversionControl::requestPause() {
    std::lock_guard<std::mutex> lock(mutex_);
    paused_ = true;
    attention_.store(true, std::memory_order_release);
}

void ConversionControl::requestRestart() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        paused_ = false;
        // A pending stop survives a restart and keeps the slow path in use; otherwise polling
        // skips the lock again.
        attention_.store(stopRequested_, std::memory_order_release);
    }
    wake_.notify_all();
}

bool ConversionControl::shouldStop() {
    if (!attention_.load(std::memory_order_acquire)) return false;
    std::unique_lock<std::mutex> lock(mutex_);
    // A stop ends the wait even while paused_ is still set.
    wake_.wait(lock, [this] { return stopRequested_ || !paused_; });
    return stopRequested_;
}

}  // namespace corvane
