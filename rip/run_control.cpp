// The run control of the engine's C++ interface and the links through which
// a run's extractions and conversions get its requests.
#include "rip/run_control.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "interface/engine.h"
#include "disc/session.h"
#include "rip/converter_library.h"
#include "rip/rip.h"

// Keeps one run's stop and pause state and passes it to the sessions and conversions joined to
// that run. Requests come through RunControl, directly or from ForwardToLinkedRun, and Tell sends
// them to the current members. SessionLink and ConversionLink join a member on construction and
// remove it on destruction, and Apply brings a late joiner up to date. The state mutex guards the
// flags and both lists, and it is held while members are told.
struct kestrin::RunControl::State {
    std::mutex mutex;
    bool stopped = false;
    bool paused = false;
    std::vector<CDVDRead*> sessions;
    struct Conversion {
        CorvaneControl* control;
        const converter_library::Functions* converter;
    };
    std::vector<Conversion> conversions;

    // Hands the run's state to a session or a conversion that joins it.
    void Apply(CDVDRead& session) const {
        // A stop outranks a pause: after Pause() then Stop() both flags are true, and a joiner
        // gets only the stop.
        if (stopped) RequestOfRun(session, kRunStop);
        else if (paused) RequestOfRun(session, kRunPause);
    }
    void Apply(const Conversion& conversion) const {
        if (stopped) conversion.converter->controlStop(conversion.control);
        else if (paused) conversion.converter->controlPause(conversion.control);
    }
    void Tell(int32_t request) const {
        for (CDVDRead* session : sessions) RequestOfRun(*session, request);
        for (const Conversion& c : conversions) {
            if (request == kRunStop) c.converter->controlStop(c.control);
            else if (request == kRunPause) c.converter->controlPause(c.control);
            else c.converter->controlRestart(c.control);
        }
    }
};

namespace kestrin {

RunControl::RunControl() : state_(std::make_unique<State>()) {}
RunControl::~RunControl() = default;

bool RunControl::Stop() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    // Nothing here clears this flag, so a session or conversion that joins later is stopped as it
    // links.
    state_->stopped = true;
    state_->Tell(kRunStop);
    return true;
}

bool RunControl::Pause() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (state_->stopped) return false;
    state_->paused = true;
    state_->Tell(kRunPause);
    return true;
}

bool RunControl::Resume() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (state_->stopped) return false;
    state_->paused = false;
    state_->Tell(kRunRestart);
    return true;
}

bool RunControl::StopRequested() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->stopped;
}

bool RunControl::Paused() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    // Stop leaves the pause flag set, so a run paused and then stopped has to be reported as not
    // paused.
    return state_->paused && !state_->stopped;
}

}  // namespace kestrin

SessionLink::SessionLink(kestrin::RunControl& control, CDVDRead& session) : control_(control), session_(session) {
    {
        std::lock_guard<std::mutex> lock(session_.linkMutex);
        session_.linkedRun = &control_;
    }
    kestrin::RunControl::State& state = control_.state();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.sessions.push_back(&session_);
    // Joining and applying under one lock loses no request: an earlier one is in the flags, a
    // later one finds the session in the list.
    state.Apply(session_);
}

SessionLink::~SessionLink() {
    {
        kestrin::RunControl::State& state = control_.state();
        std::lock_guard<std::mutex> lock(state.mutex);
        state.sessions.erase(std::find(state.sessions.begin(), state.sessions.end(), &session_));
    }
    std::lock_guard<std::mutex> lock(session_.linkMutex);
    // Cleared only if it still names this run, so that a link made since by another run survives.
    if (session_.linkedRun == &control_) session_.linkedRun = nullptr;
}

ConversionLink::ConversionLink(kestrin::RunControl& control, const converter_library::Functions& converter)
    : control_(control), converter_(converter), converterControl_(converter.controlCreate()) {
    if (!converterControl_) return;
    kestrin::RunControl::State& state = control_.state();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.conversions.push_back({converterControl_, &converter_});
    // A Pause() made between the phases finds no conversion to tell; it is delivered here, before
    // ConvertForRun starts the converter.
    state.Apply(state.conversions.back());
}

ConversionLink::~ConversionLink() {
    if (!converterControl_) return;
    {
        kestrin::RunControl::State& state = control_.state();
        std::lock_guard<std::mutex> lock(state.mutex);
        state.conversions.erase(std::find_if(state.conversions.begin(), state.conversions.end(),
                                             [&](const auto& c) { return c.control == converterControl_; }));
    }
    // Destroyed only after its entry is gone from the list, since Tell would otherwise call the
    // converter with a dead control.
    converter_.controlDestroy(converterControl_);
}

bool ForwardToLinkedRun(CDVDRead& session, int32_t request, uint32_t* result) {
    // Held through the run's call, so the SessionLink destructor cannot finish while the run is in
    // use. The order is linkMutex, then the state mutex; the links never hold both, which rules
    // out a deadlock.
    std::lock_guard<std::mutex> lock(session.linkMutex);
    if (!session.linkedRun) return false;
    kestrin::RunControl& run = *session.linkedRun;
    // The return value says whether a run was linked, *result whether it took the request: a pause
    // after a stop returns true with *result 0.
    const bool taken = request == kRunStop ? run.Stop() : request == kRunPause ? run.Pause() : run.Resume();
    *result = taken ? 1 : 0;
    return true;
}
