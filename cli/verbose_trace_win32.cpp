// --verbose on Windows. The library writes its trace with OutputDebugStringA
// once the value "wind" under HKEY_LOCAL_MACHINE\SOFTWARE\Tarnwell\Debug is
// non-zero. This object sets that value for the run (and removes it again
// unless it was there before) and shows every line on standard error:
// OutputDebugStringA raises DBG_PRINTEXCEPTION_C, which a vectored handler
// sees before any debugger would.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "verbose_trace.h"

namespace cli {

namespace {

constexpr char kKey[] = "SOFTWARE\\Tarnwell\\Debug";
constexpr char kValue[] = "wind";

PVOID g_handler = nullptr;

LONG CALLBACK ShowDebugString(EXCEPTION_POINTERS* pointers) {
    const EXCEPTION_RECORD* record = pointers->ExceptionRecord;
    if (record->ExceptionCode != DBG_PRINTEXCEPTION_C || record->NumberParameters < 2)
        return EXCEPTION_CONTINUE_SEARCH;
    const char* line = reinterpret_cast<const char*>(record->ExceptionInformation[1]);
    if (line) {
        // One line each, as on the other platforms.
        const size_t length = std::strlen(line);
        std::fprintf(stderr, "%s%s", line, length && line[length - 1] == '\n' ? "" : "\n");
        std::fflush(stderr);
    }
    return EXCEPTION_CONTINUE_EXECUTION;
}

}  // namespace

VerboseTrace::VerboseTrace() {
    HKEY key = nullptr;
    if (::RegCreateKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &key,
                          nullptr) != ERROR_SUCCESS) {
        std::fprintf(stderr, "kestrin: cannot switch the trace on: HKEY_LOCAL_MACHINE\\%s cannot be written\n", kKey);
        return;
    }
    const bool existed = ::RegQueryValueExA(key, kValue, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
    const DWORD on = 1;
    const bool set =
        ::RegSetValueExA(key, kValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&on), sizeof on) == ERROR_SUCCESS;
    ::RegCloseKey(key);
    if (!set) {
        std::fprintf(stderr, "kestrin: cannot switch the trace on: the value %s cannot be set\n", kValue);
        return;
    }
    // Marks that the value is ours to remove.
    if (!existed) store_ = kValue;
    g_handler = ::AddVectoredExceptionHandler(1, ShowDebugString);
}

VerboseTrace::~VerboseTrace() {
    if (g_handler) ::RemoveVectoredExceptionHandler(g_handler);
    g_handler = nullptr;
    // Once on, the library's switch stays on; the value is not read again.
    if (!store_.empty()) ::RegDeleteKeyValueA(HKEY_LOCAL_MACHINE, kKey, kValue);
}

}  // namespace cli
