#include "vob/vob_files.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "disc/byte_order.h"
#include "disc/trace.h"
#include "vob/vob_source.h"
#include "platform/platform.h"

int64_t GetFileLength(const char* path) {
    if (!path) return -1;
    TraceF("GetFileLength..in..........path=%s", path);
    platform::FoundFile found;
    if (!platform::FindFile(path, &found)) return -1;
    Trace("GetFileLength.............out");
    return found.size;
}

std::string VobFolder(const std::string& discPath) {
    if (!discPath.empty() && discPath.back() == platform::kPathSeparator) return discPath;
    return discPath + platform::kPathSeparator;
}

bool VobPartName(const std::string& folder, uint32_t vts, int part, std::string* name) {
    char built[kVobNameSize];
    int length = std::snprintf(built, sizeof built, "%sVTS_%.2d_%i.vob", folder.c_str(), static_cast<int>(vts), part);
    if (length < 0 || static_cast<size_t>(length) >= sizeof built) return false;

    // Discs spell their files in upper case: asking for that spelling first
    // finds them without scanning the folder, and any other spelling is
    // still matched regardless of case.
    std::string probe(built, static_cast<size_t>(length));
    probe.replace(probe.size() - 3, 3, "VOB");
    platform::FoundFile found;
    if (platform::FindFile(probe.c_str(), &found) && found.path.size() < kVobNameSize) {
        *name = found.path;
    } else {
        name->assign(built, static_cast<size_t>(length));
    }
    return true;
}

namespace {

// How far into a part its first navigation pack is looked for: a video
// object unit spans a few hundred sectors at most.
constexpr int64_t kProbeSectors = 1024;
constexpr size_t kProbeChunk = 32;


bool HasPrefix(const uint8_t* p, uint8_t id) { return p[0] == 0 && p[1] == 0 && p[2] == 1 && p[3] == id; }

// A navigation pack: system header, then the presentation control and the
// data search packets (private stream 2, sub-streams 0 and 1).
bool IsNavigationPack(const uint8_t* sector) {
    return HasPrefix(sector + 14, 0xBB) && HasPrefix(sector + 38, 0xBF) && sector[44] == 0 &&
           HasPrefix(sector + 1024, 0xBF) && sector[1030] == 1;
}

// Where in the run a part begins by its own word: each navigation pack
// holds its sector number in the run (the data search packet's nv_pck_lbn),
// so the first one in the part, less its place in the part, is the part's
// first sector. -1 when the part's first sectors hold no navigation pack or
// are no program stream at all.
int64_t DeclaredBegin(const VobSet& parts, int part, const std::string& name) {
    VobPiece whole;
    whole.part = part;
    whole.name = name;
    int error = 0;
    const std::unique_ptr<SectorSource> source = parts.Open(whole, &error);
    if (!source) return -1;
    std::vector<uint8_t> buffer(kProbeChunk * static_cast<size_t>(kSectorSize));
    for (int64_t sector = 0; sector < kProbeSectors;) {
        // The first sector alone first: a part that is no program stream
        // (or a sparse test file) costs one sector's read.
        const size_t want = sector == 0 ? static_cast<size_t>(kSectorSize) : buffer.size();
        const size_t sectors = source->ReadAt(sector * kSectorSize, buffer.data(), want, &error) / kSectorSize;
        if (sectors == 0) return -1;
        for (size_t i = 0; i < sectors; ++i, ++sector) {
            const uint8_t* s = buffer.data() + i * kSectorSize;
            if (!HasPrefix(s, 0xBA)) return -1;
            if (!IsNavigationPack(s)) continue;
            // The control and the search packet each hold the number; a
            // pack whose two disagree is damaged and says nothing.
            const uint32_t lbn = ReadBe32(s + 1035);
            if (lbn != ReadBe32(s + 45)) return -1;
            return (static_cast<int64_t>(lbn) - sector) * kSectorSize;
        }
    }
    return -1;
}

// Where one part lies in the run.
struct PartPlace {
    int part = 0;
    std::string name;
    int64_t begin = 0;   // run position of its first byte
    int64_t length = 0;  // its whole sectors, in bytes: a trailing piece of a sector is damaged
};

// Goes through the parts in order and places each in the run. A part that
// is not a whole number of sectors, or shorter than the run says (the next
// part's navigation packs place it further on), is damaged: the sectors it
// lacks are a gap in the run, and none of them is taken from the next part.
class PartCursor {
public:
    PartCursor(const VobSet& parts, const WalkOptions& options) : parts_(parts), options_(options) {}

