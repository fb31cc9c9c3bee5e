/*
 * Builds DVD title sets as plain libdvdread structures and runs the title scan over them. A test
 * adds chains, chapters and title table entries; Scan points a table at the entries and hands the
 * disc itself to ScanTitles, which asks for title sets through Open. Open has the set rebuild its
 * tables, so edits made after adding a title still count. The tables point into vectors owned by
 * the set, so those must not change while a scan runs.
 */
#include "tests/scan/in_memory_ifo.h"

#include <stdexcept>

namespace in_memory_ifo {

namespace {
// Packs two decimal digits into a byte, tens in the high half: 59 becomes 0x59. Holds for 0 to 99
// only.
uint8_t Bcd(uint32_t value) { return static_cast<uint8_t>((value / 10) << 4 | value % 10); }
}  // namespace

dvd_time_t PalTime(uint32_t ms) {
    dvd_time_t time{};
    time.hour = Bcd(ms / 3600000);
    time.minute = Bcd(ms / 60000 % 60);
    time.second = Bcd(ms / 1000 % 60);
    // The top bits 01 mark 25 frames per second. Frames run from 0 to 24, so the digits never
    // reach those bits; 9999 ms gives 24 frames, 0x64, and the odd 39 ms are lost.
    time.frame_u = static_cast<uint8_t>(0x40 | Bcd(ms % 1000 / 40));
    return time;
}

cell_playback_t Cell(uint32_t firstSector, uint32_t lastSector, uint32_t ms, unsigned blockType, unsigned blockMode) {
    cell_playback_t cell{};
    cell.block_type = blockType & 3;
    cell.block_mode = blockMode & 3;
    cell.playback_time = PalTime(ms);
    cell.first_sector = firstSector;
    cell.last_sector = lastSector;
    return cell;
}

audio_attr_t Audio(unsigned format, uint16_t langCode, unsigned channels, unsigned sampleFrequency,
                   unsigned quantization) {
    audio_attr_t attr{};
    attr.audio_format = format & 7;
    attr.lang_code = langCode;
    attr.channels = channels & 7;
    attr.sample_frequency = sampleFrequency & 3;
    attr.quantization = quantization & 3;
    return attr;
}

TitleSet::TitleSet() {
    attributes.vts_video_attr.video_format = 1;
    attributes.vts_video_attr.display_aspect_ratio = 3;
    SetAudio({Audio(0, Lang('e', 'n'), 5)});
}

void TitleSet::SetAudio(std::vector<audio_attr_t> streams) {
    attributes.nr_of_vts_audio_streams = static_cast<uint8_t>(streams.size());
    // The attribute array has eight slots; the count above still takes the full size.
    for (size_t k = 0; k < streams.size() && k < 8; ++k) attributes.vts_audio_attr[k] = streams[k];
}

uint16_t TitleSet::AddChain(std::vector<cell_playback_t> cells, std::vector<pgc_program_map_t> programMap,
                            uint32_t ms) {
    Chain& chain = chains.emplace_back();
    chain.cells = std::move(cells);
    chain.programMap = std::move(programMap);
    chain.pgc.playback_time = PalTime(ms);
    // The top bit marks the stream as offered. The other slots stay 0, so a test with a second
    // stream has to set its control word too.
    chain.pgc.audio_control[0] = 0x8000;
    return static_cast<uint16_t>(chains.size());
}

uint8_t TitleSet::AddTitle(std::vector<ptt_info_t> chapters) {
    titles.push_back(std::move(chapters));
    return static_cast<uint8_t>(titles.size());
}

TitleSetTables TitleSet::Tables() {
    ttus_.clear();
    for (auto& chapters : titles) {
        ttu_t ttu{};
        ttu.nr_of_ptts = static_cast<uint16_t>(chapters.size());
        ttu.ptt = chapters.empty() ? nullptr : chapters.data();
        ttus_.push_back(ttu);
    }
    chapterTable_ = {};
    chapterTable_.nr_of_srpts = static_cast<uint16_t>(ttus_.size());
    // Taken only once the vector is full, since push_back may move its elements.
    chapterTable_.title = ttus_.empty() ? nullptr : ttus_.data();

    searchPointers_.clear();
    for (Chain& chain : chains) {
        chain.pgc.nr_of_cells = static_cast<uint8_t>(chain.cells.size());
        chain.pgc.nr_of_programs = static_cast<uint8_t>(chain.programMap.size());
        // dropCells nulls the pointer but leaves nr_of_cells as it is, giving a chain that claims
        // cells it lacks.
        chain.pgc.cell_playback = chain.cells.empty() || chain.dropCells ? nullptr : chain.cells.data();
        chain.pgc.program_map = chain.programMap.empty() ? nullptr : chain.programMap.data();
        pgci_srp_t pointer{};
        pointer.pgc = &chain.pgc;
        searchPointers_.push_back(pointer);
    }
    programChains_ = {};
    programChains_.nr_of_pgci_srp = static_cast<uint16_t>(searchPointers_.size());
    programChains_.pgci_srp = searchPointers_.empty() ? nullptr : searchPointers_.data();

    TitleSetTables tables;
    tables.attributes = dropAttributes ? nullptr : &attributes;
    tables.chapterTable = &chapterTable_;
    tables.programChains = &programChains_;
    return tables;
}

uint32_t Disc::AddTitle(uint32_t titleSet, uint32_t vtsTtn, uint32_t chapters) {
    title_info_t entry{};
    entry.title_set_nr = static_cast<uint8_t>(titleSet);
    entry.vts_ttn = static_cast<uint8_t>(vtsTtn);
    entry.nr_of_ptts = static_cast<uint16_t>(chapters);
    entries.push_back(entry);
    return static_cast<uint32_t>(entries.size());
}

uint32_t Disc::AddSimpleTitle(uint32_t titleSetNumber, std::vector<cell_playback_t> cells, uint32_t ms) {
    TitleSet& set = AddTitleSet(titleSetNumber);
    const uint16_t pgcn = set.AddChain(std::move(cells), {1}, ms);
    return AddTitle(titleSetNumber, set.AddTitle({{pgcn, 1}}), 1);
}

bool Disc::Open(uint32_t titleSet, TitleSetTables* tables) {
    if (open_) throw std::logic_error("two title sets open at once");
    // Recorded before the lookup, so Opened also lists sets that could not be opened.
    opened_.push_back(titleSet);
    auto found = titleSets_.find(titleSet);
    if (found == titleSets_.end()) return false;
    *tables = found->second.Tables();
    open_ = true;
    return true;
}

void Disc::Scan() {
    list_ = arena_.AllocateArray<TitleList>(1);
    list_->count = static_cast<int32_t>(entries.size());
    list_->titles = arena_.AllocateArray<TitleInfo>(entries.size());
    tt_srpt_t titleTable{};
    titleTable.nr_of_srpts = static_cast<uint16_t>(entries.size());
    titleTable.title = entries.empty() ? nullptr : entries.data();
    // Sized first because the scan writes verdicts through a bare pointer.
    verdicts.assign(entries.size(), TitleVerdict{});
    ScanTitles(titleTable, *list_, *this, RecordStore{arena_, allocatedBytes}, verdicts.data());
}

}  // namespace in_memory_ifo
