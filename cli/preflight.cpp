/*
 * Tests folders and free space by asking the file system itself, and gives a run its own temporary
 * folder. Destinations need not exist yet, so both checks first climb to the nearest folder that
 * does.
 */
#include "preflight.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace cli {

namespace {

namespace fs = std::filesystem;

// The folder itself when it exists, else the nearest one above it.
fs::path NearestExisting(fs::path folder) {
    std::error_code ec;
    while (!folder.empty() && !fs::exists(folder, ec)) {
        const fs::path parent = folder.parent_path();
        // The root is its own parent, so the climb must stop there. A relative "out/a" with
        // nothing made yet climbs to an empty path, which becomes ".".
        if (parent == folder) break;
        folder = parent;
    }
    return folder.empty() ? fs::path(".") : folder;
}

}  // namespace

std::string CheckWritableFolder(const std::string& folder) {
    const fs::path existing = NearestExisting(folder);
    std::error_code ec;
    if (!fs::is_directory(existing, ec))
        return existing.string() + " is not a folder, so " + folder + " cannot be made";
    // Permission bits do not tell everything (read-only mounts, /proc, ACLs):
    // a file made and removed again does.
    std::string probe = (existing / ".kestrin-probe-XXXXXX").string();
    // mkstemp writes the name it chose into probe, which unlink needs below.
    const int fd = mkstemp(probe.data());
    if (fd < 0)
        return std::string(existing == fs::path(folder) ? "cannot write into " : "cannot make folders in ") +
               existing.string() + " (" + std::strerror(errno) + ")";
    ::close(fd);
    ::unlink(probe.c_str());
    return {};
}

bool FreeBytes(const std::string& path, uint64_t* bytes, uint64_t* device) {
    const fs::path existing = NearestExisting(path);
    struct statvfs fsInfo {};
    struct stat info {};
    // On failure neither output is written.
    if (::statvfs(existing.c_str(), &fsInfo) != 0 || ::stat(existing.c_str(), &info) != 0) return false;
    *bytes = static_cast<uint64_t>(fsInfo.f_bavail) * fsInfo.f_frsize;
    *device = static_cast<uint64_t>(info.st_dev);
    return true;
}

// Units are decimal. Kilobytes round up, so 1 byte shows as "1 kB" and 999999 bytes as "1000 kB".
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

PrivateRunFolder::PrivateRunFolder() {
    const char* tmpdir = std::getenv("TMPDIR");
    const std::string base = tmpdir && *tmpdir ? tmpdir : "/tmp";
    std::string pattern = base + "/kestrin-rip-XXXXXX";
    if (!mkdtemp(pattern.data())) {
        // folder_ stays empty and TMPDIR unchanged, and the destructor then removes nothing.
        error_ = "the temporary folder " + base + (tmpdir && *tmpdir ? " (TMPDIR)" : "") + " cannot be used: " +
                 std::strerror(errno);
        return;
    }
    folder_ = pattern;
    // mkdtemp has replaced the X's in pattern, so this is the real folder's name.
    setenv("TMPDIR", folder_.c_str(), 1);
}

PrivateRunFolder::~PrivateRunFolder() {
    if (folder_.empty()) return;
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
}

}  // namespace cli
