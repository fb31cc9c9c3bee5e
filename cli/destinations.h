// File names of a rip: the user's -o, filled in per title and stream, the
// chapter files of a split, and the name the library writes beside an
// existing file.
#pragma once

#include <cstdint>
#include <string>

namespace cli {

// The library's buffer for the destination, NUL included.
constexpr size_t kDestinationBytes = 256;

// -o for a run that writes one file per title and stream, when the user
// gave no placeholder of their own: "{title}", "{audio}" and "{lang}" go
// before the extension, so that rips/disc.flac gives
// rips/disc-t01-a2-ger.flac.
constexpr const char* kPerStreamSuffix = "-t{title}-a{audio}-{lang}";
// -o when none is given.
constexpr const char* kDefaultOutput = "t{title}-a{audio}-{lang}.flac";

bool HasPlaceholder(const std::string& pattern);
// Fills in {title} (two digits), {audio} and {lang} (ISO 639-2, "und" when
// the disc names none; anything but letters becomes "und").
std::string ExpandPattern(const std::string& pattern, uint32_t title, uint32_t audio, const std::string& language);
// pattern with the per-stream suffix before its extension.
std::string WithPerStreamSuffix(const std::string& pattern);

// t1.flac, chapter 2 -> t1-02.flac
std::string ChapterFileName(const std::string& destination, uint32_t chapter);

// The same test the library's free-name rule makes.
bool IsReadableFile(const std::string& path);
// The name the library picks beside an existing destination: underscores
// before the extension until the name is free.
std::string FreeName(const std::string& path);

}  // namespace cli
