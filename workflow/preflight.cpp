/*
 * Answers two questions about a path whose folders may not be there yet: whether files can be made
 * in it, and how much room it has. Both climb to the nearest entry that exists and ask the
 * platform layer about that one. A third function words a byte count for messages.
 */
#include "workflow/preflight.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "platform/platform.h"

namespace workflow {

namespace {

namespace fs = std::filesystem;

// The folder itself when it exists, else the nearest one above it.
fs::path NearestExisting(fs::path folder) {
    std::error_code ec;
    while (!folder.empty() && !fs::exists(folder, ec)) {
        const fs::path parent = folder.parent_path();
        // A root is its own parent, so without this the climb would not end.
        if (parent == folder) break;
        folder = parent;
    }
    // A relative path with no existing part runs out to empty and stands for the current folder.
    return folder.empty() ? fs::path(".") : folder;
}

}  // namespace

std::string CheckWritableFolder(const std::string& folder) {
    const fs::path existing = NearestExisting(folder);
    std::error_code ec;
    if (!fs::is_directory(existing, ec))
        return existing.string() + " is not a folder, so " + folder + " cannot be made";
    const std::string reason = platform::CannotCreateFileIn(existing.string().c_str());
    if (!reason.empty())
        return std::string(existing == fs::path(folder) ? "cannot write into " : "cannot make folders in ") +
               existing.string() + " (" + reason + ")";
    return {};
}

bool FreeBytes(const std::string& path, uint64_t* bytes, uint64_t* device) {
    const fs::path existing = NearestExisting(path);
    return platform::FreeSpace(existing.string().c_str(), bytes, device);
}

std::string FormatBytes(uint64_t bytes) {
    char text[32];
    if (bytes >= 1000ull * 1000 * 1000)
        std::snprintf(text, sizeof text, "%.1f GB", static_cast<double>(bytes) / 1e9);
    else if (bytes >= 1000ull * 1000)
        std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
    else
        std::snprintf(text, sizeof text, "%llu kB", static_cast<unsigned long long>((bytes + 999) / 1000));
    return text;
}

}  // namespace workflow
