// A batch's conversions side by side: worker threads, each converting one
// intermediate file into a staged destination at a time through the
// engine (kestrin::Convert), all of them in the pool's run, so that a stop,
// a pause and a restart reach every running conversion and none waits for
// another's turn. The
// work is files, never audio in memory: what a worker holds is the
// converter's own state for one file.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "interface/engine.h"
#include "workflow/rip_log.h"
#include "workflow/track_options.h"

namespace workflow {

// A chapter group's conversion into one file with chapter marks: the
// chapters' intermediates decoded as one stream, cut where each begins.
struct ChapterMarks {
    std::vector<std::string> sources;    // in playing order; removed with the conversion
    std::vector<int64_t> cuts;           // the converter's chapter_cuts
    int64_t end = -1;                    // its chapter_end, when not -1
    std::vector<std::string> titles;     // one per chapter
    std::vector<uint64_t>* starts = nullptr;  // out: the converter's chapter_starts, once it has ended
    uint32_t* sampleRate = nullptr;           // out
};

struct Conversion {
    size_t file = 0;          // the caller's number for it
    std::string source;       // the intermediate; removed once the conversion has ended; empty: the
                              // destination is written already, and only its sums are wanted
    std::string destination;  // where the converter writes (nothing appears there on failure)
    AvHeaderBlock header;
    std::optional<ChapterMarks> chapters;  // set: source is unused
    // The sums of the finished file's decoded audio (the rip log's), taken
    // on the worker right after the conversion rather than in a serial
    // tail; SumsOf gives them.
    bool sums = false;
};

class ConversionPool final {
public:
    // percent(file, n): conversion file has done n percent, on its worker.
    // run: the run the pool's conversions belong to (may be null), whose
    // stop, pause and resume, asked from anywhere, the pool follows within
    // a twentieth of a second; the pool's own end stops its conversions
    // only.
    using Percent = std::function<void(size_t file, uint32_t percent)>;
    ConversionPool(unsigned workers, Percent percent, const kestrin::RunControl* run = nullptr);
    // Stops what still runs, drops what waits and joins the workers; the
    // intermediates of what never ran are removed.
    ~ConversionPool();
    ConversionPool(const ConversionPool&) = delete;
    ConversionPool& operator=(const ConversionPool&) = delete;

    // Queues a conversion; conversions start in the order queued.
    void Submit(Conversion conversion);
    // Waits until conversion file has ended: CORVANE_OK or its result
    // (CORVANE_ERR_STOPPED after a stop, also for one that never ran).
    uint32_t Wait(size_t file);
    // Whether conversion file has ended.
    bool Ended(size_t file);
    // The sums a conversion that asked for them took of its file, once it
    // has ended well: true with *sums, or false with *error (why they
    // could not be taken); false with nothing set when none were asked.
    bool SumsOf(size_t file, AudioSums* sums, std::string* error);

    // From any thread: a stop is final, and reaches the queued ones too.
    void Stop();
    void Pause();
    void Restart();

private:
    void Work();
    void FollowRun();
    uint32_t Convert(Conversion& conversion);

    const Percent percent_;
    kestrin::RunControl run_;
    std::mutex mutex_;
    std::condition_variable wake_;   // workers: work queued, a stop, a restart, the end
    std::condition_variable ended_;  // waiters: a conversion ended
    std::deque<Conversion> queue_;
    std::map<size_t, uint32_t> results_;
    struct Sums {
        bool taken = false;
        AudioSums sums;
        std::string error;
    };
    std::map<size_t, Sums> sums_;
    bool stopped_ = false;
    bool paused_ = false;
    bool quit_ = false;
    std::vector<std::thread> workers_;
    const kestrin::RunControl* followed_;
    std::condition_variable followerWake_;  // the follower: the pool's end
    std::thread follower_;
};

// The workers a batch runs when --jobs does not say: one per core.
unsigned DefaultJobs();

}  // namespace workflow
