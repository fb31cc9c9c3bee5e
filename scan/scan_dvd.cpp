// The title scan's reading side: libdvdread opens the title sets, and
// ScanTitles turns what it reads into records (ScanDisc).
#include "scan/scan_dvd.h"

#include "disc/dvd_navigation.h"
#include "disc/session.h"
#include "disc/trace.h"
#include "scan/title_scan.h"

namespace {

class IfoTitleSetSource : public TitleSetSource {
public:
    explicit IfoTitleSetSource(DvdNavigation& navigation) : navigation_(navigation) {}
    ~IfoTitleSetSource() override { Close(); }

    bool Open(uint32_t titleSet, TitleSetTables* tables) override {
        // A title set IFO that is not whole sectors is one libdvdread may
        // trip over; it counts as unreadable.
        if (navigation_.MayParse(static_cast<int>(titleSet)))
            ifo_ = ifoOpen(navigation_.reader, static_cast<int>(titleSet));
        if (!ifo_) return false;
        tables->attributes = ifo_->vtsi_mat;
        tables->chapterTable = ifo_->vts_ptt_srpt;
        tables->programChains = ifo_->vts_pgcit;
        return true;
    }
    bool IsOpen() const override { return ifo_ != nullptr; }
    void Close() override {
        if (ifo_) ifoClose(ifo_);
        ifo_ = nullptr;
    }

private:
    DvdNavigation& navigation_;
    ifo_handle_t* ifo_ = nullptr;
};

}  // namespace

void ScanDisc(CDVDRead& session) {
    Trace("ScanDVD........in");
    DvdNavigation& navigation = *session.Navigation();
    if (!navigation.reader || !navigation.titleTable || !session.Titles()) {
        // Scanned before: the reader is gone, and the records of that scan
        // are what this handle describes.
        Trace("ScanDVD.....no reader left (scanned already), records kept");
        return;
    }
    {
        IfoTitleSetSource source(navigation);
        TitleVerdict* verdicts = session.ResetVerdicts();
        ScanTitles(*navigation.titleTable, *session.Titles(), source,
                   RecordStore{session.Arena(), session.AllocatedBytes()}, verdicts);
    }
    session.ReleaseReader();
    TraceF("ScanDVD********out..............***size=%d", session.AllocatedBytes());
}
