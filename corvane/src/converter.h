// One conversion: demux the intermediate file (or a title's chapter files,
// one after the other, as one stream), decode, resample and encode (or copy
// the stream), and mux into the staged destination (or one per chapter).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "conversion_control.h"
#include "segmented_flac.h"
#include "corvane/corvane.h"

namespace corvane {

struct ConversionOutput {
    std::string destination;
    const CorvaneAvHeader* header = nullptr;  // may be null
};

struct ConversionRequest {
    // Played one after the other through one decoder.
    std::vector<std::string> sources;
    // One per source (a file per chapter), or one for all of them.
    std::vector<ConversionOutput> outputs;
    // With one output and several sources: a chapter mark at each source's
    // start, named by these (empty names: "Chapter n").
    bool chapterMarks = false;
    std::vector<std::string> chapterTitles;
    // Empty, or one per source: where each chapter begins, in 90 kHz ticks
    // from the first sample of the first source. Decoded outputs and marks
    // are then cut at those samples rather than where each source begins.
    std::vector<int64_t> chapterCuts;
    // With chapterCuts: where the last chapter ends on the same count, or
    // -1 for the end of the sources. A first cut above 0 and this end leave
    // out the sources' audio outside them: decoded outputs at the sample,
    // stream copies by whole frames, each frame where most of it plays.
    int64_t endCut = -1;
    CorvaneProgressFn progress = nullptr;  // may be null
    CorvanePercentFn percent = nullptr;    // may be null: progress with percentContext
    void* percentContext = nullptr;
    uint32_t qualityLevel = 0;             // 0 = default, else 1..10
    SegmentPlan segments;                  // one stream to FLAC on several cores
};

struct ConversionReport {
    // Each chapter's first sample in the stream, at sampleRate.
    std::vector<uint64_t> chapterStarts;
    uint32_t sampleRate = 0;
    unsigned segmentThreads = 0;  // 0: one encoder; else the workers that shared it
};

// Returns CORVANE_OK or one of the CORVANE_ERR_* codes.
uint32_t convert(const ConversionRequest& request, ConversionControl& control, ConversionReport* report = nullptr);

}  // namespace corvane
