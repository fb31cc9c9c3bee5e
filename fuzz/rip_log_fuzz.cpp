// The rip log reader on arbitrary text. Input: the log's bytes. A log it
// takes, written out again, reads back as the same text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "workflow/rip_log.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    workflow::RipLog log;
    std::string error;
    if (!workflow::ParseRipLog(text, &log, &error)) {
        FUZZ_CHECK(!error.empty());
        return 0;
    }
    const std::string written = workflow::RipLogText(log);
    workflow::RipLog back;
    FUZZ_CHECK(workflow::ParseRipLog(written, &back, &error));
    FUZZ_CHECK(workflow::RipLogText(back) == written);
    return 0;
}
