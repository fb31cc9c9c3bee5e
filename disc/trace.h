// The debug trace: the library's only diagnostic. A line reaches the debug
// channel whole, or not at all, depending on one process-wide switch that a
// registry value turns on. On POSIX systems KESTRIN_TRACE=0 or 1 in the
// environment fixes the switch for the process instead.
#pragma once

// Where the library's settings live in the registry (or its POSIX stand-in):
// the trace switch "wind" and the other values beside it.
constexpr char kSettingsHive[] = "HKEY_LOCAL_MACHINE";
constexpr char kSettingsKey[] = "SOFTWARE\\Tarnwell\\Debug";

// Hands one finished line to the debug channel when tracing is on.
void Trace(const char* line);

// Formats a line (always, whether tracing is on or not) and traces it.
void TraceF(const char* format, ...) __attribute__((format(printf, 1, 2)));

// For tests: switch tracing back off and forget the environment's setting,
// as at library load.
void TraceResetForTesting();
