#include "conversion_pool.h"

#include <corvane/corvane.h>

#include <algorithm>
#include <optional>

#include "platform/platform.h"

namespace cli {

namespace {

struct PercentContext {
    const ConversionPool::Percent* percent;
    size_t file;
};

void CORVANE_CDECL RelayPercent(void* context, uint32_t percent) {
    const auto* relay = static_cast<const PercentContext*>(context);
    if (*relay->percent) (*relay->percent)(relay->file, percent);
}

}  // namespace

unsigned DefaultJobs() { return std::max(1u, std::thread::hardware_concurrency()); }

ConversionPool::ConversionPool(const converter_library::Functions& converter, unsigned workers, Percent percent)
    : converter_(converter), percent_(std::move(percent)) {
    for (unsigned i = 0; i < std::max(workers, 1u); ++i) workers_.emplace_back([this] { Work(); });
}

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
        results_[conversion.file] = CORVANE_ERR_STOPPED;
    }
    platform::RemoveFile(conversion.source.c_str());
    ended_.notify_all();
}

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
        for (CorvaneControl* control : running_) converter_.controlStop(control);
        dropped.swap(queue_);
        for (const Conversion& conversion : dropped) results_[conversion.file] = CORVANE_ERR_STOPPED;
    }
    for (const Conversion& conversion : dropped) platform::RemoveFile(conversion.source.c_str());
    wake_.notify_all();
    ended_.notify_all();
}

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

void ConversionPool::Work() {
    for (;;) {
        std::optional<Conversion> next;
        CorvaneControl* control = nullptr;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // A paused batch starts nothing new; a stopped one has nothing queued.
            wake_.wait(lock, [&] { return quit_ || (!queue_.empty() && !paused_); });
            if (queue_.empty()) return;
            next.emplace(std::move(queue_.front()));
            queue_.pop_front();
            control = converter_.controlCreate();
            if (control) running_.insert(control);
        }
        Conversion& conversion = *next;
        uint32_t result = CORVANE_ERR_CODEC;  // what running out of memory gives elsewhere
        if (control) {
            const PercentContext context{&percent_, conversion.file};
            result = converter_.audioConvertControlled(conversion.source.c_str(), conversion.destination.c_str(),
                                                       conversion.header.header(), RelayPercent,
                                                       const_cast<PercentContext*>(&context), 0, control);
        }
        platform::RemoveFile(conversion.source.c_str());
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
