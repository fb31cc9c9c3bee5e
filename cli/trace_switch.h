// The library's debug trace for this process. Off unless --trace or
// --trace-file asks for it: KESTRIN_TRACE=0|1 fixes the library's switch
// for the process, so that it never consults its store. For a library that
// does not know that setting, --trace also points KESTRIN_REGISTRY at a
// private store that holds the value that switches it on (removed again
// when the object goes). --trace-file F sends the lines to F
// (KESTRIN_TRACE_FILE). Make it before the first library call.
#pragma once

#include <string>

namespace cli {

class TraceSwitch {
public:
    // traceFile: empty for standard error. On failure *error says why.
    TraceSwitch(bool on, const std::string& traceFile, std::string* error);
    ~TraceSwitch();
    TraceSwitch(const TraceSwitch&) = delete;
    TraceSwitch& operator=(const TraceSwitch&) = delete;

private:
    std::string store_;
};

}  // namespace cli
