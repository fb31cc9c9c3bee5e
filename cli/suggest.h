// "Did you mean": the known name nearest to one the user mistyped.
#pragma once

#include <string>
#include <vector>

namespace cli {

// The candidate nearest to word, as the candidate is spelled, or "" when
// none is near enough to be what the user meant. Leading dashes and case
// are ignored in the comparison, so "--Titel" finds "--title". Near
// enough: an edit distance (insert, delete, replace, swap of two
// neighbours) of at most 1 for words of up to 4 characters, 2 up to 8 and
// 3 beyond; failing that, the one candidate that word begins (at least 3
// characters: "--split" finds "--split-chapters"). Ties go to the earlier
// candidate.
//
//   const std::string near = cli::NearestName("--titel", {"--title", "--audio"});
//   if (!near.empty()) message += " (did you mean " + near + "?)";
std::string NearestName(const std::string& word, const std::vector<std::string>& candidates);

}  // namespace cli
