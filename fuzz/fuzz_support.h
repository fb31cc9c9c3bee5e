// What the fuzz targets share: a private folder for the files they write,
// made once per process and removed at its end, and a reader of the input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <kestrin/kestrin.h>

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

// A file's bytes; empty when it cannot be read.
inline std::vector<uint8_t> ReadAll(const std::string& path) {
    std::vector<uint8_t> bytes;
    platform::File file;
    if (!file.OpenRead(path.c_str())) return bytes;
    uint8_t buffer[1 << 16];
    int error = 0;
    size_t got;
    while ((got = file.Read(buffer, sizeof buffer, &error)) > 0) bytes.insert(bytes.end(), buffer, buffer + got);
    return bytes;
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
    void Skip(size_t n) {
        n = n < size_ ? n : size_;
        data_ += n;
        size_ -= n;
    }
    const uint8_t* data() const { return data_; }
    size_t size() const { return size_; }

private:
    const uint8_t* data_;
    size_t size_;
};

// Every record of every title of a scanned disc, read back.
inline void ReadTitles(KESTRIN_DISC disc) {
    const uint32_t titles = Kestrin_GetTitleCount(disc);
    for (uint32_t t = 1; t <= titles && t <= 99; ++t) {
        TitleInfo info;
        Kestrin_GetTitleInfo(disc, t, &info);
        ChapterInfo chapter;
        for (uint32_t c = 1; c <= Kestrin_GetTitleChaptersCount(disc, t) && c <= 999; ++c)
            Kestrin_GetTitleChaptersInfo(disc, t, c, &chapter);
        AudioTrackInfo audio;
        for (uint32_t a = 1; a <= Kestrin_GetTitleAudioTracksCount(disc, t) && a <= 8; ++a)
            Kestrin_GetTitleAudioTracksInfo(disc, t, static_cast<int32_t>(a), &audio);
        SubtitleInfo subtitle;
        for (uint32_t s = 1; s <= Kestrin_GetTitleSubtitlesCount(disc, t) && s <= 32; ++s)
            Kestrin_GetTitleSubtitlesInfo(disc, t, s, &subtitle);
        uint32_t value[2];
        Kestrin_GetTitleDurationInfo(disc, t, value);
        Kestrin_GetTitleWidthHeightInfo(disc, t, value);
        Kestrin_GetTitleAspectInfo(disc, t, value);
    }
}

// A broken invariant: a finding.
#define FUZZ_CHECK(condition) \
    do {                      \
        if (!(condition)) __builtin_trap(); \
    } while (0)

}  // namespace fuzz
