// The shelf: the discs the page opened, each described once when opened
// (titles, chapters as the audio has them, streams, discarded titles with
// their reasons, label, kind and fingerprint) through the engine's C++
// interface; the label can be renamed for the rips to come.
#pragma once

#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace kestrin {
class Disc;
}

namespace gui {

// A disc's description for the page; the disc is scanned already.
nlohmann::json DescribeDisc(const kestrin::Disc& disc);

class Shelf {
public:
    // Opens and scans the disc at path; its description with an "id", or
    // false and *error. A disc opened twice keeps its first id.
    bool Open(const std::string& path, nlohmann::json* out, std::string* error);
    // Renames a shelf disc's label; false when there is no such disc.
    bool Rename(const std::string& id, const std::string& label, nlohmann::json* out);
    nlohmann::json List();

private:
    bool Find(const std::string& path, nlohmann::json* out) const;  // with mutex_ held

    std::mutex mutex_;
    std::vector<nlohmann::json> discs_;
    unsigned next_ = 1;
};

}  // namespace gui
