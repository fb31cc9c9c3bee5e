// The command's POSIX code takes its temporary folders from TMPDIR and falls
// back to /tmp, which Windows does not have: at start-up an unset TMPDIR is
// set to the user's temporary folder (GetTempPathA), which is also where the
// library puts its files when TMPDIR is unset.
#include <windows.h>

#include <cstdlib>
#include <string>

namespace {

const bool g_tmpdirSet = [] {
    const char* tmpdir = std::getenv("TMPDIR");
    if (tmpdir && *tmpdir) return false;
    char folder[MAX_PATH + 1];
    const DWORD length = ::GetTempPathA(sizeof folder, folder);
    if (length == 0 || length >= sizeof folder) return false;
    std::string path(folder, length);
    if (path.size() > 3 && (path.back() == '\\' || path.back() == '/')) path.pop_back();
    return _putenv_s("TMPDIR", path.c_str()) == 0;
}();

}  // namespace
