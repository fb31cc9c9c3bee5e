/*
 * Builds the whole sheet as one string: the album lines first, then the tracks in the order given.
 * Each track's start goes through CueTime, and each text through Quoted. Nothing is written to
 * disk here.
 */
#include "workflow/cue_sheet.h"

#include <cstdio>

namespace workflow {

namespace {

constexpr uint64_t kCueFramesPerSecond = 75;

// A cue text is quoted and cannot hold a quote itself.
std::string Quoted(std::string text) {
    // Swaps characters one for one: a quote would end the text early, and a line break would split
    // the sheet's line.
    for (char& c : text) {
        if (c == '"') c = '\'';
        if (c == '\n' || c == '\r') c = ' ';
    }
    return "\"" + text + "\"";
}

}  // namespace

std::string CueTime(uint64_t sample, uint32_t sampleRate) {
    // Adding half the rate before dividing rounds to the nearest frame, and a rate of 0 gives time
    // zero instead of a division by zero. Sample 2900000 at 48000 Hz comes to frame 4531, which
    // prints as 01:00:31.
    const uint64_t frames = sampleRate ? (sample * kCueFramesPerSecond + sampleRate / 2) / sampleRate : 0;
    char text[32];
    std::snprintf(text, sizeof text, "%02llu:%02llu:%02llu",
                  static_cast<unsigned long long>(frames / (60 * kCueFramesPerSecond)),
                  static_cast<unsigned long long>(frames / kCueFramesPerSecond % 60),
                  static_cast<unsigned long long>(frames % kCueFramesPerSecond));
    return text;
}

std::string CueSheet(const std::vector<CueTrack>& tracks, uint32_t sampleRate, const std::string& performer,
                     const std::string& album, const std::string& genre, const std::string& date) {
    std::string sheet;
    if (!genre.empty()) sheet += "REM GENRE " + Quoted(genre) + "\n";
    if (!date.empty()) sheet += "REM DATE " + Quoted(date) + "\n";
    if (!performer.empty()) sheet += "PERFORMER " + Quoted(performer) + "\n";
    if (!album.empty()) sheet += "TITLE " + Quoted(album) + "\n";
    std::string file;
    for (size_t i = 0; i < tracks.size(); ++i) {
        const CueTrack& track = tracks[i];
        // A new FILE line appears only where the name changes, so tracks of one file must stand
        // next to each other. Numbering runs on across files.
        if (i == 0 || track.file != file) {
            file = track.file;
            sheet += "FILE " + Quoted(file) + " WAVE\n";
        }
        char number[24];
        std::snprintf(number, sizeof number, "%02zu", i + 1);
        sheet += std::string("  TRACK ") + number + " AUDIO\n";
        sheet += "    TITLE " + Quoted(track.title) + "\n";
        if (!performer.empty()) sheet += "    PERFORMER " + Quoted(performer) + "\n";
        sheet += "    INDEX 01 " + CueTime(track.startSample, sampleRate) + "\n";
    }
    return sheet;
}

}  // namespace workflow
