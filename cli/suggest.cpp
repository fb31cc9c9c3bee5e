/*
 * Finds the known name closest to a mistyped one in two passes. The first takes the smallest edit
 * distance within a limit that grows with the typed length; only if that finds nothing does the
 * second look for a single candidate that starts with the typed text.
 */
#include "suggest.h"

#include <algorithm>
#include <cctype>

namespace cli {

namespace {

std::string Bare(const std::string& name) {
    size_t begin = 0;
    while (begin < name.size() && name[begin] == '-') ++begin;
    std::string bare = name.substr(begin);
    for (char& c : bare) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return bare;
}

// Optimal string alignment distance: a swap of neighbours counts once, the
// commonest slip of fingers.
size_t EditDistance(const std::string& a, const std::string& b) {
    // d[i][j] is the distance between the first i characters of a and the first j of b. Row and
    // column 0 are distances to an empty string.
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i)
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            // For "titel" and "title" this makes the swapped "el" cost 1 instead of two
            // replacements.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

size_t Allowed(size_t length) { return length <= 4 ? 1 : length <= 8 ? 2 : 3; }

}  // namespace

std::string NearestName(const std::string& word, const std::vector<std::string>& candidates) {
    const std::string typed = Bare(word);
    if (typed.empty()) return {};
    // Names of options are short; a long argument is no mistyped option.
    constexpr size_t kLongest = 64;
    if (typed.size() > kLongest) return {};
    const std::string* best = nullptr;
    // Starting one above the limit lets the strict comparison below accept a distance equal to the
    // limit.
    size_t bestDistance = Allowed(typed.size()) + 1;
    for (const std::string& candidate : candidates) {
        const std::string known = Bare(candidate);
        if (known.empty() || known.size() > kLongest) continue;
        const size_t distance = EditDistance(typed, known);
        // A distance as large as the longer name means nothing matched: "a" and "b" are 1 apart,
        // within the limit, yet unrelated.
        if (distance < bestDistance && distance < std::max(typed.size(), known.size())) {
            best = &candidate;
            bestDistance = distance;
        }
    }
    if (best) return *best;
    if (typed.size() < 3) return {};
    for (const std::string& candidate : candidates) {
        // With position 0, rfind tests only the start of the name.
        if (Bare(candidate).rfind(typed, 0) != 0) continue;
        if (best) return {};  // more than one: no guess
        best = &candidate;
    }
    return best ? *best : std::string();
}

}  // namespace cli
