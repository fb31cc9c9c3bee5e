// Why the scan discarded a title, and how long the title plays when its
// program chain could be read that far. The scan clears a discarded title's
// record; this is what remains known of it.
#pragma once

#include <cstdint>

enum class DiscardReason : uint8_t {
    Kept,               // not discarded
    NotInTitleTable,    // the title list is longer than the title table
    NumbersOutOfRange,  // its title set, title or chapter count is past any disc's
    TitleSetUnreadable,
    TitleSetIncomplete,  // no chapter table, no program chain, or no chapter 1
    TooShort,            // shorter than the shortest title the scan keeps
    NoCells,             // chapter 1 names no cell the chain holds
    TooFewSectors,
    NoAudio,
    OutOfMemory,
};

struct TitleVerdict {
    DiscardReason reason = DiscardReason::Kept;
    bool hasDuration = false;  // durationMs is the program chain's playing time
    uint32_t durationMs = 0;
};

// One line for users: "shorter than 10 s", "no audio stream", ...
const char* DescribeDiscard(DiscardReason reason);
