// What the user sees of a running rip. On a terminal: one line redrawn in
// place (percent, bar, phase, speed, time left), at most five times a
// second. Otherwise: a plain line at every 10 %. For scripts (--progress
// json): one JSON object per line at every new percent and state, with
// phase, percent, file, speed and time left. Nothing with --quiet. Safe to
// call from the rip thread, the converter's thread and the signal thread.
#pragma once

#include <kestrin/kestrin.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

#include "interface/engine.h"
#include "workflow/chapter_split.h"
#include "workflow/run_progress.h"
#include "workflow/short_rip.h"

namespace cli {

class ProgressDisplay final : public workflow::PartProgress {
public:
    enum class Style { Off, Plain, InPlace, Json };
    // media: the playing time of the whole job, for the speed.
    ProgressDisplay(Style style, uint32_t parts, uint64_t mediaMs);
    ~ProgressDisplay();  // ends the line in place

    // Which disc of the run this is (1-based, of discs), shown when the
    // run has several.
    void SetDisc(uint32_t disc, uint32_t discs);
    // Starts part (0-based) of the job, such as one chapter file, written
    // to file.
    void BeginPart(uint32_t part, const std::string& file);
    // Progress of work that writes several parts at once (a chapter group):
    // part and its percent of the whole, the phase given, not read from
    // the percent.
    void ReportSpan(uint32_t part, uint32_t percent, bool converting, const std::string& file) override;
    // Progress of a batch whose files are read and converted side by side:
    // the fraction of the whole batch's expected work, how many of its
    // files are finished, and the phase and file to show. From then on the
    // bar and the JSON show the batch as a whole.
    void ReportWhole(double fraction, uint32_t filesDone, bool converting, const std::string& file);
    // The time the run has left, as the workflow measures it (counted down
    // between reports, held while paused); in place of the bar's own guess.
    void SetSecondsLeft(double seconds);
    // A state the bar shows in place of the phase until the next report
    // ("paused"), or until the end when lasting ("stopping").
    void SetState(const std::string& state, bool lasting = false);
    // Ends the line in place so that other output can follow.
    void Break();
    // The run has ended with status ("done", "stopped", "failed"), having
    // written files and found skipped complete: the bar's last drawing,
    // and for scripts the last event, with those counts.
    void Finish(const std::string& status, size_t files, size_t skipped);

private:
    using Clock = std::chrono::steady_clock;
    void Draw(bool force);
    void DrawJson();
    std::string Line() const;
    double Fraction() const;
    // The run's time so far, a pause's not counted.
    double ElapsedSeconds() const;
    // The time left: the workflow's, counted down since it came, else the
    // run's pace so far; false while neither is known.
    bool SecondsLeft(double fraction, double elapsed, workflow::RunPace* pace) const;

    std::mutex mutex_;
    const Style style_;
    const uint32_t parts_;
    const uint64_t mediaMs_;
    const Clock::time_point start_;
    Clock::time_point lastDraw_{};
    uint32_t part_ = 0;
    uint32_t partPercent_ = 0;
    bool converting_ = false;
    bool whole_ = false;  // ReportWhole gives the fraction
    double wholeFraction_ = 0;
    uint32_t filesDone_ = 0;
    int lastPlainStep_ = -1;
    int lastJsonPercent_ = -1;
    std::string lastJsonPhase_;
    std::string file_;
    bool lineOpen_ = false;
    std::string state_;
    bool stateLasts_ = false;
    uint32_t disc_ = 1, discs_ = 1;
    double secondsLeft_ = -1;  // the workflow's, when it has given one
    double secondsLeftAt_ = 0;  // ElapsedSeconds() when it was given
    bool paused_ = false;
    Clock::time_point pausedAt_{};
    Clock::duration pausedFor_{};
};

}  // namespace cli
