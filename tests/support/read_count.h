// What this process's read calls have got so far, for tests that check how
// often a file is read (no dependencies: the converter's tests use it too).
#pragma once

#include <fstream>
#include <string>

namespace test_support {

// Bytes read so far; -1 where the system does not say.
inline long long BytesReadSoFar() {
    std::ifstream io("/proc/self/io");
    std::string key;
    long long value = 0;
    while (io >> key >> value)
        if (key == "rchar:") return value;
    return -1;
}

}  // namespace test_support
