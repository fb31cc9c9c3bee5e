// The records' playing times (PackedTime: hours, minutes, seconds and
// milliseconds / 4) in milliseconds: the one reading of a packed time that
// the scan, the extraction, the locator and the engine's callers share.
#pragma once

#include <kestrin/kestrin.h>

#include <cstdint>

inline uint64_t PackedTimeMs(const PackedTime& time) {
    return ((static_cast<uint64_t>(time.hours) * 60 + time.minutes) * 60 + time.seconds) * 1000 +
           static_cast<uint64_t>(time.milliseconds4) * 4;
}
