// Which intermediate files the converter reads and which destination
// formats it writes, keyed by file extension.
#pragma once

#include <cstdint>
#include <string>

extern "C" {
#include <libavcodec/codec_id.h>
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
}

namespace corvane {

struct SourceFormat {
    const char* extension;
    const char* demuxer;
    bool (*acceptsCodec)(AVCodecID codec);
    bool lossless;
};

// How the host's quality level (AudioConvert's value) maps onto an
// encoder's variable-bitrate scale.
enum class VbrScale { None, Lame, Vorbis };

// How a container keeps its tags, which decides how the track number and
// its total are written.
enum class TagStyle { None, VorbisComment, Id3v2, Mp4, RiffInfo };

// A layout an encoder is better given as another one with the same
// channels in the same parts.
struct LayoutRemap {
    AVChannelLayout from;
    AVChannelLayout to;
};

struct TargetFormat {
    const char* extension;
    const char* muxer;
    const char* encoder;
    // Lossless targets only: the encoder for sources deeper than 16 bits.
    const char* deepEncoder;
    // Sources with one of these codecs are copied instead of re-encoded.
    AVCodecID copyCodecs[3];
    bool lossless;
    TagStyle tags;
    bool experimentalEncoder;
    VbrScale vbrScale;
    // Layouts the encoder can take when it does not list its own; ends with
    // an entry of zero channels. Null means any layout.
    const AVChannelLayout* layouts;
    // Null, or ends with an entry of zero channels.
    const LayoutRemap* remaps;
    // Lossy targets: the sample format the encoder is given when it takes
    // it; none = the decoder's own.
    AVSampleFormat sampleFormat;

    bool copies(AVCodecID codec) const;
};

bool isPcm(AVCodecID codec);

// A source file's size in bytes; 0 when it cannot be read.
int64_t fileBytes(const std::string& path);

// Lower-cased text after the last '.' of the file name; empty when none.
std::string extensionOf(const std::string& path);

const SourceFormat* findSourceFormat(const std::string& extension);
const TargetFormat* findTargetFormat(const std::string& extension);

}  // namespace corvane
