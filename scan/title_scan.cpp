/*
 * Turns each entry of the title list into either a filled record or a discarded one with a verdict
 * that says why. A TitleScan handles one title: it opens the title set, finds the chapter table
 * and title program chain, then checks length, cells, audio, subtitles and chapters in that order
 * and stops at the first failure. The order matters, because later steps follow pointers that
 * earlier ones have checked. Those pointers lead into the open title set and end with it, while
 * the lists written for the record come from the arena and outlast it.
 */
#include "scan/title_scan.h"

#include <algorithm>

#include "disc/trace.h"
#include "scan/discards.h"
#include "scan/stream_description.h"

namespace {

// The first three limits are the highest values still accepted; a title of exactly 10000 ms or
// 2048 sectors is kept.
constexpr uint32_t kHighestTitleSet = 100;
constexpr uint32_t kMostTitlesInSet = 1000;
constexpr uint32_t kMostChapters = 1000;
constexpr uint32_t kShortestTitleMs = 10000;
constexpr uint32_t kFewestSectors = 2048;

// Each half of the byte is one decimal digit: 0x59 gives 5 * 10 + 9 = 59.
uint32_t FromBcd(uint8_t value) { return (value >> 4) * 10u + (value & 0x0Fu); }

// The program chain that a chapter names, or null when the number is not in
// the table or the chain is not there to read.
const pgc_t* ProgramChain(const pgcit_t& chains, uint16_t pgcn) {
    // Chain numbers count from 1, so 0 has to be refused before the subtraction below.
    if (pgcn == 0 || pgcn > chains.nr_of_pgci_srp || !chains.pgci_srp) return nullptr;
    const pgc_t* chain = chains.pgci_srp[pgcn - 1].pgc;
    // A chain that claims cells but has no cell table is refused here, so callers may index
    // cell_playback up to LastCell. A chain with no cells passes, and callers catch it by
    // comparing with LastCell.
    if (!chain || (chain->nr_of_cells > 0 && !chain->cell_playback)) return nullptr;
    return chain;
}

// The 0-based number of the cell that program pgn starts with, or -1 when
// the program is not in the chain's map. The cell itself may lie past the
// chain's last cell; the callers decide what that means.
int32_t ProgramFirstCell(const pgc_t& chain, uint16_t pgn) {
    if (pgn == 0 || pgn > chain.nr_of_programs || !chain.program_map) return -1;
    const int32_t cellNumber = chain.program_map[pgn - 1];
    // The map counts cells from 1: entry 5 means index 4, and entry 0 names no cell.
    return cellNumber >= 1 ? cellNumber - 1 : -1;
}

// Gives -1 for a chain without cells, so every valid first cell then compares as past the end.
int32_t LastCell(const pgc_t& chain) { return static_cast<int32_t>(chain.nr_of_cells) - 1; }

// The cell after c in a walk: an angle block is passed over as a whole, so
// only the angle the walk entered it by counts.
int32_t NextCell(const pgc_t& chain, int32_t c, int32_t last) {
    // If cells 3 to 5 form one angle block, a walk that enters at 3 goes on at 6. A block without
    // an end mark is cut at last, so the result is always above c and the walk ends.
    if (chain.cell_playback[c].block_type != BLOCK_TYPE_ANGLE_BLOCK) return c + 1;
    int32_t blockEnd = c;
    while (blockEnd < last && chain.cell_playback[blockEnd].block_mode != BLOCK_MODE_LAST_CELL) ++blockEnd;
    return blockEnd + 1;
}

// Clears the lists and the flag but leaves index, vts and whatever else was filled in before the
// failure. Counts and addresses go together, so no count is left pointing at a missing list.
void Discard(TitleInfo& title) {
    // Lists already taken from the arena stay there until the disc is
    // closed; the record just lets go of them.
    title.flag = 0;
    title.iChapterCount = 0;
    title.chapters = 0;
    title.iAudioCount = 0;
    title.audioTracks = 0;
    title.iSubTitleCount = 0;
    title.subTitles = 0;
}

struct PictureSize {
    uint32_t width;
    uint32_t height;
};

// picture_size is a two-bit field in libdvdread, so it cannot index past the four rows.
PictureSize PictureSizeOf(const video_attr_t& video) {
    static constexpr PictureSize kNtsc[4] = {{720, 480}, {704, 480}, {352, 480}, {352, 240}};
    static constexpr PictureSize kPal[4] = {{720, 576}, {704, 576}, {352, 576}, {352, 288}};
    // The reserved formats 2 and 3 get the PAL rows, as they get PAL's frame
    // rate.
    return video.video_format == 0 ? kNtsc[video.picture_size] : kPal[video.picture_size];
}

// One title of the title table, with everything the steps share.
class TitleScan {
public:
    TitleScan(uint32_t t, TitleInfo& title, TitleSetSource& source, RecordStore store, TitleVerdict& verdict)
        : t_(t), title_(title), source_(source), store_(store), verdict_(verdict) {}

