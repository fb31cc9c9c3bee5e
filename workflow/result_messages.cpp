#include "workflow/result_messages.h"

#include <corvane/corvane.h>
#include <kestrin/kestrin.h>

#include <cstdio>

namespace workflow {

namespace {

// The converter's codes: the library's own codes, and the group texts of
// codes nobody knows, come from kestrin_result_text (kestrin/kestrin.h).
const char* ConverterText(uint32_t code) {
    switch (code) {
    case CORVANE_ERR_INPUT: return "the converter could not read the extracted audio";
    case CORVANE_ERR_UNSUPPORTED_FORMAT: return "the destination's format or channel count is not supported";
    case CORVANE_ERR_CODEC: return "the encoder failed or refused the settings (bitrate?)";
    case CORVANE_ERR_OUTPUT: return "the destination file could not be written (disk full or no permission?)";
    case CORVANE_ERR_STOPPED: return "stopped";
    case CORVANE_ERR_BUSY: return "another conversion is running in this process";
    default: return nullptr;
    }
}

}  // namespace

std::string DescribeResult(uint32_t code) {
    const char* text = ConverterText(code);
    if (!text) text = kestrin_result_text(code);
    char line[256];
    std::snprintf(line, sizeof line, "%s (0x%08X)", text, code);
    return line;
}

}  // namespace workflow
