/*
 * Lists folders from disk for the page and decides which paths it may name afterwards. The
 * constructor puts the roots and drives into a set of allowed strings; List refuses a folder that
 * is not in the set and adds the path of each entry it returns, so the page's reach grows one
 * listing at a time. Nothing is taken out of the set again. mutex_ guards the set and is not held
 * while the disk is read. Paths travel as UTF-8 strings and become fs::path for the file system
 * calls.
 */
#include "gui/folders.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "platform/platform.h"

namespace gui {

namespace fs = std::filesystem;

namespace {

std::string Utf8(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

fs::path FromUtf8(const std::string& text) { return fs::path(std::u8string(text.begin(), text.end())); }

// Needs a character before the four of the extension: "a.iso" (5) passes, ".iso" (4) does not. The
// length test also keeps size() - 4 from wrapping round.
bool IsImageName(const std::string& name) {
    if (name.size() < 5) return false;
    std::string extension = name.substr(name.size() - 4);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension == ".iso" || extension == ".img";
}

// A disc folder holds VIDEO_TS (in any case), or is it.
bool IsDiscFolder(const fs::path& folder) {
    std::error_code error;
    std::string name = Utf8(folder.filename());
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    if (name == "VIDEO_TS") return true;
    for (fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, error), end;
         !error && it != end; it.increment(error)) {
        std::string child = Utf8(it->path().filename());
        std::transform(child.begin(), child.end(), child.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        // An error code of its own: a child whose kind cannot be read must not set error, which
        // would end the loop before a later VIDEO_TS is seen.
        std::error_code kindError;
        if (child == "VIDEO_TS" && it->is_directory(kindError)) return true;
    }
    return false;
}

}  // namespace

const char* EntryKindKey(EntryKind kind) {
    switch (kind) {
    case EntryKind::Folder: return "folder";
    case EntryKind::DiscFolder: return "disc";
    case EntryKind::Image: return "image";
    case EntryKind::Drive: return "drive";
    }
    return "folder";
}

FolderBrowser::FolderBrowser(std::vector<std::string> roots, std::vector<std::string> drives) {
    for (const std::string& root : roots) {
        roots_.push_back({root, root, IsDiscFolder(FromUtf8(root)) ? EntryKind::DiscFolder : EntryKind::Folder});
        allowed_.insert(root);
    }
    // Unlike a root, a drive is not looked into; its kind is fixed.
    for (const std::string& drive : drives) {
        roots_.push_back({drive, drive, EntryKind::Drive});
        allowed_.insert(drive);
    }
}

std::vector<FolderEntry> FolderBrowser::Roots() {
    std::lock_guard<std::mutex> lock(mutex_);
    return roots_;
}

bool FolderBrowser::List(const std::string& folder, std::vector<FolderEntry>* out, std::string* error) {
    if (!Allowed(folder)) {
        *error = "not a folder the browser showed: " + folder;
        return false;
    }
    const fs::path base = FromUtf8(folder);
    std::error_code code;
    // The set holds disc images too, so an allowed path may still be no folder.
    if (!fs::is_directory(base, code)) {
        *error = "not a folder: " + folder;
        return false;
    }
    std::vector<FolderEntry> entries;
    // A folder the process may not read gives an empty listing here, not an error.
    fs::directory_iterator it(base, fs::directory_options::skip_permission_denied, code);
    if (code) {
        *error = "cannot list " + folder + ": " + code.message();
        return false;
    }
    for (fs::directory_iterator end; it != end; it.increment(code)) {
        if (code) break;
        const std::string name = Utf8(it->path().filename());
        if (name.empty() || name[0] == '.') continue;
        std::error_code kindError;
        FolderEntry entry{name, Utf8(it->path()), EntryKind::Folder};
        if (it->is_directory(kindError)) {
            if (IsDiscFolder(it->path())) entry.kind = EntryKind::DiscFolder;
        } else if (it->is_regular_file(kindError) && IsImageName(name)) {
            entry.kind = EntryKind::Image;
        } else {
            continue;
        }
        entries.push_back(std::move(entry));
    }
    // Compares bytes, so capitals come before small letters: "Zoo" before "apple".
    std::sort(entries.begin(), entries.end(), [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
    {
        // Has to come before entries is moved into *out, which would leave no paths to allow.
        std::lock_guard<std::mutex> lock(mutex_);
        for (const FolderEntry& entry : entries) allowed_.insert(entry.path);
    }
    *out = std::move(entries);
    return true;
}

void FolderBrowser::Allow(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    allowed_.insert(path);
}

bool FolderBrowser::Allowed(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    return allowed_.count(path) != 0;
}

nlohmann::json EntryJson(const FolderEntry& entry) {
    return {{"name", entry.name}, {"path", entry.path}, {"kind", EntryKindKey(entry.kind)}};
}

std::vector<std::string> DefaultRoots() {
    std::vector<std::string> roots;
    std::error_code error;
    const fs::path current = fs::current_path(error);
    if (!error) roots.push_back(Utf8(current));
    const std::string home = platform::HomeFolder();
    std::string homeUtf8;
    // The order of the tests matters: homeUtf8 is filled by the conversion and read by the folder
    // test after it.
    if (!home.empty() && platform::Utf8FromNativePath(home, &homeUtf8) &&
        fs::is_directory(FromUtf8(homeUtf8), error))
        roots.push_back(homeUtf8);
    for (const std::string& root : platform::FileSystemRoots()) roots.push_back(root);
    // Keeps the first of equal spellings, so the order stands: a working folder "/" is not listed
    // again as a file system root.
    std::vector<std::string> unique;
    for (const std::string& root : roots)
        if (std::find(unique.begin(), unique.end(), root) == unique.end()) unique.push_back(root);
    return unique;
}

}  // namespace gui
