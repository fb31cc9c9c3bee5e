// The page's event stream: numbered events kept in a ring, so that a page
// that reconnects (EventSource sends Last-Event-ID) gets what it missed, or
// a "reset" when it missed more than the ring holds.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "gui/jobs.h"

namespace gui {

struct Event {
    uint64_t id = 0;
    std::string type;
    std::string data;  // JSON text
};

// What a stream sends next.
struct EventBatch {
    bool reset = false;  // events after the caller's id are lost: reload the state
    bool closed = false;
    std::vector<Event> events;
};

class EventLog : public EventSink {
public:
    explicit EventLog(size_t keep = 512) : keep_(keep) {}
    void Publish(const std::string& type, const nlohmann::json& data) override;
    // The events after id `after`, waiting up to timeoutMs for one; closed
    // once Close was called.
    EventBatch After(uint64_t after, int timeoutMs);
    // Wakes every waiting stream for good.
    void Close();
    uint64_t LastId();

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Event> ring_;
    uint64_t next_ = 1;
    size_t keep_;
    bool closed_ = false;
};

// One SSE message.
std::string FormatEvent(const Event& event);

}  // namespace gui
