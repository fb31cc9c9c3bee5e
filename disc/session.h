// The disc session: everything the library knows about one opened disc or
// disc folder. A disc handle is a pointer to one CDVDRead.
#pragma once

#include <kestrin/kestrin.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "disc/disc_kind.h"
#include "disc/volume_label.h"
#include "scan/discards.h"
#include "disc/records.h"

struct ExtractionMemory;
class PartProbes;

// libdvdread's reader, video manager and title table, kept from the open to
// the end of the scan. Defined in disc/dvd_navigation.h for the code
// that talks to libdvdread.
struct DvdNavigation;

namespace kestrin {
class RunControl;
}

// Values of the run state through which control calls reach a running rip.
enum RunState : int32_t {
    kRunIdle = 0,
    kRunConverting = 1,  // the extraction has ended; the converter runs or ran
    kRunExtracting = 2,
    kRunStop = 3,
    kRunPause = 4,
    kRunRestart = 5,
};

class CDVDRead {
public:
    CDVDRead();
    virtual ~CDVDRead();
    CDVDRead(const CDVDRead&) = delete;
    CDVDRead& operator=(const CDVDRead&) = delete;

    // A new session opened on a drive root ("D:") or disc folder, or null
    // when it cannot be opened.
    static std::unique_ptr<CDVDRead> OpenNew(const char* path);
    // Whether every VOB name of the disc whose VIDEO_TS folder is
    // videoTsFolder fits the buffers it is built in (kVobNameSize, its NUL
    // included); Open refuses a disc where one does not.
    static bool VobNamesFit(const std::string& videoTsFolder);
    // The same for a disc root as Open takes it (not a drive letter).
    static bool VobNamesFitRoot(const std::string& root);
    // Opens a drive root ("D:") or disc folder; 1 opened, 0 failed.
    int Open(const char* path);
    // Frees the title records and clears the path and the run state.
    void Close();
    // Closes the video manager and the libdvdread reader.
    void ReleaseReader();

    // A fresh verdict for every title of the list, for the scan to fill
    // (ScanDisc, scan/scan_dvd.h); the records themselves come from
    // Arena().
    TitleVerdict* ResetVerdicts() {
        verdicts_.assign(titleList_ ? static_cast<size_t>(titleList_->count < 0 ? 0 : titleList_->count) : 0,
                         TitleVerdict{});
        return verdicts_.data();
    }

    // The VIDEO_TS folder of the open disc, empty when nothing is open.
    const std::string& Path() const { return path_; }
    TitleList* Titles() const { return titleList_; }
    // Title number n (1-based), or null when n is outside the list.
    TitleInfo* Title(uint32_t n) const;
    // Why the scan kept or discarded title n; null before the scan and when
    // n is outside the list.
    const TitleVerdict* Verdict(uint32_t n) const {
        return n >= 1 && n <= verdicts_.size() ? &verdicts_[n - 1] : nullptr;
    }
    // What the disc root (for a drive letter, what the letter is mapped to)
    // named at the open: a folder, an image or a device.
    DiscKind Kind() const { return kind_; }
    // The disc's volume label (disc/volume_label.h), read at the open:
    // for a folder from the path given, never from the private copy.
    const VolumeLabel& Label() const { return label_; }
    DvdNavigation* Navigation() const { return navigation_.get(); }
    RecordArena& Arena() { return arena_; }
    int32_t& AllocatedBytes() { return allocatedBytes_; }
    // For tests: a made-up VIDEO_TS folder and a title list from Arena(), as
    // if a disc had been opened and scanned.
    void InstallForTesting(const std::string& videoTsPath, TitleList* titles) {
        verdicts_.assign(titles ? static_cast<size_t>(titles->count < 0 ? 0 : titles->count) : 0, TitleVerdict{});
        path_ = videoTsPath;
        titleList_ = titles;
    }

    std::atomic<int32_t> runState{kRunIdle};

    // A rip on this handle, from the rip job's first step to its last. A
    // stop accepted in between ends the rip with a stop result, whatever
    // request or phase change comes after it; a pause accepted in between
    // holds until a restart or a stop, whichever phase it came in.
    void BeginRip() { rip_.store(kRipRunning); }
    // True when a stop was accepted during the rip.
    bool EndRip() { return (rip_.exchange(kNoRip) & kRipStopAccepted) != 0; }
    // A stop request; true when a rip is in progress and will stop.
    bool AcceptStop() {
        int32_t state = rip_.load();
        while (state != kNoRip && !(state & kRipStopAccepted) &&
               !rip_.compare_exchange_weak(state, state | kRipStopAccepted)) {
        }
        return state != kNoRip;
    }
    // A pause (true) or restart (false) request: noted on the rip when one is
    // in progress, so that an extraction that has not begun yet starts
    // paused. Marked before the run state is written, as a stop is.
    void NotePause(bool paused) {
        int32_t state = rip_.load();
        while (state != kNoRip &&
               !rip_.compare_exchange_weak(state, paused ? (state | kRipPaused) : (state & ~kRipPaused))) {
        }
    }
    bool StopAccepted() const { return (rip_.load() & kRipStopAccepted) != 0; }
    bool PauseNoted() const { return (rip_.load() & kRipPaused) != 0; }
    bool RipInProgress() const { return rip_.load() != kNoRip; }
    // The extraction starts: the run state becomes "extracting" ("pause"
    // when the rip was paused before it began), or stays "stop" and false
    // comes back when a stop came first. (A request seen in the run state
    // before this belongs to no rip and is overwritten.)
    bool EnterExtraction() {
        runState.store(kRunExtracting);
        if (StopAccepted()) {
            runState.store(kRunStop);
            return false;
        }
        // A restart that came between the store and this look wrote the
        // run state itself, and the exchange then fails: it is newer.
        int32_t extracting = kRunExtracting;
        if (PauseNoted()) runState.compare_exchange_strong(extracting, kRunPause);
        return true;
    }
    // A pause that reached the run state after the pump's last look at it;
    // the rip job hands it on to the converter so that it is not lost.
    int32_t pauseAtExtractionEnd = 0;
    // What the VOB walks found of where the parts begin (vob/vob_files.h),
    // for the walks after; made by the first walk.
    mutable std::shared_ptr<PartProbes> partProbes;
    // What the extraction on this disc remembers while it runs, made and
    // read by the extraction only (PtsOf and ChapterBoundariesOf,
    // extract/sector_pump.h): the PTS values its packets carried and the
    // chapter ends ahead of it. Each disc has its own, so that rips on two
    // discs never meet.
    std::shared_ptr<ExtractionMemory> extractionMemory;
    // The run control of the engine's job that runs on this session, if
    // any (rip/run_control.h): the session's own control calls go to it.
    std::mutex linkMutex;
    kestrin::RunControl* linkedRun = nullptr;

private:
    enum : int32_t { kNoRip = 0, kRipRunning = 1, kRipStopAccepted = 2, kRipPaused = 4 };
    std::atomic<int32_t> rip_{kNoRip};
    std::string path_;
    std::unique_ptr<DvdNavigation> navigation_;
    TitleList* titleList_ = nullptr;
    std::vector<TitleVerdict> verdicts_;
    DiscKind kind_ = DiscKind::Folder;
    VolumeLabel label_;
    int32_t allocatedBytes_ = 0;
    RecordArena arena_;
};

// The session behind a handle from the host.
inline CDVDRead* SessionOf(KESTRIN_DISC disc) { return static_cast<CDVDRead*>(disc); }
