// The folder browser: a browser cannot hand a page a real path, so the
// server lists folders for it. It lists folders, disc folders and disc
// images by name, reads no file's contents, and remembers every path it
// showed: those, the drives and the discs named on the command line are the
// only paths the page can open or hand to a job (Allowed). A path is
// allowed only as it was shown, character for character, so "..", links
// and other spellings of a path lead nowhere.
#pragma once

#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

namespace gui {

enum class EntryKind { Folder, DiscFolder, Image, Drive };
const char* EntryKindKey(EntryKind kind);

struct FolderEntry {
    std::string name;
    std::string path;
    EntryKind kind = EntryKind::Folder;
};

class FolderBrowser {
public:
    // roots: where browsing starts (the working folder, home, the file
    // system's roots); drives: the optical drives.
    FolderBrowser(std::vector<std::string> roots, std::vector<std::string> drives);

    std::vector<FolderEntry> Roots();
    // The folders and disc images in folder, sorted by name, each allowed
    // from now on; false (and *error) when folder is not an allowed folder
    // or cannot be listed.
    bool List(const std::string& folder, std::vector<FolderEntry>* out, std::string* error);
    // A path named on the command line, allowed as given.
    void Allow(const std::string& path);
    bool Allowed(const std::string& path);

private:
    std::mutex mutex_;
    std::set<std::string> allowed_;
    std::vector<FolderEntry> roots_;
};

nlohmann::json EntryJson(const FolderEntry& entry);

// The usual places to start: the working folder, the home folder and the
// file system's roots (drive letters on Windows), those that exist.
std::vector<std::string> DefaultRoots();

}  // namespace gui
