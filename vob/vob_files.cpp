#include "vob/vob_files.h"

#include <cstdio>

#include "interface/trace.h"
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

// Names part `part` and measures it, tracing its name with traceFormat
// first, as the walks do for every part they try. A part past 10 is named
// but never measured when limited; a missing part ends the run, as counting
// it as -1 bytes would shift every later part to a wrong position.
WalkResult MeasurePart(const VobSet& parts, int part, bool limited, const WalkOptions& options,
                       const char* traceFormat, std::string* name, int64_t* length) {
    if (!parts.PartName(part, name)) return WalkResult::NameTooLong;
    if (options.traced) TraceF(traceFormat, name->c_str());
    if (limited && part > kMaxStartParts) return WalkResult::BeyondParts;
    *length = parts.PartLength(*name, options.traced);
    return *length < 0 ? WalkResult::BeyondParts : WalkResult::Ok;
}

}  // namespace

WalkResult FindStartPart(const VobSet& parts, int64_t start, const WalkOptions& options, VobStart* found) {
    int64_t runEnd = 0;
    for (int part = 1;; ++part) {
        std::string name;
        int64_t length = 0;
        const WalkResult measured =
            MeasurePart(parts, part, true, options, "while.........szSour=%s", &name, &length);
        if (measured != WalkResult::Ok) return measured;
        runEnd += length;
        if (start < runEnd) {
            found->part = part;
            found->name = std::move(name);
            found->partBegin = runEnd - length;
            found->runEnd = runEnd;
            return WalkResult::Ok;
        }
    }
}

WalkResult FindStartPart(const std::string& folder, uint32_t vts, int64_t start, VobStart* found) {
    return FindStartPart(FolderVobSet(folder, vts), start, WalkOptions{}, found);
}

WalkResult WalkRange(const VobSet& parts, int64_t start, int64_t end, const WalkOptions& options,
                     const PieceVisitor& visit) {
    VobStart first;
    WalkResult result = FindStartPart(parts, start, options, &first);
    if (result != WalkResult::Ok) return result;

    const int64_t firstLength = first.runEnd - first.partBegin;
    VobPiece piece{first.part, first.name, start - first.partBegin, firstLength, first.partBegin, firstLength,
                   true, end <= first.runEnd};
    if (piece.last) {
        piece.end = end - first.partBegin;
        return visit(piece) ? WalkResult::Ok : WalkResult::Stopped;
    }
    if (options.traced)
        TraceF("iSizeFirst = %lld....szSour=%s", static_cast<long long>(first.runEnd - start), first.name.c_str());
    if (!visit(piece)) return WalkResult::Stopped;

    int64_t covered = first.runEnd;
    for (int part = first.part + 1;; ++part) {
        std::string name;
        int64_t length = 0;
        const WalkResult measured = MeasurePart(parts, part, options.continuationLimited, options,
                                                "fileNext....... szSour=%s", &name, &length);
        if (measured != WalkResult::Ok) return measured;
        const int64_t remaining = end - covered;
        // The range ends in this part, possibly exactly at its end: the walk
        // stops here and never looks at the next part.
        const bool last = length >= remaining;
        piece = {part, std::move(name), 0, last ? remaining : length, covered, length, false, last};
        if (!visit(piece)) return WalkResult::Stopped;
        if (last) return WalkResult::Ok;
        covered += length;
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
