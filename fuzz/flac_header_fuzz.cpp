// The FLAC header reader of --skip-existing on arbitrary file contents.
// Input: the file's bytes. The MD5 it gives is 32 lower-case hex digits,
// the STREAMINFO's last 16 bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "workflow/resume.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = fuzz::Folder() + "in.flac";
    if (!fuzz::WriteFile(path, data, size)) return 0;
    const std::string md5 = workflow::FlacHeaderMd5(path);
    if (md5.empty()) return 0;
    FUZZ_CHECK(size >= 42 && md5.size() == 32);
    static const char kHex[] = "0123456789abcdef";
    for (size_t i = 0; i < 16; ++i) {
        FUZZ_CHECK(md5[2 * i] == kHex[data[26 + i] >> 4]);
        FUZZ_CHECK(md5[2 * i + 1] == kHex[data[26 + i] & 15]);
    }
    return 0;
}
