#include "trace_switch.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace cli {

TraceSwitch::TraceSwitch(bool on, const std::string& traceFile, std::string* error) {
    namespace fs = std::filesystem;
    setenv("KESTRIN_TRACE", on ? "1" : "0", 1);
    if (!on) return;
    if (!traceFile.empty()) {
        // The library appends; an unwritable file would lose every line
        // without a word.
        const int fd = ::open(traceFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd < 0) {
            *error = "cannot write the trace file " + traceFile + ": " + std::strerror(errno);
            return;
        }
        ::close(fd);
        std::error_code ec;
        setenv("KESTRIN_TRACE_FILE", fs::absolute(traceFile, ec).c_str(), 1);
    }
    std::error_code ec;
    const char* tmpdir = std::getenv("TMPDIR");
    std::string pattern = std::string(tmpdir && *tmpdir ? tmpdir : "/tmp") + "/kestrin-trace-XXXXXX";
    if (!mkdtemp(pattern.data())) return;  // KESTRIN_TRACE alone has to do
    const fs::path key = fs::path(pattern) / "HKEY_LOCAL_MACHINE/SOFTWARE/Tarnwell/Debug";
    fs::create_directories(key, ec);
    std::ofstream value(key / "wind", std::ios::binary | std::ios::trunc);
    value.write("\x01\x00\x00\x00", 4);
    value.close();
    store_ = pattern;
    if (!ec && value) setenv("KESTRIN_REGISTRY", store_.c_str(), 1);
}

TraceSwitch::~TraceSwitch() {
    if (store_.empty()) return;
    // Once on, the library's switch stays on; the store is not read again.
    std::error_code ignored;
    std::filesystem::remove_all(store_, ignored);
}

}  // namespace cli
