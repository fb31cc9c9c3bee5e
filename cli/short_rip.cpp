#include "short_rip.h"

#include <kestrin/kestrin.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>

#include "disc_session.h"

namespace cli {

namespace {

// What the reports since the last warning add up to: a chapter group makes
// several rips, each of which may report.
struct ShortRip {
    uint64_t damagedSectors = 0;
    uint64_t obtainedMs = 0;
    uint64_t expectedMs = 0;
};

// Written and read on the rip's thread only.
std::optional<ShortRip> g_report;

}  // namespace

void NoteShortRip(const void* record) {
    uint32_t words[4];
    std::memcpy(words, record, sizeof words);
    if (!g_report) g_report = ShortRip{};
    g_report->damagedSectors += words[1];
    g_report->obtainedMs += words[2];
    g_report->expectedMs += words[3];
}

std::string TakeShortRipWarning(uint64_t wholeExpectedMs) {
    ShortRipNumbers numbers;
    std::string warning;
    TakeShortRip(wholeExpectedMs, &numbers, &warning);
    return warning;
}

bool TakeShortRip(uint64_t wholeExpectedMs, ShortRipNumbers* numbers, std::string* out) {
    if (!g_report) return false;
    ShortRip report = *g_report;
    g_report.reset();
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

}  // namespace cli
