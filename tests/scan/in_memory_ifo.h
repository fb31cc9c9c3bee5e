// Title sets built in memory from libdvdread's own structures, and a title
// table that names them, for scanning without a disc.
#pragma once

#include <dvdread/ifo_types.h>

#include <cstdint>
#include <deque>
#include <map>
#include <vector>

#include "disc/records.h"
#include "scan/title_scan.h"

namespace in_memory_ifo {

// A playing time in PAL frames (40 ms each), as a DVD stores it.
dvd_time_t PalTime(uint32_t ms);

cell_playback_t Cell(uint32_t firstSector, uint32_t lastSector, uint32_t ms, unsigned blockType = 0,
                     unsigned blockMode = 0);

struct Chain {
    pgc_t pgc{};
    std::vector<pgc_program_map_t> programMap;  // 1-based cell numbers
    std::vector<cell_playback_t> cells;
    bool dropCells = false;  // leave cell_playback null
};

// One title set: PAL 16:9 with one English AC-3 stream unless a test says
// otherwise.
struct TitleSet {
    TitleSet();
    vtsi_mat_t attributes{};
    std::deque<Chain> chains;
    std::vector<std::vector<ptt_info_t>> titles;  // chapter table: per vts_ttn, (pgcn, pgn) per chapter
    bool dropAttributes = false;

    // A program chain playing ms, offering audio stream 0 (s = 0); returns its pgcn.
    uint16_t AddChain(std::vector<cell_playback_t> cells, std::vector<pgc_program_map_t> programMap, uint32_t ms);
    // A title of the title set; returns its vts_ttn.
    uint8_t AddTitle(std::vector<ptt_info_t> chapters);
    void SetAudio(std::vector<audio_attr_t> streams);

    // The libdvdread view, wired up afresh.
    TitleSetTables Tables();

private:
    std::vector<ttu_t> ttus_;
    vts_ptt_srpt_t chapterTable_{};
    std::vector<pgci_srp_t> searchPointers_;
    pgcit_t programChains_{};
};

audio_attr_t Audio(unsigned format, uint16_t langCode, unsigned channels = 1, unsigned sampleFrequency = 0,
                   unsigned quantization = 0);
constexpr uint16_t Lang(char a, char b) { return static_cast<uint16_t>(static_cast<uint8_t>(a) << 8 | static_cast<uint8_t>(b)); }

// A disc: the title table, the title sets it names and the records a scan
// fills, with the title sets that the scan opened.
class Disc : public TitleSetSource {
public:
    TitleSet& AddTitleSet(uint32_t number) { return titleSets_[number]; }
    // A title table entry; returns the title number.
    uint32_t AddTitle(uint32_t titleSet, uint32_t vtsTtn, uint32_t chapters);
    // A title with one chapter over cells, in a title set of its own.
    uint32_t AddSimpleTitle(uint32_t titleSetNumber, std::vector<cell_playback_t> cells, uint32_t ms);

    // Runs the scan over every title; the records stay valid until the
    // object goes.
    void Scan();
    TitleInfo& Title(uint32_t t) { return list_->titles[t - 1]; }
    ChapterInfo* Chapters(uint32_t t) { return FromAddr32<ChapterInfo>(Title(t).chapters); }
    AudioTrackInfo* Audio(uint32_t t) { return FromAddr32<AudioTrackInfo>(Title(t).audioTracks); }
    SubtitleInfo* Subtitles(uint32_t t) { return FromAddr32<SubtitleInfo>(Title(t).subTitles); }
    const std::vector<uint32_t>& Opened() const { return opened_; }
    int32_t allocatedBytes = 0;
    std::vector<TitleVerdict> verdicts;  // one per title, after the scan
    std::vector<title_info_t> entries;  // the title table as the scan sees it

    bool Open(uint32_t titleSet, TitleSetTables* tables) override;
    bool IsOpen() const override { return open_; }
    void Close() override { open_ = false; }

private:
    std::map<uint32_t, TitleSet> titleSets_;
    std::vector<uint32_t> opened_;
    bool open_ = false;
    RecordArena arena_;
    TitleList* list_ = nullptr;
};

}  // namespace in_memory_ifo
