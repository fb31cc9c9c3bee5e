/*
 * Puts source kinds and library failure codes into words for messages and JSON. Folder wording is
 * the default branch when naming a kind or explaining a failed open, so a new kind reads as a
 * folder until it gets its own case. DescribeFailure builds on DescribeResult and swaps the text
 * only for codes that speak of VOB files.
 */
#include "workflow/source_kind.h"

#include <kestrin/kestrin.h>

#include "platform/platform.h"
#include "workflow/result_messages.h"

namespace workflow {

const char* SourceKindName(SourceKind kind) {
    switch (kind) {
    case SourceKind::Image: return "disc image";
    case SourceKind::Device: return platform::kDeviceWord;
    default: return "disc folder";
    }
}

const char* SourceKindKey(SourceKind kind) {
    switch (kind) {
    case SourceKind::Image: return "image";
    case SourceKind::Device: return "device";
    default: return "folder";
    }
}

std::string DescribeFailure(uint32_t code, SourceKind kind) {
    if (kind == SourceKind::Folder) return DescribeResult(code);
    const char* text = nullptr;
    switch (code) {
    case KESTRIN_E_LOCATE_BEYOND_FILES:
    case KESTRIN_E_EXTRACT_BEYOND_FILES:
        // Folder has returned above, so whatever is not an image here is worded as a disc.
        text = kind == SourceKind::Image
                   ? "the range lies beyond the title set's VOBs in the image (or the image cannot be read any more)"
                   : "the range lies beyond the title set's VOBs on the disc (or the disc cannot be read any more)";
        break;
    case KESTRIN_E_EXTRACT_NEXT_FILE:
        text = kind == SourceKind::Image ? "a VOB of the title set cannot be read from the image"
                                         : "a VOB of the title set cannot be read from the disc";
        break;
    default: return DescribeResult(code);
    }
    // The same line as DescribeResult's, code and all, with another text.
    const std::string line = DescribeResult(code);
    // rfind takes the last " (0x", so the code's tail survives whatever text precedes it.
    // DescribeResult must keep that form for these codes: without it rfind gives npos and substr
    // throws.
    return text + line.substr(line.rfind(" (0x"));
}

std::string DescribeOpenFailure(const std::string& shown, SourceKind kind) {
    const std::string ifo = std::string("VIDEO_TS") + platform::kPathSeparator + "VIDEO_TS.IFO";
    switch (kind) {
    case SourceKind::Image:
        return "not a DVD-Video image: " + shown + " (no readable " + ifo + " in its UDF file system)";
    case SourceKind::Device:
        return "no DVD-Video disc readable in " + shown + " (no disc, no permission, or no " + ifo + ")";
    default: return "not a DVD-Video disc: " + shown + " (no readable " + ifo + ")";
    }
}

}  // namespace workflow
