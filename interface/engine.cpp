/*
 * Opens DVD discs as sessions, lists their titles, and runs extractions, rips and conversions on
 * them for C++ callers. Disc owns the session, and its methods pass each question on to the scan,
 * locate or bitrate code. Each extraction or rip sets up a run (the caller's control or one of its
 * own, plus the observer), works through the session, and then hands over or removes the files it
 * made. Conversions go through a converter library loaded at run time, and each call that needs it
 * checks first that it loaded. Where ExportGuard wraps a call, its first argument is the result
 * that stands in for an exception.
 */
#include "interface/engine.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <optional>

#include <corvane/corvane.h>
#include <dvdread/version.h>

#include "extract/stream_bitrate.h"
#include "extract/stream_set.h"
#include "interface/disc_access.h"
#include "disc/stop_result.h"
#include "disc/disc_source.h"
#include "disc/export_guard.h"
#include "disc/dvd_navigation.h"
#include "disc/ifo_digest.h"
#include "disc/ifo_guard.h"
#include "disc/session.h"
#include "platform/platform.h"
#include "rip/converter_library.h"
#include "rip/file_utils.h"
#include "rip/rip.h"
#include "rip/run_control.h"
#include "scan/languages.h"
#include "scan/scan_dvd.h"
#include "vob/locate.h"
#include "vob/vob_files.h"

