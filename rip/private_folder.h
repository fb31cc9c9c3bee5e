// A folder that only this user can enter, made fresh under $TMPDIR (or the
// system's temporary folder) and removed with everything in it at the end.
// The rip and the extraction put their intermediate files in the one they
// are given, so that nothing another process does can meet them.
#pragma once

#include <string>

class PrivateFolder {
public:
    PrivateFolder();
    ~PrivateFolder();
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;

    bool ok() const { return !path_.empty(); }
    // With a trailing separator; empty when no folder could be made.
    const std::string& path() const { return path_; }
    // Why no folder could be made, for users; empty when one was.
    const std::string& error() const { return error_; }

private:
    std::string path_;
    std::string error_;
};