    void Run(const title_info_t& entry);

private:
    bool ReadTitleSet(const title_info_t& entry);
    bool WalkTitle(uint32_t durationMs);
    void DescribePicture();
    bool ScanChapters(uint32_t chapterCount);
    void LeaveOutChapter(uint32_t j, const char* why) {
        TraceF("ScanDVD....title%u...chapter%u %s, left out", t_, j + 1, why);
    }
    // Returns false in every case, so that a step can reject the title and report failure in one
    // return statement.
    bool OutOfMemory() {
        TraceF("ScanDVD....title%u...out of memory, discarded", t_);
        Reject(DiscardReason::OutOfMemory);
        return false;
    }
    // Changes only the reason: a duration already stored in the verdict stays there for the user
    // to see.
    void Reject(DiscardReason reason) {
        verdict_.reason = reason;
        Discard(title_);
    }

    const uint32_t t_;
    TitleInfo& title_;
    TitleSetSource& source_;
    RecordStore store_;
    TitleVerdict& verdict_;
    // These tables, and the two pointers below taken from them, are owned by the title set source
    // and are valid only while it is open. ReadTitleSet sets the two pointers, and every later
    // step needs both.
    TitleSetTables tables_;
    const ttu_t* chapterTable_ = nullptr;
    const pgc_t* titleChain_ = nullptr;
};

void TitleScan::Run(const title_info_t& entry) {
    const uint32_t chapters = entry.nr_of_ptts, titleSet = entry.title_set_nr, ttn = entry.vts_ttn;
    TraceF("title index...=%d  vstsum=%d  ttnnum=%d chapts=%d", static_cast<int>(t_), static_cast<int>(titleSet),
           static_cast<int>(ttn), static_cast<int>(chapters));
    // Record and verdict start fresh, so nothing of an earlier scan shows through. The fresh
    // verdict says Kept, and a title that passes every step needs no further mark.
    title_ = TitleInfo{};
    verdict_ = TitleVerdict{};
    title_.flag = 1;
    title_.index = t_;
    title_.vts = titleSet;
    // A discarded title returns without closing its set, so it is closed here. Otherwise
    // IfoTitleSetSource, when it refuses to parse the new set, would still hold the old handle and
    // report success with the wrong tables.
    if (source_.IsOpen()) source_.Close();
    if (titleSet > kHighestTitleSet || ttn > kMostTitlesInSet || chapters > kMostChapters)
        return Reject(DiscardReason::NumbersOutOfRange);

    if (!source_.Open(titleSet, &tables_)) {
        Trace("ScanDVD.....ifoOpen.err");
        return Reject(DiscardReason::TitleSetUnreadable);
    }
    Trace("ScanDVD.....ifoOpen. ok");
    if (!ReadTitleSet(entry)) return Reject(DiscardReason::TitleSetIncomplete);

    const uint32_t durationMs = DvdTimeToMs(titleChain_->playback_time);
    // Stored before the length check, so that a title discarded as too short can still tell how
    // long it plays.
    verdict_.hasDuration = true;
    verdict_.durationMs = durationMs;
    if (durationMs < kShortestTitleMs) {
        TraceF("ScanDVD....discard title=%d", static_cast<int>(t_));
        return Reject(DiscardReason::TooShort);
    }
    title_.duration = PackTime(durationMs);
    TraceF("time****************[title %d = %d ] %.2d:%.2d:%.2d", static_cast<int>(t_), static_cast<int>(durationMs),
           title_.duration.hours, title_.duration.minutes, title_.duration.seconds);

    // WalkTitle and ScanChapters reject the title themselves with the fitting reason, so Run only
    // has to leave.
    if (!WalkTitle(durationMs)) return;
    DescribePicture();

    if (!DescribeAudioStreams(t_, title_, *tables_.attributes, *titleChain_, store_)) {
        OutOfMemory();
        return;
    }
    // DescribeAudioStreams returns false only for lack of memory; a title whose streams were all
    // skipped comes back as true with a count of 0 and is caught here.
    if (title_.iAudioCount == 0) return Reject(DiscardReason::NoAudio);
    if (!DescribeSubtitleStreams(t_, title_, *tables_.attributes, *titleChain_, store_)) {
        OutOfMemory();
        return;
    }
    if (!ScanChapters(chapters)) return;
    // Must come last: the chapter table, program chains and attributes go away with the title set.
    source_.Close();
}

// Finds the title's chapter table and title program chain in the title set,
// or says why the title cannot be read.
bool TitleScan::ReadTitleSet(const title_info_t& entry) {
    // The tests build on each other: vts_ttn is checked for 0 and against the table's size before
    // it is used as an index, and a chapter must exist before chapter 1 is read. Success therefore
    // guarantees at least one chapter, which ScanChapters relies on. The chain that chapter 1
    // names stands for the whole title, including its playing time and streams.
    const char* missing = nullptr;
    if (!tables_.attributes || !tables_.chapterTable || !tables_.programChains) {
        missing = "title set tables missing";
    } else if (entry.vts_ttn == 0 || entry.vts_ttn > tables_.chapterTable->nr_of_srpts ||
               !tables_.chapterTable->title) {
        missing = "vts_ttn not in the title set";
    } else {
        chapterTable_ = &tables_.chapterTable->title[entry.vts_ttn - 1];
        if (chapterTable_->nr_of_ptts == 0 || !chapterTable_->ptt)
            missing = "no chapters in the title set";
        else if (!(titleChain_ = ProgramChain(*tables_.programChains, chapterTable_->ptt[0].pgcn)))
            missing = "chapter 1 names no program chain";
    }
    if (!missing) return true;
    TraceF("ScanDVD....title%u...%s, discarded", t_, missing);
    return false;
}

// Adds up the sectors of the cells from chapter 1 to the end of the title chain, counting one
// angle of each block, and sets the title's sector range from them. The duration passed in serves
// only the trace.
bool TitleScan::WalkTitle(uint32_t durationMs) {
    const int32_t first = ProgramFirstCell(*titleChain_, chapterTable_->ptt[0].pgn);
    if (first < 0) {
        TraceF("ScanDVD....title%u...chapter 1 names no cell, discarded", t_);
        Reject(DiscardReason::NoCells);
        return false;
    }
    const int32_t last = LastCell(*titleChain_);
    if (first > last) {
        Reject(DiscardReason::NoCells);
        return false;
    }
    const cell_playback_t* cells = titleChain_->cell_playback;
    const uint32_t start = cells[first].first_sector;
    uint32_t sectors = 0;
    // A cell that plays sectors at or before the end of one before it (a
    // cell played twice, or cells out of sector order): the title then ends
    // where its last cell does, not its sectors' count after its start.
    bool inOrder = true;
    uint32_t reached = 0, lastEnd = 0;
    for (int32_t c = first; c <= last; c = NextCell(*titleChain_, c, last)) {
        // Both sector numbers belong to the cell, hence the 1: sectors 100 to 199 are 100 sectors.
        sectors += cells[c].last_sector - cells[c].first_sector + 1;
        inOrder = inOrder && cells[c].first_sector >= reached;
        // Keeps the highest end so far, not just the previous cell's, so a jump back behind any
        // earlier cell is noticed.
        reached = std::max(reached, cells[c].last_sector + 1);
        lastEnd = cells[c].last_sector + 1;
    }
    if (sectors < kFewestSectors) {
        Reject(DiscardReason::TooFewSectors);
        return false;
    }

    title_.titleLbaStart = start;
    // The end is the sector after the last one. Cells 1000-2999 and then 0-499 are out of order,
    // so the end is 500, from the last cell; in order, cells 1000-2999 and 3000-3499 give 1000 +
    // 2500 = 3500.
    title_.titleLbaEnd = inOrder ? start + sectors : lastEnd;
    TraceF("ScanDVD....**********.title%d..index=%d.vts=%d ************ dwDuring=%d, titleLbaStart=%d "
           "titleLbaEnd=%d",
           static_cast<int>(t_), static_cast<int>(title_.index), static_cast<int>(title_.vts),
           static_cast<int>(durationMs), static_cast<int>(title_.titleLbaStart), static_cast<int>(title_.titleLbaEnd));
    return true;
}

void TitleScan::DescribePicture() {
    const video_attr_t& video = tables_.attributes->vts_video_attr;
    const PictureSize size = PictureSizeOf(video);
    title_.width = size.width;
    title_.height = size.height;
    // Codes other than 0 and 3 leave the aspect at the fresh record's values.
    if (video.display_aspect_ratio == 0) {
        title_.aspectWidth = 4;
        title_.aspectHeight = 3;
    } else if (video.display_aspect_ratio == 3) {
        title_.aspectWidth = 16;
        title_.aspectHeight = 9;
    }
    TraceF("size width=%d height=%d aspect width=%d height=%d", static_cast<int>(title_.width),
           static_cast<int>(title_.height), static_cast<int>(title_.aspectWidth), static_cast<int>(title_.aspectHeight));
    title_.framePerSecond = video.video_format == 0 ? 29.97 : 25.0;
}

// Builds the chapter list in one pass. A chapter runs from its own first cell to the cell before
// the next chapter's, so each step also looks up the following table entry. Chapters that cannot
// be read or are too short are left out, and the rest move up without gaps.
bool TitleScan::ScanChapters(uint32_t chapterCount) {
    auto* records = store_.arena.AllocateArray<ChapterInfo>(chapterCount);
    if (!records) return OutOfMemory();
    // Provisional, like the list's size: the count is set again after the loop to the chapters
    // that were kept.
    title_.iChapterCount = static_cast<int32_t>(chapterCount);
    title_.chapters = ToAddr32(records);
    store_.allocatedBytes += static_cast<int32_t>(28 * chapterCount);
    TraceF("ScanDVD....1....title%d...iChapterCount count=%d", static_cast<int>(t_), static_cast<int>(chapterCount));

    // The title table may list more chapters than the title set holds; only
    // those the title set describes can be read.
    const uint32_t setChapters = chapterTable_->nr_of_ptts;
    uint32_t readable = chapterCount;
    if (chapterCount > setChapters) {
        TraceF("ScanDVD....title%u...title set holds %u of %u chapters", t_, setChapters, chapterCount);
        readable = setChapters;
    }
    const ptt_info_t* ptt = chapterTable_->ptt;
    const pgcit_t& chains = *tables_.programChains;

    uint32_t retained = 0;
    for (uint32_t j = 0; j < readable; ++j) {
        // The slot is reused until a chapter is kept, while index keeps the disc's own number: if
        // chapter 2 is left out, the second record has index 3.
        ChapterInfo& record = records[retained];
        record.flag = 1;
        record.index = j + 1;

        const pgc_t* chain = ProgramChain(chains, ptt[j].pgcn);
        const int32_t first = chain ? ProgramFirstCell(*chain, ptt[j].pgn) : -1;
        // A null chain gives first = -1, so the left test ends the check before the chain is
        // followed.
        if (first < 0 || first > LastCell(*chain)) {
            LeaveOutChapter(j, "names no cell");
            continue;
        }
        const cell_playback_t* cells = chain->cell_playback;
        const uint32_t start = cells[first].first_sector;

        int32_t last;
        // Compared with the title set's count, not the title table's. If the table lists 5 of 8
        // chapters, the fifth still ends where the sixth begins, and ptt[j + 1] is in range for
        // every chapter that reaches the other branch.
        if (j == setChapters - 1) {
            last = LastCell(*chain);
        } else {
            const pgc_t* nextChain = ProgramChain(chains, ptt[j + 1].pgcn);
            const int32_t nextFirst = nextChain ? ProgramFirstCell(*nextChain, ptt[j + 1].pgn) : -1;
            if (nextFirst < 0) {
                LeaveOutChapter(j, "has no end (the next chapter names no cell)");
                continue;
            }
            last = nextFirst - 1;
            // A next chapter that starts at cell 0 leaves nothing before it, and reading cells[-1]
            // has to be avoided.
            if (last < 0) {
                TraceF("chapter.........continute....chapterCellEnd=%d", static_cast<int>(last));
                continue;
            }
            // The cell number comes from the next chapter's chain, which may be another one, so it
            // is checked against this chain before it is used as an index.
            if (last > LastCell(*chain)) {
                LeaveOutChapter(j, "ends past its program chain");
                continue;
            }
        }

        const uint32_t end = cells[last].last_sector;
        // Two chapters that start with the same cell, say 5, give first 5 and last 4, hence no
        // cells. No list is allocated then, and the walk below does not run.
        const uint32_t cellCount = last >= first ? static_cast<uint32_t>(last - first + 1) : 0;
        record.cellCount = cellCount;
        record.cells = 0;
        CellInfo* cellList = nullptr;
        if (cellCount > 0) {
            // Has room for every cell from first to last; the walk writes no more than that, since
            // passing over angles only shortens it.
            cellList = store_.arena.AllocateArray<CellInfo>(cellCount);
            if (!cellList) return OutOfMemory();
            record.cells = ToAddr32(cellList);
        }

        uint32_t ms = 0;
        uint32_t written = 0;
        int64_t sectors = 0;  // the cells' own, for cells out of sector order
        bool inOrder = true;
        int32_t c = first;
        for (; c <= last; c = NextCell(*chain, c, last)) {
            const uint32_t cellMs = DvdTimeToMs(cells[c].playback_time);
            ms += cellMs;
            // cellLbaEnd is the cell's last sector itself, so the next cell must start above it.
            // The test on written keeps the first cell from looking at entry -1.
            inOrder = inOrder && (written == 0 || cells[c].first_sector > cellList[written - 1].cellLbaEnd);
            // Signed 64-bit, so a cell whose last sector lies before its first lowers the sum
            // instead of wrapping round.
            sectors += static_cast<int64_t>(cells[c].last_sector) - cells[c].first_sector + 1;
            cellList[written++] = {cells[c].first_sector, cells[c].last_sector, PackTime(cellMs)};
        }
        TraceF("iIndexChapterCell:%d chapterCellStart:%d chapterCellEnd:%d", static_cast<int>(c),
               static_cast<int>(first), static_cast<int>(last));

        // Last sector minus first, one less than the sector count; the other branch subtracts 1 to
        // match. An empty chapter with adjoining cells gives -1, which only a signed comparison
        // sees as short.
        const int32_t span = inOrder ? static_cast<int32_t>(end - start) : static_cast<int32_t>(sectors - 1);
        // The disc's chapter 1 is kept however short it is. For the others, a single cell at
        // sectors 100 to 2147 has a span of 2047 and is left out.
        if (span < static_cast<int32_t>(kFewestSectors) && record.index != 1) {
            record.cells = 0;  // the list stays in the arena until the disc is closed
            continue;
        }
        record.duration = PackTime(ms);
        // Here the end is the chapter's last sector itself, whereas the title's end is the sector
        // after it.
        record.titleLbaStart = start;
        record.titleLbaEnd = end;
        const PackedTime& d = record.duration;
        TraceF("time****************[title %d chapter=%d = %d ] %.2d:%.2d:%.2d---%d", static_cast<int>(t_),
               static_cast<int>(retained + 1), static_cast<int>(ms), d.hours, d.minutes, d.seconds, d.milliseconds4);
        TraceF("ScanDVD.....***********title%d..................chapter%d.  index=%d.************** .dwDuring=%d, "
               "titleLbaStart=%d titleLbaEnd=%d",
               static_cast<int>(t_), static_cast<int>(retained + 1), static_cast<int>(j + 1), static_cast<int>(ms),
               static_cast<int>(start), static_cast<int>(end));
        ++retained;
    }
    title_.iChapterCount = static_cast<int32_t>(retained);
    TraceF("ScanDVD....2....title%d...iChapterCount count=%d", static_cast<int>(t_), static_cast<int>(retained));
    return true;
}

}  // namespace