    // Names part `part` and measures it, tracing its name with traceFormat
    // first, as the walks do for every part they try. A part past 10 is
    // named but never measured when limited; a missing part ends the run,
    // as counting it as -1 bytes would shift every later part to a wrong
    // position.
    WalkResult Next(const char* traceFormat, bool limited, PartPlace* place) {
        const int part = next_++;
        place->part = part;
        if (!parts_.PartName(part, &place->name)) return WalkResult::NameTooLong;
        if (options_.traced) TraceF(traceFormat, place->name.c_str());
        if (limited && part > kMaxStartParts) return WalkResult::BeyondParts;
        const int64_t measured = parts_.PartLength(part, place->name, options_.traced);
        // The run ends at a missing part. When a later part exists, the
        // missing one lies in the middle and the range cannot be had whole
        // or in order; otherwise the range just runs on past the last part.
        if (measured < 0) return LaterPartExists(part) ? WalkResult::BeyondParts : WalkResult::ShortRun;

        place->begin = nextBegin_;
        if (part > 1) {
            int64_t declared = -1;
            PartProbes* probes = parts_.Probes();
            if (!probes || !probes->Find(place->name, measured, &declared)) {
                declared = DeclaredBegin(parts_, part, place->name);
                if (probes) probes->Keep(place->name, measured, declared);
            }
            if (declared > place->begin) place->begin = declared;
        }
        if (place->begin > soundEnd_ && options_.traced)
            TraceF("damaged.......szSour=%s lacks %lld sectors", previous_.c_str(),
                   static_cast<long long>((place->begin - soundEnd_) / kSectorSize));
        place->length = measured / kSectorSize * kSectorSize;
        soundEnd_ = place->begin + place->length;
        nextBegin_ = place->begin + (measured + kSectorSize - 1) / kSectorSize * kSectorSize;
        previous_ = place->name;
        return WalkResult::Ok;
    }

private:
    bool LaterPartExists(int part) const {
        std::string later;
        return part < kMaxStartParts && parts_.PartName(part + 1, &later) && parts_.PartLength(part + 1, later, false) >= 0;
    }

    const VobSet& parts_;
    const WalkOptions& options_;
    int next_ = 1;
    int64_t nextBegin_ = 0;  // where the next part begins unless its own packs say later
    int64_t soundEnd_ = 0;   // the end of the last part's whole sectors
    std::string previous_;
};

// The start walk: the first part whose sound sectors reach past start.
WalkResult StartWalk(PartCursor& cursor, int64_t start, PartPlace* place) {
    for (;;) {
        const WalkResult measured = cursor.Next("while.........szSour=%s", true, place);
        // A start past the last part there is lies beyond the parts.
        if (measured == WalkResult::ShortRun) return WalkResult::BeyondParts;
        if (measured != WalkResult::Ok) return measured;
        if (start < place->begin + place->length) return WalkResult::Ok;
    }
}

}  // namespace

bool PartProbes::Find(const std::string& name, int64_t length, int64_t* begin) const {
    const auto found = probes_.find(name);
    if (found == probes_.end() || found->second.length != length) return false;
    *begin = found->second.begin;
    return true;
}

void PartProbes::Keep(const std::string& name, int64_t length, int64_t begin) { probes_[name] = {length, begin}; }

WalkResult FindStartPart(const VobSet& parts, int64_t start, const WalkOptions& options, VobStart* found) {
    PartCursor cursor(parts, options);
    PartPlace place;
    const WalkResult result = StartWalk(cursor, start, &place);
    if (result != WalkResult::Ok) return result;
    found->part = place.part;
    found->name = std::move(place.name);
    found->partBegin = place.begin;
    found->runEnd = place.begin + place.length;
    return WalkResult::Ok;
}

WalkResult FindStartPart(const std::string& folder, uint32_t vts, int64_t start, VobStart* found) {
    return FindStartPart(FolderVobSet(folder, vts), start, WalkOptions{}, found);
}

WalkResult WalkRange(const VobSet& parts, int64_t start, int64_t end, const WalkOptions& options,
                     const PieceVisitor& visit) {
    PartCursor cursor(parts, options);
    PartPlace place;
    WalkResult result = StartWalk(cursor, start, &place);
    if (result != WalkResult::Ok) return result;
    // A range that lies wholly in the sectors a damaged part lacks has
    // nothing to read.
    if (end <= place.begin) return WalkResult::BeyondParts;

    const int64_t runEnd = place.begin + place.length;
    VobPiece piece{place.part, place.name, std::max(start, place.begin) - place.begin, place.length,
                   place.begin, place.length, true, end <= runEnd};
    if (piece.last) {
        piece.end = end - place.begin;
        return visit(piece) ? WalkResult::Ok : WalkResult::Stopped;
    }
    if (options.traced)
        TraceF("iSizeFirst = %lld....szSour=%s", static_cast<long long>(runEnd - std::max(start, place.begin)),
               place.name.c_str());
    if (!visit(piece)) return WalkResult::Stopped;

    for (;;) {
        result = cursor.Next("fileNext....... szSour=%s", options.continuationLimited, &place);
        if (result != WalkResult::Ok) return result;
        // The rest of the range lies in sectors the part before lacks.
        if (end <= place.begin) return WalkResult::Ok;
        const int64_t remaining = end - place.begin;
        // The range ends in this part, possibly exactly at its end: the walk
        // stops here and never looks at the next part.
        const bool last = place.length >= remaining;
        piece = {place.part, std::move(place.name), 0, last ? remaining : place.length, place.begin, place.length,
                 false, last};
        if (!visit(piece)) return WalkResult::Stopped;
        if (last) return WalkResult::Ok;
    }
}

WalkResult WalkRange(const VobSet& parts, int64_t start, int64_t end, std::vector<VobPiece>* pieces) {
    pieces->clear();
    return WalkRange(parts, start, end, WalkOptions{}, [pieces](const VobPiece& piece) {
        pieces->push_back(piece);
        return true;
    });
}

WalkResult WalkRange(const std::string& folder, uint32_t vts, int64_t start, int64_t end,
                     std::vector<VobPiece>* pieces) {
    return WalkRange(FolderVobSet(folder, vts), start, end, pieces);
}
