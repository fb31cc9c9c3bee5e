#include "workflow/run_progress.h"

#include <algorithm>
#include <chrono>
#include <map>

#include "workflow/disc_session.h"

namespace workflow {

namespace {

// A pass's bytes weigh their time at a read speed from the page cache or a
// fast drive, and each file's playing time what one core of the machines
// we measured on decodes and encodes or copies (times playing time; the
// decode of a 5.1 AC-3 or DTS stream is most of a lossless file's). They
// make the bar move as the work is spent; the time left follows the rates
// the run shows (EtaTracker), the weights only until it has shown them.
constexpr double kReadBytesPerSecond = 400e6;
constexpr double kCopySpeed = 4000;

double EncodeSpeed(const std::string& extension) {
    static const std::map<std::string, double> kSpeeds = {
        {"wav", 400},  {"flac", 250}, {"mp3", 50}, {"ogg", 60}, {"opus", 100},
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

namespace {

double NowSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Reports come at every percent of a pass or a conversion; a longer quiet
// spell is a pause (or a machine asleep), not work.
constexpr double kLongestStepSeconds = 3;

}  // namespace

void EtaTracker::Update(double readDone, double readTotal, const std::vector<FileWork>& files) {
    const double now = NowSeconds();
    if (lastSeconds_ >= 0) {
        const double step = std::min(now - lastSeconds_, kLongestStepSeconds);
        clock_ += step;
        if (readDone_ < readTotal_) readActive_ += step;
    }
    lastSeconds_ = now;
    readDone_ = std::max(readDone_, readDone);
    readTotal_ = readTotal;
    files_.resize(files.size());
    for (size_t i = 0; i < files.size(); ++i) {
        Converting& file = files_[i];
        file.weight = files[i].weight;
        if (files[i].percent > 0 && file.started < 0) file.started = clock_;
        file.percent = std::max(file.percent, files[i].percent);
    }
}

bool EtaTracker::SecondsLeft(double* seconds) const {
    // The weights are seconds at their nominal speed: a rate of 1.
    const double readRate = readActive_ > 0.2 && readDone_ > 0 ? readDone_ / readActive_ : 1.0;
    double slowest = 0, waiting = 0, workerRate = 0;
    unsigned measured = 0;
    for (const Converting& file : files_) {
        if (file.percent >= 100) continue;
        const double ran = file.started >= 0 ? clock_ - file.started : 0;
        if (file.percent > 0 && ran > 0.2) {
            const double perSecond = file.percent / ran;  // percent a second
            slowest = std::max(slowest, (100 - file.percent) / perSecond);
            // What a worker gets through, in weight a second.
            workerRate += file.weight * perSecond / 100 * workers_;
            ++measured;
        } else {
            waiting += file.weight * workers_;
        }
    }
    workerRate = measured ? workerRate / measured : 1.0;
    if (readDone_ <= 0 && measured == 0) return false;
    const unsigned free = workers_ > measured ? workers_ - measured : 1;
    *seconds = std::max(readTotal_ - readDone_, 0.0) / readRate + std::max(slowest, waiting / workerRate / free);
    return true;
}

bool PaceOf(double fraction, uint64_t mediaMs, double elapsedSeconds, RunPace* pace) {
    if (fraction <= 0 || elapsedSeconds <= 0) return false;
    pace->speed = fraction * static_cast<double>(mediaMs) / 1000.0 / elapsedSeconds;
    pace->secondsLeft = elapsedSeconds * (1 - fraction) / fraction;
    return true;
}

}  // namespace workflow
