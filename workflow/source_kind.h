// The kinds of source a DISC argument names (a disc folder, an image file or
// a block device, directly or through a drive letter's mapping) in words,
// and the library's failures told in the terms of that source.
#pragma once

#include <cstdint>
#include <string>

#include "disc/disc_kind.h"

namespace workflow {

using SourceKind = DiscKind;

// "disc folder", "disc image", and for a device the platform's word
// ("block device"; on Windows "drive").
const char* SourceKindName(SourceKind kind);
// "folder", "image", "device", for JSON.
const char* SourceKindKey(SourceKind kind);

// DescribeResult's line, with the failures that name VOB files said in the
// image's or device's terms, where no VOB file exists as a file.
std::string DescribeFailure(uint32_t code, SourceKind kind);

// Why a source that exists could not be opened as a DVD-Video disc.
std::string DescribeOpenFailure(const std::string& shown, SourceKind kind);

}  // namespace workflow
