// The extraction run: one title's chosen audio streams, over a range of its
// chapters, from the title set's VOB files into their intermediate files,
// reading each sector once for all of them (stream_set.h); one stream is a
// set of one. A chapter range's ends are its chapters' frame cuts; a chapter
// group (chapter_group.h) is one run per chapter, from cut to cut.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "extract/chapter_group.h"
#include "extract/frame_alignment.h"
#include "extract/intermediate_file.h"
#include "extract/look_cache.h"
#include "extract/lpcm_alignment.h"
#include "extract/packets.h"
#include "extract/presentation_times.h"
#include "extract/sector_gaps.h"
#include "extract/sector_pump.h"
#include "extract/stream_set.h"
#include "disc/byte_order.h"
#include "disc/packed_time.h"
#include "disc/session.h"
#include "disc/stop_result.h"
#include "disc/trace.h"
#include "platform/platform.h"
#include "scan/codecs.h"
#include "vob/vob_files.h"
#include "vob/vob_source.h"

namespace {

constexpr int kLineFirstOpen = 1821;
constexpr int kLineNextOpen = 1853;
constexpr int64_t kMinimumOutputBytes = 1024;
// Frames a chapter group takes before its first chapter and after its last:
// one for the samples of a frame that the cut halves, one for the decoder's
// lapped transform to start from.
constexpr int kGroupMarginFrames = 2;


// Where the extension of path starts (after its last "."), or the path's
// end when its file name has none.
size_t ExtensionStart(const char* path, size_t length) {
    for (size_t i = length; i > 0; --i) {
        if (path[i - 1] == '.') return i;
        if (platform::IsPathSeparator(path[i - 1])) break;
    }
    return length;
}

// path with its extension replaced by extension (3 characters).
std::string RenamedPath(const char* path, size_t length, const char* extension) {
    size_t cut = ExtensionStart(path, length);
    std::string renamed(path, cut);
    if (cut == length) renamed.push_back('.');
    return renamed + extension;
}

// Sectors of a title set, first included, end excluded.
struct SectorRange {
    int64_t first = 0;
    int64_t end = 0;
};

// Chapter number n of a title, 1-based.
const ChapterInfo& ChapterOf(const TitleInfo& title, uint32_t n) { return FromAddr32<ChapterInfo>(title.chapters)[n - 1]; }

// A chapter's last sector belongs to it, so a range that ends at a chapter
// reads that sector as well.
int64_t ChapterSectors(const ChapterInfo& chapter) {
    return static_cast<int64_t>(chapter.titleLbaEnd) + 1 - static_cast<int64_t>(chapter.titleLbaStart);
}

// The running sector counts of chapters first to last.
std::vector<int64_t> BoundariesOf(const TitleInfo& title, uint32_t first, uint32_t last) {
    std::vector<int64_t> boundaries;
    int64_t sum = 0;
    for (uint32_t n = first; n <= last; ++n) {
        sum += ChapterSectors(ChapterOf(title, n));
        boundaries.push_back(sum);
    }
    return boundaries;
}

// The boundaries of the whole title's extraction.
std::vector<int64_t> TitleBoundaries(const TitleInfo& title) {
    if (title.chapters == 0 || title.iChapterCount <= 0) return {};
    return BoundariesOf(title, 1, static_cast<uint32_t>(title.iChapterCount));
}

// The sector runs of a chapter's cells in playing order, a chapter's
// record span where it lists no cells.
template <class Visit>
void ForEachCell(const ChapterInfo& chapter, Visit visit) {
    const CellInfo* cells = FromAddr32<CellInfo>(chapter.cells);
    if (!cells || chapter.cellCount == 0) {
        visit(SectorRange{chapter.titleLbaStart, static_cast<int64_t>(chapter.titleLbaEnd) + 1});
        return;
    }
    for (uint32_t c = 0; c < chapter.cellCount; ++c)
        visit(SectorRange{cells[c].cellLbaStart, static_cast<int64_t>(cells[c].cellLbaEnd) + 1});
}

// The sector runs that chapters first to last (0: the whole title) play,
// in playing order, for a title whose cells do not play in sector order;
// a chapter's cells that follow on in sector order make one run. Empty for
// a title whose cells play in sector order: the span from a selection's
// first sector to its last is then what it plays.
std::vector<SectorRange> PlayedRuns(const TitleInfo& title, uint32_t first, uint32_t last) {
    std::vector<SectorRange> runs;
    if (!PlaysOutOfOrder(title)) return runs;
    if (first == 0) {
        first = 1;
        last = static_cast<uint32_t>(title.iChapterCount);
    }
    for (uint32_t n = first; n <= last; ++n) {
        bool joins = false;  // a chapter starts a run: its packets are judged apart
        ForEachCell(ChapterOf(title, n), [&](const SectorRange& cell) {
            if (cell.end <= cell.first) return;
            if (joins && runs.back().end == cell.first)
                runs.back().end = cell.end;
            else
                runs.push_back(cell);
            joins = true;
        });
    }
    return runs;
}

void FillBoundaries(ChapterBoundaryList& list, const std::vector<int64_t>& boundaries) {
    for (int64_t sum : boundaries) list.Append(sum);
}

// What the checks establish about a call.
struct Request {
    const TitleInfo* title = nullptr;
    uint32_t extractionClass = kClassUnknown;
    size_t destLength = 0;
};

// The range of an extraction: sectors of the title set and their bytes in
// the run of its title VOBs.
struct ExtractionRange {
    SectorRange sectors;
    int64_t start = 0;
    int64_t end = 0;
    uint32_t dwLBASectorSize = 0;
    // The progress of a pass that is one of several runs: the sectors of
    // the runs before, and of all of them (0: this range's own).
    uint32_t progressBefore = 0;
    uint32_t progressTotal = 0;
};

struct LpcmTitleGrid;

// Frame cuts at both ends of a chapter range; a pair that leaves the range
// no sector of its own is given up for the sector cuts. An LPCM range's end
// cut may be left to its pass (lpcmEnd: the boundary), on the stream's grid.
struct RangeCuts {
    std::optional<StreamCut> start;
    std::optional<StreamCut> end;
    std::optional<TimeBoundary> lpcmEnd;
    std::shared_ptr<LpcmTitleGrid> grid;
};

// One stream of a pass over a range: its checks' findings, its range and
// cuts, its intermediate, and the PTS memory and chapter boundaries that
// judge its packets and no other stream's.
struct StreamRun {
    Request request;
    const AudioTrackInfo* audio = nullptr;
    uint32_t dwChapterBegin = 0, dwChapterEnd = 0;
    ExtractionRange range;  // the selection's sectors; the cuts move them
    SectorRange selected;   // the selection's sectors before the cuts
    RangeCuts cuts;
    char* szDest = nullptr;
    bool target = false;  // szDest is the stream's own file (stream_set.h)
    uint64_t expectedMs = 0;
    uint32_t stream = 0;  // 1-based, in the title's list
    platform::File dest;
    IntermediateFile output{dest};
    PtsMemory pts;
    ChapterBoundaryList boundaries;
    std::unique_ptr<LpcmEndCut> lpcmEnd;  // cuts.lpcmEnd's, placed by the pass
};

using StreamRuns = std::span<const std::unique_ptr<StreamRun>>;

// Checks the arguments against the records; none of them touches the run
// state.
uint32_t CheckArguments(const CDVDRead& session, uint32_t dwIndexTitle, uint32_t dwChapterBegin,
                        uint32_t dwChapterEnd, uint32_t dwIndexAudioCode, const char* szDest, Request* request,
                        size_t pathSize = kVobNameSize) {
    if (!szDest) return KESTRIN_E_EXTRACT_NO_DEST;
    if (dwIndexTitle == 0) return KESTRIN_E_EXTRACT_NO_TITLE;
    if (dwChapterBegin > dwChapterEnd) return KESTRIN_E_EXTRACT_CHAPTER_ORDER;
    const TitleInfo* title = session.Title(dwIndexTitle);
    if (!title || title->flag == 0) return KESTRIN_E_EXTRACT_TITLE_RANGE;
    if (dwChapterBegin != 0 &&
        (title->chapters == 0 || title->iChapterCount < 0 || dwChapterEnd > static_cast<uint32_t>(title->iChapterCount)))
        return KESTRIN_E_EXTRACT_CHAPTER_RANGE;
    if (dwIndexAudioCode == 0 || title->audioTracks == 0 || title->iAudioCount < 0 ||
        dwIndexAudioCode > static_cast<uint32_t>(title->iAudioCount))
        return KESTRIN_E_EXTRACT_AUDIO_RANGE;
    const size_t destLength = strnlen(szDest, pathSize);
    if (destLength == pathSize || RenamedPath(szDest, destLength, "ext").size() >= pathSize)
        return KESTRIN_E_EXTRACT_PATH_TOO_LONG;
    request->title = title;
    request->destLength = destLength;
    return KESTRIN_OK;
}

// The range of the selection, in sectors and bytes, with its chapter
// boundaries. A range that holds no sector (or ends
// before it starts) is refused with the end code of its selection.
uint32_t ResolveRange(const TitleInfo& title, uint32_t dwChapterBegin, uint32_t dwChapterEnd,
                      ExtractionRange* range) {
    SectorRange sectors;
    uint32_t endCode;
    if (dwChapterBegin == 0) {
        sectors = {title.titleLbaStart, title.titleLbaEnd};
        endCode = KESTRIN_E_EXTRACT_TITLE_END;
    } else if (dwChapterBegin == dwChapterEnd) {
        const ChapterInfo& chapter = ChapterOf(title, dwChapterBegin);
        TraceF("chapter.......start=%d. end=%d", static_cast<int>(chapter.titleLbaStart),
               static_cast<int>(chapter.titleLbaEnd));
        sectors = {chapter.titleLbaStart, static_cast<int64_t>(chapter.titleLbaEnd) + 1};
        endCode = KESTRIN_E_EXTRACT_CHAPTER_END;
    } else {
        sectors = {ChapterOf(title, dwChapterBegin).titleLbaStart,
                   static_cast<int64_t>(ChapterOf(title, dwChapterEnd).titleLbaEnd) + 1};
        endCode = KESTRIN_E_EXTRACT_RANGE_END;
    }
    // A chapter record whose end is sector 0 has no place in the files, even
    // though reading its last sector would make the range one sector long.
    const bool chapterEndsAtZero = dwChapterBegin != 0 && ChapterOf(title, dwChapterEnd).titleLbaEnd == 0;
    if (chapterEndsAtZero || sectors.end <= sectors.first || sectors.end - sectors.first > UINT32_MAX) return endCode;
    range->sectors = sectors;
    return KESTRIN_OK;
}

// The boundaries at which the pump empties its PTS memory, counted from the
// range's first sector: those of the whole title, or of each chapter of a
// chapter range (whose first sector may lie before or after the range's own
// first sector by its frame cut).
void FillRangeBoundaries(ChapterBoundaryList& list, const TitleInfo& title, uint32_t dwChapterBegin,
                         uint32_t dwChapterEnd, int64_t rangeFirst) {
    if (dwChapterBegin == 0) {
        FillBoundaries(list, TitleBoundaries(title));
    } else if (dwChapterBegin != dwChapterEnd) {
        const int64_t shift = static_cast<int64_t>(ChapterOf(title, dwChapterBegin).titleLbaStart) - rangeFirst;
        for (int64_t sum : BoundariesOf(title, dwChapterBegin, dwChapterEnd)) list.Append(sum + shift);
    }
}

// Sets the range's bytes from its sectors.
void MeasureRange(ExtractionRange* range) {
    const SectorRange& sectors = range->sectors;
    range->dwLBASectorSize = static_cast<uint32_t>(sectors.end - sectors.first);
    range->start = sectors.first * kSectorSize;
    range->end = sectors.end * kSectorSize;
    TraceF("Kestrin_VobExtractAudio.....iLBASizeStart=%lld  iLBASizeStop=%lld dwLBASectorSize=%d",
           static_cast<long long>(range->start), static_cast<long long>(range->end),
           static_cast<int>(range->dwLBASectorSize));
}

// Runs the sector pump over each piece of the range, in the order of the
// run, appending to each stream's intermediate file, which it opens with the
// first piece. Each sector is read once, whatever the number of streams.
// Ends at the first piece that cannot be read, at a stop and at a write
// failure. gaps gets the range's sectors it passed over, without times.
uint32_t PumpRange(CDVDRead& session, const VobSet& vobs, const ExtractionRange& range, StreamRuns runs,
                   ProgressSink progress, std::vector<SectorGap>* gaps) {
    std::vector<StreamSink> sinks;
    // A stream that ends with the pass takes what the pump reads, as it
    // would alone.
    for (const std::unique_ptr<StreamRun>& run : runs)
        sinks.push_back({&run->output, run->audio->dwID, run->audio->dwSubID, &run->pts, &run->boundaries,
                         run->range.sectors.first - range.sectors.first,
                         run->range.sectors.end == range.sectors.end && !run->lpcmEnd
                             ? INT64_MAX
                             : run->range.sectors.end - range.sectors.first,
                         run->lpcmEnd.get(), run->range.sectors.first});
    // A skip may run past the piece (the pump reads one sector beyond it)
    // or the range: only the range's own sectors are its gaps.
    const auto gap = [&](SectorGap::Kind kind, int64_t from, int64_t to) {
        from = std::max(from, range.start);
        to = std::min(to, range.end);
        AddSectorGap(gaps, kind, from / kSectorSize, (to + kSectorSize - 1) / kSectorSize);
    };
    std::vector<std::pair<int64_t, int64_t>> unreadable;
    const auto pump = [&](SectorSource& source, int64_t offset, uint32_t sectors, uint32_t done, const VobPiece& piece) {
        unreadable.clear();
        const uint32_t pumped =
            PumpStreams(session, source, sinks, offset, sectors, range.progressBefore + done,
                        range.progressTotal ? range.progressTotal : range.dwLBASectorSize, progress, &unreadable);
        const int64_t pieceEnd = piece.partBegin + piece.end;
        for (const auto& [from, to] : unreadable)
            gap(SectorGap::Kind::Damaged, piece.partBegin + from, std::min(piece.partBegin + to, pieceEnd));
        return pumped;
    };
    // Bytes of the run from..to that no part holds, counted for each
    // stream as far as they are its own.
    const auto damaged = [&](int64_t from, int64_t to) {
        for (const std::unique_ptr<StreamRun>& run : runs) {
            const int64_t bytes = std::min(to, run->range.end) - std::max(from, run->range.start);
            if (bytes > 0) run->output.Span().Damaged(static_cast<uint64_t>(bytes / kSectorSize));
        }
        gap(SectorGap::Kind::Skipped, from, to);
    };
    uint32_t result = KESTRIN_OK;
    bool visited = false;
    int64_t reached = range.start;  // where the pieces so far end in the run
    WalkOptions options;
    options.continuationLimited = false;
    const WalkResult walked = WalkRange(vobs, range.start, range.end, options, [&](const VobPiece& piece) {
        visited = true;
        int error = 0;
        const std::unique_ptr<SectorSource> source = vobs.Open(piece, &error);
        if (piece.first) {
            for (const std::unique_ptr<StreamRun>& run : runs) {
                // A run after the first of a title played out of order
                // appends to the file the first one opened.
                if (!source || !(run->dest.IsOpen() ||
                                 (run->target ? run->dest.CreateNew(run->szDest) : run->dest.OpenWrite(run->szDest)))) {
                    TraceF("open file err=%d  line=%d", source ? platform::LastError() : error, kLineFirstOpen);
                    result = KESTRIN_E_EXTRACT_TOO_SHORT;
                    return false;
                }
            }
        } else if (!source) {
            TraceF("open file err=%d  line=%d", error, kLineNextOpen);
            result = KESTRIN_E_EXTRACT_NEXT_FILE;
            return false;
        }

        // Sectors of the range before this piece that no piece holds are
        // the ones a damaged part lacks: skipped, and counted in the
        // progress as read.
        const int64_t pieceStart = piece.partBegin + piece.begin;
        damaged(reached, pieceStart);
        reached = piece.partBegin + piece.end;
        const uint32_t done = static_cast<uint32_t>((pieceStart - range.start) / kSectorSize);

        if (piece.first && piece.last) {
            // The whole range but what a damaged part before it lacks.
            const uint32_t sectors = static_cast<uint32_t>((piece.end - piece.begin) / kSectorSize);
            if (sectors != 0)
                result = pump(*source, piece.begin, sectors, done, piece);
        } else if (piece.first) {
            // This part to its end. It is measured again now that it is
            // open; its offset counts back from its end by the range's bytes
            // in it.
            const int64_t bytes = piece.end - piece.begin;
            const int64_t length = vobs.PartLength(piece.part, piece.name, true) / kSectorSize * kSectorSize;
            const int64_t offset = length >= bytes ? length - bytes : piece.begin;
            result = pump(*source, offset, 0, done, piece);
        } else if (piece.end == piece.partLength) {
            // A part the range covers whole.
            result = pump(*source, 0, 0, done, piece);
        } else {
            const uint32_t sectors = static_cast<uint32_t>(piece.end / kSectorSize);
            TraceF("read...iLBASize=%lld  iFileSizeSourCompare=%lld dwSectorNumRead=%d",
                   static_cast<long long>(range.end - range.start), static_cast<long long>(piece.partBegin),
                   static_cast<int>(sectors));
            // 0 sectors would mean the whole part to the pump.
            if (sectors != 0)
                result = pump(*source, 0, sectors, done, piece);
        }
        return result == KESTRIN_OK;
    });
    // A folder too long for a part's name fails the walk like a missing part.
    if (!visited) return KESTRIN_E_EXTRACT_BEYOND_FILES;
    if (walked == WalkResult::BeyondParts || walked == WalkResult::NameTooLong) {
        TraceF("open file err=%d  line=%d", platform::LastError(), kLineNextOpen);
        return KESTRIN_E_EXTRACT_NEXT_FILE;
    }
    // The range may end in sectors that a damaged part lacks, or past a
    // missing or cut last part: the audio there is what there is.
    if (walked == WalkResult::Ok || walked == WalkResult::ShortRun) damaged(reached, range.end);
    return result;
}

// The playing time of the selection by the records.
uint64_t ExpectedMilliseconds(const TitleInfo& title, uint32_t dwChapterBegin, uint32_t dwChapterEnd) {
    if (dwChapterBegin == 0) return PackedTimeMs(title.duration);
    uint64_t sum = 0;
    for (uint32_t n = dwChapterBegin; n <= dwChapterEnd; ++n) sum += PackedTimeMs(ChapterOf(title, n).duration);
    return sum;
}

// A rip that passed over damaged sectors, or whose audio falls short of
// the selection by more than the muxer's own latitude, is still a rip, but
// one the host is told about: traced, and reported once through the
// progress callback, with the stream it is of (a pass reads several). The
// muxer places a title's audio within about a frame and a picture of the
// pictures at each end, so that much is no loss: 144 ms for AC-3 in PAL.
void ReportShortfall(const AudioSpan& span, uint64_t expectedMs, const StreamRun& run, ProgressSink progress) {
    const TitleInfo& title = *run.request.title;
    const double frame = FrameSeconds(CodecOfClass(run.request.extractionClass), run.audio->sampleRate);
    const double picture = title.framePerSecond > 1 ? 1.0 / title.framePerSecond : 1.0 / 25;
    const uint64_t toleranceMs = static_cast<uint64_t>(2000 * (frame + picture));
    const uint64_t obtainedMs = span.Milliseconds();
    if (span.DamagedSectors() == 0 && obtainedMs + toleranceMs >= expectedMs) return;
    TraceF("Kestrin_VobExtractAudio.....short obtained=%llums expected=%llums damaged sectors=%llu",
           static_cast<unsigned long long>(obtainedMs), static_cast<unsigned long long>(expectedMs),
           static_cast<unsigned long long>(span.DamagedSectors()));
    if (!progress) return;
    const auto word = [](uint64_t value) { return static_cast<uint32_t>(std::min<uint64_t>(value, UINT32_MAX)); };
    uint32_t record[5] = {KESTRIN_PROGRESS_SHORT, word(span.DamagedSectors()), word(obtainedMs), word(expectedMs),
                          run.stream};
    progress(KESTRIN_PROGRESS_SHORT, record, 0);
}

// Gives the intermediate file the extension of its codec and refuses one
// too short to be of use; a stop leaves it as it stands.
uint32_t FinishExtraction(uint32_t result, const StreamRun& run, const Request& request, platform::File& dest,
                          IntermediateFile& output, char* szDest, uint64_t expectedMs, ProgressSink progress) {
    if (IsLibraryStop(result)) {
        // Stopped: what was written stays under the name it was given.
        output.Finish();
        return result;
    }
    if (dest.IsOpen() && !output.Finish() && result == KESTRIN_OK) result = KESTRIN_E_EXTRACT_WRITE;
    if (output.Failed()) result = KESTRIN_E_EXTRACT_WRITE;
    dest.Close();
    if (result == KESTRIN_E_EXTRACT_WRITE || result == KESTRIN_E_EXTRACT_ENCRYPTED) {
        // A file cut short by a full disk is of no use, and its space is
        // wanted; what came before encrypted packets is no rip either.
        platform::RemoveFile(szDest);
    } else {
        if (request.extractionClass == kClassUnknown) result = KESTRIN_E_EXTRACT_UNKNOWN_CLASS;
        TraceF(".................type=%x", request.extractionClass);
        const std::string renamed = RenamedPath(szDest, request.destLength, CodecOfClass(request.extractionClass).extension);
        platform::RemoveFile(renamed.c_str());
        if (!platform::RenameFile(szDest, renamed.c_str())) platform::RemoveFile(szDest);
        std::memset(szDest, 0, kVobNameSize);
        std::memcpy(szDest, renamed.c_str(), renamed.size());

        if (result == KESTRIN_E_EXTRACT_TOO_SHORT || GetFileLength(szDest) < kMinimumOutputBytes) {
            Trace("Kestrin_VobExtractAudio...........file length..<1024");
            platform::RemoveFile(szDest);
            result = KESTRIN_E_EXTRACT_TOO_SHORT;
        }
    }

    // Still in the extraction phase: a control call the host makes from the
    // report is handled as one after the pump's last look.
    if (result == KESTRIN_OK) ReportShortfall(output.Span(), expectedMs, run, progress);
    return result;
}

// A target's finish: complete, it keeps its name and is on the disk; in
// any other case the file goes, if this run made it, and nothing else
// that has the name is touched.
uint32_t FinishTarget(uint32_t result, const StreamRun& run, const Request& request, platform::File& dest,
                      IntermediateFile& output, const char* path, uint64_t expectedMs, ProgressSink progress) {
    const bool made = dest.IsOpen();
    if (made && !output.Finish() && result == KESTRIN_OK) result = KESTRIN_E_EXTRACT_WRITE;
    if (output.Failed() && !IsLibraryStop(result)) result = KESTRIN_E_EXTRACT_WRITE;
    if (made && result == KESTRIN_OK && !dest.Sync()) result = KESTRIN_E_EXTRACT_WRITE;
    dest.Close();
    if (result == KESTRIN_OK && request.extractionClass == kClassUnknown) result = KESTRIN_E_EXTRACT_UNKNOWN_CLASS;
    if (result == KESTRIN_OK && GetFileLength(path) < kMinimumOutputBytes) result = KESTRIN_E_EXTRACT_TOO_SHORT;
    if (result != KESTRIN_OK && made) platform::RemoveFile(path);
    if (result == KESTRIN_OK) ReportShortfall(output.Span(), expectedMs, run, progress);
    return result;
}

// The pass is over: the run state turns to converting.
uint32_t EndExtraction(CDVDRead& session, uint32_t result) {
    // A stop that came after the pump's last look at the run state still
    // keeps the rip from converting; a pause is handed on to the converter.
    const int32_t previous = session.runState.exchange(kRunConverting);
    if (previous == kRunStop && result == KESTRIN_OK) result = KESTRIN_E_STOPPED;
    session.pauseAtExtractionEnd = previous == kRunPause ? 1 : 0;
    return result;
}

bool IsFramed(uint32_t extractionClass) {
    return extractionClass == kClassAc3 || extractionClass == kClassDts || extractionClass == kClassMpegAudio;
}

// The cut at a chapter boundary of the title (its first sector) for the
// stream's frames or LPCM blocks, by the navigation packs' times; nothing at
// the title's ends, for other classes, and where the packs or the packets
// give no cut.
// The stream's LPCM block grid over the title, for cuts in increasing order.
struct LpcmTitleGrid {
    LpcmTitleGrid(const VobSet& vobs, const AudioTrackInfo& audio, const TitleInfo& title)
        : stream{vobs, static_cast<uint8_t>(audio.dwSubID)}, grid(stream, title.titleLbaStart, TitleBoundaries(title)) {}
    LpcmStream stream;
    LpcmGrid grid;
};

// The times at a title's chapter boundaries, each looked up once however
// many streams are cut there.
class BoundaryTimes {
public:
    BoundaryTimes(const VobSet& vobs, const TitleInfo& title) : vobs_(vobs), title_(title) {}
    // The navigation pack's time at sector, unless the records and the
    // audio say it is wrong (*fromRecords: the records' time).
    std::optional<TimeBoundary> At(int64_t sector, bool* fromRecords) {
        auto found = times_.find(sector);
        if (found == times_.end()) {
            Known known;
            if (const std::optional<CheckedBoundary> checked = CheckTimeBoundary(vobs_, title_, sector)) {
                known = {checked->boundary, checked->fromRecords};
                if (checked->fromRecords)
                    TraceF("chapter cut.....sector=%lld navigation time disagrees: cut at time=%llu by the records",
                           static_cast<long long>(sector), static_cast<unsigned long long>(checked->boundary.after));
            } else {
                known.boundary = ReadTimeBoundary(vobs_, sector, title_.titleLbaStart);
            }
            found = times_.emplace(sector, known).first;
        }
        if (fromRecords && found->second.fromRecords) *fromRecords = true;
        return found->second.boundary;
    }

private:
    struct Known {
        std::optional<TimeBoundary> boundary;
        bool fromRecords = false;
    };
    const VobSet& vobs_;
    const TitleInfo& title_;
    std::map<int64_t, Known> times_;
};

// With later, an LPCM cut on one time base beyond the packets the grid has
// counted is left to the pass that reads them: *later gets its boundary.
std::optional<StreamCut> CutAt(const VobSet& vobs, uint32_t extractionClass, const AudioTrackInfo& audio,
                               const TitleInfo& title, LpcmTitleGrid& lpcm, BoundaryTimes& times, int64_t sector,
                               int moveFrames = 0, bool* fromRecords = nullptr,
                               std::optional<TimeBoundary>* later = nullptr) {
    if (sector <= static_cast<int64_t>(title.titleLbaStart) || sector >= static_cast<int64_t>(title.titleLbaEnd))
        return std::nullopt;
    const bool framed = IsFramed(extractionClass);
    if (!framed && extractionClass != kClassLpcm) return std::nullopt;
    const std::optional<TimeBoundary> boundary = times.At(sector, fromRecords);
    if (!boundary) return std::nullopt;
    const uint8_t subStream = static_cast<uint8_t>(audio.dwSubID);
    bool deferred = false;
    const std::optional<StreamCut> cut =
        framed  ? FindStreamCut({vobs, extractionClass, audio.dwID == kMpegAudioStream ? audio.dwSubID : audio.dwID,
                                 subStream},
                                *boundary, title.titleLbaStart, title.titleLbaEnd, moveFrames)
        : later ? FindLpcmCutSoFar(lpcm.stream, *boundary, lpcm.grid, title.titleLbaStart, title.titleLbaEnd, &deferred)
                : FindLpcmCut(lpcm.stream, *boundary, lpcm.grid, title.titleLbaStart, title.titleLbaEnd);
    if (deferred) *later = boundary;
    if (cut)
        TraceF("chapter cut.....sector=%lld time=%llu at sector=%lld offset=%llu pts=%llu",
               static_cast<long long>(sector), static_cast<unsigned long long>(cut->time),
               static_cast<long long>(cut->sector), static_cast<unsigned long long>(cut->offset),
               static_cast<unsigned long long>(cut->framePts));
    return cut;
}

// The stream's frames in the title set's packets.
FramedStream FramesOf(const VobSet& vobs, uint32_t extractionClass, const AudioTrackInfo& audio) {
    return {vobs, extractionClass, audio.dwID == kMpegAudioStream ? audio.dwSubID : audio.dwID,
            static_cast<uint8_t>(audio.dwSubID)};
}

RangeCuts CheckedCuts(RangeCuts cuts, const SectorRange& sectors) {
    // A cut the pass places lies beyond what the grid counted for the start.
    if (cuts.lpcmEnd) return cuts;
    const int64_t first = cuts.start ? cuts.start->sector : sectors.first;
    const int64_t end = cuts.end ? cuts.end->sector : sectors.end;
    if (end <= first) return {};
    return cuts;
}

// Where a stream's pass starts and ends: the selection's sectors, moved to
// its frame cuts; its lead-in cut and chapter boundaries set up for the pump.
void PrepareStream(StreamRun& run, const VobSet& vobs) {
    const TitleInfo& title = *run.request.title;
    const AudioTrackInfo& audio = *run.audio;
    run.selected = run.range.sectors;
    if (run.cuts.start) run.range.sectors.first = run.cuts.start->sector;
    if (run.cuts.end) run.range.sectors.end = run.cuts.end->sector;
    // The pass reads on until it has found the cut.
    if (run.lpcmEnd) run.range.sectors.end = run.lpcmEnd->Limit();
    MeasureRange(&run.range);
    FillRangeBoundaries(run.boundaries, title, run.dwChapterBegin, run.dwChapterEnd, run.range.sectors.first);

    const uint32_t extractionClass = run.request.extractionClass;
    if (extractionClass == kClassLpcm && run.cuts.start) {
        run.output.SkipLpcmLeadIn(run.cuts.start->offset);
    } else if (extractionClass == kClassLpcm) {
        const LpcmStream lpcm{vobs, static_cast<uint8_t>(audio.dwSubID)};
        const std::optional<size_t> leadIn =
            LpcmLeadIn(lpcm, title.titleLbaStart, run.range.sectors.first, TitleBoundaries(title));
        if (leadIn) run.output.SkipLpcmLeadIn(*leadIn);
    }
    const FramedStream frames = FramesOf(vobs, extractionClass, audio);
    if (IsFramed(extractionClass) && run.cuts.start)
        run.output.SkipFrameLeadIn(run.cuts.start->offset);
    else if (IsFramed(extractionClass) && (run.selected.first > title.titleLbaStart || run.target))
        run.output.SkipFrameLeadIn(FrameLeadIn(frames, run.selected.first, run.selected.end));
}

// The stream's tail after the pass (the frame or block begun at its end,
// completed to its cut) and its finished file.
uint32_t CompleteStream(uint32_t result, StreamRun& run, const VobSet& vobs, ProgressSink progress) {
    const TitleInfo& title = *run.request.title;
    const AudioTrackInfo& audio = *run.audio;
    const uint32_t extractionClass = run.request.extractionClass;
    const bool framed = IsFramed(extractionClass);
    const LpcmStream lpcm{vobs, static_cast<uint8_t>(audio.dwSubID)};
    const FramedStream frames = FramesOf(vobs, extractionClass, audio);
    if (run.lpcmEnd) {
        // The pass took the bytes before the cut it found; without one the
        // range ends at the boundary.
        run.cuts.end = run.lpcmEnd->Placed();
        run.range.sectors.end = run.cuts.end ? run.cuts.end->sector : run.selected.end;
    }
    if (result == KESTRIN_OK && extractionClass == kClassLpcm && run.cuts.end) {
        if (!run.lpcmEnd) CompleteLpcmToCut(lpcm, *run.cuts.end, run.output);
    } else if (result == KESTRIN_OK && extractionClass == kClassLpcm)
        CompleteLpcmTail(lpcm, run.range.sectors.end, run.pts.previousDropped, run.output);
    if (result == KESTRIN_OK && framed && run.cuts.end)
        CompleteToCut(frames, *run.cuts.end, title.titleLbaEnd, run.pts.previousDropped, run.output);
    else if (result == KESTRIN_OK && framed)
        CompleteLastFrame(frames, run.range.sectors.end, title.titleLbaEnd, run.pts.previousDropped, run.output);
    if (run.target)
        return FinishTarget(result, run, run.request, run.dest, run.output, run.szDest, run.expectedMs, progress);
    return FinishExtraction(result, run, run.request, run.dest, run.output, run.szDest, run.expectedMs, progress);
}

// Each run's file finished after its pass gave pumped, and the run state
// turned to converting; results[i] is run i's result.
uint32_t FinishPass(CDVDRead& session, StreamRuns runs, const VobSet& vobs, uint32_t pumped,
                    ProgressSink progress, std::vector<uint32_t>* results) {
    results->assign(runs.size(), pumped);
    uint32_t result = KESTRIN_OK;
    for (size_t i = 0; i < runs.size(); ++i) {
        (*results)[i] = CompleteStream(pumped, *runs[i], vobs, progress);
        if (result == KESTRIN_OK) result = (*results)[i];
    }
    if (IsLibraryStop(pumped)) return pumped;
    result = EndExtraction(session, result);
    for (uint32_t& each : *results)
        if (each == KESTRIN_OK) each = result;
    return result;
}

// One pass over the range that every run shares, writing each run's stream;
// results[i] is run i's result. The pass's result: the first run's failure,
// or KESTRIN_OK. gaps gets the sectors the pass skipped, without times.
uint32_t RunPass(CDVDRead& session, StreamRuns runs, const VobSet& vobs, ProgressSink progress,
                 std::vector<uint32_t>* results, std::vector<SectorGap>* gaps) {
    for (const std::unique_ptr<StreamRun>& run : runs) PrepareStream(*run, vobs);
    // The pass reads from the earliest stream's first sector to the latest
    // one's end; each stream takes its own sectors of it.
    ExtractionRange pass = runs.front()->range;
    for (const std::unique_ptr<StreamRun>& run : runs) {
        pass.sectors.first = std::min(pass.sectors.first, run->range.sectors.first);
        pass.sectors.end = std::max(pass.sectors.end, run->range.sectors.end);
    }
    if (pass.sectors.first != runs.front()->range.sectors.first || pass.sectors.end != runs.front()->range.sectors.end)
        MeasureRange(&pass);
    const uint32_t pumped = PumpRange(session, vobs, pass, runs, progress, gaps);
    results->assign(runs.size(), pumped);
    if (pumped == KESTRIN_E_EXTRACT_BEYOND_FILES) return pumped;
    return FinishPass(session, runs, vobs, pumped, progress, results);
}

// A pass over the runs a selection of a title played out of sector order
// plays (PlayedRuns), one after the other into each stream's file: each run
// with a PTS memory of its own, so that a cell played again gives its audio
// again, in whole frames (or blocks) by the first-byte rule at both of its
// ends, as a chapter range is cut without navigation times. The runs' cuts
// must be none. results and gaps as RunPass's.
uint32_t RunPlayedPass(CDVDRead& session, StreamRuns runs, const std::vector<SectorRange>& played, const VobSet& vobs,
                       ProgressSink progress, std::vector<uint32_t>* results,
                       std::vector<SectorGap>* gaps) {
    // A frame cut off at a run's end is completed from no further on than
    // this: its bytes lie in the next few packets of its stream.
    constexpr int64_t kCompletionReach = 512;
    int64_t total = 0;
    for (const SectorRange& sectors : played) total += sectors.end - sectors.first;
    const bool fromTitleStart = runs.front()->dwChapterBegin <= 1;
    uint32_t before = 0;
    uint32_t pumped = KESTRIN_OK;
    for (size_t i = 0; i < played.size(); ++i) {
        for (const std::unique_ptr<StreamRun>& run : runs) {
            const AudioTrackInfo& audio = *run->audio;
            run->range.sectors = run->selected = played[i];
            MeasureRange(&run->range);
            run->pts.Reset();
            run->boundaries.Clear();
            const FramedStream frames = FramesOf(vobs, run->request.extractionClass, audio);
            // The title's first frame is left to the converter's copy, as
            // a whole title's is.
            if (IsFramed(run->request.extractionClass) && (i > 0 || !fromTitleStart || run->target))
                run->output.SkipFrameLeadIn(FrameLeadIn(frames, played[i].first, played[i].end));
        }
        ExtractionRange range = runs.front()->range;
        range.progressBefore = before;
        range.progressTotal = static_cast<uint32_t>(std::min<int64_t>(total, UINT32_MAX));
        pumped = PumpRange(session, vobs, range, runs, progress, gaps);
        before += range.dwLBASectorSize;
        if (pumped == KESTRIN_E_EXTRACT_BEYOND_FILES && i == 0) {
            results->assign(runs.size(), pumped);
            return pumped;
        }
        if (pumped != KESTRIN_OK || i + 1 == played.size()) break;
        for (const std::unique_ptr<StreamRun>& run : runs) {
            const AudioTrackInfo& audio = *run->audio;
            const uint32_t extractionClass = run->request.extractionClass;
            if (extractionClass == kClassLpcm)
                CompleteLpcmTail(LpcmStream{vobs, static_cast<uint8_t>(audio.dwSubID)}, played[i].end,
                                 run->pts.previousDropped, run->output);
            else if (IsFramed(extractionClass))
                CompleteLastFrame(FramesOf(vobs, extractionClass, audio), played[i].end, played[i].end + kCompletionReach, run->pts.previousDropped,
                                  run->output);
        }
    }
    return FinishPass(session, runs, vobs, pumped, progress, results);
}

// A stream of the title, checked, with its intermediate's name.
std::unique_ptr<StreamRun> NewRun(const Request& request, const AudioTrackInfo& audio, uint32_t dwChapterBegin,
                                  uint32_t dwChapterEnd, const ExtractionRange& range, const RangeCuts& cuts,
                                  char* szDest) {
    auto run = std::make_unique<StreamRun>();
    run->request = request;
    run->audio = &audio;
    run->dwChapterBegin = dwChapterBegin;
    run->dwChapterEnd = dwChapterEnd;
    run->range = range;
    run->cuts = cuts;
    run->szDest = szDest;
    run->expectedMs = ExpectedMilliseconds(*request.title, dwChapterBegin, dwChapterEnd);
    run->stream = static_cast<uint32_t>(&audio - FromAddr32<AudioTrackInfo>(request.title->audioTracks)) + 1;
    if (cuts.lpcmEnd)
        run->lpcmEnd = std::make_unique<LpcmEndCut>(cuts.grid->grid, *cuts.lpcmEnd, request.title->titleLbaEnd);
    return run;
}

// One extraction of a title's stream, from the selection's sectors as
// ResolveRange found them; cuts move the ends of a chapter range to its
// frames: a pass of one stream. gaps as RunPass's.
uint32_t RunExtraction(CDVDRead& session, const Request& request, const AudioTrackInfo& audio, uint32_t dwChapterBegin,
                       uint32_t dwChapterEnd, ExtractionRange range, const RangeCuts& cuts, const VobSet& vobs,
                       char* szDest, ProgressSink progress, std::vector<SectorGap>* gaps) {
    std::unique_ptr<StreamRun> runs[1] = {NewRun(request, audio, dwChapterBegin, dwChapterEnd, range, cuts, szDest)};
    std::vector<uint32_t> results;
    return RunPass(session, runs, vobs, progress, &results, gaps);
}

// The cuts of a chapter range's ends for the stream.
// looks: the VOBs for the looks at the range's ends (a LookCache that the
// streams of a run share); the LPCM grid reads vobs.
RangeCuts RangeCutsOf(const VobSet& vobs, const VobSet& looks, BoundaryTimes& times, const Request& request,
                      const AudioTrackInfo& audio, uint32_t dwChapterBegin, const SectorRange& sectors) {
    if (dwChapterBegin == 0) return {};
    const auto lpcm = std::make_shared<LpcmTitleGrid>(vobs, audio, *request.title);
    RangeCuts cuts;
    cuts.start = CutAt(looks, request.extractionClass, audio, *request.title, *lpcm, times, sectors.first);
    cuts.end = CutAt(looks, request.extractionClass, audio, *request.title, *lpcm, times, sectors.end, 0, nullptr,
                     &cuts.lpcmEnd);
    if (cuts.lpcmEnd) cuts.grid = lpcm;
    return CheckedCuts(cuts, sectors);
}


// The sample frames of a WAVE intermediate and their rate; 0 when its
// header cannot be read.
struct WaveLength {
    uint64_t samples = 0;
    uint32_t rate = 0;
};
WaveLength WaveFileLength(const char* path) {
    platform::File file;
    uint8_t header[kMaxWaveHeaderBytes];
    int error = 0;
    if (!file.OpenRead(path)) return {};
    const size_t got = file.Read(header, sizeof header, &error);
    uint32_t rate = 0, align = 0;
    for (size_t at = 12; at + 8 <= got;) {
        const uint32_t size = ReadLe32(header + at + 4);
        if (std::memcmp(header + at, "fmt ", 4) == 0 && at + 24 <= got) {
            rate = ReadLe32(header + at + 12);
            align = ReadLe16(header + at + 20);
        }
        if (std::memcmp(header + at, "data", 4) == 0)
            return rate && align ? WaveLength{size / align, rate} : WaveLength{};
        at += 8 + static_cast<size_t>(size);
    }
    return {};
}

// The gaps an extraction collected, with their times, for a caller that
// asked for them.
void HandOverGaps(const VobSet& vobs, const TitleInfo& title, std::vector<SectorGap>* skipped,
                  std::vector<SectorGap>* gaps) {
    if (!gaps) return;
    PlaceSectorGaps(vobs, title, skipped);
    *gaps = std::move(*skipped);
}

// The name of chapter n's intermediate in folder, before the extraction
// gives it the codec's extension.
std::string GroupFileName(const std::string& folder, uint32_t n, const std::string& prefix) {
    char name[32];
    std::snprintf(name, sizeof name, "chapter%03u.tmp", static_cast<unsigned>(n));
    std::string path = folder;
    if (!path.empty() && !platform::IsPathSeparator(path.back())) path.push_back(platform::kPathSeparator);
    return path + prefix + name;
}

}  // namespace

