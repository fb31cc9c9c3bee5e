// The library's report of a rip that came out short (KESTRIN_PROGRESS_SHORT:
// damaged sectors skipped, or less audio than the title or chapters last),
// kept from the progress callback until the rip has returned.
#pragma once

#include <cstdint>
#include <string>

namespace cli {

// From the progress callback, on the rip's thread: record is the report.
void NoteShortRip(const void* record);
// The warning for the reports of the rips that just ended, empty when they
// made none; the reports are forgotten. Given the whole job's expected
// length (a chapter group rips its chapters one by one), the rips that did
// not report count as whole.
std::string TakeShortRipWarning(uint64_t wholeExpectedMs = 0);

// The same with the numbers behind the warning: false (and nothing set)
// when no rip reported. Which sectors, and when they play, the engine
// gives with the rip itself (kestrin::SectorGap).
struct ShortRipNumbers {
    uint64_t damagedSectors = 0;
    uint64_t obtainedMs = 0;
    uint64_t expectedMs = 0;
};
bool TakeShortRip(uint64_t wholeExpectedMs, ShortRipNumbers* numbers, std::string* warning);

}  // namespace cli
