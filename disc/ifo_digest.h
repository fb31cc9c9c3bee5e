// Fingerprints of a disc's navigation: the MD5 of each IFO file's bytes,
// which say which disc (and which pressing of it) a rip came from.
#pragma once

#include <dvdread/dvd_reader.h>

#include <cstdint>
#include <string>
#include <vector>

struct IfoDigest {
    std::string name;  // "VIDEO_TS.IFO", "VTS_01_0.IFO", ...
    std::string md5;   // 32 lower-case hex digits of the file's bytes
};

// The IFO files reader finds (the video manager's, then title sets 1 to 99
// in order; those missing are left out), each with its MD5. Empty for a
// null reader. A file larger than 16 MiB (no IFO is) is left out rather
// than read.
std::vector<IfoDigest> DigestIfoFiles(dvd_reader_t* reader);

// The MD5 (RFC 1321) of bytes as 32 lower-case hex digits.
std::string Md5Hex(const uint8_t* bytes, size_t size);
