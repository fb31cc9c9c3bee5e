#include "tests/extract/disc_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "tests/support/test_support.h"

namespace disc_fixture {

nlohmann::json Manifest(const std::string& profile) {
    std::ifstream in(test_support::DiscFolder(profile) + "/manifest.json");
    return nlohmann::json::parse(in);
}

OpenDisc::OpenDisc(const std::string& folder) {
    disc_ = Kestrin_OpenFolder(folder.c_str());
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
    char dest[260] = {};
    std::string path = folder + "/zTarnVob.tmp";
    std::memcpy(dest, path.c_str(), path.size());
    Extraction extraction;
    extraction.result = session.Kestrin_VobExtractAudio(title, chapterBegin, chapterEnd, audio, dest, progress);
    extraction.path = dest;
    return extraction;
}

namespace {

std::string RunFfmpeg(const std::string& arguments, const std::string& out) {
    std::string command = "ffmpeg -nostdin -v error -y " + arguments + " " + out + " 2>&1";
    std::string messages;
    int status = test_support::Run(command, &messages);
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
