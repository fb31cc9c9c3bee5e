// Turns the converter's position into the host's percent callbacks: one
// call per whole percent, in order, never skipping one.
#pragma once

#include <cstdint>

#include "corvane/corvane.h"

namespace corvane {

class ProgressReporter {
public:
    explicit ProgressReporter(CorvaneProgressFn callback) : callback_(callback) {}
    // A caller-owned conversion's reports: percent alone, with the caller's
    // context, so that conversions side by side can tell theirs apart.
    ProgressReporter(CorvaneProgressFn callback, CorvanePercentFn percent, void* context)
        : callback_(callback), percent_(percent), context_(context) {}

    // Reports 0%.
    void start();
    // Reports every percent up to done/total, held below 100 until finish().
    void update(int64_t done, int64_t total);
    // Reports every remaining percent up to 100.
    void finish();

private:
    void advanceTo(int percent);

    CorvaneProgressFn callback_;
    CorvanePercentFn percent_ = nullptr;
    void* context_ = nullptr;
    int reported_ = -1;
};

}  // namespace corvane
