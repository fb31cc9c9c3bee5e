// The unit tests' support (tests/support/test_support.h) for the programs
// that run under Wine. The trace is switched on through the registry, as a
// host would, and its lines are caught in this process: OutputDebugStringA
// raises DBG_PRINTEXCEPTION_C, which a vectored handler sees before any
// debugger would.
#include "tests/support/test_support.h"

#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>

#include "disc/trace.h"

namespace test_support {

namespace {

std::mutex g_linesMutex;
std::vector<std::string> g_lines;

LONG CALLBACK CatchDebugString(EXCEPTION_POINTERS* pointers) {
    const EXCEPTION_RECORD* record = pointers->ExceptionRecord;
    if (record->ExceptionCode != DBG_PRINTEXCEPTION_C || record->NumberParameters < 2)
        return EXCEPTION_CONTINUE_SEARCH;
    const char* text = reinterpret_cast<const char*>(record->ExceptionInformation[1]);
    // As one line each, the way the POSIX channel frames them.
    std::string line(text ? text : "");
    if (!line.empty() && line.back() == '\n') line.pop_back();
    std::lock_guard<std::mutex> lock(g_linesMutex);
    g_lines.push_back(line);
    return EXCEPTION_CONTINUE_EXECUTION;
}

constexpr char kKey[] = "SOFTWARE\\Tarnwell\\Debug";

void RemoveSwitch() { ::RegDeleteKeyValueA(HKEY_LOCAL_MACHINE, kKey, "wind"); }

// The switch value, set once for the program and removed at its end.
void SwitchTraceOn() {
    static const bool done = [] {
        HKEY key = nullptr;
        const DWORD on = 1;
        if (::RegCreateKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) ==
            ERROR_SUCCESS) {
            ::RegSetValueExA(key, "wind", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&on), sizeof on);
            ::RegCloseKey(key);
        }
        std::atexit(RemoveSwitch);
        ::AddVectoredExceptionHandler(1, CatchDebugString);
        return true;
    }();
    (void)done;
}

std::string WindowsPath(std::string path) {
    for (char& c : path)
        if (c == '/') c = '\\';
    return path.size() > 1 && path[1] == ':' ? path : "Z:" + path;
}

}  // namespace

std::string DiscFolder(const std::string& profile) {
    return WindowsPath(std::string(KESTRIN_TEST_DISC_ROOT) + "/" + profile);
}

bool DiscExists(const std::string& profile) {
    const DWORD attributes = ::GetFileAttributesA((DiscFolder(profile) + "\\VIDEO_TS\\VIDEO_TS.IFO").c_str());
    return attributes != INVALID_FILE_ATTRIBUTES;
}

TempFolder::TempFolder() {
    char base[MAX_PATH + 1];
    ::GetTempPathA(sizeof base, base);
    std::random_device entropy;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string candidate = std::string(base) + "kestrin-test-" + std::to_string(entropy());
        if (::CreateDirectoryA(candidate.c_str(), nullptr)) {
            path_ = candidate;
            return;
        }
    }
}

TempFolder::~TempFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

TraceLog::TraceLog() {
    SwitchTraceOn();
    TraceResetForTesting();
    std::lock_guard<std::mutex> lock(g_linesMutex);
    start_ = static_cast<long>(g_lines.size());
}

std::vector<std::string> TraceLog::Lines() const {
    std::lock_guard<std::mutex> lock(g_linesMutex);
    return std::vector<std::string>(g_lines.begin() + start_, g_lines.end());
}

std::vector<std::string> TraceLog::LinesStartingWith(const std::string& prefix) const {
    std::vector<std::string> matching;
    for (const std::string& line : Lines())
        if (line.rfind(prefix, 0) == 0) matching.push_back(line);
    return matching;
}

// The oracle commands are Linux programs, which Wine cannot start.
int Run(const std::string&, std::string* output) {
    if (output) output->clear();
    return -1;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

}  // namespace test_support
