#include "disc/handle_table.h"

#include <mutex>
#include <unordered_set>

namespace {

// Process-wide, like the handles themselves. Only the pointer values are
// kept: a stale handle is compared, never followed.
struct HandleTable {
    std::mutex mutex;
    std::unordered_set<KESTRIN_DISC> live;
};

HandleTable& Table() {
    static HandleTable table;
    return table;
}

}  // namespace

KESTRIN_DISC RegisterHandle(KESTRIN_DISC disc) {
    if (!disc) return disc;
    HandleTable& table = Table();
    const std::lock_guard<std::mutex> lock(table.mutex);
    table.live.insert(disc);
    return disc;
}

bool ReleaseHandle(KESTRIN_DISC disc) {
    if (!disc) return false;
    HandleTable& table = Table();
    const std::lock_guard<std::mutex> lock(table.mutex);
    return table.live.erase(disc) == 1;
}

bool LiveHandle(KESTRIN_DISC disc) {
    if (!disc) return false;
    HandleTable& table = Table();
    const std::lock_guard<std::mutex> lock(table.mutex);
    return table.live.count(disc) == 1;
}
