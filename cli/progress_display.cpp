/*
 * Turns progress reports from a rip's threads into a redrawn bar, plain lines or JSON objects on
 * standard error. Progress comes either as a part and its percent or as one fraction of the whole
 * job; the first report of the whole switches to that form for good. Public calls take mutex_,
 * change the state and mostly end in Draw, which writes in the chosen style. The helpers behind
 * them take no lock and count on the caller holding it, as std::mutex cannot be locked twice by
 * one thread.
 */
#include "progress_display.h"

#include <kestrin/kestrin.h>

#include <algorithm>
#include <cmath>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/platform.h"
#include "workflow/run_progress.h"
#include "workflow/short_rip.h"

namespace cli {

namespace {

// The shortest time between two unforced redraws of the bar. The other styles limit themselves by
// what has changed.
constexpr auto kRedrawInterval = std::chrono::milliseconds(200);


// Test seam: KESTRIN_CLI_PROGRESS_DELAY_MS holds the rip up at each new
// percent, so that tests can reach a phase on a small disc.
unsigned ProgressDelayMs() {
    // Static, so the environment is read once, at the first report. An unset variable or one
    // without a leading number gives 0, no delay.
    static const unsigned delay = [] {
        const char* text = std::getenv("KESTRIN_CLI_PROGRESS_DELAY_MS");
        return text ? static_cast<unsigned>(std::strtoul(text, nullptr, 10)) : 0u;
    }();
    return delay;
}

void WriteAll(const std::string& text) { platform::WriteToStderr(text.data(), text.size()); }

size_t TerminalWidth() {
    const size_t columns = platform::StderrColumns();
    // A width of 0 means it is not known. The result is therefore at least 1, which the cut in
    // Draw relies on.
    return columns > 0 ? columns : 80;
}

std::string FormatClock(double seconds) {
    if (seconds < 0) seconds = 0;
    // Rounds to the nearest second before splitting, so 59.6 becomes "1:00" and not "0:60". 3725
    // gives "1:02:05".
    const unsigned long total = static_cast<unsigned long>(seconds + 0.5);
    char text[32];
    if (total >= 3600)
        std::snprintf(text, sizeof text, "%lu:%02lu:%02lu", total / 3600, total / 60 % 60, total % 60);
    else
        std::snprintf(text, sizeof text, "%lu:%02lu", total / 60, total % 60);
    return text;
}

}  // namespace

// At least one part is kept, since Fraction divides by parts_ and the reports use parts_ - 1 as
// the highest index.
ProgressDisplay::ProgressDisplay(Style style, uint32_t parts, uint64_t mediaMs)
    : style_(style), parts_(std::max<uint32_t>(parts, 1)), mediaMs_(mediaMs), start_(Clock::now()) {}

ProgressDisplay::~ProgressDisplay() { Break(); }

// Stores the estimate with the moment it was given, so that SecondsLeft can count it down between
// calls. Told 40 at 10 seconds, it shows 25 at 25 seconds.
void ProgressDisplay::SetSecondsLeft(double seconds) {
    std::lock_guard<std::mutex> lock(mutex_);
    secondsLeft_ = std::max(seconds, 0.0);
    secondsLeftAt_ = ElapsedSeconds();
}

bool ProgressDisplay::SecondsLeft(double fraction, double elapsed, workflow::RunPace* pace) const {
    if (!workflow::PaceOf(fraction, mediaMs_, elapsed, pace)) return false;
    // An estimate that was told takes precedence over the one PaceOf derives, but stops at 0 when
    // the work runs longer. A negative secondsLeft_ means none was told.
    if (secondsLeft_ >= 0) pace->secondsLeft = std::max(secondsLeft_ - (elapsed - secondsLeftAt_), 0.0);
    return true;
}

void ProgressDisplay::SetDisc(uint32_t disc, uint32_t discs) {
    std::lock_guard<std::mutex> lock(mutex_);
    // discs_ is set first because it is the upper bound of the clamp below, which must not be
    // under 1.
    discs_ = std::max<uint32_t>(discs, 1);
    disc_ = std::clamp<uint32_t>(disc, 1, discs_);
}

void ProgressDisplay::BeginPart(uint32_t part, const std::string& file) {
    std::lock_guard<std::mutex> lock(mutex_);
    // part counts from 0, and one past the end is held at the last part.
    part_ = std::min(part, parts_ - 1);
    file_ = file;
    partPercent_ = 0;
    // A batch's phase is what its work does, not which file is told next.
    if (!whole_) converting_ = false;
    Draw(true);
}

// Reports percent of one part. A passing state such as "paused" gives way to the phase again; a
// lasting one stays.
void ProgressDisplay::ReportSpan(uint32_t part, uint32_t percent, bool converting, const std::string& file) {
    bool changed;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        part = std::min(part, parts_ - 1);
        percent = std::min<uint32_t>(percent, 100);
        changed = part != part_ || percent != partPercent_;
        part_ = part;
        partPercent_ = percent;
        converting_ = converting;
        file_ = file;
        if (!stateLasts_) state_.clear();
        // Only the end of the last part forces a redraw, so that 100% is not lost to the redraw
        // interval.
        Draw(part_ + 1 == parts_ && percent == 100);
    }
    // Sleeps after the lock is released; otherwise SetState and the other reports would wait as
    // well.
    if (changed && ProgressDelayMs() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ProgressDelayMs()));
}

