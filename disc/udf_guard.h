// The UDF guard: whether a disc image's file system may be handed to
// libdvdread. libdvdread trusts the lengths in the image's UDF structures
// as it walks them to the VIDEO_TS folder and its files: a file entry whose
// extended attributes or allocation descriptors run past its sector, or a
// file identifier whose name runs past its folder, makes it read outside
// its buffers (a crash on a damaged or hostile image); an extent or a
// sequence whose length is far off has it search millions of sectors for a
// descriptor (a hang of minutes). The guard walks the same way first, by
// the same lengths, and refuses the image where one of them does not fit
// or where the walk's searches read more sectors than a sound image needs.
#pragma once

#include <string>

// True when every structure libdvdread reads on its way to
// /VIDEO_TS/<file> for any file of that folder, and to the volume label,
// fits where it lies and is found within a bounded search: the anchor at
// sector 256, the primary volume descriptor (main, else reserve sequence),
// the partition and logical volume descriptors of the main sequence, the
// file set descriptor, the file entries of the root, of VIDEO_TS and of
// each file in it, and the file identifiers of both folders. Sectors past
// the image's end read as zeros. A path that cannot be read at all is left to
// libdvdread (true), which reports it as it does.
bool ImageFileSystemIsSound(const std::string& image);
