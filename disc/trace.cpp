#include "disc/trace.h"

#include "disc/byte_order.h"
#include "platform/platform.h"

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

// Off at load; once any byte of the registry value is non-zero it stays on.
std::atomic<uint32_t> g_traceSwitch{0};

void ReadSwitch() {
    // The value's type is ignored: up to four data bytes go straight into
    // the switch, lowest byte first.
    unsigned char data[4] = {0, 0, 0, 0};
    uint32_t size = sizeof data;
    if (platform::RegistryQuery(kSettingsHive, kSettingsKey, "wind", data, &size) ==
        platform::RegistryStatus::Ok)
        g_traceSwitch.store(ReadLe32(data));
}

// The process's environment may fix the switch for the whole process, and
// the store is then never read: a command that knows whether it wants the
// trace spares every line the look-up. Unset, the store decides.
enum class Fixed : int { Unknown, Unset, Off, On };
std::atomic<Fixed> g_fixed{Fixed::Unknown};

Fixed FixedByEnvironment() {
    Fixed fixed = g_fixed.load(std::memory_order_relaxed);
    if (fixed != Fixed::Unknown) return fixed;
    switch (platform::TraceSettingOfProcess()) {
    case platform::TraceSetting::Off: fixed = Fixed::Off; break;
    case platform::TraceSetting::On: fixed = Fixed::On; break;
    default: fixed = Fixed::Unset; break;
    }
    g_fixed.store(fixed, std::memory_order_relaxed);
    return fixed;
}

}  // namespace

// No caching of the off state: a value created while we run must switch
// tracing on from the next line.
bool TraceOn();

void Trace(const char* line) {
    if (TraceOn()) platform::DebugOutput(line);
}

bool TraceOn() {
    switch (FixedByEnvironment()) {
    case Fixed::Off: return false;
    case Fixed::On: return true;
    default: break;
    }
    if (g_traceSwitch.load() == 0) ReadSwitch();
    return g_traceSwitch.load() != 0;
}

void TraceF(const char* format, ...) {
    // A line nobody will see is not formatted: the sector pump traces
    // several lines per packet, and formatting them would cost more than
    // the extraction itself.
    if (!TraceOn()) return;
    char small[1024];
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    int needed = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (needed < 0) {
        va_end(again);
        return;
    }
    if (static_cast<size_t>(needed) < sizeof small) {
        va_end(again);
        platform::DebugOutput(small);
        return;
    }
    std::vector<char> big(static_cast<size_t>(needed) + 1);
    std::vsnprintf(big.data(), big.size(), format, again);
    va_end(again);
    platform::DebugOutput(big.data());
}

void TraceResetForTesting() {
    g_traceSwitch.store(0);
    g_fixed.store(Fixed::Unknown);
}
