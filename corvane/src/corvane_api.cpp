// The C edge of the library: argument checks, FFmpeg log setup and the
// control calls. Nothing here lets an exception escape.
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>

#include "audio_checksum.h"
#include "conversion_control.h"
#include "controlled_conversion.h"
#include "converter.h"
#include "corvane/corvane.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/log.h>
#include <libswresample/swresample.h>
}

namespace {

// FFmpeg would otherwise print to the host's stderr for every damaged frame.
void configureFfmpegLogging() {
    // The variable is read once per process, on the first conversion or checksum that gets here,
    // so changing CORVANE_LOG later has no effect. Threads that arrive together wait until the
    // level is set.
    static std::once_flag once;
    std::call_once(once, [] {
        const char* setting = std::getenv("CORVANE_LOG");
        int level = AV_LOG_QUIET;
        // Only the exact strings "1" and "2" raise the level; unset, empty or "3" all leave FFmpeg
        // quiet.
        if (setting && std::strcmp(setting, "1") == 0) level = AV_LOG_INFO;
        else if (setting && std::strcmp(setting, "2") == 0) level = AV_LOG_DEBUG;
        av_log_set_level(level);
    });
}

constexpr uint32_t kMaxQualityLevel = 10;

// The rip library reports its own failures as 0xB001/0xB002/0xB004/0xB005 in
// the low 16 bits; ours must never read as one of those.
constexpr bool collidesWithRipCodes(uint32_t code) {
    // The high 16 bits are ignored, so 0x1234B001 counts as a collision just as 0xB001 does, while
    // 0xB003 passes.
    const uint32_t low = code & 0xFFFFu;
    return low == 0xB001u || low == 0xB002u || low == 0xB004u || low == 0xB005u;
}
// A clash breaks the build instead of confusing a host at run time. A new error code is checked
// only once it is added to this list.
static_assert(!collidesWithRipCodes(CORVANE_ERR_INPUT) && !collidesWithRipCodes(CORVANE_ERR_UNSUPPORTED_FORMAT) &&
              !collidesWithRipCodes(CORVANE_ERR_CODEC) && !collidesWithRipCodes(CORVANE_ERR_OUTPUT) &&
              !collidesWithRipCodes(CORVANE_ERR_STOPPED) && !collidesWithRipCodes(CORVANE_ERR_BUSY));

// The control calls name no conversion: they reach the one that
// AudioConvert or AudioConvertChapters runs, and only one of those may run
// at a time. Conversions started through controlled_conversion.h never
// register here.
class RunningConversion {
public:
    static RunningConversion& instance() {
        static RunningConversion running;
        return running;
    }

    // Fails without waiting when another conversion is registered, and leaves that one in place.
    // The control is borrowed, so the claimant must release before it is destroyed.
    bool claim(corvane::ConversionControl& control) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (current_) return false;
        current_ = &control;
        return true;
    }
    // Clears the registration without asking whose it is, so only a caller whose claim succeeded
    // may call this.
    void release() {
        std::lock_guard<std::mutex> lock(mutex_);
        current_ = nullptr;
    }
    // Under the lock, so the control cannot end while it gets the request.
    bool forward(void (corvane::ConversionControl::*request)()) {
        std::lock_guard<std::mutex> lock(mutex_);
        // A request with nothing registered is dropped, not kept: a stop sent just before a
        // conversion registers does not affect it.
        if (!current_) return false;
        (current_->*request)();
        return true;
    }

private:
    std::mutex mutex_;
    // Null while no conversion is registered; not owned, and read or written only under mutex_.
    corvane::ConversionControl* current_ = nullptr;
};

// Ties the registration to a scope, so that it ends on every way out of runConversion, exceptions
// included.
class RunningSlot {
public:
    explicit RunningSlot(corvane::ConversionControl& control) : held_(RunningConversion::instance().claim(control)) {}
    ~RunningSlot() {
        // A slot that lost the claim must leave the registration alone. Otherwise a second
        // AudioConvert, turned away as busy, would unregister the first and put it out of reach of
        // AudioStop.
        if (held_) RunningConversion::instance().release();
    }
    // A copy would release twice, and the second release could drop a conversion that registered
    // in between.
    RunningSlot(const RunningSlot&) = delete;
    RunningSlot& operator=(const RunningSlot&) = delete;
    bool held() const { return held_; }

private:
    bool held_;
};

