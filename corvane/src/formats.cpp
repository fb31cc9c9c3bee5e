#include "formats.h"

#include <cctype>
#include <filesystem>
#include <system_error>

namespace corvane {

namespace {

bool isAc3(AVCodecID codec) { return codec == AV_CODEC_ID_AC3; }
bool isDts(AVCodecID codec) { return codec == AV_CODEC_ID_DTS; }
bool isMpegAudio(AVCodecID codec) {
    return codec == AV_CODEC_ID_MP1 || codec == AV_CODEC_ID_MP2 || codec == AV_CODEC_ID_MP3;
}

const SourceFormat kSourceFormats[] = {
    {"ac3", "ac3", &isAc3, false},
    {"dts", "dts", &isDts, false},
    {"mp2", "mp3", &isMpegAudio, false},  // FFmpeg's "mp3" demuxer reads all three layers
    {"wav", "wav", &isPcm, true},
};

constexpr AVCodecID kNone = AV_CODEC_ID_NONE;

// Vorbis and Opus fix one channel order per channel count; their FFmpeg
// encoders reject (Opus) or mislabel (Vorbis) anything else.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"  // FFmpeg's layout macros leave `opaque` out
const AVChannelLayout kVorbisOrderLayouts[] = {
    AV_CHANNEL_LAYOUT_MONO,         AV_CHANNEL_LAYOUT_STEREO,       AV_CHANNEL_LAYOUT_SURROUND,
    AV_CHANNEL_LAYOUT_QUAD,         AV_CHANNEL_LAYOUT_5POINT0_BACK, AV_CHANNEL_LAYOUT_5POINT1_BACK,
    AV_CHANNEL_LAYOUT_6POINT1,      AV_CHANNEL_LAYOUT_7POINT1,      {},
};
// AAC decoders know 5.0 and 5.1 only with back channels (channel
// configurations 5 and 6); any other layout needs a program config element,
// which many players refuse. A disc's side channels play the same part.
const LayoutRemap kAacRemaps[] = {
    {AV_CHANNEL_LAYOUT_5POINT0, AV_CHANNEL_LAYOUT_5POINT0_BACK},
    {AV_CHANNEL_LAYOUT_5POINT1, AV_CHANNEL_LAYOUT_5POINT1_BACK},
    {{}, {}},
};
#pragma GCC diagnostic pop

constexpr AVSampleFormat kAny = AV_SAMPLE_FMT_NONE;

const TargetFormat kTargetFormats[] = {
    // extension muxer encoder deepEncoder copyCodecs lossless tags experimental vbr layouts remaps sampleFormat
    {"wav", "wav", "pcm_s16le", "pcm_s24le", {kNone, kNone, kNone}, true, TagStyle::RiffInfo, false, VbrScale::None, nullptr, nullptr, kAny},
    {"flac", "flac", "flac", "flac", {kNone, kNone, kNone}, true, TagStyle::VorbisComment, false, VbrScale::None, nullptr, nullptr, kAny},
    {"mp3", "mp3", "libmp3lame", nullptr, {kNone, kNone, kNone}, false, TagStyle::Id3v2, false, VbrScale::Lame, nullptr, nullptr, kAny},
    {"ogg", "ogg", "libvorbis", nullptr, {kNone, kNone, kNone}, false, TagStyle::VorbisComment, false, VbrScale::Vorbis, kVorbisOrderLayouts, nullptr, kAny},
    // libopus works in float; 16-bit input would lose quiet detail and
    // make its rate control undershoot.
    {"opus", "opus", "libopus", nullptr, {kNone, kNone, kNone}, false, TagStyle::VorbisComment, false, VbrScale::None, kVorbisOrderLayouts, nullptr, AV_SAMPLE_FMT_FLT},
    {"m4a", "ipod", "aac", nullptr, {kNone, kNone, kNone}, false, TagStyle::Mp4, false, VbrScale::None, nullptr, kAacRemaps, kAny},
    {"ac3", "ac3", "ac3", nullptr, {AV_CODEC_ID_AC3, kNone, kNone}, false, TagStyle::None, false, VbrScale::None, nullptr, nullptr, kAny},
    {"dts", "dts", "dca", nullptr, {AV_CODEC_ID_DTS, kNone, kNone}, false, TagStyle::None, true, VbrScale::None, nullptr, nullptr, kAny},
    {"mp2", "mp2", "mp2", nullptr, {AV_CODEC_ID_MP1, AV_CODEC_ID_MP2, AV_CODEC_ID_MP3}, false, TagStyle::None, false, VbrScale::None, nullptr, nullptr, kAny},
};

template <typename Format, size_t N>
const Format* findByExtension(const Format (&table)[N], const std::string& extension) {
    for (const Format& format : table) {
        if (extension == format.extension) return &format;
    }
    return nullptr;
}

}  // namespace

// FFmpeg numbers all plain PCM codecs in one block that ends where ADPCM
// starts.
bool isPcm(AVCodecID codec) { return codec >= AV_CODEC_ID_PCM_S16LE && codec < AV_CODEC_ID_ADPCM_IMA_QT; }

int64_t fileBytes(const std::string& path) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    return ec ? 0 : static_cast<int64_t>(size);
}

bool TargetFormat::copies(AVCodecID codec) const {
    if (codec == AV_CODEC_ID_NONE) return false;
    for (AVCodecID candidate : copyCodecs) {
        if (candidate == codec) return true;
    }
    return false;
}

std::string extensionOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    const auto dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    std::string extension = path.substr(dot + 1);
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension;
}

const SourceFormat* findSourceFormat(const std::string& extension) {
    return findByExtension(kSourceFormats, extension);
}

const TargetFormat* findTargetFormat(const std::string& extension) {
    return findByExtension(kTargetFormats, extension);
}

}  // namespace corvane
