// What this process's read and write calls have moved so far, for tests and
// benches that check how often a file is read or written (no dependencies:
// the converter's tests and the rip bench use it too).
#pragma once

#include <fstream>
#include <string>

namespace test_support {

// One count of /proc/self/io ("rchar:", "wchar:", ...); -1 where the
// system does not say.
inline long long IoCount(const std::string& wanted) {
    std::ifstream io("/proc/self/io");
    std::string key;
    long long value = 0;
    while (io >> key >> value)
        if (key == wanted) return value;
    return -1;
}

// Bytes read so far.
inline long long BytesReadSoFar() { return IoCount("rchar:"); }

}  // namespace test_support
