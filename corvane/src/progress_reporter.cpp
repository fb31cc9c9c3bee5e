/*
 * Works in single-percent steps: the three public methods go through advanceTo, and since
 * reported_ only grows, a repeated or lower position reports nothing.
 */
#include "progress_reporter.h"

#include <algorithm>

namespace corvane {

void ProgressReporter::start() { advanceTo(0); }

void ProgressReporter::update(int64_t done, int64_t total) {
    if (total <= 0 || done <= 0) return;
    // Capping done at total and the result at 99 leaves 100 to finish(): 500 of 500 is reported as
    // 99.
    const int64_t percent = std::min<int64_t>(done, total) * 100 / total;
    advanceTo(static_cast<int>(std::min<int64_t>(percent, 99)));
}

void ProgressReporter::finish() { advanceTo(100); }

void ProgressReporter::advanceTo(int percent) {
    while (reported_ < percent) {
        ++reported_;
        if (percent_) percent_(context_, static_cast<uint32_t>(reported_));
        if (!callback_) continue;
        // The callee may modify the record, so it is rebuilt every time.
        uint32_t record[CORVANE_PROGRESS_RECORD_WORDS] = {};
        record[0] = 1;
        record[1] = static_cast<uint32_t>(reported_);
        callback_(CORVANE_PROGRESS_CODE, record, 0);
    }
}

}  // namespace corvane
