// What the UDF guard lets through to libdvdread, on the sample discs' own
// images and on one with a field of its file system changed.
#include "disc/udf_guard.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "tests/support/test_support.h"

namespace {

constexpr size_t kSector = 2048;

void SetU32(std::string* bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) (*bytes)[at + i] = static_cast<char>(value >> (8 * i));
}

TEST(UdfGuard, EverySampleImageIsSound) {
    for (const char* profile : {"ntsc43", "pal169", "multi5", "lpcm96", "shortchap", "split3", "tonentsc", "tonepal"}) {
        if (!test_support::DiscExists(profile)) continue;
        const std::string image = test_support::DiscFolder(profile) + "/disc.iso";
        EXPECT_TRUE(ImageFileSystemIsSound(image)) << profile;
    }
    KESTRIN_REQUIRE_DISC("pal169");
    EXPECT_TRUE(ImageFileSystemIsSound(test_support::DiscFolder("pal169") + "/lower.iso"));
}

// Where libdvdread searches sector by sector (the volume descriptor
// sequence, the partition for its file set, an ICB's extent for its file
// entry), a length or place that leaves it nothing to find for millions of
// sectors, or that reaches past 4 TiB, is refused; a search that ends
// soon, found or not, is left to libdvdread. The image's layout (genisoimage's): anchor at 256, main
// sequence at 32, partition from 257 (file set there, root entry at 259,
// VIDEO_TS's entry at 261, its folder at 262, VIDEO_TS.IFO's entry at 263).
TEST(UdfGuard, SearchesThatRunOnAreRefused) {
    KESTRIN_REQUIRE_DISC("ntsc43");
    // The structures lie in the first megabyte; the guard reads zeros past
    // the end, as libdvdread does.
    const std::string original =
        test_support::ReadFile(test_support::DiscFolder("ntsc43") + "/disc.iso").substr(0, 512 * kSector);
    const struct {
        const char* what;
        struct {
            uint32_t sector, offset, value;
        } patches[2];
        bool sound;
    } cases[] = {
        {"as made", {{256, 16, 32768}}, true},
        {"partition starting past the image", {{34, 188, 1701079414}}, false},
        {"partition starting on an empty sector, ending soon", {{34, 188, 400}, {34, 192, 8}}, true},
        {"no file set, the partition's terminator next", {{257, 0, 0}}, true},
        {"root entry on an empty sector, an extent of 0 (4 GiB)", {{257, 404, 4000}, {257, 400, 0}}, false},
        {"root entry on an empty sector, an extent of one", {{257, 404, 4000}}, true},
        {"VIDEO_TS.IFO's entry on an empty sector, an extent of 0", {{262, 64, 4000}, {262, 60, 0}}, false},
        {"VIDEO_TS.IFO's entry on an empty sector, an extent of one", {{262, 64, 4000}}, true},
        {"VIDEO_TS.IFO's entry missing, the next one found in its extent of 0", {{263, 0, 0}, {262, 60, 0}}, true},
        {"VIDEO_TS.IFO's entry found in the first of a 4 GiB extent", {{262, 60, 0}}, true},
        {"main sequence on empty sectors, a length of 0", {{256, 20, 4000}, {256, 16, 0}}, false},
        {"main sequence on an empty sector, a length of one", {{256, 20, 4000}, {256, 16, 2048}}, true},
        {"file entry's descriptors past its sector", {{261, 172, 2000}}, false},
        {"VIDEO_TS's folder the root's", {{261, 180, 3}, {261, 176, 88}}, true},
        {"VIDEO_TS's folder the root's, longer", {{261, 180, 3}, {261, 176, 4096}}, false},
        // libdvdread's seek fails there, which it takes for a sector read.
        {"main sequence past 4 TiB", {{256, 20, 0x80000000}}, false},
        {"partition starting past 4 TiB", {{34, 188, 0x80000000}}, false},
        {"VIDEO_TS.IFO's entry past 4 TiB", {{262, 64, 0x80000000}}, false},
    };
    test_support::TempFolder folder;
    for (const auto& c : cases) {
        std::string bytes = original;
        for (const auto& p : c.patches)
            if (p.sector != 0) SetU32(&bytes, p.sector * kSector + p.offset, p.value);
        const std::string image = folder / "disc.iso";
        test_support::WriteFile(image, bytes);
        EXPECT_EQ(ImageFileSystemIsSound(image), c.sound) << c.what;
    }
}

}  // namespace
