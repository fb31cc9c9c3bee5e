// The disc's own name: the volume label an image or a device carries, or a
// disc folder's name, in three spellings: as found, for people (the album
// tag), and for one path component (the {disc} name field).
#pragma once

#include <dvdread/dvd_reader.h>

#include <string>

#include "disc/disc_source.h"

// Where a label came from.
enum class LabelSource { None, Udf, Iso9660, DriveLabel, FolderName };

struct VolumeLabel {
    std::string raw;  // as found, trailing padding dropped, valid UTF-8
    LabelSource source = LabelSource::None;
};

// The label of the disc at root, which reader has open:
//   Image, Device: the UDF volume identifier, else the ISO 9660 one (a
//     disc mastered without UDF); reader may be null (then None).
//   A drive root ("D:", "D:\\"), or a disc folder at one, when the disc names
//     nothing itself: the label the system gives the drive's volume; the folder
//     name below (the letter) only when the system has none either.
//   Folder: the disc folder's name (the folder that holds VIDEO_TS, or the
//     parent of root when root is the VIDEO_TS folder), read from root
//     itself, never from reader: a folder's reader may stand on a private
//     copy whose name says nothing.
// None with an empty raw when nothing names the disc. Bytes that are not
// UTF-8 (a UDF label in 8-bit OSTA characters) are read as Latin-1.
VolumeLabel ReadVolumeLabel(dvd_reader_t* reader, DiscKind kind, const std::string& root);

// raw for people: control characters dropped, underscores to spaces, runs
// of spaces to one, trimmed; a label without lower-case letters and with
// upper-case ones in title case ("THE_LONG_NIGHT_2" -> "The Long Night 2").
std::string ReadableLabel(const std::string& raw);

// text as one path component that cannot leave its folder nor name a
// device (platform::SafePathComponent of platform/path_component.h): the
// {disc} name of a label is
// PathSafeLabel(ReadableLabel(raw)). "" when nothing of a name is left: the
// caller falls back to a name of its own.
std::string PathSafeLabel(const std::string& text);
