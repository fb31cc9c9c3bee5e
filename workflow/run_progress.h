// How a run's progress is weighed and paced, for every host alike: a
// batch's passes and conversions each weigh what they are expected to take,
// and the fraction of the whole that is done gives the speed (in multiples
// of playing time) and the time left.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace workflow {

struct TitleRecords;

// The weight of a pass that reads chapters first to last of title (first
// 0: the whole title).
double ReadWeight(const TitleRecords& title, uint32_t firstChapter, uint32_t lastChapter);
// The weight of converting mediaMs of audio into a file of the format
// extension names (copy: a stream copy), with workers converting side by
// side.
double ConvertWeight(const std::string& extension, bool copy, uint64_t mediaMs, unsigned workers);

struct RunPace {
    double speed = 0;        // playing time done per second of the run
    double secondsLeft = 0;  // at that pace
};

// The pace of a run fraction (0 to 1) done after elapsedSeconds whose work
// plays mediaMs in all; false while nothing is done to measure it by.
bool PaceOf(double fraction, uint64_t mediaMs, double elapsedSeconds, RunPace* pace);

// The time a run has left, from the rates its work has shown rather than
// from the weights alone. The passes go at the rate they have read at; each
// file being converted at the rate it has shown so far, the conversions
// running side by side ending with the slowest; the files still waiting for
// a worker at the rate a worker has shown, spread over the workers. Work of
// a kind not yet begun goes at the weights' own pace (they are seconds at a
// nominal speed). A gap between two reports longer than a few seconds (a
// pause) is not counted as work. Not thread-safe: the caller serialises
// the updates.
class EtaTracker {
public:
    struct FileWork {
        double weight = 0;     // ConvertWeight's
        uint32_t percent = 0;  // its conversion's, 0 to 100
    };
    explicit EtaTracker(unsigned workers = 1) : workers_(workers ? workers : 1) {}
    // The passes' work done and in all (ReadWeight), and each file's.
    void Update(double readDone, double readTotal, const std::vector<FileWork>& files);
    // False while no work has shown a rate.
    bool SecondsLeft(double* seconds) const;

private:
    unsigned workers_;
    double readDone_ = 0, readTotal_ = 0;
    double readActive_ = 0;  // seconds the passes were seen at work
    double clock_ = 0;       // work seconds since the first update (pauses left out)
    double lastSeconds_ = -1;
    struct Converting {
        double started = -1;  // clock_ when its first percent came
        double weight = 0;
        uint32_t percent = 0;
    };
    std::vector<Converting> files_;
};

}  // namespace workflow
