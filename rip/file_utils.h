// Preparing a rip's destination: the folders along its path and a free file
// name beside an existing one.
#pragma once

#include <cstddef>

// Creates every folder along path, up to (not including) its last component.
// 0 when the path has no separator at or after its third character (nothing
// is created then), else 1; single folders that cannot be made are ignored.
int DirCreate(const char* path);

// 1 when path names a file that can be opened for reading, else 0 (folders
// count as absent).
int file_exist(const char* path);

// True when anything at all has that name (a file, readable or not, a
// folder, a FIFO, a device, a dangling link): such a name is not free.
bool NameInUse(const char* path);

// True when a rip to path writes beside it: a file is there, one we may
// not read included. (Anything else there is refused by the rip.)
bool DestinationExists(const char* path);

// Result of file_change_name when every free name would outgrow the buffer.
constexpr int kFreeNameTooLong = -1;

// Rewrites the path in buffer (bufferSize bytes, NUL included) into the
// first free name (no NameInUse) made by putting underscores before its
// last ".": 1 when
// a new name was written, 0 when the path has no ".", kFreeNameTooLong when
// the next candidate would not fit. The buffer is only changed on 1.
int file_change_name(char* buffer, size_t bufferSize);
