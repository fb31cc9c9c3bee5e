#include "gui/events.h"

#include <chrono>

namespace gui {

void EventLog::Publish(const std::string& type, const nlohmann::json& data) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ring_.push_back(Event{next_++, type, data.dump()});
        while (ring_.size() > keep_) ring_.pop_front();
    }
    changed_.notify_all();
}

EventBatch EventLog::After(uint64_t after, int timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    EventBatch batch;
    // An id this log never gave (another run of the server) or one whose
    // successors fell out of the ring: the page cannot catch up by events.
    const uint64_t oldest = ring_.empty() ? next_ : ring_.front().id;
    if (after >= next_ || after + 1 < oldest) {
        batch.reset = true;
        after = next_ - 1;
    }
    changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return closed_ || next_ - 1 > after; });
    batch.closed = closed_;
    for (const Event& event : ring_)
        if (event.id > after) batch.events.push_back(event);
    return batch;
}

void EventLog::Close() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
    }
    changed_.notify_all();
}

uint64_t EventLog::LastId() {
    std::lock_guard<std::mutex> lock(mutex_);
    return next_ - 1;
}

std::string FormatEvent(const Event& event) {
    // data is one line of JSON (dump() escapes newlines), so one data: field.
    return "id: " + std::to_string(event.id) + "\nevent: " + event.type + "\ndata: " + event.data + "\n\n";
}

}  // namespace gui
