// Kestrin_VobToAudio: one audio stream of a title or chapter range, from the
// disc's VOB files through an intermediate file to the destination file.
#include <corvane/corvane.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "extract/packets.h"
#include "extract/sector_gaps.h"
#include "extract/stream_set.h"
#include "disc/export_guard.h"
#include "disc/handle_table.h"
#include "disc/session.h"
#include "disc/trace.h"
#include "platform/platform.h"
#include "rip/converter_library.h"
#include "rip/file_utils.h"
#include "rip/private_folder.h"
#include "rip/rip.h"
#include "rip/run_control.h"
#include "scan/codecs.h"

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
// that a request in its first moments and the moment the extraction hands
// over are covered. An engine rip's session is linked to its run control
// for as long; the C door's requests between the phases are held for the
// converter (rip/rip.h, converter_handover).
class RipInProgress {
public:
    RipInProgress(CDVDRead& session, const EngineRun* engine) : session_(session), engine_(engine) {
        session_.BeginRip();
        if (engine_) link_.emplace(*engine_->control, session_);
        else converter_handover::BeginRip();
    }
    // Nothing is held for the converter any more before the handle's rip
    // ends, so that a stop refused by one is refused by the other.
    ~RipInProgress() { End(); }
    // True when a stop was accepted during the rip.
    bool End() {
        if (!ended_) {
            if (!engine_) converter_handover::EndRip();
            stopAccepted_ = session_.EndRip();
            link_.reset();
            ended_ = true;
        }
        return stopAccepted_;
    }
    RipInProgress(const RipInProgress&) = delete;
    RipInProgress& operator=(const RipInProgress&) = delete;

private:
    CDVDRead& session_;
    const EngineRun* engine_;
    std::optional<SessionLink> link_;
    bool ended_ = false;
    bool stopAccepted_ = false;
};

// Where the rip's intermediate goes: the caller's private folder, which
// the caller keeps, or one of the rip's own, made fresh, readable by this
// user only, so that no other rip, process or user can meet its files,
// marked as this process's while the rip runs, and removed with whatever is
// in it however the rip ends (by the next rip when this process is killed).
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

// The one rip the C door lets a process run at a time: its host's progress
// callback and the converter it calls (AudioConvert) are process-wide. The
// engine's rips have their own observer, control and converter control.
std::atomic<bool> g_ripRunning{false};

class RipSlot {
public:
    RipSlot() : held_(!g_ripRunning.exchange(true)) {}
    ~RipSlot() {
        if (held_) g_ripRunning.store(false);
    }
    RipSlot(const RipSlot&) = delete;
    RipSlot& operator=(const RipSlot&) = delete;
    bool held() const { return held_; }

private:
    bool held_;
};

constexpr char kRipStagedTag[] = "kestrin";

// The destination's folder, with its separator; empty for a bare name.
std::string FolderPrefixOf(const std::string& path) {
    const size_t separator = path.find_last_of(platform::kPathSeparators);
    return separator == std::string::npos ? std::string() : path.substr(0, separator + 1);
}

// The extension of the destination's file name with its ".", which picks the
// converter's format; empty when the name has none.
std::string ExtensionOf(const std::string& path) {
    const size_t dot = path.rfind('.');
    const size_t separator = path.find_last_of(platform::kPathSeparators);
    if (dot == std::string::npos || (separator != std::string::npos && dot < separator)) return {};
    return path.substr(dot);
}

// Whether every name the rip and the converter make beside the destination
// fits the platform's paths: the rip's staged name and the converter's.
bool StagedNamesFit(const std::string& folder, const std::string& extension) {
    const size_t ours = platform::StagedNameLength(sizeof kRipStagedTag - 1, extension.size());
    const size_t converter = platform::StagedNameLength(sizeof platform::kConverterStagedTag - 1,
                                                        sizeof platform::kConverterStagedExtension - 1);
    return folder.size() + std::max(ours, converter) <= platform::kMaxPathLength;
}

