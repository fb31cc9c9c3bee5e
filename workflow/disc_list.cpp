/*
 * Turns the arguments into one flat list of paths, expanding a folder only when recursion is asked
 * for and the folder is not itself a disc. Each expanded folder is gathered and sorted on its own,
 * so the order of the arguments is kept. The first folder that fails ends the listing, and discs
 * may then hold what earlier arguments gave.
 */
#include "workflow/disc_list.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#include "interface/engine.h"

namespace workflow {

namespace {

namespace fs = std::filesystem;

std::string Upper(std::string text) {
    // toupper is undefined for negative values, which a plain char can hold in a UTF-8 name.
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

bool ListDiscs(const std::vector<std::string>& arguments, bool recursive, std::vector<std::string>* discs,
               std::string* error) {
    discs->clear();
    for (const std::string& argument : arguments) {
        std::error_code ec;
        // A path that does not exist is no directory either, so it passes through unchanged and is
        // not reported here.
        if (!recursive || !fs::is_directory(argument, ec) || kestrin::IsDiscFolder(argument)) {
            discs->push_back(argument);
            continue;
        }
        std::vector<std::string> found;
        fs::recursive_directory_iterator it(argument, fs::directory_options::skip_permission_denied, ec);
        if (ec) {
            *error = "cannot read the folder " + argument + ": " + ec.message();
            return false;
        }
        for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
            if (ec) break;
            const fs::path path = it->path();
            // Kept apart from ec, so an entry whose kind cannot be read is skipped without ending
            // the walk.
            std::error_code kindError;
            if (it->is_directory(kindError)) {
                // is_directory follows links, so this test is what keeps out a linked folder, even
                // one that is a disc.
                if (it->is_symlink(kindError)) continue;
                if (kestrin::IsDiscFolder(path.string())) {
                    found.push_back(path.string());
                    it.disable_recursion_pending();
                }
            } else if (it->is_regular_file(kindError) && Upper(path.extension().string()) == ".ISO") {
                found.push_back(path.string());
            }
        }
        // Catches a failure of the walk itself, which may have ended the loop like a normal
        // finish.
        if (ec) {
            *error = "cannot read the folder " + argument + ": " + ec.message();
            return false;
        }
        if (found.empty()) {
            *error = argument + " holds no disc folder (one with VIDEO_TS) and no disc image (.iso)";
            return false;
        }
        std::sort(found.begin(), found.end());
        discs->insert(discs->end(), found.begin(), found.end());
    }
    return true;
}

}  // namespace workflow
