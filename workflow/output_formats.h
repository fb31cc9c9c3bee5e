// The destination formats the converter writes, as the command checks them
// before a rip starts: which extension names which format, how many
// channels it carries, which bitrates its encoder takes, and what the
// output roughly weighs.
#pragma once

#include <kestrin/kestrin.h>

#include <cstdint>
#include <string>
#include <vector>

namespace workflow {

struct OutputFormat {
    const char* extension;  // lower case, without the dot
    const char* name;
    bool lossless;
    bool carriesTags;
    // A source of this codec is copied unchanged (KESTRIN_CODEC_*; 0: none).
    uint32_t copiesCodec;
    uint32_t maxChannels;
    // Bitrates the encoder takes, kbit/s; both 0 for lossless formats.
    uint32_t minKbps, maxKbps;
    // What the encoder writes when no bitrate is asked for, for the room
    // estimate.
    uint32_t defaultKbps;
};

// The format an extension (any case, without the dot) names; null when the
// converter writes no such format.
const OutputFormat* FindOutputFormat(const std::string& extension);
// ".flac, .wav, ..." for messages.
std::string KnownExtensions();
// Every format the converter writes, in the table's order.
std::vector<const OutputFormat*> OutputFormats();

// Why the settings do not fit the format, or empty when they do.
// bitrateKbps and channels are 0 when not asked for.
std::string CheckFormatSettings(const OutputFormat& format, uint32_t bitrateKbps, uint32_t channels);

// A generous estimate of the bytes the rip of ms milliseconds of the stream
// writes: to the destination (output) and to the intermediate file.
uint64_t EstimateOutputBytes(const OutputFormat& format, const AudioTrackInfo& stream, uint32_t bitrateKbps,
                             uint32_t channels, uint64_t ms);
uint64_t EstimateIntermediateBytes(const AudioTrackInfo& stream, uint64_t ms);

// The one line that says a format without tags leaves the asked-for ones
// out ("t.mp2 is a raw MPEG audio stream copy, which keeps no tags: --artist,
// --tag MOOD left out (rip to .mp3 to keep them)"); empty when the format
// carries tags or none are asked. file names the first file, others how
// many more the run writes; copy whether they are stream copies.
std::string LeftOutTagsWarning(const OutputFormat& format, const std::string& file, size_t others, bool copy,
                               const std::vector<std::string>& askedTags);

}  // namespace workflow
