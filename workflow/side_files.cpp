/*
 * Writes small files so that a final name receives only finished content. WriteSideFile fills a
 * staged file in the destination's folder, syncs and closes it, then hands it to PlaceFile, which
 * takes over an existing file only if its stamp still matches the one the caller holds, and
 * otherwise publishes under a free name. Stamps and HoldsExactly let a caller judge what is
 * already on disk.
 */
#include "workflow/side_files.h"

#include <kestrin/kestrin.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "interface/engine.h"
#include "platform/platform.h"

namespace workflow {

namespace {

namespace fs = std::filesystem;

// The command's own staged names, apart from the library's and the
// converter's: each sweep removes only its writer's abandoned files.
constexpr char kStagedTag[] = "kcmd";

// Keeps the separator, so a name can be appended directly; a bare file name gives an empty prefix.
std::string FolderPrefixOf(const std::string& path) {
    const size_t separator = path.find_last_of(platform::kPathSeparators);
    return separator == std::string::npos ? std::string() : path.substr(0, separator + 1);
}

// An unknown stamp matches nothing, not even another unknown one, so doubt never leads to a
// replacement.
bool SameStamp(const FileStamp& a, const FileStamp& b) {
    return a.known && b.known && a.size == b.size && a.modified == b.modified;
}

}  // namespace

// Read from the clock that last_write_time uses, in nanoseconds, so the value can be compared with
// a stamp's modified time.
int64_t FileClockNow() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(fs::file_time_type::clock::now().time_since_epoch())
        .count();
}

FileStamp StampOf(const std::string& path, int64_t writtenBefore) {
    std::error_code ec;
    // symlink_status does not follow links, so a symbolic link gets an unknown stamp even when it
    // points to a regular file.
    if (!fs::is_regular_file(fs::symlink_status(path, ec))) return {};
    FileStamp stamp;
    stamp.size = fs::file_size(path, ec);
    if (ec) return {};
    const auto modified = fs::last_write_time(path, ec);
    if (ec) return {};
    stamp.modified = std::chrono::duration_cast<std::chrono::nanoseconds>(modified.time_since_epoch()).count();
    // A file modified at or after writtenBefore keeps its size and time but stays unknown, and
    // ReplaceStamped will then not replace it.
    stamp.known = stamp.modified < writtenBefore;
    return stamp;
}

std::string StagedNameBeside(const std::string& destination) {
    const std::string prefix = FolderPrefixOf(destination);
    platform::SweepAbandonedStaged(prefix, kStagedTag);
    return platform::StagedName(prefix, kStagedTag, fs::path(destination).extension().string());
}

bool ReplaceStamped(const std::string& staged, const std::string& destination, const FileStamp* replaceable) {
    if (!replaceable || !replaceable->known) return false;
    // Runs that would replace the same file take turns: the first puts its
    // file there, and the others then see that it is no longer the one they
    // were asked to replace.
    const platform::FolderLock turn(FolderPrefixOf(destination));
    // The stamp is taken again while the lock is held; one taken before it could miss a file that
    // another run has just put there.
    if (!SameStamp(*replaceable, StampOf(destination))) return false;
    // The new file takes the old one's place for whoever could read it:
    // a private file stays private.
    std::error_code ec;
    const fs::perms mode = fs::symlink_status(destination, ec).permissions();
    if (!ec) fs::permissions(staged, mode, ec);
    return platform::ReplaceRegularFile(staged.c_str(), destination.c_str());
}

bool PublishFreeName(const std::string& staged, const std::string& destination, std::string* written,
                     std::string* error) {
    std::string name = destination;
    // Publishing itself tests whether the name is free, so a name taken by someone else in the
    // meantime only causes another turn with the next one. Both failure exits remove the staged
    // file and leave *written unset.
    for (;;) {
        switch (platform::PublishNoReplace(staged.c_str(), name.c_str())) {
            case platform::PublishResult::Done:
                *written = name;
                return true;
            case platform::PublishResult::Failed:
                platform::RemoveFile(staged.c_str());
                *error = "could not write " + name;
                return false;
            case platform::PublishResult::Exists: {
                const std::string next = kestrin::FreeNameBeside(name);
                if (next.empty() || next.size() >= KESTRIN_DEST_MAX) {
                    platform::RemoveFile(staged.c_str());
                    *error = "no free name beside " + destination;
                    return false;
                }
                name = next;
                break;
            }
        }
    }
}

bool PlaceFile(const std::string& staged, const std::string& destination, const FileStamp* replaceable,
               std::string* written, bool* replaced, std::string* error) {
    *replaced = ReplaceStamped(staged, destination, replaceable);
    if (*replaced) {
        *written = destination;
        return true;
    }
    // Reached whenever the replacement did not happen, whatever the cause: the old file stays and
    // the new one goes beside it.
    return PublishFreeName(staged, destination, written, error);
}

bool WriteSideFile(const std::string& destination, const std::string& content, const FileStamp* replaceable,
                   std::string* written, bool* replaced, std::string* error) {
    const std::string staged = StagedNameBeside(destination);
    platform::OwnedFile file;
    if (!file.Create(staged.c_str())) {
        *error = "could not write " + destination;
        return false;
    }
    bool ok = true;
    // Pieces of at most 1 MiB fit the int length, and a short write resumes where it ended: 2.5
    // MiB takes at least three writes. A count of zero or less ends the loop as a failure; empty
    // content skips it and leaves an empty file.
    for (size_t at = 0; ok && at < content.size();) {
        const int piece = static_cast<int>(std::min<size_t>(content.size() - at, 1 << 20));
        const int count = file.Write(content.data() + at, piece);
        ok = count > 0;
        if (ok) at += static_cast<size_t>(count);
    }
    // The call stands before "&& ok" so that Sync and Close run even after a failed write; the
    // file is closed before it is removed or moved.
    ok = file.Sync() && ok;
    ok = file.Close() && ok;
    if (!ok) {
        platform::RemoveFile(staged.c_str());
        *error = "could not write " + destination;
        return false;
    }
    return PlaceFile(staged, destination, replaceable, written, replaced, error);
}

bool HoldsExactly(const std::string& path, const std::string& content) {
    std::error_code ec;
    // Comparing sizes first spares reading a file that cannot match, and a link or a failed query
    // counts as different.
    if (!fs::is_regular_file(fs::symlink_status(path, ec)) || fs::file_size(path, ec) != content.size() || ec)
        return false;
    std::ifstream file(path, std::ios::binary);
    if (!file) return false;
    const std::string held((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    return held == content;
}

}  // namespace workflow
