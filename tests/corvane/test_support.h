// Helpers for the converter tests: scratch folders, ffmpeg-made fixtures
// and ffprobe/ffmpeg read-back of results.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace corvane_test {

// A fresh folder removed with everything in it when the object dies.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    std::vector<std::string> entries() const;  // names, sorted

private:
    std::string path_;
};

// Path of a named input made once per build with the ffmpeg command line:
// "surround51.ac3" (3 s, 5.1(side), 48 kHz, 384 kbit/s), "long51.ac3"
// (30 s of the same), "stereo16.wav" (3 s, 48 kHz, 16-bit),
// "stereo24_96k.wav" (2 s, 96 kHz, true 24-bit content), "stereo.dts" and
// "stereo.mp2" (3 s, 48 kHz), "surround51.dts" (3 s, 5.1(side) with its LFE,
// 48 kHz), "quiet24.wav" (3 s, 48 kHz, 24-bit, the
// second channel at about -122 dB).
const std::string& fixture(const std::string& name);

struct ProbeResult {
    bool ok = false;
    std::string codec;
    std::string sampleFormat;
    int sampleRate = 0;
    int channels = 0;
    int bitsPerRawSample = 0;
    int64_t bitRate = 0;
    std::string channelLayout;
    std::map<std::string, std::string> tags;  // format and stream tags, keys lower-cased
};
ProbeResult probe(const std::string& path);

// Bits per sample of a wav (pcm_sNNle) or flac result; 0 for other codecs.
int losslessBits(const ProbeResult& result);

// All samples decoded by ffmpeg as raw interleaved `rawFormat` ("s16le",
// "s24le") at the file's own rate and channel count.
std::string decodeSamples(const std::string& path, const std::string& rawFormat);
// Root mean square of each channel's decoded samples (full scale 1).
std::vector<double> channelLevels(const std::string& path);
// Duration of the decoded audio in seconds.
double decodedSeconds(const std::string& path);

// What ffmpeg's own stream copy makes of source, read with the demuxer and
// written with the muxer named.
std::string ffmpegStreamCopy(const std::string& source, const std::string& demuxer, const std::string& muxer);

// ffprobe's JSON for the file with the given -show_... options.
std::string probeJson(const std::string& path, const std::string& options);

// Cuts a raw elementary stream into `parts` files (dir/part-N.<extension>)
// at the packet boundaries ffprobe finds, at about equal distances.
std::vector<std::string> cutAtPackets(const std::string& source, int parts, const std::string& dir);

// Cuts a WAV file into dir/part-N.wav, part N holding samples
// [ends[N-1], ends[N]) (ends[-1] = 0; the last part runs to the end), in the
// source's own sample format.
std::vector<std::string> cutWavAtSamples(const std::string& source, const std::vector<int64_t>& ends,
                                         const std::string& dir);

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);
bool exists(const std::string& path);

}  // namespace corvane_test
