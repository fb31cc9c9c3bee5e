// File names of a rip: the user's -o, filled in per title and stream, and
// the chapter files of a split. (The name written beside an existing file
// is the library's: kestrin::FreeNameBeside.)
#pragma once

#include <cstdint>
#include <string>

namespace workflow {

// -o for a run that writes one file per title and stream, when the user's
// pattern does not tell them apart: the title, stream and language go
// before the extension, so that rips/disc.flac gives
// rips/disc-t01-a2-ger.flac.
constexpr const char* kPerStreamSuffix = "-t{title}-a{audio}-{lang}";
// -o when none is given: each disc in a folder of its own name.
constexpr const char* kDefaultOutput = "{disc}/t{title}-a{audio}-{lang}.flac";

// pattern with the per-stream suffix before its extension.
std::string WithPerStreamSuffix(const std::string& pattern);

// t1.flac, chapter 2 -> t1-02.flac
std::string ChapterFileName(const std::string& destination, uint32_t chapter);

// Whether a finished rip's file is there: a regular file we can read.
bool IsReadableFile(const std::string& path);

}  // namespace workflow
