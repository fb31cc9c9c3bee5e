#include "interface/engine.h"

#include <array>
#include <cstdlib>
#include <cstring>

#include <dvdread/version.h>

#include "extract/stream_bitrate.h"
#include "extract/stream_set.h"
#include "interface/disc_source.h"
#include "interface/export_guard.h"
#include "interface/dvd_navigation.h"
#include "interface/ifo_digest.h"
#include "interface/ifo_guard.h"
#include "interface/session.h"
#include "platform/platform.h"
#include "rip/file_utils.h"
#include "rip/rip.h"
#include "scan/languages.h"
#include "vob/locate.h"

namespace kestrin {

namespace {

std::unique_ptr<Disc> OpenAt(const char* root) {
    std::unique_ptr<CDVDRead> session = CDVDRead::OpenNew(root);
    if (!session) return nullptr;
    return std::make_unique<Disc>(std::move(session));
}

template <class T>
std::span<const T> ListOf(KESTRIN_ADDR32 list, int32_t count) {
    if (list == 0 || count <= 0) return {};
    return {FromAddr32<T>(list), static_cast<size_t>(count)};
}

}  // namespace

SourceKind KindOfSource(const std::string& root) { return KindOfRoot(root); }

std::string DiscFolderOf(const std::string& path) { return ::DiscFolderOf(path); }

Disc::Disc(std::unique_ptr<CDVDRead> session) : session_(std::move(session)) {}

Disc::~Disc() {
    if (session_) session_->Close();
}

std::unique_ptr<Disc> Disc::Open(const std::string& root) {
    if (root.empty()) return nullptr;
    // The session reads a root of three characters or fewer as a drive
    // letter; "/./" keeps a short folder a folder.
    std::string folder = root;
    while (folder.size() <= 3) folder += platform::IsPathSeparator(folder.back()) ? "." : "/.";
    return OpenAt(folder.c_str());
}

std::unique_ptr<Disc> Disc::OpenDrive(char letter) {
    const char root[3] = {letter, ':', '\0'};
    return OpenAt(root);
}

void Disc::Scan() { session_->ScanDVD(); }

SourceKind Disc::Kind() const { return session_->Kind(); }

std::string Disc::Label() const { return session_->Label().raw; }

std::string ReadableLabel(const std::string& raw) { return ::ReadableLabel(raw); }

std::string PathSafeLabel(const std::string& text) { return ::PathSafeLabel(text); }

uint32_t Disc::TitleCount() const {
    const TitleList* list = session_->Titles();
    return list && list->count > 0 ? static_cast<uint32_t>(list->count) : 0;
}

Title Disc::TitleAt(uint32_t number) const {
    Title title;
    title.number = number;
    const TitleInfo* record = session_->Title(number);
    if (!record) return title;
    title.record = record;
    title.chapters = ListOf<ChapterInfo>(record->chapters, record->iChapterCount);
    title.audio = ListOf<AudioTrackInfo>(record->audioTracks, record->iAudioCount);
    title.subtitles = ListOf<SubtitleInfo>(record->subTitles, record->iSubTitleCount);
    if (const TitleVerdict* verdict = session_->Verdict(number)) title.verdict = *verdict;
    return title;
}

uint32_t Disc::Locate(uint32_t title, uint32_t chapter, std::vector<VobLocation>* out) const {
    return ExportGuard(KESTRIN_E_LOCATE_NO_MEMORY, [&] { return LocateChapter(*session_, title, chapter, out); });
}

uint32_t Disc::LocateTime(uint32_t title, uint32_t chapter, uint8_t (&hms)[3]) const {
    return ExportGuard(KESTRIN_E_LOCATE_NO_MEMORY, [&] { return LocateChapterTime(*session_, title, chapter, hms); });
}

std::vector<ChapterTime> Disc::ChapterTimes(uint32_t title) const {
    return ExportGuard(std::vector<ChapterTime>{}, [&] { return ::ChapterTimes(*session_, title); });
}

std::vector<uint32_t> Disc::StreamBitrates(uint32_t title) const {
    return ExportGuard(std::vector<uint32_t>{}, [&] { return ::StreamBitrates(*session_, title); });
}

std::vector<Disc::IfoFingerprint> Disc::IfoFingerprints() const {
    return ExportGuard(std::vector<IfoFingerprint>{}, [&] {
        std::vector<IfoFingerprint> out;
        const DvdNavigation* navigation = session_->Navigation();
        if (!navigation || navigation->root.empty()) return out;
        // The scan's copies of a folder's navigation files are gone by now:
        // copy them again through the same guard (a FIFO or a cut IFO is
        // never opened), and read an image or a device as the scan did.
        std::unique_ptr<platform::OwnedFolder> copies;
        const std::string root = navigation->kind == DiscKind::Folder ? CopyNavigationFiles(session_->Path(), &copies)
                                                                      : navigation->root;
        const DvdReaderPtr reader = OpenDvdReader(root);
        for (IfoDigest& digest : DigestIfoFiles(reader.get()))
            out.push_back({std::move(digest.name), std::move(digest.md5)});
        return out;
    });
}

std::string ReaderVersion() { return DVDREAD_VERSION_STRING; }

uint32_t Disc::Stop() { return ExportGuard(0u, [&] { return StopRip(*session_); }); }
uint32_t Disc::Pause() { return ExportGuard(0u, [&] { return PauseRip(*session_); }); }
uint32_t Disc::Restart() { return ExportGuard(0u, [&] { return RestartRip(*session_); }); }

KESTRIN_DISC Disc::Handle() const { return session_.get(); }

uint32_t Extract(Disc& disc, const ExtractionJob& job, const PrivateFolder& folder, KestrinProgressCallback progress,
                 std::vector<ExtractedStream>* out) {
    return ExportGuard(KESTRIN_E_RIP_NO_MEMORY, [&]() -> uint32_t {
        if (job.gaps) job.gaps->clear();
        if (!folder.ok()) return KESTRIN_E_RIP_NO_TEMP_FOLDER;
        if (!job.targets.empty() && job.targets.size() != job.streams.size()) return KESTRIN_E_EXTRACT_AUDIO_RANGE;
        std::vector<std::array<char, kIntermediateBufferSize>> names(job.streams.size());
        std::vector<std::string> targets = job.targets;
        std::vector<uint8_t> isTarget(job.streams.size(), 0);
        std::vector<char*> paths;
        for (size_t i = 0; i < job.streams.size(); ++i) {
            if (!targets.empty() && !targets[i].empty()) {
                isTarget[i] = 1;
                paths.push_back(targets[i].data());
                continue;
            }
            const std::string name = folder.path() + "t" + std::to_string(job.title) + "-a" +
                                     std::to_string(job.streams[i]) + "-c" + std::to_string(job.firstChapter) + "-" +
                                     std::to_string(job.lastChapter) + ".tmp";
            if (name.size() >= names[i].size()) return KESTRIN_E_EXTRACT_PATH_TOO_LONG;
            names[i].fill('\0');
            std::memcpy(names[i].data(), name.c_str(), name.size());
            paths.push_back(names[i].data());
        }
        if (paths.empty()) return KESTRIN_OK;
        std::vector<uint32_t> results;
        const uint32_t result = ExtractStreams(disc.Session(), job.title, job.firstChapter, job.lastChapter,
                                               job.streams, paths, progress, &results, isTarget, job.gaps);
        // A stopped pass leaves nothing; a failed one keeps the streams
        // before the first that failed, as extracting them one by one would.
        const bool stopped = (result & 0xFFF) == 5;
        size_t kept = 0;
        while (!stopped && kept < results.size() && results[kept] == KESTRIN_OK) ++kept;
        for (size_t i = 0; i < paths.size(); ++i) {
            if (i < kept)
                out->push_back({job.streams[i], paths[i]});
            else if (!isTarget[i] || (i < results.size() && results[i] == KESTRIN_OK))
                // A target that failed was removed by the extraction if it
                // made it; the name may be somebody else's.
                platform::RemoveFile(paths[i]);
        }
        return result;
    });
}

namespace {

// A C++ host learns the name written from *written: a name taken while the
// rip ran is no failure to it.
uint32_t WithNameWritten(uint32_t result) { return result == KESTRIN_E_RIP_DEST_TAKEN ? KESTRIN_OK : result; }

}  // namespace

uint32_t Rip(Disc& disc, const RipJob& job, const PrivateFolder& folder, std::string* written) {
    return ExportGuard(KESTRIN_E_RIP_NO_MEMORY, [&]() -> uint32_t {
        if (job.gaps) job.gaps->clear();
        if (!folder.ok()) return KESTRIN_E_RIP_NO_TEMP_FOLDER;
        return WithNameWritten(VobToAudio(&disc.Session(), job.title, job.firstChapter, job.lastChapter, job.stream,
                                          job.destination.c_str(), job.avHeader, job.progress, job.value,
                                          folder.path().c_str(), written, job.gaps));
    });
}

uint32_t CopyOrRip(Disc& disc, const RipJob& job, const PrivateFolder& folder, std::string* written) {
    return ExportGuard(KESTRIN_E_RIP_NO_MEMORY, [&]() -> uint32_t {
        if (job.gaps) job.gaps->clear();
        if (!CopiesWithoutConverter(disc.Session(), job.title, job.stream, job.destination.c_str(), job.avHeader))
            return Rip(disc, job, folder, written);
        return WithNameWritten(CopyStreamToFile(disc.Session(), job.title, job.firstChapter, job.lastChapter,
                                                job.stream, job.destination.c_str(), job.progress, written, job.gaps));
    });
}

bool CopiesWithoutConverter(const Disc& disc, uint32_t title, uint32_t stream, const std::string& destination,
                            const void* avHeader) {
    return ExportGuard(false, [&] {
        return ::CopiesWithoutConverter(disc.Session(), title, stream, destination.c_str(), avHeader);
    });
}

uint32_t RipChapterGroup(Disc& disc, const ChapterGroupJob& job, const PrivateFolder& folder,
                         const ChapterConversion& convert) {
    return ExportGuard(KESTRIN_E_RIP_NO_MEMORY, [&]() -> uint32_t {
        if (job.gaps) job.gaps->clear();
        if (!folder.ok()) return KESTRIN_E_RIP_NO_TEMP_FOLDER;
        const ChapterGroupRequest request{job.title, job.firstChapter, job.lastChapter, job.stream, folder.path()};
        return ChapterGroupToAudio(disc.Session(), request, job.progress, convert, job.gaps);
    });
}

uint32_t ExtractChapters(Disc& disc, const ChapterGroupsJob& job, const PrivateFolder& folder,
                         KestrinProgressCallback progress, std::vector<ExtractedChapters>* out) {
    return ExportGuard(KESTRIN_E_RIP_NO_MEMORY, [&]() -> uint32_t {
        if (!folder.ok()) return KESTRIN_E_RIP_NO_TEMP_FOLDER;
        if (job.streams.empty()) return KESTRIN_OK;
        const ChapterGroupsRequest request{job.title,   job.firstChapter, job.lastChapter,
                                           job.streams, folder.path(),
                                           "t" + std::to_string(job.title) + "-c" + std::to_string(job.firstChapter) +
                                               "-" + std::to_string(job.lastChapter) + "-"};
        std::vector<StreamChapters> streams;
        const uint32_t result = ExtractChapterGroups(disc.Session(), request, &streams, progress, job.gaps);
        // As Extract: a stop leaves nothing, a failure keeps the streams
        // before the first that failed.
        const bool stopped = (result & 0xFFF) == 5;
        bool kept = !stopped;
        for (StreamChapters& stream : streams) {
            kept = kept && stream.result == KESTRIN_OK;
            if (kept) {
                out->push_back({stream.stream, std::move(stream.chapters)});
                continue;
            }
            for (const ChapterIntermediate& chapter : stream.chapters) platform::RemoveFile(chapter.path.c_str());
        }
        return result;
    });
}

void AskForShortReports() { ::AskForShortReports(); }

bool NameIsTaken(const std::string& path) { return NameInUse(path.c_str()); }

bool DestinationExists(const std::string& path) { return ::DestinationExists(path.c_str()); }

std::string FreeNameBeside(const std::string& path) {
    char buffer[KESTRIN_DEST_MAX] = {};
    if (path.size() >= sizeof buffer) return {};
    std::memcpy(buffer, path.c_str(), path.size());
    return file_change_name(buffer, sizeof buffer) == 1 ? std::string(buffer) : std::string();
}

std::vector<std::string> LanguageCodesFor(const std::string& code) { return Iso6392CodesFor(code); }

}  // namespace kestrin
