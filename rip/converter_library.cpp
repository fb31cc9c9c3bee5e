/*
 * Keeps Reach's one answer in an atomic, which Loaded reads without starting a load.
 */
#include "rip/converter_library.h"

#include <atomic>
#include <mutex>

namespace converter_library {

namespace {

std::atomic<const Functions*> g_loaded{nullptr};

}  // namespace

const Functions* Load() {
    static std::once_flag once;
    // A null answer is kept too: later calls never retry.
    std::call_once(once, [] { g_loaded.store(Reach()); });
    return g_loaded.load();
}

const Functions* Loaded() { return g_loaded.load(); }

}  // namespace converter_library
