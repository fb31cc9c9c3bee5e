/*
 * Runs audio conversions on a fixed set of worker threads while callers submit work, wait for a
 * file's result by its index, and pause, restart or stop the batch. A worker takes a queued
 * conversion, makes a control for it, converts, deletes the source files and records the result.
 * One mutex guards the queue, the running controls, the results and the flags; wake_ rouses
 * workers and ended_ rouses waiters. Stopping is final: nothing clears stopped_, so later
 * submissions are answered with CORVANE_ERR_STOPPED at once.
 */
#include "conversion_pool.h"

#include <corvane/corvane.h>

#include <algorithm>
#include <optional>

#include "platform/platform.h"

namespace cli {

namespace {

// The converter's callback carries a single pointer, so this pairs the pool's callback with the
// file it reports on. It lives on the worker's stack in Convert, for the length of the call.
struct PercentContext {
    const ConversionPool::Percent* percent;
    size_t file;
};

void CORVANE_CDECL RelayPercent(void* context, uint32_t percent) {
    const auto* relay = static_cast<const PercentContext*>(context);
    if (*relay->percent) (*relay->percent)(relay->file, percent);
}

// A conversion's intermediates, which go once it has ended or was dropped.
void RemoveSources(const Conversion& conversion) {
    if (!conversion.chapters) {
        platform::RemoveFile(conversion.source.c_str());
        return;
    }
    for (const std::string& source : conversion.chapters->sources) platform::RemoveFile(source.c_str());
}

}  // namespace

// hardware_concurrency may return 0 when the count is unknown.
unsigned DefaultJobs() { return std::max(1u, std::thread::hardware_concurrency()); }

ConversionPool::ConversionPool(const converter_library::Functions& converter, unsigned workers, Percent percent)
    : converter_(converter), percent_(std::move(percent)) {
    for (unsigned i = 0; i < std::max(workers, 1u); ++i) workers_.emplace_back([this] { Work(); });
}

// Stop comes first because workers leave only when the queue is empty; with quit_ alone they would
// first work through what is queued. quit_ also wakes workers that a pause holds.
ConversionPool::~ConversionPool() {
    Stop();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        quit_ = true;
    }
    wake_.notify_all();
    for (std::thread& worker : workers_) worker.join();
}

void ConversionPool::Submit(Conversion conversion) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!stopped_) {
            queue_.push_back(std::move(conversion));
            wake_.notify_one();
            return;
        }
        // The conversion has not been moved from on this path, so its index and sources are still
        // good. Recording a result lets Wait return for a file that never ran.
        results_[conversion.file] = CORVANE_ERR_STOPPED;
    }
    RemoveSources(conversion);
    ended_.notify_all();
}

// Blocks until the file has a result, so the index must be one that is submitted at some point.
// Results are kept, and asking again gives the same answer.
uint32_t ConversionPool::Wait(size_t file) {
    std::unique_lock<std::mutex> lock(mutex_);
    ended_.wait(lock, [&] { return results_.count(file) != 0; });
    return results_[file];
}

bool ConversionPool::Ended(size_t file) {
    std::lock_guard<std::mutex> lock(mutex_);
    return results_.count(file) != 0;
}

void ConversionPool::Stop() {
    std::deque<Conversion> dropped;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopped_ = true;
        // A worker takes its control out of running_ under this lock before destroying it, so the
        // controls here are still alive.
        for (CorvaneControl* control : running_) converter_.controlStop(control);
        dropped.swap(queue_);
        for (const Conversion& conversion : dropped) results_[conversion.file] = CORVANE_ERR_STOPPED;
    }
    for (const Conversion& conversion : dropped) RemoveSources(conversion);
    wake_.notify_all();
    ended_.notify_all();
}

// The flag keeps queued conversions from starting; the controls hold those already under way.
void ConversionPool::Pause() {
    std::lock_guard<std::mutex> lock(mutex_);
    paused_ = true;
    for (CorvaneControl* control : running_) converter_.controlPause(control);
}

void ConversionPool::Restart() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        paused_ = false;
        for (CorvaneControl* control : running_) converter_.controlRestart(control);
    }
    wake_.notify_all();
}

uint32_t ConversionPool::Convert(Conversion& conversion, CorvaneControl* control) {
    const PercentContext context{&percent_, conversion.file};
    void* relay = const_cast<PercentContext*>(&context);
    if (!conversion.chapters)
        return converter_.audioConvertControlled(conversion.source.c_str(), conversion.destination.c_str(),
                                                 conversion.header.header(), RelayPercent, relay, 0, control);
    ChapterMarks& marks = *conversion.chapters;
    std::vector<const char*> sources, titles;
    for (const std::string& source : marks.sources) sources.push_back(source.c_str());
    for (const std::string& title : marks.titles) titles.push_back(title.c_str());
    std::vector<uint64_t> starts(sources.size(), 0);
    const char* destination = conversion.destination.c_str();
    void* header = conversion.header.header();
    CorvaneChapterJob job{};
    job.source_count = static_cast<uint32_t>(sources.size());
    job.sources = sources.data();
    job.destination_count = 1;
    job.destinations = &destination;
    job.av_headers = &header;
    // Titles and cuts are passed on only when there is exactly one per source, since the job has
    // no separate count for them; otherwise the converter gets null.
    job.chapter_titles = titles.size() == sources.size() ? titles.data() : nullptr;
    job.chapter_starts = starts.data();
    job.chapter_cuts = marks.cuts.size() == sources.size() ? marks.cuts.data() : nullptr;
    job.chapter_end = marks.end >= 0 ? &marks.end : nullptr;
    const uint32_t result = converter_.audioConvertChaptersControlled(&job, RelayPercent, relay, 0, control);
    // Read by the waiter once the result is in, under the pool's lock.
    if (marks.starts) *marks.starts = std::move(starts);
    if (marks.sampleRate) *marks.sampleRate = job.sample_rate;
    return result;
}

void ConversionPool::Work() {
    for (;;) {
        std::optional<Conversion> next;
        CorvaneControl* control = nullptr;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // A paused batch starts nothing new; a stopped one has nothing queued.
            wake_.wait(lock, [&] { return quit_ || (!queue_.empty() && !paused_); });
            // The wait ends with an empty queue only when quit_ is set, so this is the worker's
            // way out.
            if (queue_.empty()) return;
            next.emplace(std::move(queue_.front()));
            queue_.pop_front();
            // The control joins running_ under the same lock that took the conversion off the
            // queue, so Stop finds each conversion either queued or running, never in between.
            control = converter_.controlCreate();
            if (control) running_.insert(control);
        }
        Conversion& conversion = *next;
        uint32_t result = CORVANE_ERR_CODEC;  // what running out of memory gives elsewhere
        // Without a control nothing is converted, but the sources still go and a result is still
        // recorded, so the waiter is not left hanging.
        if (control) result = Convert(conversion, control);
        RemoveSources(conversion);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (control) running_.erase(control);
            // A stop after the converter's last look is still a stop.
            if (stopped_ && result == CORVANE_OK) {
                platform::RemoveFile(conversion.destination.c_str());
                result = CORVANE_ERR_STOPPED;
            }
            results_[conversion.file] = result;
        }
        if (control) converter_.controlDestroy(control);
        ended_.notify_all();
    }
}

}  // namespace cli
