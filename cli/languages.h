// Language codes as a user types them, matched against the ISO 639-2 codes
// the scan stores.
#pragma once

#include <string>
#include <vector>

namespace cli {

// The ISO 639-2 codes a user's code stands for, lower case: "de", "ger" and
// "deu" all give {"ger", "deu"}. Empty when a two-letter code is unknown or
// the code is neither two nor three letters.
std::vector<std::string> Iso6392CodesFor(const std::string& code);

}  // namespace cli
