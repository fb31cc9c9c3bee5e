// A folder that only this user can enter, made fresh under $TMPDIR (or the
// system's temporary folder), marked as this process's while the object
// lives, and removed with everything in it at the end (by a later run when
// this process is killed).
// The rip and the extraction put their intermediate files in the one they
// are given, so that nothing another process does can meet them.
#pragma once

#include <string>

#include "platform/platform.h"

class PrivateFolder {
public:
    PrivateFolder();
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;

    bool ok() const { return !folder_.Path().empty(); }
    // With a trailing separator; empty when no folder could be made.
    const std::string& path() const { return folder_.Path(); }
    // Why no folder could be made, for users; empty when one was.
    const std::string& error() const { return error_; }

private:
    platform::OwnedFolder folder_;
    std::string error_;
};
