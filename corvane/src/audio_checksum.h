// The sums of a file's decoded audio that a rip log records (see
// corvane/checksum.h for what each number means).
#pragma once

#include <cstdint>
#include <string>

#include "corvane/checksum.h"

namespace corvane {

// Fills *out (zeroed first); CORVANE_OK or CORVANE_ERR_INPUT /
// CORVANE_ERR_CODEC. Throws std::bad_alloc only.
uint32_t checksumFile(const std::string& path, CorvaneChecksum* out);

// The SHA-256 of the file's bytes into out (zeroed first); CORVANE_OK,
// CORVANE_ERR_INPUT or CORVANE_ERR_CODEC.
uint32_t sha256File(const std::string& path, uint8_t out[32]);

// The MD5 a FLAC file's STREAMINFO holds, into out (zeroed first).
uint32_t flacHeaderMd5(const std::string& path, uint8_t out[16]);

}  // namespace corvane
