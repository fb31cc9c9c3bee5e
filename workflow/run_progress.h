// How a run's progress is weighed and paced, for every host alike: a
// batch's passes and conversions each weigh what they are expected to take,
// and the fraction of the whole that is done gives the speed (in multiples
// of playing time) and the time left.
#pragma once

#include <cstdint>
#include <string>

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

}  // namespace workflow