// Gives the converted file at staged the first free name from destination
// on (the destination itself, then the names file_change_name makes), in
// steps that never replace anything: rips that finish together each keep
// their own file. destination holds the name used on success; the result
// is KESTRIN_E_RIP_DEST_TAKEN rather than KESTRIN_OK when the name planned
// at the start was taken by then, since a host looking at the name it gave
// would find another writer's file there.
uint32_t Publish(const std::string& staged, char (&destination)[KESTRIN_DEST_MAX]) {
    for (bool renamed = false;; renamed = true) {
        switch (platform::PublishNoReplace(staged.c_str(), destination)) {
            case platform::PublishResult::Done:
                return renamed ? KESTRIN_E_RIP_DEST_TAKEN : KESTRIN_OK;
            case platform::PublishResult::Failed:
                platform::RemoveFile(staged.c_str());
                return CORVANE_ERR_OUTPUT;
            case platform::PublishResult::Exists:
                if (const int renamed = file_change_name(destination, sizeof destination); renamed != 1) {
                    platform::RemoveFile(staged.c_str());
                    return renamed == kFreeNameTooLong ? KESTRIN_E_RIP_DEST_TOO_LONG : CORVANE_ERR_OUTPUT;
                }
                TraceF("szDestNew=%s", destination);
                break;
        }
    }
}

// An engine rip's conversion: a converter control of its own, linked to
// the run's, and the second half of the run's observer.
uint32_t ConvertForRun(const EngineRun& engine, const converter_library::Functions& converter,
                       const char* intermediate, const std::string& staged, void* avHeader, uint32_t value) {
    const ConversionLink conversion(*engine.control, converter);
    if (!conversion.get()) return KESTRIN_E_RIP_NO_MEMORY;
    ObserverRelay relay(engine.observer, ObserverRelay::Share::Conversion);
    return converter.audioConvertControlled(intermediate, staged.c_str(), avHeader, &ObserverRelay::ConverterPercent,
                                            &relay, value, conversion.get());
}

// The checks of a rip's destination before anything is read: its length,
// its folders (made here), what is there now. destination gets the name the
// rip writes (a free one beside szDest when something has it), and the
// staged names beside it must fit the platform.
uint32_t PrepareDestination(const char* szDest, char (&destination)[KESTRIN_DEST_MAX], std::string* folderPrefix,
                            std::string* extension) {
    // Refused before any folder is made for it.
    const size_t destLength = strnlen(szDest, KESTRIN_DEST_MAX);
    if (destLength >= KESTRIN_DEST_MAX) return KESTRIN_E_RIP_DEST_TOO_LONG;
    if (DirCreate(szDest) == 0) return KESTRIN_E_RIP_NO_FOLDER;

    // A device, FIFO or folder in the destination's place is not ours to
    // replace.
    const platform::EntryKind existing = platform::KindOf(szDest);
    if (existing != platform::EntryKind::None && existing != platform::EntryKind::File)
        return KESTRIN_E_RIP_DEST_NOT_FILE;

    std::memcpy(destination, szDest, destLength + 1);
    // A file we cannot read is still somebody's file: it gets a free name
    // beside it like any other.
    if (DestinationExists(szDest)) {
        if (file_change_name(destination, sizeof destination) == kFreeNameTooLong) return KESTRIN_E_RIP_DEST_TOO_LONG;
        TraceF("szDestNew=%s", destination);
    }
    // Refused now rather than after the whole rip: the converter's write
    // and ours must both be possible beside the destination.
    *folderPrefix = FolderPrefixOf(destination);
    *extension = ExtensionOf(destination);
    if (!StagedNamesFit(*folderPrefix, *extension)) return KESTRIN_E_RIP_DEST_TOO_LONG;
    return KESTRIN_OK;
}

}  // namespace

