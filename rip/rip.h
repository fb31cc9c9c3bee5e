// The rip job and its control: Kestrin_VobToAudio, Kestrin_Stop,
// Kestrin_Pause and Kestrin_ReStart (declared in kestrin.h), the rip on a
// session that the export and the engine (interface/engine.h) share, the
// chapter group's rip that the engine offers, and
// what they share inside: the host's progress callback, the two progress
// relays, and the hand-over of control requests to the converter.
#pragma once

#include <kestrin/kestrin.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "extract/chapter_group.h"
#include "extract/progress_sink.h"
#include <corvane/corvane.h>

class CDVDRead;
struct SectorGap;
namespace kestrin {
class ProgressObserver;
class RunControl;
}  // namespace kestrin

// How a rip of the engine's C++ interface reports and is controlled: the
// caller's observer (may be null) and the run's control. The C door passes
// none and keeps its process-wide host callback, its one rip per process and
// the converter's own control calls.
struct EngineRun {
    kestrin::ProgressObserver* observer = nullptr;
    kestrin::RunControl* control = nullptr;
};

// Buffer size of a rip's intermediate path, NUL included (the destination's
// is KESTRIN_DEST_MAX).
constexpr size_t kIntermediateBufferSize = 260;
constexpr char kIntermediateName[] = "zTarnVob.tmp";

// Kestrin_VobToAudio on a session. privateFolder (with its trailing
// separator) is where the intermediate goes; the caller made it private and
// removes it. Null: a private folder of the rip's own, removed at its end.
// *written (may be null) gets the name the rip wrote on success: szDest, or
// the free name beside it that the rip took because szDest existed or was
// taken by another writer before this rip finished. *gaps (may be null)
// gets the sectors the extraction passed over (extract/sector_gaps.h).
uint32_t VobToAudio(CDVDRead* session, uint32_t dwIndexTitle, uint32_t dwChapterBegin, uint32_t dwChapterEnd,
                    uint32_t dwIndexAudioCode, const char* szDest, void* avHeader, KestrinProgressCallback progress,
                    uint32_t value, const char* privateFolder, std::string* written,
                    std::vector<SectorGap>* gaps = nullptr, const EngineRun* engine = nullptr);

// A chapter group's rip for the engine: ExtractChapterGroup into
// request.folder, then convert, given the chapters' files and the converter
// call that reports to the run's observer and obeys its control. One rip for
// the control calls, in both phases, as VobToAudio is (the extraction's
// reports come chapter by chapter, each 0 to 50). The files are removed
// before it returns. KESTRIN_OK, the extraction's result, or convert's;
// CORVANE_ERR_STOPPED when a stop was accepted after the converter's last
// look, in which case whatever convert wrote is the caller's to remove.
// *gaps (may be null) as ExtractChapterGroup's.
using ChapterConverterCall = std::function<uint32_t(void* corvaneChapterJob, uint32_t value)>;
using ChapterConversion =
    std::function<uint32_t(const std::vector<ChapterIntermediate>& chapters, const ChapterConverterCall& convert)>;
uint32_t ChapterGroupToAudio(CDVDRead& session, const ChapterGroupRequest& request, const EngineRun& engine,
                             const ChapterConversion& convert, std::vector<SectorGap>* gaps = nullptr);

// A stream copy the extraction writes itself, for the engine's CopyOrRip:
// whether the rip of title's stream into szDest with avHeader (may be
// null) is one (the packets' codec is the one szDest's extension names, and
// nothing but a copy is asked for), and the rip itself. CopyStreamToFile
// checks, names and publishes the destination as VobToAudio does, writes
// the stream into a staged file beside it (extract/stream_set.h: synced
// before it is published; a stop or failure leaves neither) and is one rip
// for the control calls, in one phase: progress runs 0 to 100. Its results
// are VobToAudio's, the converter's aside.
bool CopiesWithoutConverter(const CDVDRead& session, uint32_t dwIndexTitle, uint32_t dwIndexAudioCode,
                            const char* szDest, const void* avHeader);
uint32_t CopyStreamToFile(CDVDRead& session, uint32_t dwIndexTitle, uint32_t dwChapterBegin, uint32_t dwChapterEnd,
                          uint32_t dwIndexAudioCode, const char* szDest, const EngineRun& engine,
                          std::string* written, std::vector<SectorGap>* gaps = nullptr);

// Kestrin_Stop, Kestrin_Pause and Kestrin_ReStart on a session: 1 taken, 0
// refused, or the converter's result.
uint32_t StopRip(CDVDRead& session);
uint32_t PauseRip(CDVDRead& session);
uint32_t RestartRip(CDVDRead& session);
// A request of a run control to a session linked to it (rip/run_control.h):
// marked on the session's rip and written into its run state for the pump,
// never sent to the converter.
void RequestOfRun(CDVDRead& session, int32_t request);

// The process-wide host progress callback. A null callback keeps the one
// stored before.
void StoreHostProgressCallback(KestrinProgressCallback callback);
KestrinProgressCallback HostProgressCallback();

// Whether the host asked for the short-rip report (KESTRIN_PROGRESS_SHORT):
// KESTRIN_SHORT_REPORT=1 in the environment, or on Windows the registry
// value of that name beside the trace switch; read once per process. Hosts
// inside the process (the command) ask with AskForShortReports.
bool ShortReportWanted();
void AskForShortReports();

// Given to the extraction: the host sees percent / 2 (0 to 50). It also
// drops a held pause or restart (below) that came before the extraction ran.
int KESTRIN_CALL ExtractionProgressRelay(uint32_t code, void* record, uint32_t value);
// Given to the converter: the host sees percent / 2 + 50 (50 to 100). It
// also hands the converter the requests held for it (below).
int KESTRIN_CALL ConversionProgressRelay(uint32_t code, void* record, uint32_t value);

// The same shares for an engine rip's observer: the extraction's reports
// through Sink(), the converter's percent through ConverterPercent with the
// relay as its context. Short reports reach the observer as they are.
class ObserverRelay {
public:
    enum class Share { Extraction, Conversion, Whole };
    ObserverRelay(kestrin::ProgressObserver* observer, Share share) : observer_(observer), share_(share) {}
    ProgressSink Sink() { return observer_ ? ProgressSink(&Report, this) : ProgressSink(); }
    static void CORVANE_CDECL ConverterPercent(void* context, uint32_t percent);
    void Percent(uint32_t percent) const;

private:
    static void Report(void* context, uint32_t code, void* record);
    kestrin::ProgressObserver* observer_;
    Share share_;
};

// Between the end of the extraction and the moment the converter runs, the
// run state already says "converting" but the converter refuses requests as
// it has nothing running. A request refused while a rip is in progress is
// held here and handed to the converter by the conversion relay, so that
// no stop or pause is lost at the hand-over.
namespace converter_handover {

// The rip job: a rip starts (nothing held) and ends (anything held dropped).
void BeginRip();
void EndRip();
// Holds request (kRunStop, kRunPause, kRunRestart) for the converter when a
// rip is in progress; a held stop is never replaced. False when no rip runs.
bool Hold(int32_t request);
// Holds request only when nothing is held.
void HoldUnlessHeld(int32_t request);
// The converter or the extraction took requests itself: an older held one
// that is not a stop is out of date.
void Supersede();
// Sends a held request to the converter, if there is one.
void Forward();

}  // namespace converter_handover
