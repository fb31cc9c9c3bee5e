// Stop, pause and restart of a running rip, from any thread. During the
// extraction a request goes into the run state, which the sector pump
// watches; during the conversion it goes to the converter.
#include "disc/export_guard.h"
#include "disc/handle_table.h"
#include "disc/session.h"
#include "rip/converter_library.h"
#include "rip/rip.h"
#include "rip/run_control.h"

namespace {

// The converter's control functions use its own calling convention.
using ControlFn = uint32_t(CORVANE_CALL*)(void);
using ConverterControlFn = ControlFn converter_library::Functions::*;

// With no converter loaded no conversion runs, so the call answers as the
// converter does when it has nothing running.
uint32_t CallConverter(ConverterControlFn call) {
    const converter_library::Functions* converter = converter_library::Loaded();
    return converter ? (converter->*call)() : 0;
}

// Writes request into the run state for the pump, unless the state says
// the extraction has ended or a stop is there already; the state seen is
// returned.
int32_t WriteRunState(std::atomic<int32_t>& runState, int32_t request) {
    // Test and write are one step: a request must not land in the run state
    // after the extraction has left it for good.
    int32_t state = runState.load();
    for (;;) {
        if (state == kRunConverting) return state;
        // A stop is final: a later pause or restart must not undo it.
        if (state == kRunStop && request != kRunStop) return state;
        if (runState.compare_exchange_weak(state, request)) return state;
    }
}

// A stop is marked on the rip before the run state is looked at, so that
// the extraction, which sets the run state first and then looks at the
// mark, cannot miss it however the two interleave; a pause or restart is
// marked the same way, so that one made before the extraction begins holds.
bool MarkOnRip(CDVDRead& session, int32_t request) {
    if (request == kRunStop) return session.AcceptStop();
    session.NotePause(request == kRunPause);
    return false;
}

uint32_t Request(CDVDRead* session, int32_t request, ConverterControlFn converterCall) {
    uint32_t forwarded = 0;
    if (ForwardToLinkedRun(*session, request, &forwarded)) return forwarded;
    const bool stopsRip = MarkOnRip(*session, request);
    if (WriteRunState(session->runState, request) != kRunConverting) return 1;
    uint32_t result = CallConverter(converterCall);
    if (result != 0) {
        converter_handover::Supersede();
        return result;
    }
    // The converter has nothing running: either the rip is between its two
    // phases, or no rip runs at all.
    return converter_handover::Hold(request) || stopsRip ? 1 : result;
}

}  // namespace

void RequestOfRun(CDVDRead& session, int32_t request) {
    MarkOnRip(session, request);
    // The run's conversions have converter controls of their own, which the
    // run control tells itself.
    WriteRunState(session.runState, request);
}

uint32_t StopRip(CDVDRead& session) { return Request(&session, kRunStop, &converter_library::Functions::audioStop); }
uint32_t PauseRip(CDVDRead& session) { return Request(&session, kRunPause, &converter_library::Functions::audioPause); }
uint32_t RestartRip(CDVDRead& session) {
    return Request(&session, kRunRestart, &converter_library::Functions::audioReStart);
}

extern "C" {

KESTRIN_API uint32_t KESTRIN_CALL Kestrin_Stop(KESTRIN_DISC disc) noexcept {
    return ExportGuard(0u, [&]() -> uint32_t { return LiveHandle(disc) ? StopRip(*SessionOf(disc)) : 0; });
}

KESTRIN_API uint32_t KESTRIN_CALL Kestrin_Pause(KESTRIN_DISC disc) noexcept {
    return ExportGuard(0u, [&]() -> uint32_t { return LiveHandle(disc) ? PauseRip(*SessionOf(disc)) : 0; });
}

KESTRIN_API uint32_t KESTRIN_CALL Kestrin_ReStart(KESTRIN_DISC disc) noexcept {
    return ExportGuard(0u, [&]() -> uint32_t { return LiveHandle(disc) ? RestartRip(*SessionOf(disc)) : 0; });
}

}  // extern "C"
