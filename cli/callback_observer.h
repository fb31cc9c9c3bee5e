// A progress observer that hands the engine's reports to one of the
// command's progress callbacks, as a record of the C door's shape.
#pragma once

#include <kestrin/kestrin.h>

#include "interface/engine.h"

namespace cli {

class CallbackObserver final : public kestrin::ProgressObserver {
public:
    explicit CallbackObserver(KestrinProgressCallback callback) : callback_(callback) {}
    void OnPercent(uint32_t percent) override {
        uint32_t record[3] = {KESTRIN_PROGRESS_PERCENT, percent, 0};
        callback_(KESTRIN_PROGRESS_PERCENT, record, 0);
    }
    void OnShortRip(const kestrin::ShortRipReport& report) override {
        uint32_t record[4] = {KESTRIN_PROGRESS_SHORT, report.sectorsSkipped, report.obtainedMs, report.expectedMs};
        callback_(KESTRIN_PROGRESS_SHORT, record, 0);
    }

private:
    KestrinProgressCallback callback_;
};

}  // namespace cli
