// What the IFO guard lets through to libdvdread, on the sample disc's own
// navigation files with one field changed.
#include "disc/ifo_guard.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "tests/support/test_support.h"

namespace {

uint32_t U32(const std::string& bytes, size_t at) {
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data()) + at;
    return static_cast<uint32_t>(b[0]) << 24 | b[1] << 16 | b[2] << 8 | b[3];
}

void SetU32(std::string* bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) (*bytes)[at + i] = static_cast<char>(value >> (24 - 8 * i));
}

bool Whole(const std::string& bytes, int titleSet) {
    return IfoBytesAreWhole(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), titleSet);
}

// A table's last-byte field below its header's size makes libdvdread ask
// for 4 GiB; zero (left unset by the disc's maker) it works out itself.
TEST(IfoGuard, TableLastByteInsideItsHeader) {
    KESTRIN_REQUIRE_DISC("ntsc43");
    const std::string folder = test_support::DiscFolder("ntsc43") + "/VIDEO_TS/";
    const struct {
        const char* table;
        const char* file;
        int titleSet;
        size_t pointer;     // the header's sector number of the table
        size_t lastByteAt;  // within the table
        uint32_t lastByte;
        bool whole;
    } cases[] = {
        {"title table", "VIDEO_TS.IFO", 0, 0xC4, 4, 1, false},
        {"title table", "VIDEO_TS.IFO", 0, 0xC4, 4, 6, false},
        {"title table", "VIDEO_TS.IFO", 0, 0xC4, 4, 0, true},
        {"title table", "VIDEO_TS.IFO", 0, 0xC4, 4, 7, true},
        {"chapter table", "VTS_01_0.IFO", 1, 0xC8, 4, 3, false},
        {"chapter table", "VTS_01_0.IFO", 1, 0xC8, 4, 0, true},
        {"address map", "VTS_01_0.IFO", 1, 0xE4, 0, 2, false},
        {"address map", "VTS_01_0.IFO", 1, 0xE4, 0, 3, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + c.table + " last byte " + std::to_string(c.lastByte));
        std::string bytes = test_support::ReadFile(folder + c.file);
        ASSERT_TRUE(Whole(bytes, c.titleSet));
        const uint32_t sector = U32(bytes, c.pointer);
        ASSERT_NE(sector, 0u);
        SetU32(&bytes, size_t{sector} * 2048 + c.lastByteAt, c.lastByte);
        EXPECT_EQ(Whole(bytes, c.titleSet), c.whole);
    }
}

}  // namespace
