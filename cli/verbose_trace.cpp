/*
 * Builds a one-value registry store in a fresh temporary folder and points the environment at it;
 * the destructor deletes the folder. A failure is reported on standard error and leaves the
 * program running without the trace.
 */
#include "verbose_trace.h"

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace cli {

VerboseTrace::VerboseTrace() {
    namespace fs = std::filesystem;
    std::error_code ec;
    const char* tmpdir = std::getenv("TMPDIR");
    std::string pattern = std::string(tmpdir && *tmpdir ? tmpdir : "/tmp") + "/kestrin-verbose-XXXXXX";
    if (!mkdtemp(pattern.data())) {
        std::fprintf(stderr, "kestrin: cannot switch the trace on: no temporary folder\n");
        return;
    }
    const fs::path key = fs::path(pattern) / "HKEY_LOCAL_MACHINE/SOFTWARE/Tarnwell/Debug";
    fs::create_directories(key, ec);
    std::ofstream value(key / "wind", std::ios::binary | std::ios::trunc);
    value.write("\x01\x00\x00\x00", 4);
    value.close();
    // The stream is closed before this test so that a failed flush counts too.
    if (ec || !value) {
        fs::remove_all(pattern, ec);
        std::fprintf(stderr, "kestrin: cannot switch the trace on: cannot write its store\n");
        return;
    }
    // Set only once the store is complete, so an empty store_ tells the destructor there is
    // nothing to remove.
    store_ = pattern;
    setenv("KESTRIN_REGISTRY", store_.c_str(), 1);
}

VerboseTrace::~VerboseTrace() {
    if (store_.empty()) return;
    // Once on, the library's switch stays on; the store is not read again.
    std::error_code ignored;
    std::filesystem::remove_all(store_, ignored);
}

}  // namespace cli
