/*
 * Picks the message for users when folder_ has come up without a path.
 */
#include "rip/private_folder.h"

#include <cstdlib>

PrivateFolder::PrivateFolder() {
    if (ok()) return;
    const char* tmpdir = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset.
    error_ = tmpdir && *tmpdir ? std::string("the temporary folder ") + tmpdir + " (TMPDIR) cannot be used"
                               : "no private folder can be made in the system's temporary folder";
}