// How a conversion gets its control: its caller's own, or (for the C entry
// points) a fresh one registered as the running conversion.
enum class Slot { CallerOwned, Running };

// The shared last step of file and chapter conversions. callerControl must be non-null for
// Slot::CallerOwned and is ignored for Slot::Running; report may be null, as it is for single
// files.
uint32_t runConversion(corvane::ConversionRequest& request, CorvaneProgressFn progress, uint32_t value, Slot slot,
                       corvane::ConversionControl* callerControl, corvane::ConversionReport* report) {
    configureFfmpegLogging();
    request.progress = progress;
    // Levels above the maximum are lowered, not refused: 25 becomes 10.
    request.qualityLevel = value > kMaxQualityLevel ? kMaxQualityLevel : value;
    if (slot == Slot::CallerOwned) return corvane::convert(request, *callerControl, report);
    corvane::ConversionControl control;
    // Declared after the control so that it is destroyed first: the registration is gone before
    // the control it points to.
    RunningSlot running(control);
    if (!running.held()) return CORVANE_ERR_BUSY;
    return corvane::convert(request, control, report);
}

// The percent callback and its context default to null for callers that report through progress;
// AudioConvertControlled does the opposite and passes a null progress.
uint32_t convertFileIn(Slot slot, const char* source, const char* destination, const CorvaneAvHeader* avHeader,
                       CorvaneProgressFn progress, uint32_t value, corvane::ConversionControl* control,
                       CorvanePercentFn percent = nullptr, void* context = nullptr) noexcept {
    // Null and empty paths are treated alike. The source is checked first, so a call lacking both
    // paths gets CORVANE_ERR_INPUT.
    if (!source || !*source) return CORVANE_ERR_INPUT;
    if (!destination || !*destination) return CORVANE_ERR_OUTPUT;
    try {
        corvane::ConversionRequest request;
        request.sources.push_back(source);
        request.outputs.push_back({destination, avHeader});
        request.percent = percent;
        request.percentContext = context;
        return runConversion(request, progress, value, slot, control, nullptr);
    } catch (...) {
        // Running out of memory included: no exception may reach the host.
        return CORVANE_ERR_CODEC;
    }
}

// Copies the host's arrays into a request, runs it and writes the results back into the same job,
// which is therefore both input and output.
uint32_t convertChaptersIn(Slot slot, CorvaneChapterJob* job, CorvaneProgressFn progress, uint32_t value,
                           corvane::ConversionControl* control, CorvanePercentFn percent = nullptr,
                           void* context = nullptr) noexcept {
    if (!job || job->source_count == 0 || !job->sources) return CORVANE_ERR_INPUT;
    // Either one destination for all sources or one for each: 12 sources go with 1 or 12
    // destinations, and 5 are refused.
    if (!job->destinations || (job->destination_count != 1 && job->destination_count != job->source_count))
        return CORVANE_ERR_OUTPUT;
    try {
        corvane::ConversionRequest request;
        for (uint32_t i = 0; i < job->source_count; ++i) {
            if (!job->sources[i] || !*job->sources[i]) return CORVANE_ERR_INPUT;
            request.sources.push_back(job->sources[i]);
            const char* title = job->chapter_titles ? job->chapter_titles[i] : nullptr;
            // A missing title is stored as an empty string rather than skipped, so that title i
            // still belongs to source i.
            request.chapterTitles.push_back(title ? title : "");
        }
        for (uint32_t i = 0; i < job->destination_count; ++i) {
            if (!job->destinations[i] || !*job->destinations[i]) return CORVANE_ERR_OUTPUT;
            const void* header = job->av_headers ? job->av_headers[i] : nullptr;
            request.outputs.push_back({job->destinations[i], static_cast<const CorvaneAvHeader*>(header)});
        }
        // One source with one destination fits both permitted shapes and gets chapter marks too.
        request.chapterMarks = job->destination_count == 1;
        request.percent = percent;
        request.percentContext = context;
        // The host's array must hold source_count entries, since its length is not passed
        // separately.
        if (job->chapter_cuts) request.chapterCuts.assign(job->chapter_cuts, job->chapter_cuts + job->source_count);
        // An end cut counts only together with chapter_cuts; alone it is ignored.
        if (job->chapter_cuts && job->chapter_end) request.endCut = *job->chapter_end;
        corvane::ConversionReport report;
        const uint32_t result = runConversion(request, progress, value, slot, control, &report);
        // On failure the job's sample_rate and chapter_starts keep what the host put there.
        if (result == CORVANE_OK) {
            job->sample_rate = report.sampleRate;
            if (job->chapter_starts) {
                // Bounded by both lengths: with 5 sources and 3 reported starts, the last 2
                // entries stay untouched.
                for (uint32_t i = 0; i < job->source_count && i < report.chapterStarts.size(); ++i)
                    job->chapter_starts[i] = report.chapterStarts[i];
            }
        }
        return result;
    } catch (...) {
        return CORVANE_ERR_CODEC;
    }
}

