// The plan's single files as one batch: the files of one title and
// chapter range are read in one pass (kestrin::Extract, every stream at
// once), and their intermediates converted side by side by a pool of
// workers, while the pass of the next title or range reads. Each file
// comes out as its own rip (kestrin::Rip) would write it: the same
// intermediate, the same conversion, the same free-name rule. The run
// takes the files in plan order and finishes each as it does any rip.
//
// A chapter group of one file (chapter marks, a cue sheet) goes the same
// way: the groups of one title's chapters are extracted together
// (kestrin::ExtractChapters, each chapter read once for every stream), and
// each converted as its own group's rip would be, then left under its
// staged name for the run to finish as it finishes a group.
//
// Progress goes to the run's observer as the whole batch: the share of each pass
// and each conversion is its expected cost, bytes to read against seconds
// of audio to encode at the format's speed, the encodes spread over the
// workers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "interface/engine.h"
#include "workflow/chapter_split.h"
#include "workflow/disc_session.h"
#include "workflow/rip_plan.h"
#include "workflow/short_rip.h"

namespace workflow {

class RunObserver;

class BatchRun {
public:
    // files: the plan's single files the batch rips, in plan order; jobs:
    // the workers (at least 1). control: the run's, which every pass and
    // conversion of the batch obeys.
    // sums: each file's decoded sums are wanted (for the log or the
    // summary), taken on the workers as each file is done.
    BatchRun(const DiscSession& disc, RipPlan& plan, kestrin::RunControl& control, RunObserver& observer,
             ShortRipTally& shorts, const kestrin::PrivateFolder& runFolder, const std::vector<size_t>& files,
             unsigned jobs, bool sums);
    // Stops what still runs; leaves no converted file that was not taken
    // and no intermediate.
    ~BatchRun();
    BatchRun(const BatchRun&) = delete;
    BatchRun& operator=(const BatchRun&) = delete;

    bool Has(size_t file) const;
    // Waits until file is converted and in place as a rip leaves it:
    // KESTRIN_OK with *produced naming the file (the destination, or the
    // free name beside it), or the extraction's or the converter's result.
    // A short report of its stream waits for the finish as a rip's does.
    // A chapter group's file is left under its staged name, and *marks
    // gets where its chapters begin, as RunChapterGroup gives them.
    uint32_t Take(size_t file, std::string* produced, ChapterGroupResult* marks = nullptr);
    // After a stop: takes file as Take does when its conversion (or its
    // copy) had ended complete before the stop came, so that what was
    // finished is kept; false, and nothing taken, otherwise.
    bool TakeFinished(size_t file, std::string* produced, ChapterGroupResult* marks);

    struct State;  // batch_run.cpp's

private:
    uint32_t Hand(size_t file, std::string* produced, ChapterGroupResult* marks);

    std::unique_ptr<State> state_;
};

}  // namespace workflow
