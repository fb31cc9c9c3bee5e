#include "workflow/output_formats.h"

#include <algorithm>
#include <cctype>

#include "interface/engine.h"

namespace workflow {

namespace {

// Channel limits are the encoders' own (MP3 and MP2 carry stereo at most,
// AC-3 and DTS 5.1); bitrate ranges are those the encoders accept at DVD
// sample rates, so that a value outside them is refused here instead of
// being moved silently to the nearest one the encoder has.
constexpr OutputFormat kFormats[] = {
    // extension name lossless tags copies maxChannels minKbps maxKbps defaultKbps
    {"flac", "FLAC", true, true, 0, 8, 0, 0, 0},
    {"wav", "WAV", true, false, 0, 8, 0, 0, 0},
    {"mp3", "MP3", false, true, 0, 2, 32, 320, 320},
    {"ogg", "Ogg Vorbis", false, true, 0, 8, 32, 500, 256},
    {"opus", "Opus", false, true, 0, 8, 6, 510, 256},
    {"m4a", "AAC", false, true, 0, 8, 16, 512, 256},
    {"ac3", "AC-3", false, false, KESTRIN_CODEC_AC3, 6, 32, 640, 640},
    {"dts", "DTS", false, false, KESTRIN_CODEC_DTS, 6, 32, 3840, 1536},
    {"mp2", "MPEG audio", false, false, KESTRIN_CODEC_MPEG, 2, 32, 384, 384},
};

// The most a DVD carries of the stream's codec, kbit/s.
uint64_t MostKbpsOf(const AudioTrackInfo& stream) { return kestrin::FactsOfCodec(stream.codec).mostKbps; }

uint64_t PcmBytesPerSecond(const AudioTrackInfo& stream, uint32_t channels, bool deep) {
    const uint64_t rate = stream.sampleRate ? stream.sampleRate : 48000;
    // 96 kHz LPCM may be marked 48 kHz in the IFO.
    const uint64_t safeRate = stream.codec == KESTRIN_CODEC_LPCM ? std::max<uint64_t>(rate, 96000) : rate;
    const uint64_t count = channels ? channels : stream.channels + 1;
    // 24-bit samples take three bytes in a WAVE file, as in FLAC's input.
    return safeRate * count * (deep ? 3 : 2);
}

}  // namespace

const OutputFormat* FindOutputFormat(const std::string& extension) {
    std::string lower = extension;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const OutputFormat& format : kFormats)
        if (lower == format.extension) return &format;
    return nullptr;
}

std::vector<const OutputFormat*> OutputFormats() {
    std::vector<const OutputFormat*> formats;
    for (const OutputFormat& format : kFormats) formats.push_back(&format);
    return formats;
}

std::string KnownExtensions() {
    std::string list;
    for (const OutputFormat& format : kFormats) list += std::string(list.empty() ? "" : ", ") + "." + format.extension;
    return list;
}

std::string CheckFormatSettings(const OutputFormat& format, uint32_t bitrateKbps, uint32_t channels) {
    const std::string name = format.name;
    if (channels > format.maxChannels)
        return name + " carries at most " + std::to_string(format.maxChannels) + " channels; --channels " +
               std::to_string(channels) + " does not fit";
    if (bitrateKbps && format.lossless)
        return name + " is lossless and has no bitrate to set; --bitrate does not apply";
    if (bitrateKbps && (bitrateKbps < format.minKbps || bitrateKbps > format.maxKbps))
        return "the " + name + " encoder takes " + std::to_string(format.minKbps) + " to " +
               std::to_string(format.maxKbps) + " kbit/s; --bitrate " + std::to_string(bitrateKbps) +
               " is outside that";
    return {};
}

uint64_t EstimateIntermediateBytes(const AudioTrackInfo& stream, uint64_t ms) {
    const uint64_t perSecond = stream.codec == KESTRIN_CODEC_LPCM
                                   ? PcmBytesPerSecond(stream, 0, stream.bitsPerSample > 16)
                                   : MostKbpsOf(stream) * 1000 / 8;
    return perSecond * ms / 1000;
}

uint64_t EstimateOutputBytes(const OutputFormat& format, const AudioTrackInfo& stream, uint32_t bitrateKbps,
                             uint32_t channels, uint64_t ms) {
    // Decoded AC-3, DTS and MPEG audio are written at 24 bits, LPCM at its own depth.
    const bool deep = stream.codec != KESTRIN_CODEC_LPCM || stream.bitsPerSample > 16;
    // FLAC keeps music in about 50 to 70 % of its PCM; counted at 70 %, the
    // estimate is never far under a real disc's file nor far over it.
    if (format.lossless) {
        const uint64_t pcm = PcmBytesPerSecond(stream, channels, deep) * ms / 1000;
        return std::string(format.extension) == "flac" ? pcm / 10 * 7 : pcm;
    }
    if (format.copiesCodec == stream.codec && !bitrateKbps && !channels) return EstimateIntermediateBytes(stream, ms);
    const uint64_t kbps = bitrateKbps ? bitrateKbps : format.defaultKbps;
    return kbps * 1000 / 8 * ms / 1000;
}

std::string LeftOutTagsWarning(const OutputFormat& format, const std::string& file, size_t others, bool copy,
                               const std::vector<std::string>& askedTags) {
    if (format.carriesTags || askedTags.empty()) return {};
    std::string list;
    for (const std::string& tag : askedTags) list += (list.empty() ? "" : ", ") + tag;
    // MPEG audio keeps its tags in the MP3 it becomes; AC-3 and DTS keep all
    // their sound in FLAC.
    const char* keeper = format.copiesCodec == KESTRIN_CODEC_MPEG ? ".mp3" : ".flac";
    const std::string kind = std::string("raw ") + format.name + " stream";
    const std::string what = others ? file + " and " + std::to_string(others) +
                                          (others == 1 ? " other file are " : " other files are ") + kind +
                                          (copy ? " copies" : "s") + ", which keep"
                                    : file + " is a " + kind + (copy ? " copy" : "") + ", which keeps";
    return what + " no tags: " + list + " left out (rip to " + keeper + " to keep them)";
}

}  // namespace workflow
