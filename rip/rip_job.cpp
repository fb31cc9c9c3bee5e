// Placeholder until the rip job lands.
#include <kestrin/kestrin.h>

#include "interface/session.h"

extern "C" {
KESTRIN_API uint32_t KESTRIN_CALL Kestrin_VobToAudio(KESTRIN_DISC disc, uint32_t, uint32_t, uint32_t, uint32_t,
                                                     const char*, void*, KestrinProgressCallback, uint32_t) {
    return disc ? KESTRIN_E_RIP_NO_DEST : KESTRIN_E_RIP_NO_DISC;
}
KESTRIN_API uint32_t KESTRIN_CALL Kestrin_Stop(KESTRIN_DISC disc) { return disc ? (SessionOf(disc)->runState = kRunStop, 1) : 0; }
KESTRIN_API uint32_t KESTRIN_CALL Kestrin_Pause(KESTRIN_DISC disc) { return disc ? (SessionOf(disc)->runState = kRunPause, 1) : 0; }
KESTRIN_API uint32_t KESTRIN_CALL Kestrin_ReStart(KESTRIN_DISC disc) { return disc ? (SessionOf(disc)->runState = kRunRestart, 1) : 0; }
}
