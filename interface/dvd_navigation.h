// The libdvdread state of an open disc, for the open and the scan.
#pragma once

#include <dvdread/dvd_reader.h>
#include <dvdread/ifo_read.h>
#include <dvdread/ifo_types.h>

struct DvdNavigation {
    dvd_reader_t* reader = nullptr;
    ifo_handle_t* videoManager = nullptr;
    tt_srpt_t* titleTable = nullptr;  // belongs to videoManager
};
