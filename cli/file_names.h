// Names of the files a rip writes: the free name beside an existing file,
// as the library picks it, and names made from a template and disc text.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace cli {

// The library's buffer for the destination, NUL included.
constexpr size_t kDestinationBytes = 256;

// Whether path is a regular file that can be opened for reading: the test
// the library's free-name rule makes.
bool IsReadableFile(const std::string& path);

// The name the library picks beside an existing destination: underscores
// before the extension until the name is free.
std::string FreeName(const std::string& path);

// text as one file name: characters that file systems refuse (/ \ : * ? "
// < > | and control characters) become '_', as do trailing dots and
// spaces, which Windows drops; "", "." and ".." become "_".
std::string SafeFileName(const std::string& text);

// Expands a template such as "{track:02} - {title}" with fields; a number
// field takes ":0N" (zero-padded) or ":N" (space-padded) widths. Returns
// false with *error set for an unknown field or a broken brace.
bool ExpandNameTemplate(const std::string& pattern, const std::map<std::string, std::string>& fields,
                        std::string* name, std::string* error);

}  // namespace cli