namespace kestrin {

namespace {

// Shared end of Open and OpenDrive: a session that did not open gives null, so a Disc made here
// always has a session.
std::unique_ptr<Disc> OpenAt(const char* root) {
    std::unique_ptr<CDVDRead> session = CDVDRead::OpenNew(root);
    if (!session) return nullptr;
    return std::make_unique<Disc>(std::move(session));
}

// Turns a record's 32-bit address and count into a span over the same memory. The count is checked
// before the cast because a negative one would become a huge size_t: -1 has to give an empty span.
template <class T>
std::span<const T> ListOf(KESTRIN_ADDR32 list, int32_t count) {
    if (list == 0 || count <= 0) return {};
    return {FromAddr32<T>(list), static_cast<size_t>(count)};
}

// The run a job belongs to: its caller's control, or one of the job's own,
// so that the disc's control calls reach the job either way.
class JobRun {
public:
    JobRun(RunControl* given, ProgressObserver* observer) {
        // With no control given, one is built inside own_ and engine_ points at it. The JobRun
        // therefore has to stay alive, in its place, until the job has returned.
        engine_.control = given ? given : &own_.emplace();
        engine_.observer = observer;
    }
    const EngineRun& engine() const { return engine_; }

private:
    std::optional<RunControl> own_;
    EngineRun engine_;
};

// An extraction without a conversion is a run on the session from its
// first step to its last, like a rip: requests made before it reads hold.
class ExtractionInRun {
public:
    // The session's rip is begun before the control is linked to it, so whatever the control
    // passes on through the link meets a session that is already in a run.
    ExtractionInRun(CDVDRead& session, RunControl& control) : session_(session) {
        session_.BeginRip();
        link_.emplace(control, session_);
    }
    ~ExtractionInRun() {
        // The rip ends while the link still stands, the reverse of the order in the constructor.
        session_.EndRip();
        link_.reset();
    }
    // A copy would call EndRip a second time for one BeginRip.
    ExtractionInRun(const ExtractionInRun&) = delete;
    ExtractionInRun& operator=(const ExtractionInRun&) = delete;

private:
    CDVDRead& session_;
    // Optional so that it can be built in the constructor's body, after BeginRip; a plain member
    // would be linked before the body ran.
    std::optional<SessionLink> link_;
};

}  // namespace

SourceKind KindOfSource(const std::string& root) { return KindOfRoot(root); }

bool DiscPathFits(const std::string& root) { return CDVDRead::VobNamesFitRoot(root); }

// One less than the buffer's size, which leaves room for the terminating null.
size_t VobPathLimit() { return kVobNameSize - 1; }

// The leading :: picks the global function. Without it the name would find this wrapper again,
// which would call itself without end; the same holds for the other wrappers here that share a
// name with what they call.
std::string DiscFolderOf(const std::string& path) { return ::DiscFolderOf(path); }

bool IsDiscFolder(const std::string& folder) { return ::IsDiscFolder(folder); }

Disc::Disc(std::unique_ptr<CDVDRead> session) : session_(std::move(session)) {}

Disc::~Disc() {
    // The constructor is public and takes any pointer, so null is allowed for here. The other
    // methods use session_ unchecked and need a Disc that holds a session.
    if (session_) session_->Close();
}

std::unique_ptr<Disc> Disc::Open(const std::string& root) {
    // An empty root is refused first because the loop below looks at the last character. The loop
    // then runs until there are at least four: "/d" becomes "/d/.", and "/" becomes "/." and then
    // "/./.".
    if (root.empty()) return nullptr;
    // The session reads a root of three characters or fewer as a drive
    // letter; "/./" keeps a short folder a folder.
    std::string folder = root;
    while (folder.size() <= 3) folder += platform::IsPathSeparator(folder.back()) ? "." : "/.";
    return OpenAt(folder.c_str());
}

std::unique_ptr<Disc> Disc::OpenDrive(char letter) {
    // Two characters and a null, passed on without Open's lengthening, so that the session takes
    // it for a drive letter.
    const char root[3] = {letter, ':', '\0'};
    return OpenAt(root);
}

void Disc::Scan() { ScanDisc(*session_); }

SourceKind Disc::Kind() const { return session_->Kind(); }

// The label as the disc has it; ReadableLabel and PathSafeLabel make the forms to show or to use
// in a path.
std::string Disc::Label() const { return session_->Label().raw; }

std::string ReadableLabel(const std::string& raw) { return ::ReadableLabel(raw); }

std::string PathSafeLabel(const std::string& text) { return ::PathSafeLabel(text); }

uint32_t Disc::TitleCount() const {
    // No list and a count of zero or less both read as no titles, so that a negative count never
    // turns into a huge unsigned one.
    const TitleList* list = session_->Titles();
    return list && list->count > 0 ? static_cast<uint32_t>(list->count) : 0;
}

Title Disc::TitleAt(uint32_t number) const {
    Title title;
    // Set before the look-up, so a number outside the list still comes back in the Title, with a
    // null record and usable() false.
    title.number = number;
    const TitleInfo* record = session_->Title(number);
    if (!record) return title;
    title.record = record;
    // The spans point into the session's own records and copy nothing, so a Title must not be used
    // after its Disc is gone. The verdict is copied, and keeps its default when the session has
    // none for this title.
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
    // A failure gives the same empty list as a title without chapters, so a caller cannot tell the
    // two apart. The bitrate, stream fact and fingerprint calls do likewise.
    return ExportGuard(std::vector<ChapterTime>{}, [&] { return ::ChapterTimes(*session_, title); });
}

std::vector<uint32_t> Disc::StreamBitrates(uint32_t title) const {
    return ExportGuard(std::vector<uint32_t>{}, [&] { return ::StreamBitrates(*session_, title); });
}

std::vector<StreamFrameFacts> Disc::StreamFacts(uint32_t title) const {
    return ExportGuard(std::vector<StreamFrameFacts>{}, [&] { return ::StreamFacts(*session_, title); });
}

std::vector<Disc::IfoFingerprint> Disc::IfoFingerprints() const {
    return ExportGuard(std::vector<IfoFingerprint>{}, [&] {
        std::vector<IfoFingerprint> out;
        const DvdNavigation* navigation = session_->Navigation();
        // Without navigation data or a root there is nothing to open again, and the list stays
        // empty.
        if (!navigation || navigation->root.empty()) return out;
        // The scan's copies of a folder's navigation files are gone by now:
        // copy them again through the same guard (a FIFO or a cut IFO is
        // never opened), and read an image or a device as the scan did.
        std::unique_ptr<platform::OwnedFolder> copies;
        // For a folder, copies takes ownership of the temporary folder whose path becomes root; an
        // image or a device is read again from the root kept in the navigation data.
        const std::string root = navigation->kind == DiscKind::Folder ? CopyNavigationFiles(session_->Path(), &copies)
                                                                      : navigation->root;
        // Declared after copies and so destroyed before it: the reader is closed while the files
        // it reads from still exist.
        const DvdReaderPtr reader = OpenDvdReader(root);
        for (IfoDigest& digest : DigestIfoFiles(reader.get()))
            out.push_back({std::move(digest.name), std::move(digest.md5)});
        return out;
    });
}

std::string Disc::Fingerprint() const { return FingerprintOf(IfoFingerprints()); }

// Builds one line for each file, name, space, sum and newline, and hashes the whole text. With
// "VIDEO_TS.IFO" and a 32-digit sum a line is 12 + 1 + 32 + 1 = 46 bytes. The order of files
// counts and nothing is sorted here, so sums taken from a log must come in the order
// IfoFingerprints gives them.
std::string Disc::FingerprintOf(const std::vector<IfoFingerprint>& files) {
    std::string digests;
    for (const IfoFingerprint& file : files) digests += file.name + " " + file.md5 + "\n";
    // No files gives an empty string and not the MD5 of nothing; otherwise all unreadable discs
    // would share one fingerprint.
    if (digests.empty()) return {};
    return Md5Hex(reinterpret_cast<const uint8_t*>(digests.data()), digests.size());
}

// The extern declarations in the header give these constants external linkage; a namespace-level
// const without one would be local to its source file.
const uint32_t kConverterOutputFailed = CORVANE_ERR_OUTPUT;
const uint32_t kConverterStopped = CORVANE_ERR_STOPPED;

bool ConverterAvailable() { return converter_library::Load() != nullptr; }

namespace {

// A conversion of the engine's callers: its own converter control, linked to
// the caller's run control or to one of its own.
template <typename Call>
uint32_t ConvertInRun(ProgressObserver* observer, RunControl* control, Call call) {
    // Locals go in reverse order: the relay, then the link, then the run. The link is thus gone
    // before the control it is tied to, which the run may own.
    return ExportGuard(KESTRIN_E_RIP_NO_MEMORY, [&]() -> uint32_t {
        const converter_library::Functions* converter = converter_library::Load();
        if (!converter) return KESTRIN_E_RIP_NO_CONVERTER;
        const JobRun run(control, observer);
        const ConversionLink link(*run.engine().control, *converter);
        if (!link.get()) return KESTRIN_E_RIP_NO_MEMORY;
        ObserverRelay relay(observer, ObserverRelay::Share::Whole);
        return call(*converter, &relay, link.get());
    });
}

}  // namespace

uint32_t Convert(const std::string& source, const std::string& destination, void* avHeader, uint32_t value,
                 ProgressObserver* observer, RunControl* control) {
    return ConvertInRun(observer, control, [&](const converter_library::Functions& converter, ObserverRelay* relay,
                                               CorvaneControl* link) {
        // The callback is a plain function, so the relay travels beside it as its context. It
        // lives on ConvertInRun's stack and is valid only until the converter's call returns.
        return converter.audioConvertControlled(source.c_str(), destination.c_str(), avHeader,
                                                &ObserverRelay::ConverterPercent, relay, value, link);
    });
}

uint32_t ConvertChapters(void* chapterJob, uint32_t value, ProgressObserver* observer, RunControl* control) {
    return ConvertInRun(observer, control, [&](const converter_library::Functions& converter, ObserverRelay* relay,
                                               CorvaneControl* link) {
        // The cast checks nothing: chapterJob must really point to a CorvaneChapterJob.
        return converter.audioConvertChaptersControlled(static_cast<CorvaneChapterJob*>(chapterJob),
                                                        &ObserverRelay::ConverterPercent, relay, value, link);
    });
}

uint32_t ChecksumFile(const std::string& path, CorvaneChecksum* sum) {
    // Without a converter the call returns before sum is touched, so the caller must look at the
    // result before reading it.
    const converter_library::Functions* converter = converter_library::Load();
    if (!converter) return KESTRIN_E_RIP_NO_CONVERTER;
    return converter->checksumFile(path.c_str(), sum);
}

uint32_t FileSha256(const std::string& path, uint8_t (&sha256)[32]) {
    const converter_library::Functions* converter = converter_library::Load();
    if (!converter) return KESTRIN_E_RIP_NO_CONVERTER;
    return converter->fileSha256(path.c_str(), sha256);
}

std::string FlacHeaderMd5(const std::string& path) {
    const converter_library::Functions* converter = converter_library::Load();
    uint8_t md5[16];
    // md5 is not initialised, and is read only after the converter has reported success.
    if (!converter || converter->flacHeaderMd5(path.c_str(), md5) != CORVANE_OK) return {};
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    // High half first: the byte 0xa7 gives 10 and 7, hence "a7". The 16 bytes make 32 digits.
    for (uint8_t byte : md5) hex += {kDigits[byte >> 4], kDigits[byte & 15]};
    return hex;
}

std::string ConverterVersions() {
    const converter_library::Functions* converter = converter_library::Load();
    const char* text = converter ? converter->libraryVersions() : nullptr;
    // A std::string must not be built from a null pointer, so null becomes an empty text.
    return text ? text : "";
}

// A stop can show up under the library's own codes or under the converter's, depending on the
// phase it reached, so both are tested.
bool IsStopResult(uint32_t result) {
    return IsLibraryStop(result) || result == CORVANE_ERR_STOPPED;
}

std::string ReaderVersion() { return DVDREAD_VERSION_STRING; }

// An exception in any of the three control calls reads as 0, the value for a refused request.
uint32_t Disc::Stop() { return ExportGuard(0u, [&] { return StopRip(*session_); }); }
uint32_t Disc::Pause() { return ExportGuard(0u, [&] { return PauseRip(*session_); }); }
uint32_t Disc::Restart() { return ExportGuard(0u, [&] { return RestartRip(*session_); }); }

uint32_t Extract(Disc& disc, const ExtractionJob& job, const PrivateFolder& folder, std::vector<ExtractedStream>* out) {
    return ExportGuard(KESTRIN_E_RIP_NO_MEMORY, [&]() -> uint32_t {
        // Cleared ahead of the checks, so that a job refused early does not leave an earlier job's
        // gaps in the list.
        if (job.gaps) job.gaps->clear();
        if (!folder.ok()) return KESTRIN_E_RIP_NO_TEMP_FOLDER;
        // Targets are given for all streams or for none; the loop below indexes them by the
        // stream's position and relies on equal sizes.
        if (!job.targets.empty() && job.targets.size() != job.streams.size()) return KESTRIN_E_EXTRACT_AUDIO_RANGE;
        // One fixed buffer for each stream, all made up front: paths keeps pointers into them, so
        // this vector must not grow afterwards.
        std::vector<std::array<char, kIntermediateBufferSize>> names(job.streams.size());
        // A copy, because job is const and the extraction takes writable paths. It has to live as
        // long as paths does.
        std::vector<std::string> targets = job.targets;
        std::vector<uint8_t> isTarget(job.streams.size(), 0);
        std::vector<char*> paths;
        for (size_t i = 0; i < job.streams.size(); ++i) {
            if (!targets.empty() && !targets[i].empty()) {
                isTarget[i] = 1;
                paths.push_back(targets[i].data());
                continue;
            }
            // Title 3, stream 2, chapters 1 to 4 give "t3-a2-c1-4.tmp". The folder's path is
            // joined as it stands and so has to end in a separator.
            const std::string name = folder.path() + "t" + std::to_string(job.title) + "-a" +
                                     std::to_string(job.streams[i]) + "-c" + std::to_string(job.firstChapter) + "-" +
                                     std::to_string(job.lastChapter) + ".tmp";
            // A name as long as the buffer is refused too, since the null needs a place; memcpy
            // copies none, and the zero fill supplies it.
            if (name.size() >= names[i].size()) return KESTRIN_E_EXTRACT_PATH_TOO_LONG;
            names[i].fill('\0');
            std::memcpy(names[i].data(), name.c_str(), name.size());
            paths.push_back(names[i].data());
        }
        if (paths.empty()) return KESTRIN_OK;
        std::vector<uint32_t> results;
        const JobRun run(job.control, job.observer);
        ObserverRelay relay(job.observer, ObserverRelay::Share::Whole);
        uint32_t result;
        {
            // The block ends the run on the session before any file is sorted out or removed
            // below. The control belongs to run or to the caller and outlives the link.
            const ExtractionInRun inRun(SessionOfDisc(disc), *run.engine().control);
            result = ExtractStreams(SessionOfDisc(disc), job.title, job.firstChapter, job.lastChapter, job.streams, paths,
                                    relay.Sink(), &results, isTarget, job.gaps);
        }
        // A stopped pass leaves nothing; a failed one keeps the streams
        // before the first that failed, as extracting them one by one would.
        const bool stopped = IsStopResult(result);
        // Counts the leading successes. For results of success, failure, success, kept is 1: the
        // first stream is handed out, and the third is removed although it came out whole. After a
        // stop kept stays 0 and everything this pass made goes.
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
        const JobRun run(job.control, job.observer);
        // VobToAudio works with a pointer to the run, which stays on this stack until the call
        // returns.
        return WithNameWritten(VobToAudio(&SessionOfDisc(disc), job.title, job.firstChapter, job.lastChapter,
                                          job.stream, job.destination.c_str(), job.avHeader, nullptr, job.value,
                                          folder.path().c_str(), written, job.gaps, &run.engine()));
    });
}

// The folder is needed only when the job goes on to Rip; a plain copy never looks at it, so it
// runs even if folder.ok() is false.
uint32_t CopyOrRip(Disc& disc, const RipJob& job, const PrivateFolder& folder, std::string* written) {
    return ExportGuard(KESTRIN_E_RIP_NO_MEMORY, [&]() -> uint32_t {
        if (job.gaps) job.gaps->clear();
        // Passing the session makes argument-dependent lookup find the global function; the
        // overload in this namespace takes a Disc.
        if (!CopiesWithoutConverter(SessionOfDisc(disc), job.title, job.stream, job.destination.c_str(), job.avHeader))
            return Rip(disc, job, folder, written);
        const JobRun run(job.control, job.observer);
        return WithNameWritten(CopyStreamToFile(SessionOfDisc(disc), job.title, job.firstChapter, job.lastChapter,
                                                job.stream, job.destination.c_str(), run.engine(), written, job.gaps));
    });
}

bool CopiesWithoutConverter(const Disc& disc, uint32_t title, uint32_t stream, const std::string& destination,
                            const void* avHeader) {
    // On an exception the answer is false, which sends the caller to the converter.
    return ExportGuard(false, [&] {
        return ::CopiesWithoutConverter(SessionOfDisc(disc), title, stream, destination.c_str(), avHeader);
    });
}

uint32_t RipChapterGroup(Disc& disc, const ChapterGroupJob& job, const PrivateFolder& folder,
                         const ChapterConversion& convert) {
    return ExportGuard(KESTRIN_E_RIP_NO_MEMORY, [&]() -> uint32_t {
        if (job.gaps) job.gaps->clear();
        if (!folder.ok()) return KESTRIN_E_RIP_NO_TEMP_FOLDER;
        // Filled by position, so the order here has to follow the fields of ChapterGroupRequest.
        const ChapterGroupRequest request{job.title, job.firstChapter, job.lastChapter, job.stream, folder.path()};
        const JobRun run(job.control, job.observer);
        // The result is passed on as it is, without WithNameWritten: the destination is convert's
        // affair, and there is no written name to report.
        return ChapterGroupToAudio(SessionOfDisc(disc), request, run.engine(), convert, job.gaps);
    });
}

uint32_t ExtractChapters(Disc& disc, const ChapterGroupsJob& job, const PrivateFolder& folder,
                         std::vector<ExtractedChapters>* out) {
    return ExportGuard(KESTRIN_E_RIP_NO_MEMORY, [&]() -> uint32_t {
        if (!folder.ok()) return KESTRIN_E_RIP_NO_TEMP_FOLDER;
        if (job.streams.empty()) return KESTRIN_OK;
        // The last field is a name prefix: title 3, chapters 2 to 5 give "t3-c2-5-", which keeps
        // jobs on different titles or ranges apart in one folder.
        const ChapterGroupsRequest request{job.title,   job.firstChapter, job.lastChapter,
                                           job.streams, folder.path(),
                                           "t" + std::to_string(job.title) + "-c" + std::to_string(job.firstChapter) +
                                               "-" + std::to_string(job.lastChapter) + "-"};
        std::vector<StreamChapters> streams;
        const JobRun run(job.control, job.observer);
        ObserverRelay relay(job.observer, ObserverRelay::Share::Whole);
        uint32_t result;
        {
            const ExtractionInRun inRun(SessionOfDisc(disc), *run.engine().control);
            result = ExtractChapterGroups(SessionOfDisc(disc), request, &streams, relay.Sink(), job.gaps);
        }
        // As Extract: a stop leaves nothing, a failure keeps the streams
        // before the first that failed.
        const bool stopped = IsStopResult(result);
        // Once false, kept stays false: after the first stream that failed, later ones lose their
        // chapter files even if their own result is good. A stop makes it false from the start.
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
    // The name has to fit with its null, which the zeroed buffer supplies. file_change_name then
    // edits the buffer in place, and any result but 1 gives an empty string.
    if (path.size() >= sizeof buffer) return {};
    std::memcpy(buffer, path.c_str(), path.size());
    return file_change_name(buffer, sizeof buffer) == 1 ? std::string(buffer) : std::string();
}

std::vector<std::string> LanguageCodesFor(const std::string& code) { return Iso6392CodesFor(code); }

}  // namespace kestrin
