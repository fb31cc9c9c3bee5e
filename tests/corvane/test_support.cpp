/*
 * Shells out to ffmpeg and ffprobe to make test inputs, cut them up and read results back.
 * Commands are built as strings, with file paths passed through quoted(), and go to run(), which
 * collects stdout in memory; nearly every caller then checks the exit status. probe() supplies the
 * stream facts that the level, duration and WAV-cutting helpers build on. The fixture table is the
 * one piece of state shared between calls, and a mutex guards it. Setup failures throw, while the
 * read-back helpers report trouble through empty results, ok == false or -1.
 */
#include "test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <unistd.h>
#include <utility>

namespace fs = std::filesystem;

namespace corvane_test {

namespace {

// Wraps text in single quotes for the shell. A quote inside closes the string, adds an escaped
// quote and reopens it, so it's becomes 'it'\''s'.
std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Runs a shell command and returns its stdout; exit status in *status.
std::string run(const std::string& command, int* status = nullptr) {
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    // The status is -1 if the shell could not be started, otherwise the raw wait status from
    // pclose, not an exit code. Compare it with 0 only.
    if (!pipe) {
        if (status) *status = -1;
        return output;
    }
    char buffer[65536];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
    // The pipe has been read to its end by now, so the child cannot be left blocked on a full pipe
    // while pclose waits for it.
    const int result = pclose(pipe);
    if (status) *status = result;
    return output;
}

// The arguments go to the shell unquoted, between the common options and the output path, so a
// recipe must itself quote filters containing | or parentheses.
struct FixtureRecipe {
    const char* name;
    const char* ffmpegArguments;
};

// One expression per channel, separated by |. In 5.1(side) order the fourth, 60 Hz, is the LFE
// channel.
#define SIX_TONES                                                                                        \
    "0.5*sin(2*PI*440*t)|0.4*sin(2*PI*550*t)|0.3*sin(2*PI*660*t)|0.2*sin(2*PI*60*t)|0.3*sin(2*PI*770*t)|" \
    "0.3*sin(2*PI*880*t)"
#define TWO_TONES "0.5*sin(2*PI*440*t)|0.4*sin(2*PI*554*t)"

// Each recipe names its muxer with -f because fixture() writes to a name ending in .part and a
// process id, from which ffmpeg could not infer the format.
const FixtureRecipe kRecipes[] = {
    {"surround51.ac3", "-f lavfi -i 'aevalsrc=" SIX_TONES ":s=48000:d=3:c=5.1(side)' -c:a ac3 -b:a 384k -f ac3"},
    {"long51.ac3", "-f lavfi -i 'aevalsrc=" SIX_TONES ":s=48000:d=30:c=5.1(side)' -c:a ac3 -b:a 384k -f ac3"},
    {"stereo16.wav", "-f lavfi -i 'aevalsrc=" TWO_TONES ":s=48000:d=3' -c:a pcm_s16le -f wav"},
    {"stereo24_96k.wav", "-f lavfi -i 'aevalsrc=" TWO_TONES ":s=96000:d=2' -c:a pcm_s24le -f wav"},
    {"stereo.dts", "-f lavfi -i 'aevalsrc=" TWO_TONES ":s=48000:d=3' -c:a dca -strict -2 -f dts"},
    {"surround51.dts", "-f lavfi -i 'aevalsrc=" SIX_TONES ":s=48000:d=3:c=5.1(side)' -c:a dca -strict -2 -f dts"},
    {"stereo.mp2", "-f lavfi -i 'aevalsrc=" TWO_TONES ":s=48000:d=3' -c:a mp2 -b:a 224k -f mp2"},
    // The second channel at about -122 dB: a few steps of 24 bits, none of 16.
    {"quiet24.wav",
     "-f lavfi -i 'aevalsrc=0.3*sin(2*PI*440*t)+0.05*random(0)|0.0000008*sin(2*PI*554*t):s=48000:d=3' -c:a pcm_s24le "
     "-f wav"},
};

std::string lowered(std::string text) {
    // tolower is undefined for negative values, which a plain char may hold, hence the cast to
    // unsigned char.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

ScratchDir::ScratchDir() {
    std::string pattern = (fs::temp_directory_path() / "corvane-test-XXXXXX").string();
    // mkdtemp replaces the X's in place, so the pattern has to be a writable string and holds the
    // real path afterwards.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

ScratchDir::~ScratchDir() {
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    fs::remove_all(path_, ignored);
}

std::vector<std::string> ScratchDir::entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(path_)) names.push_back(entry.path().filename().string());
    // Directory iteration order is unspecified; sorting lets tests compare against a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

// The returned reference stays valid for the rest of the run, since map insertions do not move
// existing elements. The lock is held while ffmpeg runs, so a second thread asking for the same
// name waits and then finds it made.
const std::string& fixture(const std::string& name) {
    static std::mutex guard;
    static std::map<std::string, std::string> made;
    std::lock_guard<std::mutex> lock(guard);
    auto found = made.find(name);
    if (found != made.end()) return found->second;

    const FixtureRecipe* recipe = nullptr;
    for (const auto& candidate : kRecipes) {
        if (name == candidate.name) recipe = &candidate;
    }
    if (!recipe) throw std::runtime_error("no fixture recipe for " + name);
    const std::string path = std::string(CORVANE_TEST_FIXTURE_DIR) + "/" + name;
    // A file left by an earlier run is reused as it is, so a changed recipe takes effect only once
    // the old file is deleted.
    if (!exists(path)) {
        fs::create_directories(CORVANE_TEST_FIXTURE_DIR);
        // Tests run in parallel processes; each builds its own copy and the
        // rename makes whichever finishes first the one everybody reads.
        const std::string partial = path + ".part" + std::to_string(getpid());
        int status = 0;
        run(std::string(CORVANE_TEST_FFMPEG) + " -nostdin -v error -y " + recipe->ffmpegArguments + " " +
                quoted(partial),
            &status);
        if (status != 0 || !exists(partial)) throw std::runtime_error("ffmpeg could not make " + name);
        fs::rename(partial, path);
    }
    return made.emplace(name, path).first->second;
}

std::string ffmpegStreamCopy(const std::string& source, const std::string& demuxer, const std::string& muxer) {
    int status = 0;
    const std::string bytes = run(std::string(CORVANE_TEST_FFMPEG) + " -nostdin -v error -f " + demuxer + " -i " +
                                      quoted(source) + " -c copy -f " + muxer + " -",
                                  &status);
    return status == 0 ? bytes : std::string();
}

// Describes the first stream only. ok stays false when ffprobe fails, its output is not JSON or
// there are no streams.
ProbeResult probe(const std::string& path) {
    ProbeResult result;
    int status = 0;
    const std::string json = run(std::string(CORVANE_TEST_FFPROBE) +
                                     " -v error -print_format json -show_format -show_streams " + quoted(path),
                                 &status);
    if (status != 0) return result;
    const auto parsed = nlohmann::json::parse(json, nullptr, false);
    if (parsed.is_discarded() || !parsed.contains("streams") || parsed["streams"].empty()) return result;
    const auto& stream = parsed["streams"][0];
    // ffprobe prints some numbers as JSON strings, such as "48000" for sample_rate, and others as
    // plain numbers. Both are accepted, and a missing key gives 0.
    auto number = [](const nlohmann::json& object, const char* key) -> int64_t {
        if (!object.contains(key)) return 0;
        const auto& value = object[key];
        if (value.is_number()) return value.get<int64_t>();
        return std::atoll(value.get<std::string>().c_str());
    };
    result.ok = true;
    result.codec = stream.value("codec_name", "");
    result.sampleFormat = stream.value("sample_fmt", "");
    result.sampleRate = static_cast<int>(number(stream, "sample_rate"));
    result.channels = static_cast<int>(number(stream, "channels"));
    result.bitsPerRawSample = static_cast<int>(number(stream, "bits_per_raw_sample"));
    result.bitRate = number(stream, "bit_rate");
    result.channelLayout = stream.value("channel_layout", "");
    // The format's tags are read first, so a stream tag with the same lower-cased key replaces the
    // container's.
    for (const nlohmann::json* holder : {&parsed["format"], &stream}) {
        if (!holder->contains("tags")) continue;
        for (const auto& [key, value] : (*holder)["tags"].items()) result.tags[lowered(key)] = value.get<std::string>();
    }
    return result;
}

int losslessBits(const ProbeResult& result) {
    if (result.codec == "flac") return result.bitsPerRawSample;
    // The width follows the five characters of "pcm_s", and atoi stops at the first non-digit:
    // "pcm_s24le" gives 24.
    if (result.codec.rfind("pcm_s", 0) == 0) return std::atoi(result.codec.c_str() + 5);
    return 0;
}

std::vector<double> channelLevels(const std::string& path) {
    const int channels = probe(path).channels;
    const std::string bytes = decodeSamples(path, "f32le");
    if (channels <= 0 || bytes.empty()) return {};
    std::vector<double> sums(static_cast<size_t>(channels));
    const size_t count = bytes.size() / sizeof(float);
    for (size_t i = 0; i < count; ++i) {
        float value;
        std::memcpy(&value, bytes.data() + i * sizeof(float), sizeof value);
        // Samples are interleaved, so the index modulo the channel count picks the channel. A sine
        // of amplitude 0.5 ends up at about 0.354.
        sums[i % channels] += static_cast<double>(value) * value;
    }
    for (double& sum : sums) sum = std::sqrt(sum / static_cast<double>(count / channels));
    return sums;
}

std::string decodeSamples(const std::string& path, const std::string& rawFormat) {
    int status = 0;
    std::string samples = run(std::string(CORVANE_TEST_FFMPEG) + " -nostdin -v error -i " + quoted(path) + " -f " +
                                  rawFormat + " -",
                              &status);
    return status == 0 ? samples : std::string();
}

// Returns -1 if the file cannot be probed, but 0 if it probes and then fails to decode.
double decodedSeconds(const std::string& path) {
    const ProbeResult facts = probe(path);
    if (!facts.ok || facts.sampleRate <= 0 || facts.channels <= 0) return -1;
    const std::string samples = decodeSamples(path, "s16le");
    // Each s16le sample takes 2 bytes: 576000 bytes of 48 kHz stereo make 576000 / (2 * 2 * 48000)
    // = 3 seconds.
    return static_cast<double>(samples.size()) / (2.0 * facts.channels * facts.sampleRate);
}

std::string probeJson(const std::string& path, const std::string& options) {
    // The options are left unquoted so that they can hold several words. The exit status is not
    // checked here.
    return run(std::string(CORVANE_TEST_FFPROBE) + " -v error -print_format json " + options + " " + quoted(path));
}

std::vector<std::string> cutAtPackets(const std::string& source, int parts, const std::string& dir) {
    const auto packets = nlohmann::json::parse(probeJson(source, "-show_entries packet=pos"), nullptr, false);
    std::vector<size_t> starts;
    if (!packets.is_discarded()) {
        for (const auto& packet : packets["packets"]) starts.push_back(std::stoul(packet["pos"].get<std::string>()));
    }
    const std::string bytes = readFile(source);
    const std::string extension = source.substr(source.rfind('.'));
    std::vector<std::string> paths;
    // Also covers unparsable ffprobe output, which leaves no starts. Callers see an empty list.
    if (starts.size() < static_cast<size_t>(parts)) return paths;
    for (int i = 0; i < parts; ++i) {
        // Each part ends where the next begins, so no bytes are lost between them. With 94 packets
        // and 3 parts, the cuts fall at packets 0, 31 and 62.
        const size_t from = starts[starts.size() * i / parts];
        const size_t to = i + 1 < parts ? starts[starts.size() * (i + 1) / parts] : bytes.size();
        paths.push_back(dir + "/part-" + std::to_string(i + 1) + extension);
        writeFile(paths.back(), bytes.substr(from, to - from));
    }
    return paths;
}

std::vector<std::string> cutWavAtSamples(const std::string& source, const std::vector<int64_t>& ends,
                                         const std::string& dir) {
    // Passed back as the encoder, because ffmpeg would otherwise write WAV as 16-bit whatever the
    // source held.
    const std::string codec = probe(source).codec;
    std::vector<std::string> paths;
    int64_t from = 0;
    // n ends give n + 1 parts, hence <=. Ends {48000, 96000} yield [0, 48000), [48000, 96000) and
    // the rest, whose trim has no end_sample. The ends must ascend.
    for (size_t i = 0; i <= ends.size(); ++i) {
        paths.push_back(dir + "/part-" + std::to_string(i + 1) + ".wav");
        std::string trim = "atrim=start_sample=" + std::to_string(from);
        if (i < ends.size()) trim += ":end_sample=" + std::to_string(ends[i]);
        int status = 0;
        run(std::string(CORVANE_TEST_FFMPEG) + " -nostdin -v error -y -i " + quoted(source) + " -af " + trim +
                " -c:a " + codec + " " + quoted(std::as_const(paths.back())),
            &status);
        if (status != 0) return {};
        if (i < ends.size()) from = ends[i];
    }
    return paths;
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool exists(const std::string& path) {
    std::error_code ignored;
    // symlink_status does not follow links, so a dangling symlink counts as existing. A failed
    // lookup counts as absent.
    return fs::exists(fs::symlink_status(path, ignored));
}

}  // namespace corvane_test
