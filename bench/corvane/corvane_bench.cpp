// Times AudioConvert(AC-3 -> FLAC) on a long 5.1 intermediate against the
// ffmpeg command line doing the same job in the same run, and prints the
// ratio (target: ours at most 1.1x ffmpeg's time), also against ffmpeg told
// to write the same 16-bit FLAC we write.
//
//   corvane_bench [--minutes N] [--reps N]     defaults: 120 minutes, 3 reps
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "corvane/corvane.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kChunkSeconds = 60;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

// AC-3 frames stand alone, so one encoded minute repeated end to end is a
// valid long stream and far quicker to make than encoding it all.
bool makeIntermediate(const fs::path& dir, int minutes, const fs::path& out) {
    const fs::path chunk = dir / "chunk.ac3";
    const std::string tones =
        "0.4*sin(2*PI*440*t)+0.002*random(0)|0.4*sin(2*PI*550*t)+0.002*random(1)|"
        "0.3*sin(2*PI*660*t)+0.002*random(2)|0.2*sin(2*PI*60*t)+0.002*random(3)|"
        "0.3*sin(2*PI*770*t)+0.002*random(4)|0.3*sin(2*PI*880*t)+0.002*random(5)";
    if (!run(std::string(CORVANE_BENCH_FFMPEG) + " -nostdin -v error -y -f lavfi -i 'aevalsrc=" + tones +
             ":s=48000:d=" + std::to_string(kChunkSeconds) + ":c=5.1(side)' -c:a ac3 -b:a 448k -f ac3 '" +
             chunk.string() + "'")) {
        return false;
    }
    std::ifstream in(chunk, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::ofstream longFile(out, std::ios::binary | std::ios::trunc);
    for (int i = 0; i < minutes * 60 / kChunkSeconds; ++i) longFile.write(bytes.data(), bytes.size());
    return static_cast<bool>(longFile);
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // show each rep as it finishes
    int minutes = 120;
    int reps = 3;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--minutes") == 0) minutes = std::max(1, std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--reps") == 0) reps = std::max(1, std::atoi(argv[i + 1]));
    }

    std::string pattern = (fs::temp_directory_path() / "corvane-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) return 2;
    const fs::path dir = pattern;
    const fs::path source = dir / "intermediate.ac3";
    const fs::path ours = dir / "ours.flac";
    const fs::path theirs = dir / "ffmpeg.flac";

    int status = 0;
    std::printf("making a %d-minute 5.1 AC-3 intermediate in %s\n", minutes, dir.c_str());
    if (!makeIntermediate(dir, minutes, source)) {
        std::fprintf(stderr, "could not make the intermediate file\n");
        status = 2;
    }

    // `ffmpeg -i x.ac3 x.flac` picks 24-bit FLAC for decoded AC-3 while we
    // write 16-bit, so a second reference asks ffmpeg for our output format.
    const std::string ffmpegPlain = std::string(CORVANE_BENCH_FFMPEG) + " -nostdin -v error -y -i '" +
                                    source.string() + "' '" + theirs.string() + "'";
    const std::string ffmpegSameFormat = std::string(CORVANE_BENCH_FFMPEG) + " -nostdin -v error -y -i '" +
                                         source.string() + "' -sample_fmt s16 '" + theirs.string() + "'";
    double bestOurs = 1e300;
    double bestPlain = 1e300;
    double bestSameFormat = 1e300;
    for (int rep = 0; rep < reps && status == 0; ++rep) {
        auto start = Clock::now();
        const uint32_t result = AudioConvert(source.c_str(), ours.c_str(), nullptr, nullptr, 0);
        const double oursSeconds = secondsSince(start);
        if (result != CORVANE_OK) {
            std::fprintf(stderr, "AudioConvert failed: 0x%08x\n", result);
            status = 1;
            break;
        }
        fs::remove(ours);
        double referenceSeconds[2] = {};
        const std::string* references[2] = {&ffmpegPlain, &ffmpegSameFormat};
        for (int r = 0; r < 2 && status == 0; ++r) {
            start = Clock::now();
            if (!run(*references[r])) {
                std::fprintf(stderr, "ffmpeg failed: %s\n", references[r]->c_str());
                status = 1;
            }
            referenceSeconds[r] = secondsSince(start);
            fs::remove(theirs);
        }
        if (status) break;
        std::printf("rep %d: corvane %.3f s, ffmpeg %.3f s, ffmpeg -sample_fmt s16 %.3f s\n", rep + 1,
                    oursSeconds, referenceSeconds[0], referenceSeconds[1]);
        bestOurs = std::min(bestOurs, oursSeconds);
        bestPlain = std::min(bestPlain, referenceSeconds[0]);
        bestSameFormat = std::min(bestSameFormat, referenceSeconds[1]);
    }

    if (status == 0) {
        const double ratio = bestOurs / bestPlain;
        const double sameFormatRatio = bestOurs / bestSameFormat;
        std::printf("best: corvane %.3f s, ffmpeg %.3f s, ratio %.3f (target <= 1.100): %s\n", bestOurs, bestPlain,
                    ratio, ratio <= 1.1 ? "met" : "MISSED");
        std::printf("best: ffmpeg -sample_fmt s16 (same output format) %.3f s, ratio %.3f (target <= 1.100): %s\n",
                    bestSameFormat, sameFormatRatio, sameFormatRatio <= 1.1 ? "met" : "MISSED");
    }
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    return status;
}
