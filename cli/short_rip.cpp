#include "short_rip.h"

#include <kestrin/kestrin.h>

#include <cstdint>
#include <cstring>
#include <optional>

#include "disc_session.h"

namespace cli {

namespace {

struct ShortRip {
    uint32_t damagedSectors = 0;
    uint32_t obtainedMs = 0;
    uint32_t expectedMs = 0;
};

// Written and read on the rip's thread only.
std::optional<ShortRip> g_report;

}  // namespace

void NoteShortRip(const void* record) {
    uint32_t words[4];
    std::memcpy(words, record, sizeof words);
    g_report = ShortRip{words[1], words[2], words[3]};
}

std::string TakeShortRipWarning() {
    if (!g_report) return {};
    const ShortRip report = *g_report;
    g_report.reset();
    std::string warning = "the rip is short: " + FormatDuration(report.obtainedMs) + " of audio obtained, " +
                          FormatDuration(report.expectedMs) + " expected; " +
                          std::to_string(report.damagedSectors) + " sectors skipped as damaged";
    if (report.damagedSectors) warning += " (a damaged or short VOB part, or unreadable sectors)";
    return warning;
}

}  // namespace cli
