// The title scan without the reading: it turns the libdvdread structures of
// the video manager and the title sets into title records. ScanDisc
// (scan/scan_dvd.h) hands it what libdvdread reads; tests hand it structures built in memory.
//
// Every number the disc gives that is used as an index is checked first: a
// title whose data does not fit is discarded and a chapter that does not fit
// is left out, each with a trace line.
#pragma once

#include <dvdread/ifo_types.h>

#include <cstdint>

#include "scan/discards.h"
#include "disc/records.h"

// Milliseconds of a libdvdread playing time (BCD hours, minutes, seconds,
// and frames whose two top bits give the frame rate).
uint32_t DvdTimeToMs(const dvd_time_t& time);

// Where the scan puts what it builds: the disc's arena and the running total
// of record bytes that the scan's last trace line reports.
struct RecordStore {
    RecordArena& arena;
    int32_t& allocatedBytes;
};

// The tables of one title set's IFO that the scan reads; any may be null on
// a damaged disc.
struct TitleSetTables {
    const vtsi_mat_t* attributes = nullptr;
    const vts_ptt_srpt_t* chapterTable = nullptr;
    const pgcit_t* programChains = nullptr;
};

// Opens the title sets that the titles name, one at a time.
class TitleSetSource {
public:
    virtual ~TitleSetSource() = default;
    // Opens title set n (closing none); false when it cannot be read.
    virtual bool Open(uint32_t titleSet, TitleSetTables* tables) = 0;
    virtual bool IsOpen() const = 0;
    virtual void Close() = 0;
};

// Fills every record of titles from the video manager's title table, opening
// title sets through source, and when verdicts is given (titles.count of
// them) why each title was kept or discarded. A title set may still be open
// afterwards.
void ScanTitles(const tt_srpt_t& titleTable, TitleList& titles, TitleSetSource& source, RecordStore store,
                TitleVerdict* verdicts = nullptr);
