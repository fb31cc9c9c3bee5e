/*
 * Computes MD5 fingerprints of byte buffers and of the IFO files a libdvdread reader can open.
 * DigestIfoFiles tries each title set number in turn, and DigestOne streams that file through an
 * Md5 object in chunks, so memory use does not depend on the file's size. Md5 collects input into
 * 64-byte blocks and mixes each full block into its running state; taking the digest pads the
 * input and ends the object's use.
 */
#include "disc/ifo_digest.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "disc/byte_order.h"
#include "disc/sector_size.h"

namespace {

constexpr int kMostTitleSets = 99;
constexpr size_t kMostIfoBytes = 16u << 20;
constexpr size_t kChunkBytes = 64 * 1024;

// RFC 1321, fed in pieces.
class Md5 {
public:
    void Update(const uint8_t* bytes, size_t size) {
        for (size_t i = 0; i < size; ++i) {
            // A full block is consumed at once, so filled_ is below 64 between calls, and how the
            // input is split does not affect the result.
            block_[filled_++] = bytes[i];
            if (filled_ == 64) {
                Transform();
                filled_ = 0;
            }
        }
        length_ += size;
    }

    // Call this once, last: the padding goes through Update and changes the state.
    std::string HexDigest() {
        // Taken before padding, since Update would count the padding bytes as well.
        const uint64_t bits = length_ * 8;
        const uint8_t pad = 0x80;
        // Padding stops at byte 56 of a block to leave 8 for the length. Three input bytes get
        // 0x80 and 52 zeros; after 60 bytes there is no room left, so the zeros fill that block
        // and run on to byte 56 of the next.
        Update(&pad, 1);
        const uint8_t zero = 0;
        while (filled_ != 56) Update(&zero, 1);
        uint8_t tail[8];
        for (int i = 0; i < 8; ++i) tail[i] = static_cast<uint8_t>(bits >> (8 * i));
        Update(tail, 8);
        std::string hex;
        char digits[3];
        for (uint32_t word : state_)
            for (int i = 0; i < 4; ++i) {
                // Each word is printed lowest byte first: 0x67452301 gives "01234567".
                std::snprintf(digits, sizeof digits, "%02x", static_cast<unsigned>((word >> (8 * i)) & 0xFF));
                hex += digits;
            }
        return hex;
    }

private:
    // The shifts used run from 4 to 23, so neither side shifts by 0 or 32, and a shift by 32 would
    // be undefined.
    static uint32_t Rotate(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

    void Transform() {
        static const uint32_t kSine[64] = {
            0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
            0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
            0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
            0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
            0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
            0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
            0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
            0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
        // One row of four per round, repeated through its 16 steps.
        static const int kShift[16] = {7, 12, 17, 22, 5, 9, 14, 20, 4, 11, 16, 23, 6, 10, 15, 21};
        uint32_t m[16];
        for (int i = 0; i < 16; ++i)
            m[i] = ReadLe32(block_ + 4 * i);
        uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
        for (int i = 0; i < 64; ++i) {
            const int round = i / 16;
            uint32_t f;
            int g;
            // Each round has its own mixing function and its own order of message words. Step 17
            // is in round 1 and takes word (5 * 17 + 1) % 16 = 6 with a shift of 9.
            if (round == 0) f = (b & c) | (~b & d), g = i;
            else if (round == 1) f = (d & b) | (~d & c), g = (5 * i + 1) % 16;
            else if (round == 2) f = b ^ c ^ d, g = (3 * i + 5) % 16;
            else f = c ^ (b | ~d), g = (7 * i) % 16;
            // The old d is kept aside because the next line overwrites it; a must keep its old
            // value until the sum for b is done.
            const uint32_t next = d;
            d = c;
            c = b;
            b = b + Rotate(a + f + kSine[i] + m[g], kShift[round * 4 + i % 4]);
            a = next;
        }
        // The block's result is added to the state, not stored over it, so earlier blocks still
        // count.
        state_[0] += a;
        state_[1] += b;
        state_[2] += c;
        state_[3] += d;
    }

    uint32_t state_[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    uint8_t block_[64] = {};
    size_t filled_ = 0;
    uint64_t length_ = 0;
};

struct DvdFileCloser {
    void operator()(dvd_file_t* file) const { DVDCloseFile(file); }
};

// The MD5 of one IFO file; false when the reader has no such file.
bool DigestOne(dvd_reader_t* reader, int titleSet, std::string* md5) {
    // The owner closes the file on every return below.
    std::unique_ptr<dvd_file_t, DvdFileCloser> file(DVDOpenFile(reader, titleSet, DVD_READ_INFO_FILE));
    if (!file) return false;
    const ssize_t blocks = DVDFileSize(file.get());
    // A negative size is a failure. The limit is divided rather than the block count multiplied,
    // so a huge count cannot overflow.
    if (blocks < 0 || static_cast<size_t>(blocks) > kMostIfoBytes / kSectorBytes) return false;
    // libdvdread reads no byte past the size it reports in whole blocks, and
    // IFO files are whole blocks.
    Md5 sum;
    std::unique_ptr<unsigned char[]> chunk(new unsigned char[kChunkBytes]);
    // Short reads are fine, as only the bytes received are subtracted. A file of 0 blocks skips
    // the loop and gets the MD5 of no bytes.
    for (size_t left = static_cast<size_t>(blocks) * kSectorBytes; left > 0;) {
        const size_t want = left < kChunkBytes ? left : kChunkBytes;
        const ssize_t got = DVDReadBytes(file.get(), chunk.get(), want);
        // A read that fails or ends early gives no digest at all, and *md5 stays untouched, rather
        // than a fingerprint of part of the file.
        if (got <= 0 || static_cast<size_t>(got) > want) return false;
        sum.Update(chunk.get(), static_cast<size_t>(got));
        left -= static_cast<size_t>(got);
    }
    *md5 = sum.HexDigest();
    return true;
}

}  // namespace

std::string Md5Hex(const uint8_t* bytes, size_t size) {
    Md5 sum;
    sum.Update(bytes, size);
    return sum.HexDigest();
}

std::vector<IfoDigest> DigestIfoFiles(dvd_reader_t* reader) {
    std::vector<IfoDigest> digests;
    if (!reader) return digests;
    for (int titleSet = 0; titleSet <= kMostTitleSets; ++titleSet) {
        std::string md5;
        // Missing, oversized and unreadable files are all skipped, and the loop goes on, so a gap
        // in the numbering does not hide later title sets.
        if (!DigestOne(reader, titleSet, &md5)) continue;
        // Both name forms take 12 characters and a terminator, since titleSet has at most two
        // digits.
        char name[16];
        if (titleSet == 0) std::snprintf(name, sizeof name, "VIDEO_TS.IFO");
        else std::snprintf(name, sizeof name, "VTS_%02d_0.IFO", titleSet);
        digests.push_back({name, md5});
    }
    return digests;
}
