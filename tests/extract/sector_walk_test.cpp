// The silent sector walk: walks over one VOB set read into the buffer the
// walk before gave back, and a walk inside a walk must not read into the
// outer walk's sectors.
#include "extract/sector_walk.h"

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "tests/support/test_support.h"

namespace {

// A VOB part of count sectors, each filled with the low byte of its number.
void WriteNumberedPart(const std::string& path, int count) {
    std::ofstream out(path, std::ios::binary);
    std::vector<char> sector(kSectorBytes);
    for (int n = 0; n < count; ++n) {
        sector.assign(kSectorBytes, static_cast<char>(n));
        out.write(sector.data(), static_cast<std::streamsize>(sector.size()));
    }
}

// The sector numbers a walk saw, from each sector's first and last byte
// (-1 where the two disagree: a sector overwritten while it was looked at).
std::vector<int> Numbers(const VobSet& vobs, int64_t first, int64_t count) {
    std::vector<int> seen;
    ForEachSector(vobs, first, count, [&](const uint8_t* sector) {
        seen.push_back(sector[0] == sector[kSectorBytes - 1] ? sector[0] : -1);
        return true;
    });
    return seen;
}

TEST(SectorWalk, WalksOnOneSetEachSeeTheirOwnSectors) {
    test_support::TempFolder folder;
    // More sectors than one read of the walk holds, so that the buffer is
    // filled more than once.
    WriteNumberedPart(folder / "VTS_01_1.VOB", 200);
    const FolderVobSet vobs(folder.path() + "/", 1);

    std::vector<int> expected;
    for (int n = 150; n < 200; ++n) expected.push_back(n);
    EXPECT_EQ(Numbers(vobs, 150, 50), expected);
    // The next walk reads into the memory the first gave back.
    EXPECT_EQ(Numbers(vobs, 2, 3), (std::vector<int>{2, 3, 4}));

    // A walk inside a walk, over the same set: the outer sector it was
    // started from and the outer walk's later sectors stay its own.
    std::vector<int> outer, inner;
    ForEachSector(vobs, 10, 70, [&](const uint8_t* sector) {
        if (sector[0] == 12) inner = Numbers(vobs, 100, 70);
        outer.push_back(sector[0] == sector[kSectorBytes - 1] ? sector[0] : -1);
        return true;
    });
    std::vector<int> outerExpected, innerExpected;
    for (int n = 10; n < 80; ++n) outerExpected.push_back(n);
    for (int n = 100; n < 170; ++n) innerExpected.push_back(n);
    EXPECT_EQ(outer, outerExpected);
    EXPECT_EQ(inner, innerExpected);
}

}  // namespace
