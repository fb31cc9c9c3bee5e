// The converter's entry for a host that runs several conversions at once
// in one process: the same conversions as AudioConvert and
// AudioConvertChapters, with the same argument checks and result codes,
// each stopped and paused through the control its caller owns. These calls
// never claim the one slot that AudioStop, AudioPause and AudioReStart
// reach, and never answer CORVANE_ERR_BUSY. No exception leaves them.
#pragma once

#include <cstdint>

#include "conversion_control.h"
#include "corvane/corvane.h"

namespace corvane {

uint32_t convertFile(const char* source, const char* destination, const CorvaneAvHeader* avHeader,
                     CorvaneProgressFn progress, uint32_t value, ConversionControl& control) noexcept;

uint32_t convertChapters(CorvaneChapterJob* job, CorvaneProgressFn progress, uint32_t value,
                         ConversionControl& control) noexcept;

}  // namespace corvane
