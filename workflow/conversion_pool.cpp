/*
 * Workers take conversions from one shared queue and post each result under the caller's file
 * number, where Wait picks it up. mutex_ guards the queue, the result maps and the stopped, paused
 * and quit flags, while converting and summing run outside it. Stop, Pause and Restart change the
 * flags that queued work depends on and pass the request to run_ for what is already converting.
 * When a run is followed, one more thread polls it and makes the same calls.
 */
#include "workflow/conversion_pool.h"

#include <corvane/corvane.h>

#include <algorithm>
#include <chrono>
#include <optional>

#include "platform/platform.h"

namespace workflow {

namespace {

// One conversion's percent, reported as its file's.
struct FilePercent final : kestrin::ProgressObserver {
    // Keeps a reference, so the callback must outlive the observer; Convert passes the pool's own
    // percent_.
    FilePercent(const ConversionPool::Percent& percent, size_t file) : percent(percent), file(file) {}
    void OnPercent(uint32_t n) override {
        // Calling an empty std::function throws, so a pool without a percent callback reports
        // nothing.
        if (percent) percent(file, n);
    }
    const ConversionPool::Percent& percent;
    size_t file;
};

// A conversion's intermediates, which go once it has ended or was dropped.
void RemoveSources(const Conversion& conversion) {
    if (!conversion.chapters) {
        platform::RemoveFile(conversion.source.c_str());
        return;
    }
    for (const std::string& source : conversion.chapters->sources) platform::RemoveFile(source.c_str());
}

}  // namespace

// hardware_concurrency may return 0 when the count is unknown, hence the floor of one.
unsigned DefaultJobs() { return std::max(1u, std::thread::hardware_concurrency()); }

ConversionPool::ConversionPool(unsigned workers, Percent percent, const kestrin::RunControl* run)
    : percent_(std::move(percent)), followed_(run) {
    for (unsigned i = 0; i < std::max(workers, 1u); ++i) workers_.emplace_back([this] { Work(); });
    if (followed_) follower_ = std::thread([this] { FollowRun(); });
}

// The lock is let go around the calls because Stop, Pause and Restart take mutex_ themselves, and
// it is not recursive. Comparing with stopped_ and paused_ makes a change in the followed run act
// once rather than on every poll.
void ConversionPool::FollowRun() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!quit_) {
        const bool stop = followed_->StopRequested() && !stopped_;
        const bool pause = !stopped_ && followed_->Paused() != paused_;
        if (stop || pause) {
            lock.unlock();
            if (stop)
                Stop();
            else if (followed_->Paused())
                Pause();
            else
                Restart();
            lock.lock();
            // Looks again before sleeping, since quit_ or the run may have changed while the lock
            // was free.
            continue;
        }
        followerWake_.wait_for(lock, std::chrono::milliseconds(50));
    }
}

// Stop comes first: it empties the queue, so a worker woken by quit_ finds nothing and returns,
// and it ends the running conversions that the joins would otherwise wait out.
ConversionPool::~ConversionPool() {
    Stop();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set under the lock, so that no thread can miss it between testing its condition and
        // going to sleep.
        quit_ = true;
    }
    wake_.notify_all();
    followerWake_.notify_all();
    for (std::thread& worker : workers_) worker.join();
    if (follower_.joinable()) follower_.join();
}

void ConversionPool::Submit(Conversion conversion) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!stopped_) {
            queue_.push_back(std::move(conversion));
            wake_.notify_one();
            return;
        }
        // A conversion handed in after a stop still gets a result, or a Wait for it would never
        // return.
        results_[conversion.file] = CORVANE_ERR_STOPPED;
    }
    RemoveSources(conversion);
    ended_.notify_all();
}

// Results stay in the map, so a second Wait for the same file returns at once. A number that was
// never submitted blocks for good.
uint32_t ConversionPool::Wait(size_t file) {
    std::unique_lock<std::mutex> lock(mutex_);
    ended_.wait(lock, [&] { return results_.count(file) != 0; });
    return results_[file];
}