uint32_t VobToAudio(CDVDRead* session, uint32_t dwIndexTitle, uint32_t dwChapterBegin, uint32_t dwChapterEnd,
                    uint32_t dwIndexAudioCode, const char* szDest, void* avHeader, KestrinProgressCallback progress,
                    uint32_t value, const char* privateFolder, std::string* written, std::vector<SectorGap>* gaps,
                    const EngineRun* engine) {
    Trace("Kestrin_VobToAudio...................in");
    if (!session) return KESTRIN_E_RIP_NO_DISC;
    if (!szDest) return KESTRIN_E_RIP_NO_DEST;
    if (dwChapterBegin > dwChapterEnd) return KESTRIN_E_RIP_CHAPTER_ORDER;
    // Refused before anything is touched, the other rip's state included.
    std::optional<RipSlot> slot;
    if (!engine && !slot.emplace().held()) return KESTRIN_E_RIP_BUSY;
    // From here on a stop or a pause is this rip's, however early it comes:
    // while the converter loads too.
    RipInProgress ripInProgress(*session, engine);
    // Without the converter nothing could be made of the extraction.
    const converter_library::Functions* converter = converter_library::Load();
    if (!converter) return KESTRIN_E_RIP_NO_CONVERTER;
    if (!engine) StoreHostProgressCallback(progress);
    TraceF("Kestrin_VobToAudio.....dwIndexTitle=%d.dwChapterBegin=%d dwChapterEnd=%d dwIndexAudioCode=%d szDest=%s",
           static_cast<int>(dwIndexTitle), static_cast<int>(dwChapterBegin), static_cast<int>(dwChapterEnd),
           static_cast<int>(dwIndexAudioCode), szDest);

    char destination[KESTRIN_DEST_MAX] = {};
    std::string folderPrefix, extension;
    if (const uint32_t refused = PrepareDestination(szDest, destination, &folderPrefix, &extension)) return refused;

    const RipFolder folder(privateFolder);
    char intermediate[kIntermediateBufferSize] = {};
    if (!folder.IntermediatePath(intermediate)) return KESTRIN_E_RIP_NO_TEMP_FOLDER;

    session->pauseAtExtractionEnd = 0;
    ObserverRelay extractionRelay(engine ? engine->observer : nullptr, ObserverRelay::Share::Extraction);
    const ProgressSink extractionProgress = engine ? extractionRelay.Sink() : ProgressSink(ExtractionProgressRelay);
    const uint32_t extracted = Kestrin_VobExtractAudio(*session, dwIndexTitle, dwChapterBegin, dwChapterEnd,
                                                                dwIndexAudioCode, intermediate, extractionProgress,
                                                                gaps);
    if (extracted != 0) {
        TraceF("Kestrin_VobExtractAudio........err=%8x", extracted);
        return extracted;
    }
    // A pause that came as the extraction ended is the converter's to obey,
    // unless a newer request is already held for it. (An engine run hands
    // its state to the conversion's control when it links.)
    if (session->pauseAtExtractionEnd) {
        session->pauseAtExtractionEnd = 0;
        if (!engine) converter_handover::HoldUnlessHeld(kRunPause);
    }

    if (avHeader)
        TraceF("avHeader...bitrate=%d channel=%d", ReadInt32At(avHeader, kAvHeaderBitrateOffset),
               ReadInt32At(avHeader, kAvHeaderChannelOffset));
    // The converter writes under a name of our own beside the destination,
    // which nobody else takes; the rip then gives it the first free name,
    // so that it alone knows, and reports, the name used.
    platform::SweepAbandonedStaged(folderPrefix, kRipStagedTag);
    const std::string staged = platform::StagedName(folderPrefix, kRipStagedTag, extension);
    uint32_t converted = engine ? ConvertForRun(*engine, *converter, intermediate, staged, avHeader, value)
                                : converter->audioConvert(intermediate, staged.c_str(), avHeader,
                                                          ConversionProgressRelay, value);
    TraceF("AudioConvert........err=%.8x", converted);

    if (!platform::RemoveFile(intermediate)) TraceF("Delete file...err=%d", platform::LastError());
    // A stop accepted after the converter's last look is still a stop: the
    // host was told it would take effect, so no finished file may appear.
    if (ripInProgress.End() && converted == CORVANE_OK) {
        platform::RemoveFile(staged.c_str());
        converted = CORVANE_ERR_STOPPED;
    }
    if (converted == CORVANE_OK) converted = Publish(staged, destination);
    if ((converted == CORVANE_OK || converted == KESTRIN_E_RIP_DEST_TAKEN) && written) *written = destination;
    Trace("Kestrin_VobToAudio...................out");
    return converted;
}

