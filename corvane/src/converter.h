// One AudioConvert call: demux the intermediate file, decode, resample and
// encode (or copy the stream), and mux into the staged destination.
#pragma once

#include <cstdint>
#include <string>

#include "conversion_control.h"
#include "corvane/corvane.h"

namespace corvane {

struct ConversionRequest {
    std::string source;
    std::string destination;
    const CorvaneAvHeader* header = nullptr;  // may be null
    CorvaneProgressFn progress = nullptr;     // may be null
    uint32_t qualityLevel = 0;                // 0 = default, else 1..10
};

// Returns CORVANE_OK or one of the CORVANE_ERR_* codes.
uint32_t convert(const ConversionRequest& request, ConversionControl& control);

}  // namespace corvane
