// The session behind an engine Disc, for the engine's own code and for tests,
// benchmarks and fuzz targets that drive the layers below it. Hosts have no
// use for it: the engine's interface (interface/engine.h) offers what they
// need, and the 23 exports take handles of their own.
#pragma once

#include "interface/engine.h"
#include "disc/session.h"

namespace kestrin {

struct DiscAccess {
    static CDVDRead& Session(const Disc& disc) { return *disc.session_; }
};

}  // namespace kestrin

inline CDVDRead& SessionOfDisc(const kestrin::Disc& disc) { return kestrin::DiscAccess::Session(disc); }
