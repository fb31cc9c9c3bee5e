/*
 * Decides whether a stream is copied or encoded, and words the outcome.
 */
#include "workflow/stream_mode.h"

#include "workflow/disc_session.h"

namespace workflow {

StreamMode ModeOf(const OutputFormat& format, const AudioTrackInfo& stream, uint32_t bitrateKbps, uint32_t channels) {
    StreamMode mode;
    // The stream's channels field holds the count less one: 5 there with 6 asked for still copies.
    // A copiesCodec of 0 never matches, even a stream whose codec is 0.
    mode.copy = format.copiesCodec != 0 && format.copiesCodec == stream.codec && bitrateKbps == 0 &&
                (channels == 0 || channels == stream.channels + 1);
    if (mode.copy) {
        mode.text = "copied";
        return mode;
    }
    std::string to = format.name;
    if (!format.lossless) to += " " + std::to_string(bitrateKbps ? bitrateKbps : format.defaultKbps) + " kbit/s";
    if (channels) to += ", " + std::to_string(channels) + " ch";
    mode.text = std::string("encoded (") + CodecName(stream.codec) + " \u2192 " + to + ")";
    return mode;
}

}  // namespace workflow
