// What the extraction tests on the sample discs share: the manifest, an
// opened and scanned disc, one extraction, and ffmpeg as the oracle.
#pragma once

#include <kestrin/kestrin.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "disc/session.h"

namespace disc_fixture {

nlohmann::json Manifest(const std::string& profile);

// A disc folder opened and scanned through the exports.
class OpenDisc {
public:
    explicit OpenDisc(const std::string& folder);
    ~OpenDisc();
    OpenDisc(const OpenDisc&) = delete;
    OpenDisc& operator=(const OpenDisc&) = delete;
    bool ok() const { return disc_ != nullptr; }
    CDVDRead& session() const { return *SessionOf(disc_); }
    KESTRIN_DISC handle() const { return disc_; }

private:
    KESTRIN_DISC disc_ = nullptr;
};

struct Extraction {
    uint32_t result = 0;
    std::string path;  // szDest after the run
};

// Extracts into folder/"zTarnVob.tmp" (renamed by the run).
Extraction Extract(CDVDRead& session, const std::string& folder, uint32_t title, uint32_t chapterBegin,
                   uint32_t chapterEnd, uint32_t audio, KestrinProgressCallback progress = nullptr);

// A progress callback that keeps the short-rip reports (KESTRIN_PROGRESS_SHORT)
// it is given, the record's four words each, in ShortReports().
int KESTRIN_CALL CollectShortReports(uint32_t code, void* record, uint32_t value);
std::vector<std::vector<uint32_t>>& ShortReports();

// ffmpeg's -c copy of one stream of a source, in the muxer format the codec
// names ("ac3", "dts", "mp2").
std::string FfmpegCopy(const std::string& source, const std::string& map, const std::string& codec,
                       const std::string& out);
// ffmpeg's decode of a file's (or a source stream's) audio to raw samples.
std::string FfmpegDecode(const std::string& input, const std::string& map, const std::string& rawFormat,
                         const std::string& out);

// What is wrong with a stream copy as whole frames, in ffmpeg's eyes: its
// decoder's complaints, or packets that do not start at byte 0 and cover
// the file. Empty when nothing is.
std::string FrameProblems(const std::string& path);

// The samples of a WAVE file made by the extraction (its data chunk).
std::string WaveData(const std::string& wave);

}  // namespace disc_fixture