uint32_t Kestrin_VobExtractAudio(CDVDRead& session, uint32_t dwIndexTitle, uint32_t dwChapterBegin,
                                 uint32_t dwChapterEnd, uint32_t dwIndexAudioCode, char* szDest, ProgressSink progress,
                                 std::vector<SectorGap>* gaps) {
    Request request;
    uint32_t result =
        CheckArguments(session, dwIndexTitle, dwChapterBegin, dwChapterEnd, dwIndexAudioCode, szDest, &request);
    if (result != KESTRIN_OK) return result;
    const TitleInfo& title = *request.title;

    session.pauseAtExtractionEnd = 0;
    if (!session.EnterExtraction()) return KESTRIN_E_STOPPED;
    TraceF("Kestrin_VobExtractAudio....in........dwIndexTitle=%d szDest=%s", static_cast<int>(dwIndexTitle), szDest);
    TraceF("Kestrin_VobExtractAudio....dwChapterBegin=%d dwChapterEnd=%d dwIndexAudioCode=%d",
           static_cast<int>(dwChapterBegin), static_cast<int>(dwChapterEnd), static_cast<int>(dwIndexAudioCode));

    PtsOf(session).Reset();
    ChapterBoundariesOf(session).Clear();

    const AudioTrackInfo& audio = FromAddr32<AudioTrackInfo>(title.audioTracks)[dwIndexAudioCode - 1];
    if (audio.dwID == 0) return KESTRIN_E_EXTRACT_NO_AUDIO_ID;
    TraceF("Kestrin_VobExtractAudio....in........dwAudioId=%x dwAudioSubId=%x", audio.dwID, audio.dwSubID);
    request.extractionClass = ClassifyAudioStream(audio.dwID, audio.dwSubID);

    const std::vector<SectorRange> played = PlayedRuns(title, dwChapterBegin, dwChapterEnd);
    if (!played.empty()) {
        const std::unique_ptr<VobSet> vobs = OpenVobSet(session, title.vts);
        ExtractionRange range;
        range.sectors = played.front();
        std::unique_ptr<StreamRun> runs[1] = {NewRun(request, audio, dwChapterBegin, dwChapterEnd, range, {}, szDest)};
        std::vector<uint32_t> results;
        std::vector<SectorGap> skipped;
        result = RunPlayedPass(session, runs, played, *vobs, progress, &results, &skipped);
        HandOverGaps(*vobs, title, &skipped, gaps);
        return result;
    }
    ExtractionRange range;
    result = ResolveRange(title, dwChapterBegin, dwChapterEnd, &range);
    if (result != KESTRIN_OK) return result;

    const std::unique_ptr<VobSet> vobs = OpenVobSet(session, title.vts);
    BoundaryTimes times(*vobs, title);
    const RangeCuts cuts = RangeCutsOf(*vobs, *vobs, times, request, audio, dwChapterBegin, range.sectors);
    std::vector<SectorGap> skipped;
    result = RunExtraction(session, request, audio, dwChapterBegin, dwChapterEnd, range, cuts, *vobs, szDest, progress,
                           &skipped);
    HandOverGaps(*vobs, title, &skipped, gaps);
    return result;
}

