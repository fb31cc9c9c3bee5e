// What a rip does to a stream: copies it unchanged into the destination
// format, or decodes and encodes it. The converter copies when the format
// takes the stream's codec as it is and no other bitrate or channel count
// is asked for.
#pragma once

#include <kestrin/kestrin.h>

#include <cstdint>
#include <string>

#include "workflow/output_formats.h"

namespace workflow {

struct StreamMode {
    bool copy = false;
    std::string text;  // "copied", or "encoded (MPEG audio → AC-3 640 kbit/s)"
    const char* key() const { return copy ? "copy" : "encode"; }
};

// bitrateKbps and channels as asked for (0: not asked). A bitrate asked for
// that equals the stream's own counts as an encode here, though the
// converter then copies.
StreamMode ModeOf(const OutputFormat& format, const AudioTrackInfo& stream, uint32_t bitrateKbps, uint32_t channels);

}  // namespace workflow
