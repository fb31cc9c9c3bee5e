// Kestrin_VobToAudio: one audio stream of a title or chapter range, from the
// disc's VOB files through an intermediate file to the destination file.
#include <corvane/corvane.h>

#include <cstring>
#include <string>

#include "interface/export_guard.h"
#include "interface/session.h"
#include "interface/trace.h"
#include "platform/platform.h"
#include "rip/file_utils.h"
#include "rip/rip.h"

namespace {

// Where the host's avHeader keeps the values we trace.
constexpr size_t kAvHeaderBitrateOffset = 2860;
constexpr size_t kAvHeaderChannelOffset = 2864;

int32_t ReadInt32At(const void* record, size_t offset) {
    int32_t value;
    std::memcpy(&value, static_cast<const unsigned char*>(record) + offset, sizeof value);
    return value;
}

// The rip is in progress for the control calls from its first step on, so
// that the moment the extraction hands over is covered.
class RipInProgress {
public:
    RipInProgress() { converter_handover::BeginRip(); }
    ~RipInProgress() { converter_handover::EndRip(); }
    RipInProgress(const RipInProgress&) = delete;
    RipInProgress& operator=(const RipInProgress&) = delete;
};

// The intermediate file's path in a folder only this user can write, so
// that nobody can plant a link under its fixed name.
bool BuildIntermediatePath(char (&buffer)[kIntermediateBufferSize]) {
    std::string path = platform::PrivateTempFolder();
    if (path.empty()) return false;
    if (!platform::IsPathSeparator(path.back())) path.push_back(platform::kPathSeparator);
    path += kIntermediateName;
    if (path.size() >= sizeof buffer) return false;
    std::memcpy(buffer, path.c_str(), path.size() + 1);
    return true;
}

}  // namespace

namespace {

uint32_t VobToAudio(KESTRIN_DISC disc, uint32_t dwIndexTitle, uint32_t dwChapterBegin, uint32_t dwChapterEnd,
                    uint32_t dwIndexAudioCode, const char* szDest, void* avHeader, KestrinProgressCallback progress,
                    uint32_t value) {
    Trace("Kestrin_VobToAudio...................in");
    if (!disc) return KESTRIN_E_RIP_NO_DISC;
    if (!szDest) return KESTRIN_E_RIP_NO_DEST;
    if (dwChapterBegin > dwChapterEnd) return KESTRIN_E_RIP_CHAPTER_ORDER;
    StoreHostProgressCallback(progress);
    TraceF("Kestrin_VobToAudio.....dwIndexTitle=%d.dwChapterBegin=%d dwChapterEnd=%d dwIndexAudioCode=%d szDest=%s",
           static_cast<int>(dwIndexTitle), static_cast<int>(dwChapterBegin), static_cast<int>(dwChapterEnd),
           static_cast<int>(dwIndexAudioCode), szDest);

    // Refused before any folder is made for it.
    const size_t destLength = strnlen(szDest, kDestinationBufferSize);
    if (destLength >= kDestinationBufferSize) return KESTRIN_E_RIP_DEST_TOO_LONG;
    if (DirCreate(szDest) == 0) return KESTRIN_E_RIP_NO_FOLDER;

    char destination[kDestinationBufferSize] = {};
    std::memcpy(destination, szDest, destLength + 1);
    if (file_exist(szDest) == 1) {
        if (file_change_name(destination, sizeof destination) == kFreeNameTooLong) return KESTRIN_E_RIP_DEST_TOO_LONG;
        TraceF("szDestNew=%s", destination);
    }

    char intermediate[kIntermediateBufferSize] = {};
    if (!BuildIntermediatePath(intermediate)) return KESTRIN_E_RIP_NO_TEMP_FOLDER;

    CDVDRead* session = SessionOf(disc);
    RipInProgress ripInProgress;
    session->pauseAtExtractionEnd = 0;
    const uint32_t extracted = session->Kestrin_VobExtractAudio(dwIndexTitle, dwChapterBegin, dwChapterEnd,
                                                                dwIndexAudioCode, intermediate, ExtractionProgressRelay);
    if (extracted != 0) {
        TraceF("Kestrin_VobExtractAudio........err=%8x", extracted);
        return extracted;
    }
    // A pause that came as the extraction ended is the converter's to obey.
    if (session->pauseAtExtractionEnd) {
        session->pauseAtExtractionEnd = 0;
        converter_handover::Hold(kRunPause);
    }

    if (avHeader)
        TraceF("avHeader...bitrate=%d channel=%d", ReadInt32At(avHeader, kAvHeaderBitrateOffset),
               ReadInt32At(avHeader, kAvHeaderChannelOffset));
    const uint32_t converted = AudioConvert(intermediate, destination, avHeader, ConversionProgressRelay, value);
    TraceF("AudioConvert........err=%.8x", converted);

    if (!platform::RemoveFile(intermediate)) TraceF("Delete file...err=%d", platform::LastError());
    Trace("Kestrin_VobToAudio...................out");
    return converted;
}

}  // namespace

extern "C" KESTRIN_API uint32_t KESTRIN_CALL Kestrin_VobToAudio(KESTRIN_DISC disc, uint32_t dwIndexTitle,
                                                                uint32_t dwChapterBegin, uint32_t dwChapterEnd,
                                                                uint32_t dwIndexAudioCode, const char* szDest,
                                                                void* avHeader, KestrinProgressCallback progress,
                                                                uint32_t value) noexcept {
    return ExportGuard(KESTRIN_E_RIP_NO_MEMORY, [&] {
        return VobToAudio(disc, dwIndexTitle, dwChapterBegin, dwChapterEnd, dwIndexAudioCode, szDest, avHeader,
                          progress, value);
    });
}
