// Kestrin_VobToAudio: one audio stream of a title or chapter range, from the
// disc's VOB files through an intermediate file to the destination file.
#include <corvane/corvane.h>

#include <cstring>
#include <optional>
#include <string>

#include "interface/export_guard.h"
#include "interface/session.h"
#include "interface/trace.h"
#include "platform/platform.h"
#include "rip/file_utils.h"
#include "rip/private_folder.h"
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
    explicit RipInProgress(CDVDRead& session) : session_(session) {
        session_.BeginRip();
        converter_handover::BeginRip();
    }
    // Nothing is held for the converter any more before the handle's rip
    // ends, so that a stop refused by one is refused by the other.
    ~RipInProgress() { End(); }
    // True when a stop was accepted during the rip.
    bool End() {
        if (!ended_) {
            converter_handover::EndRip();
            stopAccepted_ = session_.EndRip();
            ended_ = true;
        }
        return stopAccepted_;
    }
    RipInProgress(const RipInProgress&) = delete;
    RipInProgress& operator=(const RipInProgress&) = delete;

private:
    CDVDRead& session_;
    bool ended_ = false;
    bool stopAccepted_ = false;
};

// Where the rip's intermediate goes: the caller's private folder, which
// the caller keeps, or one of the rip's own, so that no other rip, process
// or user can meet its files, removed with whatever is in it however the
// rip ends.
class RipFolder {
public:
    explicit RipFolder(const char* given) {
        if (!given) own_.emplace();
        path_ = given ? given : own_->path();
    }

    // The intermediate's path in buffer; false when there is no folder or
    // the path does not fit.
    bool IntermediatePath(char (&buffer)[kIntermediateBufferSize]) const {
        if (path_.empty()) return false;
        const std::string path = path_ + kIntermediateName;
        if (path.size() >= sizeof buffer) return false;
        std::memcpy(buffer, path.c_str(), path.size() + 1);
        return true;
    }

private:
    std::optional<PrivateFolder> own_;
    std::string path_;  // with a trailing separator
};

}  // namespace

uint32_t VobToAudio(CDVDRead* session, uint32_t dwIndexTitle, uint32_t dwChapterBegin, uint32_t dwChapterEnd,
                    uint32_t dwIndexAudioCode, const char* szDest, void* avHeader, KestrinProgressCallback progress,
                    uint32_t value, const char* privateFolder) {
    Trace("Kestrin_VobToAudio...................in");
    if (!session) return KESTRIN_E_RIP_NO_DISC;
    if (!szDest) return KESTRIN_E_RIP_NO_DEST;
    if (dwChapterBegin > dwChapterEnd) return KESTRIN_E_RIP_CHAPTER_ORDER;
    // From here on a stop is this rip's, however early it comes.
    RipInProgress ripInProgress(*session);
    StoreHostProgressCallback(progress);
    TraceF("Kestrin_VobToAudio.....dwIndexTitle=%d.dwChapterBegin=%d dwChapterEnd=%d dwIndexAudioCode=%d szDest=%s",
           static_cast<int>(dwIndexTitle), static_cast<int>(dwChapterBegin), static_cast<int>(dwChapterEnd),
           static_cast<int>(dwIndexAudioCode), szDest);

    // Refused before any folder is made for it.
    const size_t destLength = strnlen(szDest, KESTRIN_DEST_MAX);
    if (destLength >= KESTRIN_DEST_MAX) return KESTRIN_E_RIP_DEST_TOO_LONG;
    if (DirCreate(szDest) == 0) return KESTRIN_E_RIP_NO_FOLDER;

    // A device, FIFO or folder in the destination's place is not ours to
    // replace.
    const platform::EntryKind existing = platform::KindOf(szDest);
    if (existing != platform::EntryKind::None && existing != platform::EntryKind::File)
        return KESTRIN_E_RIP_DEST_NOT_FILE;

    char destination[KESTRIN_DEST_MAX] = {};
    std::memcpy(destination, szDest, destLength + 1);
    // A file we cannot read is still somebody's file: it gets a free name
    // beside it like any other.
    if (DestinationExists(szDest)) {
        if (file_change_name(destination, sizeof destination) == kFreeNameTooLong) return KESTRIN_E_RIP_DEST_TOO_LONG;
        TraceF("szDestNew=%s", destination);
    }

    const RipFolder folder(privateFolder);
    char intermediate[kIntermediateBufferSize] = {};
    if (!folder.IntermediatePath(intermediate)) return KESTRIN_E_RIP_NO_TEMP_FOLDER;

    session->pauseAtExtractionEnd = 0;
    const uint32_t extracted = session->Kestrin_VobExtractAudio(dwIndexTitle, dwChapterBegin, dwChapterEnd,
                                                                dwIndexAudioCode, intermediate, ExtractionProgressRelay);
    if (extracted != 0) {
        TraceF("Kestrin_VobExtractAudio........err=%8x", extracted);
        return extracted;
    }
    // A pause that came as the extraction ended is the converter's to obey,
    // unless a newer request is already held for it.
    if (session->pauseAtExtractionEnd) {
        session->pauseAtExtractionEnd = 0;
        converter_handover::HoldUnlessHeld(kRunPause);
    }

    if (avHeader)
        TraceF("avHeader...bitrate=%d channel=%d", ReadInt32At(avHeader, kAvHeaderBitrateOffset),
               ReadInt32At(avHeader, kAvHeaderChannelOffset));
    uint32_t converted = AudioConvert(intermediate, destination, avHeader, ConversionProgressRelay, value);
    TraceF("AudioConvert........err=%.8x", converted);

    if (!platform::RemoveFile(intermediate)) TraceF("Delete file...err=%d", platform::LastError());
    // A stop accepted after the converter's last look is still a stop: the
    // host was told it would take effect, so no finished file may remain.
    if (ripInProgress.End() && converted == CORVANE_OK) {
        platform::RemoveFile(destination);
        converted = CORVANE_ERR_STOPPED;
    }
    Trace("Kestrin_VobToAudio...................out");
    return converted;
}

extern "C" KESTRIN_API uint32_t KESTRIN_CALL Kestrin_VobToAudio(KESTRIN_DISC disc, uint32_t dwIndexTitle,
                                                                uint32_t dwChapterBegin, uint32_t dwChapterEnd,
                                                                uint32_t dwIndexAudioCode, const char* szDest,
                                                                void* avHeader, KestrinProgressCallback progress,
                                                                uint32_t value) noexcept {
    return ExportGuard(KESTRIN_E_RIP_NO_MEMORY, [&] {
        return VobToAudio(disc ? SessionOf(disc) : nullptr, dwIndexTitle, dwChapterBegin, dwChapterEnd,
                          dwIndexAudioCode, szDest, avHeader, progress, value, nullptr);
    });
}
