// The libdvdread state of an open disc, for the open and the scan, which
// both run the IFO guard (disc/ifo_guard.h) before libdvdread reads.
#pragma once

#include <dvdread/dvd_reader.h>
#include <dvdread/ifo_read.h>
#include <dvdread/ifo_types.h>

#include <string>

#include "disc/disc_source.h"
#include "disc/ifo_guard.h"

struct DvdNavigation {
    dvd_reader_t* reader = nullptr;
    ifo_handle_t* videoManager = nullptr;
    tt_srpt_t* titleTable = nullptr;  // belongs to videoManager
    std::string root;                 // what the reader was opened on
    DiscKind kind = DiscKind::Folder;  // what root names
    std::unique_ptr<platform::OwnedFolder> copies;  // the private folder of CopyNavigationFiles

    // Whether libdvdread may parse title set n's IFO file (0: the video
    // manager's). The private copies were checked as they were made, and
    // are not read and checked again; a root read in place is checked now.
    bool MayParse(int titleSet) const {
        return (copies && root == copies->Path()) || IfoFileIsWhole(root, titleSet);
    }
};
