// The C edge of the library: argument checks, FFmpeg log setup and the
// control calls. Nothing here lets an exception escape.
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "audio_checksum.h"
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

uint32_t runConversion(corvane::ConversionRequest& request, CorvaneProgressFn progress, uint32_t value,
                       corvane::ConversionReport* report) {
    configureFfmpegLogging();
    corvane::ConversionControl& control = corvane::ConversionControl::instance();
    corvane::ConversionSlot slot(control);
    if (!slot.held()) return CORVANE_ERR_BUSY;
    request.progress = progress;
    request.qualityLevel = value > kMaxQualityLevel ? kMaxQualityLevel : value;
    return corvane::convert(request, control, report);
}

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
        corvane::ConversionRequest request;
        request.sources.push_back(source);
        request.outputs.push_back({destination, static_cast<const CorvaneAvHeader*>(avHeader)});
        return runConversion(request, progress, value, nullptr);
    } catch (...) {
        // Running out of memory included: no exception may reach the host.
        return CORVANE_ERR_CODEC;
    }
}

CORVANE_API uint32_t CORVANE_CDECL AudioConvertChapters(CorvaneChapterJob* job, CorvaneProgressFn progress,
                                                        uint32_t value) {
    if (!job || job->source_count == 0 || !job->sources) return CORVANE_ERR_INPUT;
    if (!job->destinations || (job->destination_count != 1 && job->destination_count != job->source_count))
        return CORVANE_ERR_OUTPUT;
    try {
        corvane::ConversionRequest request;
        for (uint32_t i = 0; i < job->source_count; ++i) {
            if (!job->sources[i] || !*job->sources[i]) return CORVANE_ERR_INPUT;
            request.sources.push_back(job->sources[i]);
            const char* title = job->chapter_titles ? job->chapter_titles[i] : nullptr;
            request.chapterTitles.push_back(title ? title : "");
        }
        for (uint32_t i = 0; i < job->destination_count; ++i) {
            if (!job->destinations[i] || !*job->destinations[i]) return CORVANE_ERR_OUTPUT;
            const void* header = job->av_headers ? job->av_headers[i] : nullptr;
            request.outputs.push_back({job->destinations[i], static_cast<const CorvaneAvHeader*>(header)});
        }
        request.chapterMarks = job->destination_count == 1;
        if (job->chapter_cuts) request.chapterCuts.assign(job->chapter_cuts, job->chapter_cuts + job->source_count);
        corvane::ConversionReport report;
        const uint32_t result = runConversion(request, progress, value, &report);
        if (result == CORVANE_OK) {
            job->sample_rate = report.sampleRate;
            if (job->chapter_starts) {
                for (uint32_t i = 0; i < job->source_count && i < report.chapterStarts.size(); ++i)
                    job->chapter_starts[i] = report.chapterStarts[i];
            }
        }
        return result;
    } catch (...) {
        return CORVANE_ERR_CODEC;
    }
}

CORVANE_API uint32_t CORVANE_CALL AudioStop(void) { return controlCall(&corvane::ConversionControl::requestStop); }

CORVANE_API uint32_t CORVANE_CALL AudioPause(void) { return controlCall(&corvane::ConversionControl::requestPause); }

CORVANE_API uint32_t CORVANE_CALL AudioReStart(void) {
    return controlCall(&corvane::ConversionControl::requestRestart);
}

CORVANE_API uint32_t CORVANE_CDECL CorvaneChecksumFile(const char* path, CorvaneChecksum* out) {
    if (!out) return CORVANE_ERR_INPUT;
    std::memset(out, 0, sizeof *out);
    if (!path || !*path) return CORVANE_ERR_INPUT;
    try {
        configureFfmpegLogging();
        return corvane::checksumFile(path, out);
    } catch (...) {
        return CORVANE_ERR_CODEC;
    }
}

}  // extern "C"
