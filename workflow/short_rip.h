// The engine's report of a rip that came out short (damaged sectors
// skipped, or less audio than the title or chapters last), kept from the
// rip's observer until the rip has returned.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "interface/engine.h"

namespace workflow {

// Which sectors, and when they play, the engine gives with the rip itself
// (kestrin::SectorGap); these are the totals behind the warning.
struct ShortRipNumbers {
    uint64_t damagedSectors = 0;
    uint64_t obtainedMs = 0;
    uint64_t expectedMs = 0;
};

// The reports of one run's rips since the last warning, added up (a
// chapter group makes several rips, each of which may report). Noted and
// taken on the rip's thread.
class ShortRipTally {
public:
    void Note(const kestrin::ShortRipReport& report);
    // The warning for the reports of the rips that just ended, empty when
    // they made none; the reports are forgotten. Given the whole job's
    // expected length (a chapter group rips its chapters one by one), the
    // rips that did not report count as whole.
    std::string TakeWarning(uint64_t wholeExpectedMs = 0);
    // The same with the numbers behind the warning: false (and nothing set)
    // when no rip reported.
    bool Take(uint64_t wholeExpectedMs, ShortRipNumbers* numbers, std::string* warning);

private:
    std::optional<ShortRipNumbers> report_;
};

}  // namespace workflow
