// How the engine's rips reach the run control a caller gives them
// (kestrin::RunControl, interface/engine.h): while an extraction reads on a
// session and while a conversion runs, each is linked to the run's control,
// which hands it every request from then on and, at the moment it links,
// the state the run is in (stopped, paused), so that a request made before
// that moment holds.
#pragma once

#include <corvane/corvane.h>

#include <cstdint>

class CDVDRead;

namespace kestrin {
class RunControl;
}
namespace converter_library {
struct Functions;
}

// A session in the run: its rips and extractions obey the run's requests.
// From the link on, the session's own control calls (Kestrin_Stop,
// Disc::Stop, ...) reach the run control instead, so that they reach the
// run's conversions too.
class SessionLink {
public:
    SessionLink(kestrin::RunControl& control, CDVDRead& session);
    ~SessionLink();
    SessionLink(const SessionLink&) = delete;
    SessionLink& operator=(const SessionLink&) = delete;

private:
    kestrin::RunControl& control_;
    CDVDRead& session_;
};

// A conversion in the run: a converter control of its own, made here,
// that gets the run's requests while the conversion uses it.
class ConversionLink {
public:
    ConversionLink(kestrin::RunControl& control, const converter_library::Functions& converter);
    ~ConversionLink();
    ConversionLink(const ConversionLink&) = delete;
    ConversionLink& operator=(const ConversionLink&) = delete;
    // Null when the converter could not make one.
    CorvaneControl* get() const { return converterControl_; }

private:
    kestrin::RunControl& control_;
    const converter_library::Functions& converter_;
    CorvaneControl* converterControl_;
};

// A session's control call while a run is linked to it: true, with
// *result, when the run took it.
bool ForwardToLinkedRun(CDVDRead& session, int32_t request, uint32_t* result);
