// The converter's read of a FLAC file's STREAMINFO MD5 (what
// --skip-existing holds a FLAC file's samples against) on arbitrary file
// contents. Input: the file's bytes. An MD5 it gives is the first
// metadata block's last 16 bytes, that block being STREAMINFO.
#include <corvane/checksum.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = fuzz::Folder() + "in.flac";
    if (!fuzz::WriteFile(path, data, size)) return 0;
    uint8_t md5[16];
    if (CorvaneFlacHeaderMd5(path.c_str(), md5) != CORVANE_OK) return 0;
    FUZZ_CHECK(size >= 42);
    if (std::memcmp(data, "fLaC", 4) == 0 && (data[4] & 0x7F) == 0) FUZZ_CHECK(std::memcmp(md5, data + 26, 16) == 0);
    return 0;
}