uint32_t ExtractChapterGroup(CDVDRead& session, const ChapterGroupRequest& group,
                             std::vector<ChapterIntermediate>* chapters, ProgressSink progress,
                             std::vector<SectorGap>* gaps) {
    chapters->clear();
    std::vector<StreamChapters> streams;
    const uint32_t result = ExtractChapterGroups(
        session, {group.title, group.firstChapter, group.lastChapter, {group.stream}, group.folder, {}}, &streams,
        progress, gaps);
    if (!streams.empty()) *chapters = std::move(streams.front().chapters);
    return result;
}

uint32_t ExtractChapterGroups(CDVDRead& session, const ChapterGroupsRequest& group, std::vector<StreamChapters>* out,
                              ProgressSink progress, std::vector<SectorGap>* gaps) {
    if (gaps) gaps->clear();
    out->clear();
    for (uint32_t stream : group.streams) out->push_back({stream, KESTRIN_OK, {}});
    if (out->empty()) return KESTRIN_OK;
    // The stream's own name prefix: a group of one keeps the plain names.
    const auto prefixOf = [&](uint32_t stream) {
        return group.streams.size() == 1 && group.namePrefix.empty()
                   ? std::string()
                   : group.namePrefix + "a" + std::to_string(stream) + "-";
    };
    const auto failAll = [&](uint32_t result) {
        for (StreamChapters& stream : *out)
            if (stream.result == KESTRIN_OK) stream.result = result;
        return result;
    };
    const auto firstFailure = [&] {
        for (const StreamChapters& stream : *out)
            if (stream.result != KESTRIN_OK) return stream.result;
        return static_cast<uint32_t>(KESTRIN_OK);
    };
    if (group.firstChapter == 0) return failAll(KESTRIN_E_EXTRACT_CHAPTER_RANGE);

    // Each stream's checks, and its cut at every chapter start.
    struct GroupStream {
        Request request;
        const AudioTrackInfo* audio = nullptr;
        std::vector<std::optional<StreamCut>> cuts;
        std::vector<bool> fromRecords;  // each cut's time the records'
        uint64_t elapsed = 0;  // ticks of its files before
        uint64_t lpcmSamples = 0;  // LPCM: the samples of its files before, at lpcmRate
        uint32_t lpcmRate = 0;
        // LPCM: the grid its cuts lie on; each chapter's pass places the cut
        // that ends it, which the cuts get after the pass.
        std::shared_ptr<LpcmTitleGrid> lpcm;
    };
    std::vector<GroupStream> streams(out->size());
    const TitleInfo* title = nullptr;
    for (size_t k = 0; k < streams.size(); ++k) {
        const uint32_t number = (*out)[k].stream;
        GroupStream& stream = streams[k];
        uint32_t& result = (*out)[k].result;
        result = CheckArguments(session, group.title, group.firstChapter, group.lastChapter, number,
                                GroupFileName(group.folder, group.lastChapter, prefixOf(number)).c_str(),
                                &stream.request);
        if (result != KESTRIN_OK) continue;
        title = stream.request.title;
        stream.audio = &FromAddr32<AudioTrackInfo>(title->audioTracks)[number - 1];
        if (stream.audio->dwID == 0) result = KESTRIN_E_EXTRACT_NO_AUDIO_ID;
        stream.request.extractionClass = ClassifyAudioStream(stream.audio->dwID, stream.audio->dwSubID);
    }
    if (!title) return firstFailure();

    // Each chapter runs to the next listed chapter's start, or to the
    // title's end, so that no left-out chapter's audio is lost; one cut at
    // each start serves the chapters on both sides of it.
    const uint32_t count = static_cast<uint32_t>(title->iChapterCount);
    std::vector<int64_t> starts;
    for (uint32_t n = group.firstChapter; n <= group.lastChapter; ++n) starts.push_back(ChapterOf(*title, n).titleLbaStart);
    starts.push_back(group.lastChapter < count ? static_cast<int64_t>(ChapterOf(*title, group.lastChapter + 1).titleLbaStart)
                                               : static_cast<int64_t>(title->titleLbaEnd));
    const std::unique_ptr<VobSet> vobs = OpenVobSet(session, title->vts);
    // The streams' looks at each boundary share the sectors they read.
    const LookCache looks(*vobs);
    BoundaryTimes times(looks, *title);
    // A title played out of sector order is cut at its chapters' cells.
    const bool outOfOrder = PlaysOutOfOrder(*title);
    for (size_t k = 0; k < streams.size() && !outOfOrder; ++k)
        if ((*out)[k].result == KESTRIN_OK)
            streams[k].lpcm = std::make_shared<LpcmTitleGrid>(*vobs, *streams[k].audio, *title);
    // Boundary by boundary, so that the streams cut at one look at the same
    // sectors in turn.
    for (size_t j = 0; j < starts.size() && !outOfOrder; ++j) {
        for (size_t k = 0; k < streams.size(); ++k) {
            if ((*out)[k].result != KESTRIN_OK) continue;
            GroupStream& stream = streams[k];
            const bool lpcm = stream.request.extractionClass == kClassLpcm;
            // The group's own ends take a few frames more, which the decoder
            // needs to cut there at the sample and a copy leaves out again.
            const int move = j == 0 ? -kGroupMarginFrames : j + 1 == starts.size() ? kGroupMarginFrames : 0;
            bool fromRecords = false;
            // LPCM cuts after the first come chapter by chapter, as the
            // passes count the packets before them.
            stream.cuts.push_back(lpcm && j > 0 ? std::nullopt
                                                : CutAt(looks, stream.request.extractionClass, *stream.audio, *title,
                                                        *stream.lpcm, times, starts[j], move, &fromRecords));
            stream.fromRecords.push_back(fromRecords);
        }
    }
    looks.Forget();

    // The chapters' gaps get their times once, whatever ends the group.
    std::vector<SectorGap> skipped;
    const uint32_t result = [&]() -> uint32_t {
        for (uint32_t n = group.firstChapter; n <= group.lastChapter; ++n) {
            const size_t i = n - group.firstChapter;
            const std::vector<SectorRange> played = outOfOrder ? PlayedRuns(*title, n, n) : std::vector<SectorRange>{};
            ExtractionRange range;
            range.sectors = outOfOrder && !played.empty() ? played.front() : SectorRange{starts[i], starts[i + 1]};
            if (range.sectors.end <= range.sectors.first || range.sectors.end - range.sectors.first > UINT32_MAX ||
                ChapterOf(*title, n).titleLbaEnd == 0) {
                failAll(KESTRIN_E_EXTRACT_CHAPTER_END);
                return firstFailure();
            }

            // One pass over the chapter for every stream still going, each from
            // its own cut to its own cut.
            std::vector<size_t> members;
            std::vector<std::unique_ptr<StreamRun>> runs;
            std::vector<std::array<char, kVobNameSize>> dests;
            dests.reserve(streams.size());
            for (size_t k = 0; k < streams.size(); ++k) {
                if ((*out)[k].result != KESTRIN_OK) continue;
                GroupStream& stream = streams[k];
                RangeCuts pieceCuts;
                if (!outOfOrder && stream.request.extractionClass == kClassLpcm) {
                    bool fromRecords = false;
                    pieceCuts.end = CutAt(looks, kClassLpcm, *stream.audio, *title, *stream.lpcm, times, starts[i + 1], 0,
                                          &fromRecords, &pieceCuts.lpcmEnd);
                    stream.cuts[i + 1] = pieceCuts.end;
                    stream.fromRecords[i + 1] = fromRecords;
                    looks.Forget();
                    if (pieceCuts.lpcmEnd) pieceCuts.grid = stream.lpcm;
                }
                if (!outOfOrder) {
                    pieceCuts.start = stream.cuts[i];
                    pieceCuts.end = stream.cuts[i + 1];
                    pieceCuts = CheckedCuts(pieceCuts, range.sectors);
                }
                std::array<char, kVobNameSize>& dest = dests.emplace_back();
                dest.fill('\0');
                const std::string name = GroupFileName(group.folder, n, prefixOf((*out)[k].stream));
                std::memcpy(dest.data(), name.c_str(), std::min(name.size(), kVobNameSize - 1));
                runs.push_back(NewRun(stream.request, *stream.audio, n, n, range, pieceCuts, dest.data()));
                // The chapter's playing time comes from the frames as they are written.
                if (IsFramed(stream.request.extractionClass))
                    runs.back()->output.CountFrames(stream.request.extractionClass);
                members.push_back(k);
            }
            if (runs.empty()) break;
            session.pauseAtExtractionEnd = 0;
            if (!session.EnterExtraction()) return failAll(KESTRIN_E_STOPPED);
            TraceF("ExtractChapterGroup....title=%u chapter=%u streams=%u", static_cast<unsigned>(group.title),
                   static_cast<unsigned>(n), static_cast<unsigned>(runs.size()));
            PtsOf(session).Reset();
            ChapterBoundariesOf(session).Clear();
            std::vector<uint32_t> results;
            std::vector<SectorGap> passGaps;
            const uint32_t passed = outOfOrder
                                        ? RunPlayedPass(session, runs, played, *vobs, progress, &results, &passGaps)
                                        : RunPass(session, runs, *vobs, progress, &results, &passGaps);
            MergeSectorGaps(&skipped, passGaps);
            if (IsLibraryStop(passed)) return failAll(passed);

            for (size_t m = 0; m < members.size(); ++m) {
                StreamChapters& done = (*out)[members[m]];
                GroupStream& stream = streams[members[m]];
                const StreamRun& run = *runs[m];
                // The next chapter starts at the cut the pass found.
                if (run.lpcmEnd) stream.cuts[i + 1] = run.cuts.end;
                if (results[m] != KESTRIN_OK) {
                    done.result = results[m];
                    continue;
                }
                ChapterIntermediate piece{n, run.szDest, static_cast<int64_t>(stream.elapsed)};
                piece.timeFromRecords = !outOfOrder && (stream.fromRecords[i] || stream.fromRecords[i + 1]);
                // A chapter's first frame plays up to half a frame before or
                // after its start (the group's first chapter's a margin
                // before it): the cut lies that much from the file's first
                // sample. LPCM is cut at the sample: its files' own starts
                // are the cuts.
                const int64_t elapsed = static_cast<int64_t>(stream.elapsed);
                const bool framed = IsFramed(stream.request.extractionClass);
                if (!framed) {
                    piece.cutTicks = stream.lpcmRate ? static_cast<int64_t>((stream.lpcmSamples * 90000 +
                                                                             stream.lpcmRate / 2) /
                                                                            stream.lpcmRate)
                                                     : 0;
                } else if (outOfOrder) {
                    // The chapter's file starts with its cells' first frame.
                    piece.cutTicks = elapsed;
                } else if (run.cuts.start) {
                    const int64_t cut = elapsed + static_cast<int64_t>(run.cuts.start->time) -
                                        static_cast<int64_t>(run.cuts.start->framePts);
                    piece.cutTicks = i > 0 ? std::max<int64_t>(cut, 0) : cut;
                }
                if (framed) {
                    stream.elapsed += run.output.FrameTicks();
                } else {
                    const WaveLength length = WaveFileLength(run.szDest);
                    stream.lpcmSamples += length.samples;
                    if (length.rate) stream.lpcmRate = length.rate;
                }
                // The last chapter's file may run on past its end by the
                // group's margin.
                if (framed && n == group.lastChapter && run.cuts.end)
                    piece.endTicks = static_cast<int64_t>(stream.elapsed) -
                                     (static_cast<int64_t>(run.cuts.end->framePts) -
                                      static_cast<int64_t>(run.cuts.end->time));
                done.chapters.push_back(std::move(piece));
            }
        }
        return firstFailure();
    }();
    HandOverGaps(*vobs, *title, &skipped, gaps);
    return result;
}

