// Whether a result is the library's stop: the one test every floor uses
// (the engine's kestrin::IsStopResult adds the converter's stop to it).
#pragma once

#include <kestrin/kestrin.h>

#include <cstdint>

inline bool IsLibraryStop(uint32_t result) {
    return result == KESTRIN_E_STOPPED || result == KESTRIN_E_STOPPED_WHILE_PAUSED;
}
