// Names of chapter files made from the user's template and disc text.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace cli {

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
