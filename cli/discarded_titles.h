// Why the scan discarded a title, and how long it plays. The library clears
// a discarded title's record, so both come from the disc folder's own
// navigation files, read here with bounds checks on every field: the title
// table of VIDEO_TS.IFO and the title's first program chain in its title
// set's IFO. Discs opened by drive letter give no length.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace cli {

struct DiscardFacts {
    std::optional<uint64_t> durationMs;
    std::string reason;
};

// folder: the one holding VIDEO_TS; title: 1-based.
DiscardFacts DescribeDiscardedTitle(const std::string& folder, uint32_t title);

}  // namespace cli
