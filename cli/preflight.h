// Checks a rip makes before the library reads a single sector: that the
// destination folders can be made and written, that the temporary folder
// works, and that both have room for what the rip writes. Each failure is
// one line for the user.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace cli {

// Whether folder, or the nearest folder above it that exists (where the
// library would create the rest), takes new files. Empty when it does,
// otherwise why not.
std::string CheckWritableFolder(const std::string& folder);

// Bytes free for this user on the file system that holds path (or the
// nearest folder above it that exists); *device names that file system.
// False when it cannot be told.
bool FreeBytes(const std::string& path, uint64_t* bytes, uint64_t* device);

// "1.2 GB" for messages.
std::string FormatBytes(uint64_t bytes);

// The library's intermediate file has a fixed name in the temporary
// folder, so two rips sharing that folder overwrite each other's. Each run
// of the command gets a folder of its own (mode 0700) inside $TMPDIR (or
// /tmp) and makes it TMPDIR for the library; it is removed with whatever a
// stopped rip left in it.
class PrivateRunFolder {
public:
    PrivateRunFolder();
    ~PrivateRunFolder();
    PrivateRunFolder(const PrivateRunFolder&) = delete;
    PrivateRunFolder& operator=(const PrivateRunFolder&) = delete;

    // Empty when the folder could be made; otherwise why not.
    const std::string& error() const { return error_; }
    const std::string& path() const { return folder_; }

private:
    std::string folder_;
    std::string error_;
};

}  // namespace cli