void ProgressDisplay::ReportWhole(double fraction, uint32_t filesDone, bool converting, const std::string& file) {
    bool changed;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        fraction = std::clamp(fraction, 0.0, 1.0);
        // Reports come from several threads; the bar never goes back.
        const int before = static_cast<int>(Fraction() * 100);
        whole_ = true;
        wholeFraction_ = std::max(wholeFraction_, fraction);
        // A late report with a lower count cannot take files back either. The phase and the file
        // name simply follow the latest report.
        filesDone_ = std::max(filesDone_, std::min(filesDone, parts_));
        changed = static_cast<int>(Fraction() * 100) != before;
        converting_ = converting;
        file_ = file;
        if (!stateLasts_) state_.clear();
        Draw(filesDone_ == parts_);
    }
    if (changed && ProgressDelayMs() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ProgressDelayMs()));
}

void ProgressDisplay::SetState(const std::string& state, bool lasting) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A lasting state ("stopping") is not undone by a later one.
    if (stateLasts_ && !lasting) return;
    // The time a run stands paused is no time spent on its work.
    const bool pausing = state == "paused";
    // Only the first of several "paused" calls sets the start, so a repeated one does not shorten
    // the pause. Paused at 10 seconds and resumed at 70, the run has 60 seconds added to
    // pausedFor_.
    if (pausing && !paused_) pausedAt_ = Clock::now();
    if (!pausing && paused_) pausedFor_ += Clock::now() - pausedAt_;
    paused_ = pausing;
    state_ = state;
    stateLasts_ = lasting;
    if (style_ == Style::InPlace || style_ == Style::Json) {
        Draw(true);
    } else if (style_ == Style::Plain) {
        WriteAll("kestrin: " + state + "\n");
    }
}

void ProgressDisplay::Break() {
    std::lock_guard<std::mutex> lock(mutex_);
    // lineOpen_ is set only by the bar, so this does nothing in the other styles. The next Draw
    // then starts a fresh line without waiting for the interval.
    if (lineOpen_) {
        WriteAll("\n");
        lineOpen_ = false;
    }
}

double ProgressDisplay::Fraction() const {
    // Parts weigh the same whatever their length: with 4 parts, part_ 1 at 50 percent gives 150 /
    // 400 = 0.375.
    return whole_ ? wholeFraction_ : (part_ * 100.0 + partPercent_) / (parts_ * 100.0);
}

double ProgressDisplay::ElapsedSeconds() const {
    // During a pause the clock stands at the moment it began, so speed and time left do not drift.
    const Clock::time_point now = paused_ ? pausedAt_ : Clock::now();
    return std::chrono::duration<double>(now - start_ - pausedFor_).count();
}

void ProgressDisplay::Finish(const std::string& status, size_t files, size_t skipped) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only "done" fills the bar; another status keeps the fraction the run had reached.
    if (status == "done") {
        whole_ = true;
        wholeFraction_ = 1;
        filesDone_ = parts_;
    }
    if (style_ == Style::Json) {
        nlohmann::json last = {{"phase", status == "done" ? "done" : status},
                               {"percent", static_cast<int>(Fraction() * 100)},
                               {"files_written", files},
                               {"files_skipped", skipped},
                               {"seconds", std::round(ElapsedSeconds() * 10) / 10}};
        if (discs_ > 1) {
            last["disc"] = disc_;
            last["discs"] = discs_;
        }
        WriteAll(last.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
        return;
    }
    // The bar's last state, drawn once, on its own line.
    if (style_ == Style::InPlace && status == "done") {
        // Clears even a lasting state, so that a finished bar does not still read "stopping".
        state_.clear();
        Draw(true);
    }
    if (lineOpen_) {
        WriteAll("\n");
        lineOpen_ = false;
    }
}

