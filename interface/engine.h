// The engine's C++ interface: what the command, the tests and later hosts
// use. A Disc is one opened disc session (disc/session.h); after its
// scan it offers each title's chapters and streams (the scan's own plain
// structs, viewed in place, never copied), why each discarded title was
// discarded and how long it plays, the kind of source it was opened from,
// its volume label, where each chapter lies on its title's timeline as the
// audio has it, and each audio stream's bitrate. Beside it: the VOB
// look-ups, the extraction of a chapter range into a private folder, the rip
// job (extraction and conversion into a destination), the chapter group's
// rip (each chapter extracted once, then the caller's conversion), the
// control calls, the short-rip report switch, the free-name rule, the
// codec and language tables and the records' playing times in milliseconds.
//
// The 23 C exports are a thin layer over the same session; copying records
// into a host's storage is their business, not this interface's. Nothing
// here throws across it: failures are the library's result codes.
//
// Progress reaches the caller's ProgressObserver, control requests come
// through the caller's RunControl: both belong to one run, so that two
// runs in one process (two discs, two drives) go side by side, each seeing
// and obeying only its own. Nothing here keeps a rip's state process-wide.
#pragma once

#include <corvane/checksum.h>
#include <corvane/corvane.h>
#include <kestrin/kestrin.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "extract/chapter_group.h"
#include "extract/presentation_times.h"
#include "extract/sector_gaps.h"
#include "disc/disc_kind.h"
#include "disc/packed_time.h"
#include "extract/stream_bitrate.h"
#include "rip/private_folder.h"
#include "scan/codecs.h"
#include "scan/discards.h"

class CDVDRead;

namespace kestrin {

using SourceKind = DiscKind;

// One title as the scan left it. A discarded title has no chapters or
// streams; verdict says why it was discarded.
struct Title {
    uint32_t number = 0;  // 1-based
    const TitleInfo* record = nullptr;  // null when number is outside the list
    std::span<const ChapterInfo> chapters;
    std::span<const AudioTrackInfo> audio;
    std::span<const SubtitleInfo> subtitles;
    TitleVerdict verdict;

    bool usable() const { return record && record->flag != 0; }
};

// A chapter's start and length on its title's timeline, 90 kHz ticks.
using ChapterTime = ::ChapterTime;

// The private folder a rip's intermediates go in (rip/private_folder.h).
using PrivateFolder = ::PrivateFolder;

// ---- Progress and control of a run ---------------------------------------
// A short rip's report (KESTRIN_PROGRESS_SHORT in the C door): sectors
// passed over (damaged or missing), milliseconds of audio obtained and
// expected. Sent once, after the extraction, to every observer.
struct ShortRipReport {
    uint32_t sectorsSkipped = 0;
    uint32_t obtainedMs = 0;
    uint32_t expectedMs = 0;
    uint32_t stream = 0;  // the title's audio stream it is of (1-based), so that a pass of several tells them apart
};

// What a rip or an extraction reports while it runs, to an object of the
// caller's (which carries whatever context the caller needs). OnPercent
// gets the job's percent, 0 to 100: a rip's extraction is its first half,
// its conversion the second (a stream copy runs 0 to 100 in its one
// phase); an extraction's pass runs 0 to 100, a chapter group's extraction
// 0 to 50 for each chapter in turn. Calls come on the threads the job runs
// on, the conversion's included; the observer must outlive the job.
class ProgressObserver {
public:
    virtual ~ProgressObserver() = default;
    virtual void OnPercent(uint32_t percent) = 0;
    virtual void OnShortRip(const ShortRipReport&) {}
};

// The controls of one run, made by its caller: Stop, Pause and Resume from
// any thread at any time, before the run's jobs start as well as while they
// run, reaching every extraction and conversion the jobs given this control
// do, and no other. Pause is a state the run checks: a pause holds in every
// phase (opening, loading the converter, reading, converting) until Resume
// or Stop; a stop is final. The control must outlive the jobs that use it;
// one control may serve any number of jobs, one after the other or side by
// side. Stop always returns true; Pause and Resume return false after a stop.
class RunControl {
public:
    RunControl();
    ~RunControl();
    RunControl(const RunControl&) = delete;
    RunControl& operator=(const RunControl&) = delete;

