// The VOB files of a title set: their names, their sizes, and how a byte
// range of the title set's run of title VOBs falls into them. Shared by the
// look-ups and the extraction.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "disc/sector_size.h"

// The start walk looks at parts 1 to 10 only.
constexpr int kMaxStartParts = 10;
// Names are built in buffers of this size, NUL included.
constexpr size_t kVobNameSize = 260;

// The size of the file found by path, -1 when there is none. The file name
// is matched regardless of case. Traces "GetFileLength..in..........path=%s",
// and "GetFileLength.............out" when the file was found.
int64_t GetFileLength(const char* path);

// The folder of a disc's VOB files: its VIDEO_TS path with a separator at
// the end.
std::string VobFolder(const std::string& discPath);

// The name of part `part` of title set `vts` in folder, as it exists on disk
// when a file matches regardless of case ("VTS_01_1.VOB" for
// "VTS_01_1.vob"), otherwise as built. False when it does not fit
// kVobNameSize bytes.
bool VobPartName(const std::string& folder, uint32_t vts, int part, std::string* name);

// ShortRun: the range runs on past the last part there is (a missing or
// cut last part); the pieces visited are all of it that exists.
enum class WalkResult { Ok, BeyondParts, NameTooLong, Stopped, ShortRun };

class VobSet;

// Where a byte position of the run lies.
struct VobStart {
    int part = 0;           // 1-based part number
    std::string name;       // its path
    int64_t partBegin = 0;  // position of the part's first byte in the run
    int64_t runEnd = 0;     // position just after the part's last byte
};

// Where each part a walk has looked into begins by its own navigation
// packs, kept by the disc session for the walks after, for as long as the
// part keeps the length it had: every walk still measures every part.
class PartProbes {
public:
    // The begin found for the part of that name and length; false when it
    // was not looked for yet.
    bool Find(const std::string& name, int64_t length, int64_t* begin) const;
    void Keep(const std::string& name, int64_t length, int64_t begin);

private:
    struct Probe {
        int64_t length;
        int64_t begin;
    };
    std::map<std::string, Probe> probes_;
};

// How a walk goes about its parts.
struct WalkOptions {
    // Trace lines of the walk and of its GetFileLength look-ups; the LPCM
    // look-arounds walk silently.
    bool traced = true;
    // Whether the continuation, like the start walk, stops past part 10.
    // The extraction reads on to the first part that does not exist.
    bool continuationLimited = true;
};

// Finds the part that holds byte position start, tracing
// "while.........szSour=%s" for each name it tries. BeyondParts when the
// position lies past part 10 (after tracing the name of part 11) or past the
// first missing part: the run ends there, and a later part is never taken
// as following an earlier one across a gap.
WalkResult FindStartPart(const VobSet& parts, int64_t start, const WalkOptions& options, VobStart* found);
WalkResult FindStartPart(const std::string& folder, uint32_t vts, int64_t start, VobStart* found);

// One part's share of a range: offsets within the part, end exclusive.
struct VobPiece {
    int part = 0;
    std::string name;
    int64_t begin = 0;
    int64_t end = 0;
    int64_t partBegin = 0;   // position of the part's first byte in the run
    int64_t partLength = 0;  // the part's length as the walk measured it
    bool first = false;      // the range's first piece
    bool last = false;       // the range's last piece
};

// Called with each piece as soon as the walk has it, before the walk looks
// at the next part; false ends the walk with Stopped.
using PieceVisitor = std::function<bool(const VobPiece&)>;

// Cuts the range [start, end) (start <= end) into pieces of consecutive
// parts, never looking at a part that holds no byte of the range. The start
// walk is FindStartPart's; when the range runs on past its first part it
// traces "iSizeFirst = %lld....szSour=%s" (the range's bytes in that part)
// and then "fileNext....... szSour=%s" for each following part. A missing
// following part gives ShortRun, and part 11 when the continuation is
// limited BeyondParts, after the pieces before it were visited.
WalkResult WalkRange(const VobSet& parts, int64_t start, int64_t end, const WalkOptions& options,
                     const PieceVisitor& visit);
// The pieces of a range in a disc folder, with the walk's tracing and limits.
WalkResult WalkRange(const std::string& folder, uint32_t vts, int64_t start, int64_t end,
                     std::vector<VobPiece>* pieces);
WalkResult WalkRange(const VobSet& parts, int64_t start, int64_t end, std::vector<VobPiece>* pieces);
