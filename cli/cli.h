// The kestrin command: disc information, VOB look-ups and rips, done only
// through the library's public exports (include/kestrin/kestrin.h).
//
//   kestrin info [--json] DISC
//   kestrin locate DISC --title N [--chapter M] [--json]
//   kestrin rip DISC --title N [--chapters A[-B]] [--audio K | --lang CODE]
//               -o FILE [--split-chapters] [--bitrate KBPS] [--channels N]
//               [--force] [--artist/--album/--album-artist/--date/--genre/
//               --comment TEXT] [--tag KEY=VALUE]... [--chapter-names FILE]
//               [--name TEMPLATE] [--bits 16|24] [--cue]
// Each command also takes --verbose (the library's trace on standard error).
//
// Exit codes: 0 done, 1 failed (no disc, failed rip or look-up), 2 bad
// arguments (titles, chapters and streams the disc does not have included),
// 130 stopped by the user.
//
// For tests, KESTRIN_CLI_PROGRESS_DELAY_MS=n holds a rip up n ms at every
// new percent, so that a small sample disc stays in each phase long enough
// to be paused or stopped.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "track_options.h"

namespace cli {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitBadArguments = 2;
constexpr int kExitStopped = 130;

struct InfoOptions {
    std::string disc;
    bool json = false;
};

struct LocateOptions {
    std::string disc;
    uint32_t title = 0;
    uint32_t chapter = 0;  // 0: the whole title
    bool json = false;
};

struct RipOptions {
    std::string disc;
    uint32_t title = 0;
    std::string chapters;           // "A" or "A-B"; empty: the whole title
    std::optional<uint32_t> audio;  // 1-based stream number
    std::string language;           // ISO 639-1 or 639-2 code
    std::string output;
    bool splitChapters = false;
    uint32_t bitrateKbps = 0;
    uint32_t channels = 0;
    bool force = false;
    bool verbose = false;
    TrackOptions track;  // tags, chapter names, file names, depth, cue sheet
};

// Tells the user why a command gives up: "kestrin: message" on standard
// error. Returns exitCode.
inline int Fail(const std::string& message, int exitCode) {
    std::fprintf(stderr, "kestrin: %s\n", message.c_str());
    return exitCode;
}

int RunInfo(const InfoOptions& options);
int RunLocate(const LocateOptions& options);
int RunRip(const RipOptions& options);

}  // namespace cli