uint32_t ChapterGroupToAudio(CDVDRead& session, const ChapterGroupRequest& request, const EngineRun& engine,
                             const ChapterConversion& convert, std::vector<SectorGap>* gaps) {
    RipInProgress ripInProgress(session, &engine);
    const converter_library::Functions* converter = converter_library::Load();
    if (!converter) return KESTRIN_E_RIP_NO_CONVERTER;
    std::vector<ChapterIntermediate> chapters;
    struct Cleanup {
        std::vector<ChapterIntermediate>& files;
        ~Cleanup() {
            for (const ChapterIntermediate& file : files) platform::RemoveFile(file.path.c_str());
        }
    } cleanup{chapters};

    session.pauseAtExtractionEnd = 0;
    ObserverRelay extractionRelay(engine.observer, ObserverRelay::Share::Extraction);
    const uint32_t extracted = ExtractChapterGroup(session, request, &chapters, extractionRelay.Sink(), gaps);
    session.pauseAtExtractionEnd = 0;
    if (extracted != KESTRIN_OK) {
        TraceF("ExtractChapterGroup........err=%8x", extracted);
        return extracted;
    }
    ObserverRelay conversionRelay(engine.observer, ObserverRelay::Share::Conversion);
    const ChapterConverterCall call = [&](void* job, uint32_t value) -> uint32_t {
        const ConversionLink conversion(*engine.control, *converter);
        if (!conversion.get()) return KESTRIN_E_RIP_NO_MEMORY;
        return converter->audioConvertChaptersControlled(static_cast<CorvaneChapterJob*>(job),
                                                         &ObserverRelay::ConverterPercent, &conversionRelay, value,
                                                         conversion.get());
    };
    uint32_t converted = convert(chapters, call);
    TraceF("AudioConvertChapters........err=%.8x", converted);
    if (ripInProgress.End() && converted == CORVANE_OK) converted = CORVANE_ERR_STOPPED;
    return converted;
}

// --- A stream copy that the extraction writes itself ---

bool CopiesWithoutConverter(const CDVDRead& session, uint32_t dwIndexTitle, uint32_t dwIndexAudioCode,
                            const char* szDest, const void* avHeader) {
    const TitleInfo* title = session.Title(dwIndexTitle);
    if (!szDest || !title || title->flag == 0 || title->audioTracks == 0 || dwIndexAudioCode == 0 ||
        title->iAudioCount < 0 || dwIndexAudioCode > static_cast<uint32_t>(title->iAudioCount))
        return false;
    const AudioTrackInfo& audio = FromAddr32<AudioTrackInfo>(title->audioTracks)[dwIndexAudioCode - 1];
    if (avHeader) {
        // As the converter decides: a header that asks for a bitrate or
        // another channel count makes it an encode.
        const auto* header = static_cast<const CorvaneAvHeader*>(avHeader);
        if (header->bitrate_kbps != 0 || (header->channels != 0 && header->channels != audio.channels + 1u))
            return false;
    }
    // The packets' own codec decides, not the one the IFO declares; LPCM
    // becomes a WAVE file with tags, which is the converter's to write.
    const uint32_t extractionClass = ClassifyAudioStream(audio.dwID, audio.dwSubID);
    if (extractionClass != kClassAc3 && extractionClass != kClassDts && extractionClass != kClassMpegAudio)
        return false;
    std::string extension = ExtensionOf(szDest);
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension == std::string(".") + CodecOfClass(extractionClass).extension;
}

