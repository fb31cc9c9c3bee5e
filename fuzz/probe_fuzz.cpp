// The converter's input probing and decoding on arbitrary intermediate
// files. Input: one byte choosing the source's codec (by its extension)
// and the destination's format, then the source's bytes.
#include <corvane/corvane.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static const char* const kSources[] = {"ac3", "dts", "mp2", "wav"};
    static const char* const kDestinations[] = {"wav", "flac", "ac3", "mp2"};
    const std::string source = fuzz::Folder() + "in." + kSources[data[0] & 3];
    const std::string dest = fuzz::Folder() + "out." + kDestinations[(data[0] >> 2) & 3];
    if (!fuzz::WriteFile(source, data + 1, size - 1)) return 0;
    const uint32_t result = AudioConvert(source.c_str(), dest.c_str(), nullptr, nullptr, 0);
    FUZZ_CHECK(result == CORVANE_OK || (result & 0xFFFFFFF0u) == 0x00C0A000u);
    platform::RemoveFile(dest.c_str());
    return 0;
}