// The top two bits of frame_u give the frame rate and the other six the frames in BCD. For 1:02:03
// with frame_u 0xD5 the rate code is 3 and the frames are 15: 3723000 ms plus 15 * 100000 / 2997 =
// 500 gives 3723500. Rate codes 0 and 2 have no known rate, so their frames are ignored.
uint32_t DvdTimeToMs(const dvd_time_t& time) {
    static constexpr uint32_t kFrameRates[4] = {0, 2500, 0, 2997};  // hundredths of frames per second
    const uint32_t hours = FromBcd(time.hour), minutes = FromBcd(time.minute), seconds = FromBcd(time.second);
    const uint32_t frames = ((time.frame_u >> 4) & 0x03u) * 10u + (time.frame_u & 0x0Fu);
    const uint32_t rate = kFrameRates[time.frame_u >> 6];
    uint32_t ms = ((hours * 60 + minutes) * 60 + seconds) * 1000;
    if (rate > 0) ms += frames * 100000u / rate;
    return ms;
}

const char* DescribeDiscard(DiscardReason reason) {
    switch (reason) {
    case DiscardReason::Kept: return "kept";
    case DiscardReason::NotInTitleTable: return "not in the disc's title table";
    case DiscardReason::NumbersOutOfRange: return "its title table entry is out of range";
    case DiscardReason::TitleSetUnreadable: return "its title set's navigation file cannot be read";
    case DiscardReason::TitleSetIncomplete: return "its title set lacks its chapter table or program chain";
    // Repeats the value of kShortestTitleMs in words, so the two have to change together.
    case DiscardReason::TooShort: return "shorter than 10 s";
    case DiscardReason::NoCells: return "its first chapter names no cell";
    case DiscardReason::TooFewSectors: return "too few sectors";
    case DiscardReason::NoAudio: return "no audio stream";
    case DiscardReason::OutOfMemory: return "out of memory";
    }
    return "unknown";
}

// The list may be longer than the disc's title table; such entries keep only their number and get
// a verdict. A null verdicts pointer is allowed, and the reasons then go to a local that is
// dropped.
void ScanTitles(const tt_srpt_t& titleTable, TitleList& titles, TitleSetSource& source, RecordStore store,
                TitleVerdict* verdicts) {
    for (int32_t i = 0; i < titles.count; ++i) {
        const uint32_t t = static_cast<uint32_t>(i) + 1;
        TitleInfo& title = titles.titles[i];
        TitleVerdict ignored;
        TitleVerdict& verdict = verdicts ? verdicts[i] : ignored;
        if (!titleTable.title || t > titleTable.nr_of_srpts) {
            TraceF("ScanDVD....title%u...not in the title table, discarded", t);
            title = TitleInfo{};
            title.index = t;
            verdict = {DiscardReason::NotInTitleTable, false, 0};
            continue;
        }
        TitleScan(t, title, source, store, verdict).Run(titleTable.title[i]);
    }
}