    bool Stop();
    bool Pause();
    bool Resume();
    bool StopRequested() const;
    bool Paused() const;

    // What the engine's jobs link to (rip/run_control.h).
    struct State;
    State& state() const { return *state_; }

private:
    std::unique_ptr<State> state_;
};
// ---------------------------------------------------------------------------

// What root names: a folder, a regular file (an image) or anything else (a
// device). Something that does not exist counts as a device.
SourceKind KindOfSource(const std::string& root);

// The disc folder that path names: its parent when path is the disc's
// VIDEO_TS folder (in any case), else path itself.
std::string DiscFolderOf(const std::string& path);
// Whether folder holds a VIDEO_TS folder or is one (in any case): what a
// walk of a folder of discs counts as a disc folder.
bool IsDiscFolder(const std::string& folder);

// Whether the VOB paths of the disc at root (a disc folder, its VIDEO_TS
// folder or an image) fit in VobPathLimit() characters, as Disc::Open needs:
// a deeper disc is refused there, though it may be whole.
bool DiscPathFits(const std::string& root);
size_t VobPathLimit();

class Disc {
public:
    // A disc folder (or its VIDEO_TS folder), an image or a device; null
    // when it is no readable DVD-Video disc.
    static std::unique_ptr<Disc> Open(const std::string& root);
    // What this machine maps drive letter to.
    static std::unique_ptr<Disc> OpenDrive(char letter);
    ~Disc();
    Disc(const Disc&) = delete;
    Disc& operator=(const Disc&) = delete;

    // Reads the navigation data once; later calls keep the first scan.
    void Scan();
    SourceKind Kind() const;
    // The volume label as found (UDF, else ISO 9660; a folder's name for a
    // disc folder); empty when nothing names the disc.
    std::string Label() const;
    uint32_t TitleCount() const;
    Title TitleAt(uint32_t number) const;

    // The VOB files and offsets where title's chapter (0: the whole title)
    // lies; a KESTRIN_E_LOCATE_* code or KESTRIN_OK.
    uint32_t Locate(uint32_t title, uint32_t chapter, std::vector<VobLocation>* out) const;
    // The playing time at which it begins in its first VOB file (hours,
    // minutes, seconds); a KESTRIN_E_TIME_* code or KESTRIN_OK.
    uint32_t LocateTime(uint32_t title, uint32_t chapter, uint8_t (&hms)[3]) const;

    // Each chapter's start and length on title's timeline, in 90 kHz ticks,
    // where a whole-title rip's audio has them (extract/presentation_times.h):
    // what chapter files, marks, cue points and listings all show. Empty
    // when there is no such title or it has no chapters.
    std::vector<ChapterTime> ChapterTimes(uint32_t title) const;

    // Each audio stream's bitrate in kbit/s, in stream order, 0 where it is
    // not known (extract/stream_bitrate.h): what the first frame's header in
    // the title's first sectors names, or LPCM's rate from its record. Reads
    // a few hundred sectors at most. Empty when there is no such usable title.
    std::vector<uint32_t> StreamBitrates(uint32_t title) const;
    // The same walk's bitrates, with the channels of each AC-3 and DTS
    // stream's first frame (0 where not known), which the IFO may misstate.
    std::vector<StreamFrameFacts> StreamFacts(uint32_t title) const;

    // The disc's fingerprint for a rip log: each IFO file the reader finds
    // (the video manager's, then the title sets' in order) with the MD5 of
    // its bytes. Empty when the disc cannot be read again.
    struct IfoFingerprint {
        std::string name;  // "VIDEO_TS.IFO", "VTS_01_0.IFO", ...
        std::string md5;   // 32 lower-case hex digits
    };
    std::vector<IfoFingerprint> IfoFingerprints() const;
    // One name for the disc's contents: the MD5 of its IFO files' names and
    // sums above ("NAME MD5\n" each, in order), so that two discs with one
    // label stay apart and a copy of a disc is the same disc. Empty when the
    // disc cannot be read again.
    std::string Fingerprint() const;
    // The same name from the IFO sums a rip log recorded, so that a log's
    // disc and an opened one can be told apart or found the same.
    static std::string FingerprintOf(const std::vector<IfoFingerprint>& files);

