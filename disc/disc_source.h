// What a disc root names (a disc folder, an image file or a block device),
// where its VIDEO_TS folder is, and a libdvdread reader on it for reading
// VOB sectors after the scan has released its own.
#pragma once

#include <dvdread/dvd_reader.h>

#include <memory>
#include <string>

#include "disc/disc_kind.h"

// The kind of what root names once libdvdread has opened it: a folder (the
// disc's root or its VIDEO_TS folder), a regular file (an image), anything
// else (a device).
DiscKind KindOfRoot(const std::string& root);

// The VIDEO_TS folder of a disc folder, spelled as it is on disk, whatever
// its case: root/VIDEO_TS, or root itself when root is that folder. For an
// image or a device: root/VIDEO_TS, the name the files inside it go by.
std::string VideoTsFolderOf(const std::string& root, DiscKind kind);

// The disc folder that path names: its parent when path is the disc's
// VIDEO_TS folder (in any case), else path itself.
std::string DiscFolderOf(const std::string& path);

// Whether folder is a disc folder as the walk of a folder of discs finds
// them: it holds a VIDEO_TS folder, or is one (in any case).
bool IsDiscFolder(const std::string& folder);

// libdvdread's own messages (such as its banner about encrypted discs) are
// not ours to print; readers are opened with this logger, which drops them.
extern const dvd_logger_cb kQuietDvdLogger;

struct DvdReaderCloser {
    void operator()(dvd_reader_t* reader) const { DVDClose(reader); }
};
using DvdReaderPtr = std::unique_ptr<dvd_reader_t, DvdReaderCloser>;

// A new reader on root; null when libdvdread cannot open it (the image or
// the disc has gone since the scan, say).
DvdReaderPtr OpenDvdReader(const std::string& root);
