// Checks a rip makes before the library reads a single sector: that the
// destination folders can be made and written, and that they and the run's
// private folder have room for what the rip writes. Each failure is one
// line for the user.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace workflow {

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

}  // namespace workflow