bool ConversionPool::SumsOf(size_t file, AudioSums* sums, std::string* error) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = sums_.find(file);
    if (found == sums_.end()) return false;
    if (!found->second.taken) {
        *error = found->second.error;
        return false;
    }
    *sums = found->second.sums;
    return true;
}

bool ConversionPool::Ended(size_t file) {
    std::lock_guard<std::mutex> lock(mutex_);
    return results_.count(file) != 0;
}

// Setting stopped_ and emptying the queue under one lock leaves Submit no gap: a conversion is
// either in the queue taken here or turned away there. The files are removed after the lock is
// released.
void ConversionPool::Stop() {
    std::deque<Conversion> dropped;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopped_ = true;
        run_.Stop();
        dropped.swap(queue_);
        for (const Conversion& conversion : dropped) results_[conversion.file] = CORVANE_ERR_STOPPED;
    }
    for (const Conversion& conversion : dropped) RemoveSources(conversion);
    wake_.notify_all();
    ended_.notify_all();
}

// No wake is needed: workers test paused_ before taking the next conversion, and run_ holds the
// ones under way.
void ConversionPool::Pause() {
    std::lock_guard<std::mutex> lock(mutex_);
    paused_ = true;
    run_.Pause();
}

void ConversionPool::Restart() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        paused_ = false;
        run_.Resume();
    }
    wake_.notify_all();
}

uint32_t ConversionPool::Convert(Conversion& conversion) {
    FilePercent observer(percent_, conversion.file);
    if (!conversion.chapters)
        return kestrin::Convert(conversion.source, conversion.destination, conversion.header.header(), 0, &observer,
                                &run_);
    ChapterMarks& marks = *conversion.chapters;
    // These pointers lead into the strings of marks, which must stay unchanged until
    // ConvertChapters returns.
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
    // The job has one count for all its arrays, so titles or cuts of another length are left out
    // rather than read past their end.
    job.chapter_titles = titles.size() == sources.size() ? titles.data() : nullptr;
    job.chapter_starts = starts.data();
    job.chapter_cuts = marks.cuts.size() == sources.size() ? marks.cuts.data() : nullptr;
    job.chapter_end = marks.end >= 0 ? &marks.end : nullptr;
    const uint32_t result = kestrin::ConvertChapters(&job, 0, &observer, &run_);
    // Read by the waiter once the result is in, under the pool's lock.
    if (marks.starts) *marks.starts = std::move(starts);
    if (marks.sampleRate) *marks.sampleRate = job.sample_rate;
    return result;
}

void ConversionPool::Work() {
    for (;;) {
        std::optional<Conversion> next;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // A paused batch starts nothing new; a stopped one has nothing queued.
            wake_.wait(lock, [&] { return quit_ || (!queue_.empty() && !paused_); });
            // An empty queue gets past the wait only when quit_ is set, so this is the worker's
            // way out.
            if (queue_.empty()) return;
            next.emplace(std::move(queue_.front()));
            queue_.pop_front();
        }
        Conversion& conversion = *next;
        const bool written = conversion.source.empty() && !conversion.chapters;
        uint32_t result = written ? CORVANE_OK : Convert(conversion);
        // What running out of memory gives elsewhere.
        if (result == KESTRIN_E_RIP_NO_MEMORY) result = CORVANE_ERR_CODEC;
        if (!written) RemoveSources(conversion);
        Sums sums;
        // Decoding the whole file again takes time, so it runs before the lock is taken and holds
        // up no other worker.
        if (result == CORVANE_OK && conversion.sums) {
            sums.taken = DecodedSums(conversion.destination, &sums.sums, &sums.error);
            if (!sums.taken && sums.error.empty()) sums.error = "its audio could not be summed";
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // A stop after the converter's last look is still a stop.
            if (stopped_ && result == CORVANE_OK) {
                platform::RemoveFile(conversion.destination.c_str());
                result = CORVANE_ERR_STOPPED;
            }
            results_[conversion.file] = result;
            // Stored under the same lock as the result, so whoever returns from Wait finds the
            // sums already there.
            if (conversion.sums) sums_[conversion.file] = std::move(sums);
        }
        ended_.notify_all();
    }
}

}  // namespace workflow