    // The control calls, from any thread while a rip runs on this disc: 1
    // taken, 0 refused, or the converter's result. While a job with a
    // RunControl runs on the disc, they go to that control (and so reach
    // its conversions too); a job given none has a control of its own.
    uint32_t Stop();
    uint32_t Pause();
    uint32_t Restart();

    // Takes over a session opened elsewhere (tests that build one).
    explicit Disc(std::unique_ptr<CDVDRead> session);

private:
    // The engine's own code and the tests reach the session through
    // interface/disc_access.h.
    friend struct DiscAccess;
    std::unique_ptr<CDVDRead> session_;
};

// ---- Sectors a rip passed over --------------------------------------------
// A run of sectors an extraction could not read (Damaged: a read fault, the
// sector and the four after it skipped) or found no part to read from
// (Skipped: what a short VOB part lacks, the sectors past a cut or missing
// last part), numbered in the title set's run of title VOB parts as the
// IFO's cells are (sector 0: the first of VTS_nn_1.VOB), with where they
// play on the title's timeline in seconds (Disc::ChapterTimes' timeline),
// from the navigation packs: from the start of the VOBU the first sector
// belongs to, to the start of the first VOBU after the last (or its cell's
// end), so to about half a second each side; the audio muxed in those
// sectors plays up to 0.7 s after the pictures. extract/sector_gaps.h.
// RipJob, ExtractionJob and ChapterGroupJob take a gaps pointer (null: not
// wanted, and nothing changes): filled in sector order whatever the result.
using SectorGap = ::SectorGap;
// ---------------------------------------------------------------------------

// What to extract: a title, a chapter range of it (0, 0: the whole title)
// and its audio streams, all of them written in one pass over the range.
struct ExtractionJob {
    uint32_t title = 0;
    uint32_t firstChapter = 0, lastChapter = 0;
    std::vector<uint32_t> streams;  // 1-based
    // Empty, or one path per stream: a stream whose path is not empty is
    // written straight into that file instead of an intermediate in the
    // folder (extract/stream_set.h): made new where nothing has the name,
    // the stream's bytes as a stream copy of its intermediate holds them,
    // synced to the disk before Extract returns, and left for the caller to
    // give its name. A target that did not come out complete is gone; one
    // whose name was taken fails its stream and is not touched.
    std::vector<std::string> targets = {};
    // The sectors the extraction passed over: the streams of a pass read
    // the same sectors, so these are the pass's (the passes' together, each
    // run once, when the streams' cuts make several).
    std::vector<SectorGap>* gaps = nullptr;
    ProgressObserver* observer = nullptr;  // may be null
    RunControl* control = nullptr;         // may be null
};

// One stream's intermediate: the raw elementary stream (LPCM as WAVE),
// named after its codec, inside the job's private folder; or its target,
// under the target's own name.
struct ExtractedStream {
    uint32_t stream = 0;
    std::string path;
};

// Extracts the streams of job into folder (and its targets), reading each
// sector of the range once for all of them; each file holds what a
// one-stream job writes.
// Progress sees 0 to 100 over the pass. The files stay until folder goes.
// KESTRIN_OK, or the first failing stream's result: *out then holds the
// streams before it; a stop leaves no file at all.
uint32_t Extract(Disc& disc, const ExtractionJob& job, const PrivateFolder& folder,
                 std::vector<ExtractedStream>* out);

// A rip: one stream of a title or chapter range, converted into
// destination (a free name beside it when it exists).
struct RipJob {
    uint32_t title = 0;
    uint32_t firstChapter = 0, lastChapter = 0;
    uint32_t stream = 0;  // 1-based
    std::string destination;
    void* avHeader = nullptr;  // the converter's CorvaneAvHeader, or null
    ProgressObserver* observer = nullptr;  // may be null
    uint32_t value = 0;  // handed to the converter as it is
    std::vector<SectorGap>* gaps = nullptr;  // the sectors the extraction passed over (Rip and CopyOrRip)
    RunControl* control = nullptr;           // may be null
};

// Runs job with its intermediate in folder: KESTRIN_OK, a KESTRIN_E_RIP_*
// code, the extraction's or the converter's result. The conversion has a
// converter control of its own, so rips on several discs convert side by
// side; they never take the C door's one rip per process. On success *written
// (may be null) names the file written: the destination, or the free name
// beside it that the rip took because another file had the name by then.
uint32_t Rip(Disc& disc, const RipJob& job, const PrivateFolder& folder, std::string* written = nullptr);

// A stream copy without the converter: when job.stream's packets are of
// the codec that the destination's extension names (.ac3, .dts, .mp2) and
// the caller asks for nothing but a copy (no bitrate or channel change in
// its header), the extraction writes the stream straight into a staged file
// beside the destination, syncs it and publishes it as Rip does, with the
// same bytes, names, control calls and results; progress runs 0 to 100 in
// the one phase. Any other job goes to Rip.
uint32_t CopyOrRip(Disc& disc, const RipJob& job, const PrivateFolder& folder, std::string* written = nullptr);

// Whether CopyOrRip would copy title's stream into destination with
// avHeader (may be null) without the converter: the rule a caller that
// extracts into targets itself (ExtractionJob::targets) goes by.
bool CopiesWithoutConverter(const Disc& disc, uint32_t title, uint32_t stream, const std::string& destination,
                            const void* avHeader);

// A chapter group's rip: chapters first to last of a title's stream, each
// extracted once in one pass into folder (extract/chapter_group.h: the
// chapters left out of the list join the one before), then handed to
// convert with where each chapter begins (cutTicks, as the converter's
// chapter_cuts) and the relay to give the converter as its progress
// callback. The control calls reach both phases as in Rip. The chapters'
// files are gone when it returns. KESTRIN_OK, the extraction's result or
// convert's; CORVANE_ERR_STOPPED when a stop came too late for the
// converter to see, and convert's files are then the caller's to remove.
// convert is given the chapters and the converter call to make with its
// CorvaneChapterJob: AudioConvertChaptersControlled with the job's
// observer (50 to 100) and the run's control.
struct ChapterGroupJob {
    uint32_t title = 0;
    uint32_t firstChapter = 0, lastChapter = 0;  // 1-based, inclusive
    uint32_t stream = 0;                         // 1-based
    ProgressObserver* observer = nullptr;        // as RipJob's; extraction reports come chapter by chapter
    std::vector<SectorGap>* gaps = nullptr;      // the sectors the chapters' extractions passed over
    RunControl* control = nullptr;               // may be null
};
using ChapterFile = ChapterIntermediate;
// job is the converter's CorvaneChapterJob, value its quality level.
using ChapterConverter = std::function<uint32_t(void* job, uint32_t value)>;
using ChapterConversion =
    std::function<uint32_t(const std::vector<ChapterFile>& chapters, const ChapterConverter& convert)>;
uint32_t RipChapterGroup(Disc& disc, const ChapterGroupJob& job, const PrivateFolder& folder,
                         const ChapterConversion& convert);

// ---- The converter, for what the engine's rips do not convert themselves --
// All of them load the converter on first use (rip/converter_library.h) and
// reach it nowhere else, so that nothing above the engine includes its
// loader. ConverterAvailable says whether it can be loaded.
bool ConverterAvailable();
// One intermediate into destination, as AudioConvertControlled converts it
// (its checks, files and results; corvane/corvane.h): with a converter
// control of its own linked to control (may be null), its percent 0 to 100
// to observer (may be null). KESTRIN_E_RIP_NO_CONVERTER without a converter.
// Any number run side by side.
uint32_t Convert(const std::string& source, const std::string& destination, void* avHeader, uint32_t value,
                 ProgressObserver* observer, RunControl* control);
// A chapter job (the converter's CorvaneChapterJob) in the same way, as
// AudioConvertChaptersControlled converts it.
uint32_t ConvertChapters(void* chapterJob, uint32_t value, ProgressObserver* observer, RunControl* control);
// The MD5 and CRC-32 of a file's decoded samples (CorvaneChecksumFile,
// corvane/checksum.h); KESTRIN_E_RIP_NO_CONVERTER without a converter.
uint32_t ChecksumFile(const std::string& path, CorvaneChecksum* sum);
// The SHA-256 of a file's bytes, tags and all (CorvaneFileSha256): what
// sha256sum prints; KESTRIN_E_RIP_NO_CONVERTER without a converter.
uint32_t FileSha256(const std::string& path, uint8_t (&sha256)[32]);
// The MD5 of the samples a FLAC file's header holds (CorvaneFlacHeaderMd5),
// as lower-case hex; empty when path is no FLAC file or its encoder left
// the MD5 unset.
std::string FlacHeaderMd5(const std::string& path);
// What the converter runs on, one "name version" a line
// (CorvaneLibraryVersions); empty without a converter.
std::string ConverterVersions();
// ---------------------------------------------------------------------------

// The converter's results a caller above the engine gives itself, in the
// converter's own numbers so that result texts and stop tests know them: a
// destination that could not be written, and a stop.
extern const uint32_t kConverterOutputFailed;
extern const uint32_t kConverterStopped;

// Whether a job's result says it was stopped: KESTRIN_E_STOPPED,
// KESTRIN_E_STOPPED_WHILE_PAUSED or the converter's CORVANE_ERR_STOPPED.
bool IsStopResult(uint32_t result);

// The version of the disc reading library the engine was built with (it
// has no call that says which one runs).
std::string ReaderVersion();

// The chapter groups of several streams of one title's chapters, each
// chapter read once for all of them (extract/chapter_group.h), into folder:
// each stream's chapter files with their cuts, what RipChapterGroup would
// hand its conversion. Progress sees 0 to 100 for each chapter in turn. The
// files stay until folder goes or the caller removes them. KESTRIN_OK, or
// the first failing stream's result: *out then holds the streams before it;
// a stop leaves no file at all.
struct ChapterGroupsJob {
    uint32_t title = 0;
    uint32_t firstChapter = 0, lastChapter = 0;  // 1-based, inclusive
    std::vector<uint32_t> streams;               // 1-based
    std::vector<SectorGap>* gaps = nullptr;      // the sectors the passes passed over, for all the streams
    ProgressObserver* observer = nullptr;        // may be null
    RunControl* control = nullptr;               // may be null
};
struct ExtractedChapters {
    uint32_t stream = 0;
    std::vector<ChapterFile> chapters;
};
uint32_t ExtractChapters(Disc& disc, const ChapterGroupsJob& job, const PrivateFolder& folder,
                         std::vector<ExtractedChapters>* out);

// Asks for the short-rip report (KESTRIN_PROGRESS_SHORT) in every later
// rip of the C door (Kestrin_VobToAudio), whatever the environment says;
// for hosts inside the process that know the report. The engine's jobs
// always tell their observers (ProgressObserver::OnShortRip).
void AskForShortReports();

// The free-name rule of the rip: the name it writes when path exists.
// Underscores go before the last "." until nothing of that name exists
// (no file, folder, FIFO or anything else). Empty when path has no "." or
// the name would not fit kestrin.h's KESTRIN_DEST_MAX bytes.
std::string FreeNameBeside(const std::string& path);
// Whether anything at all has that name: what the free-name rule counts as
// taken.
bool NameIsTaken(const std::string& path);
// Whether a rip to path writes beside it: a file (readable or not) is
// there. Anything else there (a folder, a FIFO) the rip refuses.
bool DestinationExists(const std::string& path);

// A label for people (the album tag) and as one path component (the
// {disc} name); disc/volume_label.h has the rules. PathSafeLabel is
// empty when nothing of a name is left.
std::string ReadableLabel(const std::string& raw);
std::string PathSafeLabel(const std::string& text);

// The ISO 639-2 codes, lower case, that a user's language code stands for:
// "de", "ger" and "deu" all give {"ger", "deu"}. Empty when a two-letter
// code is unknown or the code is neither two nor three letters; a three-
// letter code the table lacks stands for itself.
std::vector<std::string> LanguageCodesFor(const std::string& code);

// The codec table (scan/codecs.h): CodecOf(KESTRIN_CODEC_*).
using CodecFacts = CodecRow;
inline const CodecFacts& FactsOfCodec(uint32_t codec) { return CodecOf(codec); }

}  // namespace kestrin
