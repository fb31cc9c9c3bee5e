// The rip log: what a run read and wrote, so that a later `verify` can show
// the files are still whole, and a person can see how they were made.
//
// ---- The log format (for the docs and the man page) ----------------------
// UTF-8 text, one fact per line, "key: value". Lines that start with "#" and
// empty lines are comments. The first fact is the format's version:
//
//   kestrin-rip-log: 1
//   program: kestrin 0.2.0
//   library: libdvdread 6.1.3            (one line per library: name version)
//   source-kind: image                   (folder, image or device)
//   source-path: /home/me/discs/NIGHT.iso
//   source-label: THE_LONG_NIGHT
//   ifo-md5: VIDEO_TS.IFO 0f343b0931126a20f133d67c2b018a3b
//                                        (one line per IFO file: its name and
//                                        the MD5 of its bytes)
//   option: --split-chapters             (one line per argument, in order)
//   status: done                         (done, failed or stopped: how the
//                                        run ended; the files it names are
//                                        complete whatever it says)
//   file: The Long Night/01 Intro.flac   (starts one file's facts; relative
//                                        paths are from the log's folder)
//   title: 1
//   chapters: 1-1                        (first-last; a whole title is 1
//                                        to its last chapter, 0-0 when it
//                                        has none)
//   stream: 1
//   codec: ac3
//   mode: copy                           (copy, or encode)
//   samples: 4194304                     (per channel)
//   sample-rate: 48000
//   seconds: 87.381
//   md5: 8d777f385d3dfec8815d20f7496026dc
//                                        (of the decoded samples, as FLAC's
//                                        STREAMINFO computes it)
//   crc32: 3610a686                      (of the same bytes)
//   sha256: 9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08
//                                        (of the file's bytes, tags and all:
//                                        what sha256sum prints; logs before
//                                        it have none, and their files are
//                                        checked on their audio alone)
//   damaged: 1200-1215 85.120-85.600     (sectors first-last, the playing
//   skipped: 1300-1301 86.010-86.050      time they cover in seconds; any
//                                        number of lines: damaged, a run
//                                        that could not be read; skipped,
//                                        one no VOB part holds. Sectors of
//                                        the title set's VOB run as the IFO
//                                        counts them (kestrin::SectorGap),
//                                        on the title's timeline; only the
//                                        runs in the file's own chapters)
//   damaged-sectors: 12                  (how many sectors the engine
//                                        skipped, of both kinds, as its
//                                        short-rip report counts them)
//   warning: the title's audio ends 2.1 s before its video
//                                        (any number of lines: the short-
//                                        rip warning of the file's rip)
//   kept: already complete               (a file --skip-existing found
//                                        complete and did not rip again;
//                                        its sums are of the file as found)
//   end                                  (the last line of a whole log)
//
// Keys a reader does not know are skipped, so later versions may add facts.
// In values, "\" starts an escape: "\\" is a backslash, "\n", "\r", "\t"
// and "\xHH" stand for other control bytes, so every value is one line.
// md5, crc32 and sha256 are lower-case hex. A log without its "end" line was cut
// short and is refused.
// --------------------------------------------------------------------------
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace workflow {

struct SectorRange {
    enum class Kind { Damaged, Skipped } kind = Kind::Damaged;
    int64_t firstSector = 0, lastSector = 0;
    double startSeconds = 0, endSeconds = 0;
};

// The sums of one file's decoded audio (CorvaneChecksumFile's).
struct AudioSums {
    uint64_t samples = 0;  // per channel
    uint32_t sampleRate = 0;
    std::string md5;   // 32 lower-case hex digits
    std::string crc32; // 8 lower-case hex digits
    // Of the file's bytes rather than its audio: 64 lower-case hex digits;
    // empty when not known (a log written before it).
    std::string sha256;
};

struct RipLogFile {
    std::string path;
    uint32_t title = 0;
    uint32_t firstChapter = 0, lastChapter = 0;
    uint32_t stream = 0;
    std::string codec;
    bool encoded = false;  // false: the stream was copied
    AudioSums sums;
    std::vector<SectorRange> sectors;
    uint64_t damagedSectors = 0;  // the engine's count; 0: none reported
    std::vector<std::string> warnings;
    bool kept = false;  // found complete (--skip-existing), not ripped again
};

struct RipLog {
    std::string program;  // "kestrin 0.2.0"
    std::vector<std::pair<std::string, std::string>> libraries;  // name, version
    std::string sourceKind, sourcePath, sourceLabel;
    std::vector<std::pair<std::string, std::string>> ifoMd5;  // file name, hex MD5 of its bytes
    std::vector<std::string> options;
    std::string status;  // "done", "failed", "stopped"; empty: not said
    std::vector<RipLogFile> files;
};

// The log as text in the format above.
std::string RipLogText(const RipLog& log);
// The text parsed back; false with *error ("line 12: ...") when it is not a
// whole log of this format.
bool ParseRipLog(const std::string& text, RipLog* log, std::string* error);

// Files: write replaces; read refuses what is not a regular file or is
// larger than 16 MiB.
bool WriteRipLog(const std::string& path, const RipLog& log, std::string* error);
bool ReadRipLog(const std::string& path, RipLog* log, std::string* error);

// The SHA-256 of the file's bytes as lower-case hex, as the log records
// it; empty when they cannot be read.
std::string FileSha256Hex(const std::string& path);

// Fills *sums for the file at path, or says why not.
using ChecksumFn = std::function<bool(const std::string& path, AudioSums* sums, std::string* error)>;

// The ChecksumFn of the command: the converter's CorvaneChecksumFile, and
// CorvaneFileSha256 for the bytes. A file with packets that do not decode
// fails, as one that does not open (also what --skip-existing needs to know
// of a file: it decodes whole).
bool DecodedSums(const std::string& path, AudioSums* sums, std::string* error);

struct VerifyResult {
    // NotRegular: a folder, FIFO, device or socket, never opened.
    // ChecksumDiffers: the audio differs. BytesDiffer: the audio matches and
    // the file's bytes do not (its tags changed, most likely).
    enum class Status {
        Match,
        Missing,
        NotRegular,
        Unreadable,
        LengthDiffers,
        ChecksumDiffers,
        BytesDiffer
    } status = Status::Match;
    std::string path;    // as found: relative paths joined to baseFolder
    std::string detail;  // for a person; empty for a match
};

// Why the log cannot vouch for the files it names, one line, before any of
// them is looked at; empty when it can. It names no file; a path holds a
// control byte (a NUL among them, which would cut the name short); two
// entries name one file; a path leads out of baseFolder (the log's folder,
// links followed), unless allowOutside.
std::string LogRefusal(const RipLog& log, const std::string& baseFolder, bool allowOutside);
// Why the run the log records did not finish (its status says failed or
// stopped), one line; empty when it did or the log does not say.
std::string UnfinishedRun(const RipLog& log);

// Checks each file the log names, in its order: it exists and is a regular
// file, decodes, has the logged number of samples, the logged MD5 and CRC32,
// and the logged SHA-256 when there is one. Relative paths are taken from
// baseFolder (the log's folder). Check LogRefusal first. The files are
// checked side by side on workers threads (0: one per core), so checksum
// must be safe to call from several at once; the results keep the log's
// order.
//   for (const auto& r : workflow::Verify(log, logFolder, sums)) if (r.status != Match) ... exit 1
std::vector<VerifyResult> Verify(const RipLog& log, const std::string& baseFolder, const ChecksumFn& checksum,
                                 unsigned workers = 0);

// A status as `kestrin verify --json` names it: "match", "missing", ...
const char* VerifyStatusKey(VerifyResult::Status status);

}  // namespace workflow
