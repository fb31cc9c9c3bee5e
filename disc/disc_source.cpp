/*
 * Works out what a disc path stands for and opens it with libdvdread. The path helpers share one
 * case-insensitive test for the VIDEO_TS name, so a disc may be given by its root or by that
 * folder. OpenDvdReader classifies the root first, because images must pass a file system check
 * before the library sees them.
 */
#include "disc/disc_source.h"

#include <cstdarg>
#include <filesystem>
#include <system_error>

#include "disc/udf_guard.h"
#include "platform/platform.h"

namespace {

void DropDvdreadMessage(void*, dvd_logger_level_t, const char*, va_list) {}

// Whether the last component of path is VIDEO_TS, in any case.
bool NamesVideoTs(const std::string& path) {
    // A trailing separator leaves an empty name and so gives false; callers that accept one trim
    // it first.
    size_t begin = path.size();
    while (begin > 0 && !platform::IsPathSeparator(path[begin - 1])) --begin;
    const std::string leaf = path.substr(begin);
    if (leaf.size() != 8) return false;
    const char* expected = "VIDEO_TS";
    for (size_t i = 0; i < 8; ++i)
        if ((leaf[i] >= 'a' && leaf[i] <= 'z' ? leaf[i] - 'a' + 'A' : leaf[i]) != expected[i]) return false;
    return true;
}

}  // namespace

const dvd_logger_cb kQuietDvdLogger = {DropDvdreadMessage};

DiscKind KindOfRoot(const std::string& root) {
    switch (platform::KindOf(root.c_str())) {
    case platform::EntryKind::Folder: return DiscKind::Folder;
    case platform::EntryKind::File: return DiscKind::Image;
    // Takes in whatever is neither folder nor file, EntryKind::None included.
    default: return DiscKind::Device;
    }
}

std::string VideoTsFolderOf(const std::string& root, DiscKind kind) {
    const std::string built = root + platform::kPathSeparator + "VIDEO_TS";
    // Only a folder can be searched on disk; otherwise the built name is returned unchecked.
    if (kind != DiscKind::Folder) return built;
    std::string found;
    if (platform::FindFolder(built.c_str(), &found)) return found;
    // libdvdread also takes the VIDEO_TS folder itself for the disc.
    std::string trimmed = root;
    while (trimmed.size() > 1 && platform::IsPathSeparator(trimmed.back())) trimmed.pop_back();
    if (NamesVideoTs(trimmed)) return trimmed;
    // Neither form was found, so the returned folder may not exist.
    return built;
}

std::string DiscFolderOf(const std::string& path) {
    std::string trimmed = path;
    while (trimmed.size() > 1 && platform::IsPathSeparator(trimmed.back())) trimmed.pop_back();
    // Returns the path as given, trailing separators included.
    if (!NamesVideoTs(trimmed) || !platform::IsDirectory(trimmed.c_str())) return path;
    size_t cut = trimmed.size() - 8;
    while (cut > 1 && platform::IsPathSeparator(trimmed[cut - 1])) --cut;
    // "/discs/A/VIDEO_TS/" gives "/discs/A" and "/VIDEO_TS" keeps its root "/". A bare "VIDEO_TS"
    // has no parent in its text, so the current folder stands for it.
    return cut == 0 ? std::string(".") : trimmed.substr(0, cut);
}

bool IsDiscFolder(const std::string& folder) {
    if (NamesVideoTs(folder)) return true;
    std::error_code ec;
    // The error_code overloads keep an unreadable folder from throwing; the walk ends and the
    // answer is false. A plain file with the right name does not count.
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (NamesVideoTs(it->path().filename().string()) && it->is_directory(ec)) return true;
    return false;
}

DvdReaderPtr OpenDvdReader(const std::string& root) {
    if (root.empty()) return nullptr;
    // A damaged image's UDF lengths would make libdvdread read outside its
    // buffers: such an image is no readable disc.
    if (KindOfRoot(root) == DiscKind::Image && !ImageFileSystemIsSound(root)) return nullptr;
    return DvdReaderPtr(DVDOpen2(nullptr, &kQuietDvdLogger, platform::DvdreadPath(root).c_str()));
}
