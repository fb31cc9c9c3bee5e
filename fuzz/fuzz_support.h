// What the fuzz targets share: a private folder for the files they write,
// made once per process and removed at its end, and a reader of the input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/platform.h"

namespace fuzz {

// The process's folder, with a trailing separator.
inline const std::string& Folder() {
    static const std::string folder = [] {
        std::string made = platform::MakePrivateFolder();
        if (made.empty()) std::abort();
        static std::string removeAtExit;
        removeAtExit = made;
        std::atexit([] { platform::RemoveFolderTree(removeAtExit); });
        return made;
    }();
    return folder;
}

inline bool WriteFile(const std::string& path, const uint8_t* data, size_t size) {
    platform::File file;
    return file.OpenWrite(path.c_str()) && file.Write(data, size) && file.Flush();
}

// Takes fixed-size values off the front of the input; zeros once it runs out.
class Input {
public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    template <typename T>
    T Take() {
        T value{};
        const size_t n = size_ < sizeof value ? size_ : sizeof value;
        std::memcpy(&value, data_, n);
        data_ += n;
        size_ -= n;
        return value;
    }
    const uint8_t* data() const { return data_; }
    size_t size() const { return size_; }

private:
    const uint8_t* data_;
    size_t size_;
};

// A broken invariant: a finding.
#define FUZZ_CHECK(condition) \
    do {                      \
        if (!(condition)) __builtin_trap(); \
    } while (0)

}  // namespace fuzz
