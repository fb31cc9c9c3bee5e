// The C edge of the library: argument checks, FFmpeg log setup and the
// control calls. Nothing here lets an exception escape.
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "conversion_control.h"
#include "converter.h"
#include "corvane/corvane.h"

extern "C" {
#include <libavutil/log.h>
}

namespace {

// FFmpeg would otherwise print to the host's stderr for every damaged frame.
void configureFfmpegLogging() {
    static std::once_flag once;
    std::call_once(once, [] {
        const char* setting = std::getenv("CORVANE_LOG");
        int level = AV_LOG_QUIET;
        if (setting && std::strcmp(setting, "1") == 0) level = AV_LOG_INFO;
        else if (setting && std::strcmp(setting, "2") == 0) level = AV_LOG_DEBUG;
        av_log_set_level(level);
    });
}

constexpr uint32_t kMaxQualityLevel = 10;

// The rip library reports its own failures as 0xB001/0xB002/0xB004/0xB005 in
// the low 16 bits; ours must never read as one of those.
constexpr bool collidesWithRipCodes(uint32_t code) {
    const uint32_t low = code & 0xFFFFu;
    return low == 0xB001u || low == 0xB002u || low == 0xB004u || low == 0xB005u;
}
static_assert(!collidesWithRipCodes(CORVANE_ERR_INPUT) && !collidesWithRipCodes(CORVANE_ERR_UNSUPPORTED_FORMAT) &&
              !collidesWithRipCodes(CORVANE_ERR_CODEC) && !collidesWithRipCodes(CORVANE_ERR_OUTPUT) &&
              !collidesWithRipCodes(CORVANE_ERR_STOPPED) && !collidesWithRipCodes(CORVANE_ERR_BUSY));

// The control calls take a lock, which can throw: no exception may reach
// the host from them either.
uint32_t controlCall(bool (corvane::ConversionControl::*request)()) noexcept {
    try {
        return (corvane::ConversionControl::instance().*request)() ? 1u : 0u;
    } catch (...) {
        return 0u;
    }
}

}  // namespace

extern "C" {

CORVANE_API uint32_t CORVANE_CDECL AudioConvert(const char* source, const char* destination, void* avHeader,
                                                CorvaneProgressFn progress, uint32_t value) {
    if (!source || !*source) return CORVANE_ERR_INPUT;
    if (!destination || !*destination) return CORVANE_ERR_OUTPUT;
    try {
        configureFfmpegLogging();
        corvane::ConversionControl& control = corvane::ConversionControl::instance();
        corvane::ConversionSlot slot(control);
        if (!slot.held()) return CORVANE_ERR_BUSY;

        corvane::ConversionRequest request;
        request.source = source;
        request.destination = destination;
        request.header = static_cast<const CorvaneAvHeader*>(avHeader);
        request.progress = progress;
        request.qualityLevel = value > kMaxQualityLevel ? kMaxQualityLevel : value;
        return corvane::convert(request, control);
    } catch (...) {
        // Running out of memory included: no exception may reach the host.
        return CORVANE_ERR_CODEC;
    }
}

CORVANE_API uint32_t CORVANE_CALL AudioStop(void) { return controlCall(&corvane::ConversionControl::requestStop); }

CORVANE_API uint32_t CORVANE_CALL AudioPause(void) { return controlCall(&corvane::ConversionControl::requestPause); }

CORVANE_API uint32_t CORVANE_CALL AudioReStart(void) {
    return controlCall(&corvane::ConversionControl::requestRestart);
}

}  // extern "C"
