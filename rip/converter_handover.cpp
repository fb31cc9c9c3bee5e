// Requests that reach the run state "converting" before the converter runs.
#include <atomic>

#include "disc/session.h"
#include "rip/converter_library.h"
#include "rip/rip.h"

namespace {

std::atomic<bool> g_ripInProgress{false};
// Zero when nothing is held; a held stop outlasts later requests until it is forwarded or a rip
// begins or ends.
std::atomic<int32_t> g_heldRequest{0};

}  // namespace

namespace converter_handover {

void BeginRip() {
    // Cleared before the flag goes up, so that a request held for this rip is not wiped.
    g_heldRequest.store(0);
    g_ripInProgress.store(true);
}

void EndRip() {
    g_ripInProgress.store(false);
    g_heldRequest.store(0);
}

bool Hold(int32_t request) {
    if (!g_ripInProgress.load()) return false;
    int32_t held = g_heldRequest.load();
    // A failed exchange reloads held, so a stop landing meanwhile ends the loop: pause then
    // restart leaves restart, stop then pause leaves stop.
    while (held != kRunStop && !g_heldRequest.compare_exchange_weak(held, request)) {
    }
    return true;
}

void HoldUnlessHeld(int32_t request) {
    int32_t none = 0;
    if (g_ripInProgress.load()) g_heldRequest.compare_exchange_strong(none, request);
}

void Supersede() {
    int32_t held = g_heldRequest.load();
    while (held != 0 && held != kRunStop && !g_heldRequest.compare_exchange_weak(held, 0)) {
    }
}

void Forward() {
    if (g_heldRequest.load() == 0) return;
    // Taking and clearing in one step delivers a request at most once; with no converter loaded it
    // is dropped.
    const int32_t held = g_heldRequest.exchange(0);
    const converter_library::Functions* converter = converter_library::Loaded();
    if (!converter) return;
    switch (held) {
        case kRunStop:
            converter->audioStop();
            break;
        case kRunPause:
            converter->audioPause();
            break;
        case kRunRestart:
            converter->audioReStart();
            break;
        default:
            break;
    }
}

}  // namespace converter_handover
