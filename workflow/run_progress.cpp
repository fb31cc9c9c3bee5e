#include "workflow/run_progress.h"

#include <map>

#include "workflow/disc_session.h"

namespace workflow {

namespace {

// A pass's bytes weigh their time at a read speed from the page cache or a
// fast drive, and each file's playing time what one core of the machines
// we measured on encodes or copies (times playing time). Only their ratios
// matter: they make the bar move as the work is spent, not fix its pace.
constexpr double kReadBytesPerSecond = 400e6;
constexpr double kCopySpeed = 4000;

double EncodeSpeed(const std::string& extension) {
    static const std::map<std::string, double> kSpeeds = {
        {"wav", 2000}, {"flac", 700}, {"mp3", 50}, {"ogg", 60}, {"opus", 100},
        {"m4a", 80},   {"ac3", 150},  {"dts", 60}, {"mp2", 150},
    };
    const auto found = kSpeeds.find(extension);
    return found == kSpeeds.end() ? 100 : found->second;
}

constexpr uint64_t kSectorBytes = 2048;

}  // namespace

double ReadWeight(const TitleRecords& title, uint32_t firstChapter, uint32_t lastChapter) {
    int64_t first = title.info.titleLbaStart, last = title.info.titleLbaEnd;
    if (firstChapter && lastChapter <= title.chapters.size()) {
        first = title.chapters[firstChapter - 1].titleLbaStart;
        last = title.chapters[lastChapter - 1].titleLbaEnd;
    }
    const uint64_t bytes = last >= first ? static_cast<uint64_t>(last - first + 1) * kSectorBytes : 0;
    return static_cast<double>(bytes) / kReadBytesPerSecond;
}

double ConvertWeight(const std::string& extension, bool copy, uint64_t mediaMs, unsigned workers) {
    const double speed = copy ? kCopySpeed : EncodeSpeed(extension);
    // Conversions run side by side: their wall time is shared.
    return static_cast<double>(mediaMs) / 1000.0 / speed / workers;
}

bool PaceOf(double fraction, uint64_t mediaMs, double elapsedSeconds, RunPace* pace) {
    if (fraction <= 0 || elapsedSeconds <= 0) return false;
    pace->speed = fraction * static_cast<double>(mediaMs) / 1000.0 / elapsedSeconds;
    pace->secondsLeft = elapsedSeconds * (1 - fraction) / fraction;
    return true;
}

}  // namespace workflow