uint32_t ExtractStreams(CDVDRead& session, uint32_t dwIndexTitle, uint32_t dwChapterBegin, uint32_t dwChapterEnd,
                        std::span<const uint32_t> streams, std::span<char* const> paths,
                        ProgressSink progress, std::vector<uint32_t>* results,
                        std::span<const uint8_t> targets, std::vector<SectorGap>* gaps) {
    results->assign(streams.size(), KESTRIN_E_EXTRACT_AUDIO_RANGE);
    if (gaps) gaps->clear();
    if (streams.empty() || paths.size() != streams.size()) return KESTRIN_E_EXTRACT_AUDIO_RANGE;
    if (!targets.empty() && targets.size() != streams.size()) return KESTRIN_E_EXTRACT_AUDIO_RANGE;
    const auto isTarget = [&](size_t i) { return !targets.empty() && targets[i] != 0; };
    std::vector<Request> requests(streams.size());
    for (size_t i = 0; i < streams.size(); ++i) {
        const uint32_t result = CheckArguments(session, dwIndexTitle, dwChapterBegin, dwChapterEnd, streams[i],
                                               paths[i], &requests[i],
                                               isTarget(i) ? platform::kMaxPathLength + 1 : kVobNameSize);
        if (result != KESTRIN_OK) return (*results)[i] = result;
    }
    const TitleInfo& title = *requests.front().title;

    session.pauseAtExtractionEnd = 0;
    if (!session.EnterExtraction()) return KESTRIN_E_STOPPED;
    TraceF("ExtractStreams....title=%u chapters=%u-%u streams=%u", static_cast<unsigned>(dwIndexTitle),
           static_cast<unsigned>(dwChapterBegin), static_cast<unsigned>(dwChapterEnd),
           static_cast<unsigned>(streams.size()));
    PtsOf(session).Reset();
    ChapterBoundariesOf(session).Clear();

    std::vector<const AudioTrackInfo*> audio(streams.size());
    for (size_t i = 0; i < streams.size(); ++i) {
        audio[i] = &FromAddr32<AudioTrackInfo>(title.audioTracks)[streams[i] - 1];
        if (audio[i]->dwID == 0) return (*results)[i] = KESTRIN_E_EXTRACT_NO_AUDIO_ID;
        requests[i].extractionClass = ClassifyAudioStream(audio[i]->dwID, audio[i]->dwSubID);
    }
    const std::vector<SectorRange> played = PlayedRuns(title, dwChapterBegin, dwChapterEnd);
    if (!played.empty()) {
        // One pass over the played runs for every stream: no stream has a
        // cut of its own.
        const std::unique_ptr<VobSet> vobs = OpenVobSet(session, title.vts);
        ExtractionRange range;
        range.sectors = played.front();
        std::vector<std::unique_ptr<StreamRun>> runs;
        for (size_t i = 0; i < streams.size(); ++i) {
            runs.push_back(NewRun(requests[i], *audio[i], dwChapterBegin, dwChapterEnd, range, {}, paths[i]));
            runs.back()->target = isTarget(i);
        }
        std::vector<SectorGap> skipped;
        const uint32_t result = RunPlayedPass(session, runs, played, *vobs, progress, results, &skipped);
        HandOverGaps(*vobs, title, &skipped, gaps);
        return result;
    }
    ExtractionRange range;
    uint32_t result = ResolveRange(title, dwChapterBegin, dwChapterEnd, &range);
    if (result != KESTRIN_OK) {
        results->assign(streams.size(), result);
        return result;
    }

    // Runs grouped by the sectors their cuts give them, in the order of
    // their first stream.
    const std::unique_ptr<VobSet> vobs = OpenVobSet(session, title.vts);
    const LookCache looks(*vobs);
    BoundaryTimes times(looks, title);
    std::vector<std::vector<std::unique_ptr<StreamRun>>> passes;
    std::vector<std::vector<size_t>> members;
    for (size_t i = 0; i < streams.size(); ++i) {
        const RangeCuts cuts = RangeCutsOf(*vobs, looks, times, requests[i], *audio[i], dwChapterBegin, range.sectors);
        std::unique_ptr<StreamRun> run =
            NewRun(requests[i], *audio[i], dwChapterBegin, dwChapterEnd, range, cuts, paths[i]);
        run->target = isTarget(i);
        const auto sectorsOf = [](const StreamRun& r) {
            return SectorRange{r.cuts.start ? r.cuts.start->sector : r.range.sectors.first,
                               r.cuts.end ? r.cuts.end->sector : r.range.sectors.end};
        };
        const SectorRange own = sectorsOf(*run);
        size_t pass = 0;
        while (pass < passes.size()) {
            const SectorRange other = sectorsOf(*passes[pass].front());
            if (other.first == own.first && other.end == own.end) break;
            ++pass;
        }
        if (pass == passes.size()) {
            passes.emplace_back();
            members.emplace_back();
        }
        passes[pass].push_back(std::move(run));
        members[pass].push_back(i);
    }
    looks.Forget();

    // The passes' gaps get their times once, whatever ends the last pass.
    std::vector<SectorGap> skipped;
    result = [&]() -> uint32_t {
        uint32_t first = KESTRIN_OK;
        for (size_t pass = 0; pass < passes.size(); ++pass) {
            if (pass > 0 && !session.EnterExtraction()) {
                for (size_t p = pass; p < passes.size(); ++p)
                    for (size_t i : members[p]) (*results)[i] = KESTRIN_E_STOPPED;
                return first == KESTRIN_OK ? KESTRIN_E_STOPPED : first;
            }
            std::vector<uint32_t> passResults;
            std::vector<SectorGap> passGaps;
            const uint32_t passResult = RunPass(session, passes[pass], *vobs, progress, &passResults, &passGaps);
            MergeSectorGaps(&skipped, passGaps);
            for (size_t k = 0; k < members[pass].size(); ++k) (*results)[members[pass][k]] = passResults[k];
            if (first == KESTRIN_OK) first = passResult;
            if (IsLibraryStop(passResult)) {
                for (size_t p = pass + 1; p < passes.size(); ++p)
                    for (size_t i : members[p]) (*results)[i] = passResult;
                return passResult;
            }
        }
        return first;
    }();
    HandOverGaps(*vobs, title, &skipped, gaps);
    return result;
}
