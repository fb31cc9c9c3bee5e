/*
 * Opens a sample disc, runs one audio extraction on it and gives tests the means to judge the
 * output. OpenDisc has to outlive the session passed to Extract, because its destructor closes the
 * disc. The resulting path can then be read as samples, checked frame by frame, or compared with
 * what ffmpeg makes of the source. Short-rip reports collect in one process-wide list shared by
 * all tests.
 */
#include "tests/extract/disc_fixture.h"

#include <cstdio>
#include <sstream>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "extract/stream_set.h"
#include "tests/support/test_support.h"

namespace disc_fixture {

nlohmann::json Manifest(const std::string& profile) {
    std::ifstream in(test_support::DiscFolder(profile) + "/manifest.json");
    return nlohmann::json::parse(in);
}

OpenDisc::OpenDisc(const std::string& folder) {
    disc_ = Kestrin_OpenFolder(folder.c_str());
    // A failed scan closes the handle and nulls it, so ok() turns false and the destructor does
    // not close it again.
    if (disc_ && Kestrin_Scan(disc_, 0, 0, 0, 0) != 1) {
        Kestrin_Close(disc_);
        disc_ = nullptr;
    }
}

OpenDisc::~OpenDisc() {
    if (disc_) Kestrin_Close(disc_);
}

Extraction Extract(CDVDRead& session, const std::string& folder, uint32_t title, uint32_t chapterBegin,
                   uint32_t chapterEnd, uint32_t audio, KestrinProgressCallback progress) {
    // The zero fill supplies the terminator that the memcpy below leaves out. The run renames its
    // file and rewrites this buffer, so the path is read back from it afterwards.
    char dest[260] = {};
    std::string path = folder + "/zTarnVob.tmp";
    std::memcpy(dest, path.c_str(), path.size());
    Extraction extraction;
    extraction.result = Kestrin_VobExtractAudio(session, title, chapterBegin, chapterEnd, audio, dest, progress);
    extraction.path = dest;
    return extraction;
}

namespace {

std::string RunFfmpeg(const std::string& arguments, const std::string& out) {
    std::string command = "ffmpeg -nostdin -v error -y " + arguments + " " + out + " 2>&1";
    std::string messages;
    int status = test_support::Run(command, &messages);
    // A failure here is not fatal: the test is marked failed and the output is still read.
    EXPECT_EQ(status, 0) << command << "\n" << messages;
    return test_support::ReadFile(out);
}

}  // namespace

std::string FfmpegCopy(const std::string& source, const std::string& map, const std::string& codec,
                       const std::string& out) {
    return RunFfmpeg("-i " + source + " -map " + map + " -c copy -f " + codec, out);
}

std::string FfmpegDecode(const std::string& input, const std::string& map, const std::string& rawFormat,
                         const std::string& out) {
    return RunFfmpeg("-i " + input + " -map " + map + " -f " + rawFormat, out);
}

std::string FrameProblems(const std::string& path) {
#if defined(_WIN32)
    // ffmpeg and ffprobe cannot be started from a Windows program under
    // Wine; the Linux run of the same test checks the frames.
    (void)path;
    return {};
#else
    std::string messages;
    test_support::Run("ffmpeg -nostdin -v error -i " + path + " -f null - 2>&1", &messages);
    // Any message counts and the exit status is ignored, since ffmpeg can report damaged frames
    // and still exit with 0.
    if (!messages.empty()) return "decoder: " + messages;
    std::string packets;
    test_support::Run("ffprobe -v error -show_entries packet=pos,size -of csv=p=0 " + path, &packets);
    long long expected = 0;
    std::istringstream lines(packets);
    for (std::string line; std::getline(lines, line);) {
        long long size = 0, pos = -1;
        // ffprobe prints size before pos, whatever order was requested. Lines without both numbers
        // are skipped.
        if (std::sscanf(line.c_str(), "%lld,%lld", &size, &pos) != 2) continue;
        // Packets must touch: after sizes 768 and 768 the third has to start at 1536.
        if (pos != expected) return "a packet at " + std::to_string(pos) + ", expected " + std::to_string(expected);
        expected += size;
    }
    const long long bytes = static_cast<long long>(test_support::ReadFile(path).size());
    // Catches leftover bytes after the last packet, which the loop cannot see.
    if (expected != bytes) return "packets end at " + std::to_string(expected) + " of " + std::to_string(bytes);
    return {};
#endif
}

std::string WaveData(const std::string& wave) {
    // The extraction writes one fmt chunk and then the data chunk.
    size_t at = wave.find("data", 12);
    if (at == std::string::npos || at + 8 > wave.size()) return {};
    return wave.substr(at + 8);
}

std::vector<std::vector<uint32_t>>& ShortReports() {
    static std::vector<std::vector<uint32_t>> reports;
    return reports;
}

int KESTRIN_CALL CollectShortReports(uint32_t code, void* record, uint32_t) {
    if (code == KESTRIN_PROGRESS_SHORT) {
        const auto* words = static_cast<const uint32_t*>(record);
        ShortReports().emplace_back(words, words + 4);
    }
    return 0;
}

}  // namespace disc_fixture
