// The library's debug trace for this process, on Windows. The library writes
// its lines with OutputDebugStringA once the value "wind" under
// HKEY_LOCAL_MACHINE\SOFTWARE\Tarnwell\Debug is non-zero. For --trace and
// --trace-file this object sets that value for the run (and removes it again
// unless it was there before) and shows every line on standard error or
// appends it to the trace file: OutputDebugStringA raises
// DBG_PRINTEXCEPTION_C, which a vectored handler sees before any debugger
// would.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "trace_switch.h"

namespace cli {

namespace {

constexpr char kKey[] = "SOFTWARE\\Tarnwell\\Debug";
constexpr char kValue[] = "wind";

PVOID g_handler = nullptr;
FILE* g_output = nullptr;

LONG CALLBACK ShowDebugString(EXCEPTION_POINTERS* pointers) {
    const EXCEPTION_RECORD* record = pointers->ExceptionRecord;
    if (record->ExceptionCode != DBG_PRINTEXCEPTION_C || record->NumberParameters < 2)
        return EXCEPTION_CONTINUE_SEARCH;
    const char* line = reinterpret_cast<const char*>(record->ExceptionInformation[1]);
    if (line && g_output) {
        // One line each, as on the other platforms.
        const size_t length = std::strlen(line);
        std::fprintf(g_output, "%s%s", line, length && line[length - 1] == '\n' ? "" : "\n");
        std::fflush(g_output);
    }
    return EXCEPTION_CONTINUE_EXECUTION;
}

}  // namespace

TraceSwitch::TraceSwitch(bool on, const std::string& traceFile, std::string* error) {
    if (!on) return;
    g_output = stderr;
    if (!traceFile.empty()) {
        g_output = std::fopen(traceFile.c_str(), "ab");
        if (!g_output) {
            *error = "cannot write the trace file " + traceFile + ": " + std::strerror(errno);
            return;
        }
    }
    HKEY key = nullptr;
    if (::RegCreateKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &key,
                          nullptr) != ERROR_SUCCESS) {
        *error = std::string("cannot switch the trace on: HKEY_LOCAL_MACHINE\\") + kKey + " cannot be written";
        return;
    }
    const bool existed = ::RegQueryValueExA(key, kValue, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
    const DWORD value = 1;
    const bool set =
        ::RegSetValueExA(key, kValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value) ==
        ERROR_SUCCESS;
    ::RegCloseKey(key);
    if (!set) {
        *error = std::string("cannot switch the trace on: the value ") + kValue + " cannot be set";
        return;
    }
    // Non-empty: the value is ours to remove.
    if (!existed) store_ = kValue;
    g_handler = ::AddVectoredExceptionHandler(1, ShowDebugString);
}

TraceSwitch::~TraceSwitch() {
    if (g_handler) ::RemoveVectoredExceptionHandler(g_handler);
    g_handler = nullptr;
    if (g_output && g_output != stderr) std::fclose(g_output);
    g_output = nullptr;
    // Once on, the library's switch stays on; the value is not read again.
    if (!store_.empty()) ::RegDeleteKeyValueA(HKEY_LOCAL_MACHINE, kKey, kValue);
}

}  // namespace cli
