// The kestrin command: disc information, VOB look-ups and rips, done
// through the library's C++ interface (interface/engine.h).
//
//   kestrin info DISC... [--recursive] [--json]
//   kestrin locate DISC --title N [--chapter M] [--json]
//   kestrin rip DISC... [--recursive] [--title LIST|all] [--chapters A[-B]]
//               [--audio LIST | --lang LIST | --all-audio] [-o FILE]
//               [--split-chapters [--no-playlist]] [--bitrate KBPS] [--channels N]
//               [--force | --keep-both] [--dry-run] [--json]
//               [--progress json] [--artist/--album/--album-artist/--date/
//               --genre/--comment TEXT] [--tag KEY=VALUE]...
//               [--chapter-names FILE] [--name TEMPLATE] [--bits 16|24] [--cue]
//               [--log[=FILE]] [--skip-existing]
//   kestrin verify LOG [--json]
// Every command also takes --quiet, -v, --trace and --trace-file F. The
// manual page (doc/kestrin.1) describes every option.
//
// Exit codes: 0 done, 1 failed (no disc, failed rip or look-up; for verify,
// a file that differs from its log or is missing), 2 bad arguments or a
// check before the rip failed (titles, chapters and streams the disc does
// not have included; for verify, a log that cannot be read or was cut
// short), 128 + the signal when stopped by one (130 for Ctrl-C, 143 for
// SIGTERM).
//
// For tests, KESTRIN_CLI_PROGRESS_DELAY_MS=n holds a rip up n ms at every
// new percent, so that a small sample disc stays in each phase long enough
// to be paused or stopped.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "messages.h"
#include "workflow/selection.h"
#include "workflow/track_options.h"

namespace cli {

// The plan's and the run's pieces are the workflow's.
using namespace workflow;

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitBadArguments = 2;
constexpr int kExitSignalBase = 128;

// What every command takes.
struct CommonOptions {
    bool quiet = false;
    bool verbose = false;
    bool trace = false;
    std::string traceFile;
    bool json = false;

    Verbosity verbosity() const {
        return quiet ? Verbosity::Quiet : verbose ? Verbosity::Verbose : Verbosity::Normal;
    }
};

struct InfoOptions {
    std::string disc;                // the disc of this run
    std::vector<std::string> discs;  // every disc named; disc is each in turn
    bool recursive = false;          // a folder of discs stands for them all
    CommonOptions common;
};

struct LocateOptions {
    std::string disc;
    uint32_t title = 0;
    uint32_t chapter = 0;  // 0: the whole title
    CommonOptions common;
};

struct RipOptions {
    std::string disc;                // the disc of this run
    std::vector<std::string> discs;  // every disc named; disc is each in turn
    bool recursive = false;          // a folder of discs stands for them all
    std::string titles;    // "1", "1,3-5" or "all"; empty: the main title
    std::string chapters;  // "A" or "A-B"; empty: the whole title
    StreamChoice streams;
    std::string output;  // a file, or a pattern with {title}, {audio}, {lang}
    bool splitChapters = false;
    bool noPlaylist = false;  // a split writes no playlist beside its files
    uint32_t bitrateKbps = 0;
    uint32_t channels = 0;
    bool force = false;
    bool keepBoth = false;
    bool dryRun = false;
    std::string progress;  // "json" or empty
    unsigned jobs = 0;     // conversions side by side in a batch; 0: one per core
    CommonOptions common;
    TrackOptions track;  // tags, chapter names, file names, depth, cue sheet
    // --log: empty for none, workflow::kLogBesideFiles for the default place
    // (workflow/planner.h), else the name asked for (disc name fields allowed).
    std::string log;
    bool skipExisting = false;  // pass over planned files that exist and are complete (resume.h)
    std::vector<std::string> arguments;  // the command line after the program's name, for the log
};

struct VerifyOptions {
    std::string log;
    bool allowOutside = false;  // check files outside the log's folder too
    CommonOptions common;
};

// With several discs (or --recursive), info and rip take them one after
// another; a disc that fails is told and the run goes on, and exit 1 at
// the end names the ones that failed.
int RunInfo(InfoOptions& options);
int RunLocate(const LocateOptions& options);
int RunRip(const RipOptions& options);
// Checks the files a rip log names against it (verify_command.cpp).
int RunVerify(const VerifyOptions& options);

}  // namespace cli
