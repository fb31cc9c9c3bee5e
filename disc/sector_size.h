// The DVD's logical block: every sector number on the disc, in its IFO
// files and in its VOBs counts blocks of this size, and each VOB pack fills
// one. kSectorSize for offsets (signed, as file offsets are), kSectorBytes
// for buffer sizes and byte counts.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int64_t kSectorSize = 2048;
constexpr size_t kSectorBytes = static_cast<size_t>(kSectorSize);
