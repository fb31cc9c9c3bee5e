// The language table: names and ISO 639-2 codes for the two-letter language
// codes that DVD stream attributes carry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct LanguageRow {
    const char* englishName;
    const char* nativeName;  // empty for all but a few rows
    const char* iso6391;     // empty in the fallback row
    const char* iso6392;
};

// 186 rows and a terminating row of nulls. Row 0 is the fallback row
// ("Unknown", "und"); the others are ordered by their ISO 639-2 code.
constexpr size_t kLanguageRowCount = 186;
extern const LanguageRow kLanguageTable[kLanguageRowCount + 1];

// The row for a libdvdread lang_code (first letter in the high byte), or the
// fallback row when no row carries the code. Never null.
const LanguageRow& FindLanguage(uint16_t code);

// What users are shown: the native name where the row has one.
const char* DisplayName(const LanguageRow& row);

// The ISO 639-2 codes, lower case, that a user's code stands for: the
// row's bibliographic code (what the scan stores) and its terminology code
// where ISO 639-2 has a second one, so "de", "ger" and "deu" all give
// {"ger", "deu"}. Empty when a two-letter code is unknown or the code is
// neither two nor three letters; a three-letter code no row carries stands
// for itself ("mul").
std::vector<std::string> Iso6392CodesFor(const std::string& code);