uint32_t CopyStreamToFile(CDVDRead& session, uint32_t dwIndexTitle, uint32_t dwChapterBegin, uint32_t dwChapterEnd,
                          uint32_t dwIndexAudioCode, const char* szDest, const EngineRun& engine,
                          std::string* written, std::vector<SectorGap>* gaps) {
    Trace("CopyStreamToFile...................in");
    if (!szDest) return KESTRIN_E_RIP_NO_DEST;
    if (dwChapterBegin > dwChapterEnd) return KESTRIN_E_RIP_CHAPTER_ORDER;
    RipInProgress ripInProgress(session, &engine);
    TraceF("CopyStreamToFile.....dwIndexTitle=%d.dwChapterBegin=%d dwChapterEnd=%d dwIndexAudioCode=%d szDest=%s",
           static_cast<int>(dwIndexTitle), static_cast<int>(dwChapterBegin), static_cast<int>(dwChapterEnd),
           static_cast<int>(dwIndexAudioCode), szDest);
    char destination[KESTRIN_DEST_MAX] = {};
    std::string folderPrefix, extension;
    if (const uint32_t refused = PrepareDestination(szDest, destination, &folderPrefix, &extension)) return refused;

    // The stream goes where the converter's copy would have gone, under the
    // rip's own staged name, which the extraction makes new.
    platform::SweepAbandonedStaged(folderPrefix, kRipStagedTag);
    std::string staged = platform::StagedName(folderPrefix, kRipStagedTag, extension);
    for (int attempt = 0; attempt < 64 && NameInUse(staged.c_str()); ++attempt)
        staged = platform::StagedName(folderPrefix, kRipStagedTag, extension);
    const uint32_t streams[1] = {dwIndexAudioCode};
    char* const paths[1] = {staged.data()};
    const uint8_t targets[1] = {1};
    std::vector<uint32_t> results;
    session.pauseAtExtractionEnd = 0;
    ObserverRelay relay(engine.observer, ObserverRelay::Share::Whole);
    const uint32_t extracted = ExtractStreams(session, dwIndexTitle, dwChapterBegin, dwChapterEnd, streams, paths,
                                              relay.Sink(), &results, targets, gaps);
    // Nothing is left to pause once the stream is in its file.
    session.pauseAtExtractionEnd = 0;
    if (extracted != KESTRIN_OK) {
        TraceF("ExtractStreams........err=%8x", extracted);
        return extracted;
    }
    // Every byte is on the disk: the one phase is complete. A stop the host
    // asks for now, or one accepted after the pump's last look, is still a
    // stop: the host was told it would take effect, so no file may appear.
    relay.Percent(100);
    if (ripInProgress.End()) {
        platform::RemoveFile(staged.c_str());
        return KESTRIN_E_STOPPED;
    }
    const uint32_t published = Publish(staged, destination);
    if ((published == KESTRIN_OK || published == KESTRIN_E_RIP_DEST_TAKEN) && written) *written = destination;
    Trace("CopyStreamToFile...................out");
    return published;
}

extern "C" KESTRIN_API uint32_t KESTRIN_CALL Kestrin_VobToAudio(KESTRIN_DISC disc, uint32_t dwIndexTitle,
                                                                uint32_t dwChapterBegin, uint32_t dwChapterEnd,
                                                                uint32_t dwIndexAudioCode, const char* szDest,
                                                                void* avHeader, KestrinProgressCallback progress,
                                                                uint32_t value) noexcept {
    return ExportGuard(KESTRIN_E_RIP_NO_MEMORY, [&] {
        std::vector<SectorGap> gaps;
        const uint32_t result = VobToAudio(LiveHandle(disc) ? SessionOf(disc) : nullptr, dwIndexTitle, dwChapterBegin,
                                           dwChapterEnd, dwIndexAudioCode, szDest, avHeader, progress, value, nullptr,
                                           nullptr, &gaps);
        // The file keeps the audio there is; a host that reads only codes
        // learns that sectors no VOB part holds are missing from it.
        const bool partsShort = std::any_of(gaps.begin(), gaps.end(), [](const SectorGap& gap) {
            return gap.kind == SectorGap::Kind::Skipped;
        });
        return result == KESTRIN_OK && partsShort ? KESTRIN_E_EXTRACT_NEXT_FILE : result;
    });
}