// The control calls take a lock, which can throw: no exception may reach
// the host from them either.
uint32_t controlCall(void (corvane::ConversionControl::*request)()) noexcept {
    try {
        // 1 means the request reached a registered conversion, not that the conversion has already
        // acted on it.
        return RunningConversion::instance().forward(request) ? 1u : 0u;
    } catch (...) {
        return 0u;
    }
}

}  // namespace

// What the C edge hands out as a caller's control object.
struct CorvaneControl {
    corvane::ConversionControl control;
};

namespace corvane {

// Takes no running slot, so it can run beside other conversions, and AudioStop, AudioPause and
// AudioReStart do not reach it; the caller steers it through its own control.
uint32_t convertFile(const char* source, const char* destination, const CorvaneAvHeader* avHeader,
                     CorvaneProgressFn progress, uint32_t value, ConversionControl& control) noexcept {
    return convertFileIn(Slot::CallerOwned, source, destination, avHeader, progress, value, &control);
}

uint32_t convertChapters(CorvaneChapterJob* job, CorvaneProgressFn progress, uint32_t value,
                         ConversionControl& control) noexcept {
    return convertChaptersIn(Slot::CallerOwned, job, progress, value, &control);
}

}  // namespace corvane

extern "C" {

CORVANE_API uint32_t CORVANE_CDECL AudioConvert(const char* source, const char* destination, void* avHeader,
                                                CorvaneProgressFn progress, uint32_t value) {
    // The cast is unchecked: the host must pass a pointer to a CorvaneAvHeader.
    return convertFileIn(Slot::Running, source, destination, static_cast<const CorvaneAvHeader*>(avHeader),
                         progress, value, nullptr);
}

CORVANE_API uint32_t CORVANE_CDECL AudioConvertChapters(CorvaneChapterJob* job, CorvaneProgressFn progress,
                                                        uint32_t value) {
    return convertChaptersIn(Slot::Running, job, progress, value, nullptr);
}

CORVANE_API uint32_t CORVANE_CALL AudioStop(void) { return controlCall(&corvane::ConversionControl::requestStop); }

CORVANE_API uint32_t CORVANE_CALL AudioPause(void) { return controlCall(&corvane::ConversionControl::requestPause); }

CORVANE_API uint32_t CORVANE_CALL AudioReStart(void) {
    return controlCall(&corvane::ConversionControl::requestRestart);
}

// The host owns the result and gives it back through CorvaneControlDestroy. Null means that
// creation failed.
CORVANE_API CorvaneControl* CORVANE_CDECL CorvaneControlCreate(void) {
    try {
        return new CorvaneControl;
    } catch (...) {
        return nullptr;
    }
}

// The requests take the control's lock, which can throw: nothing may reach
// the host.
CORVANE_API void CORVANE_CDECL CorvaneControlStop(CorvaneControl* control) {
    // With no return value, a failed request goes unreported, and a null control is ignored.
    try {
        if (control) control->control.requestStop();
    } catch (...) {
    }
}

CORVANE_API void CORVANE_CDECL CorvaneControlPause(CorvaneControl* control) {
    try {
        if (control) control->control.requestPause();
    } catch (...) {
    }
}

CORVANE_API void CORVANE_CDECL CorvaneControlRestart(CorvaneControl* control) {
    try {
        if (control) control->control.requestRestart();
    } catch (...) {
    }
}

// Null is allowed. A running conversion refers to the control inside this object, so destroy it
// only after that conversion has returned.
CORVANE_API void CORVANE_CDECL CorvaneControlDestroy(CorvaneControl* control) { delete control; }

CORVANE_API uint32_t CORVANE_CDECL AudioConvertControlled(const char* source, const char* destination, void* avHeader,
                                                          CorvanePercentFn percent, void* context, uint32_t value,
                                                          CorvaneControl* control) {
    // Checked here because the next step takes the address of a member of the control.
    if (!control) return CORVANE_ERR_INPUT;
    return convertFileIn(Slot::CallerOwned, source, destination, static_cast<const CorvaneAvHeader*>(avHeader),
                         nullptr, value, &control->control, percent, context);
}

CORVANE_API uint32_t CORVANE_CDECL AudioConvertChaptersControlled(CorvaneChapterJob* job, CorvanePercentFn percent,
                                                                  void* context, uint32_t value,
                                                                  CorvaneControl* control) {
    if (!control) return CORVANE_ERR_INPUT;
    return convertChaptersIn(Slot::CallerOwned, job, nullptr, value, &control->control, percent, context);
}

CORVANE_API uint32_t CORVANE_CDECL CorvaneChecksumFile(const char* path, CorvaneChecksum* out) {
    if (!out) return CORVANE_ERR_INPUT;
    // Cleared before the path is checked, so a refused path leaves zeros and not an earlier
    // result.
    std::memset(out, 0, sizeof *out);
    if (!path || !*path) return CORVANE_ERR_INPUT;
    try {
        configureFfmpegLogging();
        return corvane::checksumFile(path, out);
    } catch (...) {
        return CORVANE_ERR_CODEC;
    }
}

CORVANE_API uint32_t CORVANE_CDECL CorvaneFileSha256(const char* path, uint8_t* sha256) {
    if (!sha256) return CORVANE_ERR_INPUT;
    // The caller's buffer must hold 32 bytes, the length of a SHA-256 digest.
    std::memset(sha256, 0, 32);
    if (!path || !*path) return CORVANE_ERR_INPUT;
    try {
        return corvane::sha256File(path, sha256);
    } catch (...) {
        return CORVANE_ERR_CODEC;
    }
}

CORVANE_API uint32_t CORVANE_CDECL CorvaneFlacHeaderMd5(const char* path, uint8_t* md5) {
    if (!md5) return CORVANE_ERR_INPUT;
    // An MD5 digest takes 16 bytes, and the caller's buffer must have room for them.
    std::memset(md5, 0, 16);
    if (!path || !*path) return CORVANE_ERR_INPUT;
    try {
        configureFfmpegLogging();
        return corvane::flacHeaderMd5(path, md5);
    } catch (...) {
        return CORVANE_ERR_CODEC;
    }
}

CORVANE_API const char* CORVANE_CDECL CorvaneLibraryVersions(void) {
    // Built on the first call and kept until the process ends, so the returned pointer stays valid
    // between calls and the host must not free it.
    static const std::string text = [] {
        std::string lines = std::string("ffmpeg ") + av_version_info() + "\n";
        const std::pair<const char*, unsigned> libraries[] = {{"libavformat", avformat_version()},
                                                              {"libavcodec", avcodec_version()},
                                                              {"libavutil", avutil_version()},
                                                              {"libswresample", swresample_version()}};
        // Each version is one packed integer with minor and micro in the two low bytes: 0x3D1364
        // is printed as 61.19.100.
        for (const auto& [name, v] : libraries)
            lines += std::string(name) + " " + std::to_string(AV_VERSION_MAJOR(v)) + "." +
                     std::to_string(AV_VERSION_MINOR(v)) + "." + std::to_string(AV_VERSION_MICRO(v)) + "\n";
        return lines;
    }();
    return text.c_str();
}

}  // extern "C"
