// --verbose: switches the library's debug trace on for this run through its
// documented store. KESTRIN_REGISTRY is pointed at a private folder holding
// HKEY_LOCAL_MACHINE/SOFTWARE/Tarnwell/Debug/wind = 01 00 00 00, which is
// removed again when the object goes. Make it before the first library call.
// Trace lines go to standard error unless KESTRIN_TRACE_FILE names a file.
#pragma once

#include <string>

namespace cli {

class VerboseTrace {
public:
    VerboseTrace();
    ~VerboseTrace();
    VerboseTrace(const VerboseTrace&) = delete;
    VerboseTrace& operator=(const VerboseTrace&) = delete;

private:
    std::string store_;
};

}  // namespace cli
