// A silent walk over a title set's sectors, for looking at packets that the
// sector pump itself does not write: no trace lines, no progress, no run
// state.
#pragma once

#include <cstdint>
#include <memory>

#include "extract/packets.h"
#include "extract/sector_reader.h"
#include "platform/platform.h"
#include "vob/vob_files.h"
#include "vob/vob_source.h"

// Calls visit(sector) for up to count sectors of the title set's run of VOB
// parts from sector first on, until it returns false. Damaged sectors are
// passed over as the pump passes them; any other read error or the end of
// the run ends the walk.
template <typename Visit>
void ForEachSector(const VobSet& vobs, int64_t first, int64_t count, Visit visit) {
    if (count <= 0) return;
    WalkOptions silent;
    silent.traced = false;
    WalkRange(vobs, first * kSectorSize, (first + count) * kSectorSize, silent, [&](const VobPiece& piece) {
        int error = 0;
        const std::unique_ptr<SectorSource> source = vobs.Open(piece, &error);
        if (!source) return false;
        SectorReader reader(*source, piece.begin, piece.end, vobs.TakeWalkBuffer());
        const bool more = [&] {
            for (;;) {
                const uint8_t* sector = nullptr;
                if (!reader.Next(&sector, &error)) {
                    if (error == 0) return true;  // the piece's end
                    if (error != platform::kDataError) return false;
                    reader.Skip(kDamagedSkipBytes);
                    continue;
                }
                if (!visit(sector)) return false;
            }
        }();
        vobs.GiveBackWalkBuffer(reader.ReleaseBuffer());
        return more;
    });
}
