#include "rip/file_utils.h"

#include <cstring>
#include <string>

#include "disc/trace.h"
#include "platform/platform.h"

namespace {

// The separator search starts past a drive prefix such as "D:".
constexpr size_t kFirstSeparatorIndex = 2;

}  // namespace

int DirCreate(const char* path) {
    TraceF("DirCreate........in ...strDir=%s", path ? path : "");
    if (!path) return 0;
    const std::string full(path);
    size_t separator = full.find_first_of(platform::kPathSeparators, kFirstSeparatorIndex);
    if (separator == std::string::npos) return 0;
    for (; separator != std::string::npos; separator = full.find_first_of(platform::kPathSeparators, separator + 1)) {
        // Existing folders and roots fail here, which is what we want.
        platform::CreateFolder(full.substr(0, separator).c_str());
    }
    Trace("DirCreate.........out");
    return 1;
}

int file_exist(const char* path) {
    Trace("file_exist.....in");
    if (!path || !platform::CanOpenForReading(path)) {
        Trace("file_exist.....out");
        return 0;
    }
    return 1;
}

bool NameInUse(const char* path) {
    return file_exist(path) == 1 || platform::KindOf(path) != platform::EntryKind::None;
}

bool DestinationExists(const char* path) {
    return file_exist(path) == 1 || platform::KindOf(path) == platform::EntryKind::File;
}

int file_change_name(char* buffer, size_t bufferSize) {
    TraceF("file_change_name..in...szPath=%s", buffer);
    const std::string path(buffer);
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos) return 0;
    const std::string suffix = path.substr(dot);
    const std::string base = path.substr(0, dot);
    TraceF("strSuff=%s", suffix.c_str());
    TraceF("strRet=%s", "");
    std::string marker = "_";
    std::string candidate;
    for (;;) {
        candidate = base + marker + suffix;
        // Every retry is one character longer, so this ends at the buffer's
        // size at the latest.
        if (candidate.size() >= bufferSize) return kFreeNameTooLong;
        TraceF("strRet2 =%s", candidate.c_str());
        // Free means no entry at all: a FIFO, a device or a file we may not
        // read under that name is not to be replaced.
        if (!NameInUse(candidate.c_str())) break;
        marker.push_back('_');
    }
    std::memcpy(buffer, candidate.c_str(), candidate.size() + 1);
    Trace("file_change_name.....out");
    return 1;
}
