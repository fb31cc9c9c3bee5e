// Cue sheets: one TRACK per chapter, with its INDEX 01 where the chapter's
// first sample is, in the 75 frames a second that cue sheets count in.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace workflow {

struct CueTrack {
    std::string file;      // the audio file's name, as the sheet refers to it
    std::string title;
    uint64_t startSample;  // within that file
};

// "mm:ss:ff" for a sample position, to the nearest cue frame.
std::string CueTime(uint64_t sample, uint32_t sampleRate);

// The sheet: album-wide PERFORMER/TITLE/REM lines for what is given (empty
// texts are left out), then one FILE line per file and a TRACK per chapter.
std::string CueSheet(const std::vector<CueTrack>& tracks, uint32_t sampleRate, const std::string& performer,
                     const std::string& album, const std::string& genre, const std::string& date);

}  // namespace workflow
