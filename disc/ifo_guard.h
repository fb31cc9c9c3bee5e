// The IFO guard: what of a disc folder's navigation files may be handed to
// libdvdread. It checks an IFO file's layout before libdvdread parses it,
// and makes the private copies of the files that pass, which the open then
// reads instead of the disc's own.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "platform/platform.h"

// libdvdread frees memory twice on some truncated IFO files (a VIDEO_TS.IFO
// that ends before its title table, for one), so an IFO file of a disc
// folder is handed to it only when it is a whole number of sectors and every
// table its header points to starts and ends inside it, no shorter than its
// own header. True for roots that are not folders (devices, images):
// libdvdread reads those by their file system.
// Names are matched regardless of case, the VIDEO_TS folder's too.
// titleSet 0 is the video manager.
bool IfoFileIsWhole(const std::string& root, int titleSet);
// The same checks on an IFO file's bytes.
bool IfoBytesAreWhole(const unsigned char* bytes, size_t size, int titleSet);

// libdvdread reads a disc folder's navigation files from copies in a
// private folder, made by the open: only regular files are copied (the open
// of a FIFO would block), and only IFO and BUP files that pass the checks
// above, so that to libdvdread a damaged IFO is a missing one and it reads
// the BUP instead, as it does for a missing IFO. The copies are the bytes
// that were checked, and their path is short whatever the disc's is. The
// root to open with libdvdread, and in *folder the private folder, owned by
// this process, to release after the reader is closed; root unchanged and
// *folder null when root is not a folder (a device or an image) or no copy
// can be made.
std::string CopyNavigationFiles(const std::string& root, std::unique_ptr<platform::OwnedFolder>* folder);
