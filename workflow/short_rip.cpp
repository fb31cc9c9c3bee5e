/*
 * Adds up the short-rip reports of one job and turns them into a single warning. Note collects
 * while rips run; Take, directly or through TakeWarning, hands the totals over and clears them for
 * the next job.
 */
#include "workflow/short_rip.h"

#include <kestrin/kestrin.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>

#include "workflow/disc_session.h"

namespace workflow {

void ShortRipTally::Note(const kestrin::ShortRipReport& reported) {
    // The optional's presence, not its numbers, records that a rip reported.
    if (!report_) report_ = ShortRipNumbers{};
    report_->damagedSectors += reported.sectorsSkipped;
    report_->obtainedMs += reported.obtainedMs;
    report_->expectedMs += reported.expectedMs;
}

std::string ShortRipTally::TakeWarning(uint64_t wholeExpectedMs) {
    ShortRipNumbers numbers;
    std::string warning;
    Take(wholeExpectedMs, &numbers, &warning);
    return warning;
}

bool ShortRipTally::Take(uint64_t wholeExpectedMs, ShortRipNumbers* numbers, std::string* out) {
    if (!report_) return false;
    ShortRipNumbers report = *report_;
    report_.reset();
    // Three chapters of 60 s, one reporting 50 s of its 60: 10 s are missing, so the warning gives
    // 170 s of 180 s. The min calls keep the unsigned subtractions from wrapping.
    if (wholeExpectedMs) {
        // Rips that did not report came out whole.
        const uint64_t missing = report.expectedMs - std::min(report.expectedMs, report.obtainedMs);
        report.expectedMs = wholeExpectedMs;
        report.obtainedMs = wholeExpectedMs - std::min(wholeExpectedMs, missing);
    }
    std::string warning = "the rip is short: " + FormatDuration(report.obtainedMs) + " of audio obtained, " +
                          FormatDuration(report.expectedMs) + " expected; " +
                          std::to_string(report.damagedSectors) + " sectors skipped as damaged";
    if (report.damagedSectors) warning += " (a damaged or short VOB part, or unreadable sectors)";
    *numbers = {report.damagedSectors, report.obtainedMs, report.expectedMs};
    *out = warning;
    return true;
}

}  // namespace workflow