void ProgressDisplay::DrawJson() {
    const int percent = static_cast<int>(Fraction() * 100);
    const std::string phase = state_.empty() ? (converting_ ? "converting" : "extracting") : state_;
    // Writes only when the whole percent or the phase has changed, even for a forced draw. A new
    // file name alone therefore brings no line.
    if (percent == lastJsonPercent_ && phase == lastJsonPhase_) return;
    lastJsonPercent_ = percent;
    lastJsonPhase_ = phase;
    const double elapsed = ElapsedSeconds(), fraction = Fraction();
    nlohmann::json update = {{"phase", phase}, {"percent", percent}, {"file", file_}};
    if (whole_) {
        // The file in work is the one after those done. The minimum keeps it from reading 5 of 4
        // at the end.
        update["part"] = std::min(filesDone_ + 1, parts_);
        update["parts"] = parts_;
        update["files_done"] = filesDone_;
    } else if (parts_ > 1) {
        update["part"] = part_ + 1;
        update["parts"] = parts_;
    }
    if (discs_ > 1) {
        update["disc"] = disc_;
        update["discs"] = discs_;
    }
    // Speed is a multiple of playing time; both are null until known.
    workflow::RunPace pace;
    if (SecondsLeft(fraction, elapsed, &pace)) {
        update["speed"] = std::round(pace.speed * 10) / 10;
        update["seconds_left"] = std::round(pace.secondsLeft * 10) / 10;
    } else {
        update["speed"] = nullptr;
        update["seconds_left"] = nullptr;
    }
    WriteAll(update.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
}

// Call with mutex_ held. force bypasses only the bar's redraw interval; the plain and JSON styles
// ignore it.
void ProgressDisplay::Draw(bool force) {
    const auto overall = static_cast<uint32_t>(Fraction() * 100);
    if (style_ == Style::Off) return;
    if (style_ == Style::Json) return DrawJson();
    if (style_ == Style::Plain) {
        // One line per ten percent reached: 37 gives step 3 and prints "30%". A jump from 18 to 41
        // prints only "40%".
        const int step = static_cast<int>(overall / 10);
        if (step <= lastPlainStep_) return;
        lastPlainStep_ = step;
        const std::string count = whole_ && parts_ > 1 ? " (" + std::to_string(filesDone_) + "/" + std::to_string(parts_) + " files)"
                                  : parts_ > 1 ? " (part " + std::to_string(part_ + 1) + "/" + std::to_string(parts_) + ")"
                                               : "";
        WriteAll("kestrin: " + std::to_string(step * 10) + "% " + (converting_ ? "converting" : "extracting") + count +
                 "\n");
        return;
    }
    const Clock::time_point now = Clock::now();
    if (!force && lineOpen_ && now - lastDraw_ < kRedrawInterval) return;
    lastDraw_ = now;
    std::string line = Line();
    const size_t width = TerminalWidth();
    // One column stays free so that the line does not wrap; after a wrap "\r" would return only to
    // the start of the second row.
    if (line.size() >= width) line.resize(width - 1);
    // The escape sequence clears what a longer line before this one left on the right.
    WriteAll("\r" + line + "\x1b[K");
    lineOpen_ = true;
}

std::string ProgressDisplay::Line() const {
    const double fraction = Fraction();
    const int percent = static_cast<int>(fraction * 100);
    // A narrow terminal keeps the numbers and gives up bar.
    const int kBarWidth = TerminalWidth() < 72 ? 10 : 24;
    // fraction lies between 0 and 1, so filled never exceeds the bar and the subtraction below
    // cannot go negative. 0.375 of 24 gives 9 marks and 15 dashes.
    const int filled = static_cast<int>(fraction * kBarWidth);
    std::string bar = "[" + std::string(static_cast<size_t>(filled), '#') +
                      std::string(static_cast<size_t>(kBarWidth - filled), '-') + "]";
    char head[32];
    std::snprintf(head, sizeof head, "%3d%% ", percent);
    std::string line = head + bar + " " + (state_.empty() ? (converting_ ? "converting" : "extracting") : state_);
    if (discs_ > 1) line += "  disc " + std::to_string(disc_) + " of " + std::to_string(discs_);
    if (whole_ && parts_ > 1)
        line += "  file " + std::to_string(std::min(filesDone_ + 1, parts_)) + " of " + std::to_string(parts_);
    else if (parts_ > 1)
        line += "  file " + std::to_string(part_ + 1) + " of " + std::to_string(parts_);
    const double elapsed = ElapsedSeconds();
    workflow::RunPace pace;
    // In the first 0.3 seconds a speed would rest on too little time, so placeholders are shown,
    // as they are when no pace can be told.
    if (elapsed > 0.3 && SecondsLeft(fraction, elapsed, &pace)) {
        char tail[64];
        std::snprintf(tail, sizeof tail, "  %.1fx  ", pace.speed);
        line += tail;
        line += fraction < 1 ? FormatClock(pace.secondsLeft) + " left" : "done";
    } else {
        line += "  --x  --:-- left";
    }
    return line;
}

}  // namespace cli
