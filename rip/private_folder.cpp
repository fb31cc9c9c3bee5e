#include "rip/private_folder.h"

#include <cstdlib>

#include "platform/platform.h"

PrivateFolder::PrivateFolder() : path_(platform::MakePrivateFolder()) {
    if (!path_.empty()) return;
    const char* tmpdir = std::getenv("TMPDIR");
    error_ = tmpdir && *tmpdir ? std::string("the temporary folder ") + tmpdir + " (TMPDIR) cannot be used"
                               : "no private folder can be made in the system's temporary folder";
}

PrivateFolder::~PrivateFolder() {
    if (!path_.empty()) platform::RemoveFolderTree(path_);
}
