// Each stream's bitrate from its first frame header (Disc::StreamBitrates)
// on sample discs whose VOB data is damaged, missing or hostile: unknown
// (0) where no header can be read, never a crash, and no reading past the
// title's first sectors. ffprobe's agreement on the sound discs is checked
// by the command's info tests.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "extract/packets.h"
#include "interface/engine.h"
#include "tests/support/disc_copies.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using test_support::TempFolder;

std::vector<uint32_t> BitratesOf(const std::string& root, uint32_t title) {
    std::unique_ptr<kestrin::Disc> disc = kestrin::Disc::Open(root);
    if (!disc) return {99};
    disc->Scan();
    return disc->StreamBitrates(title);
}

// A copy of pal169 (AC-3, MPEG audio, LPCM, DTS in two titles of one VOB)
// whose VOB is a file of its own, for damage to do.
struct VobCopy {
    TempFolder temp;
    std::string vob;
    VobCopy() {
        const std::string videoTs = test_support::CopyDiscLinkingVobs("pal169", temp.path());
        vob = videoTs + "VTS_01_1.VOB";
        fs::remove(vob);
        fs::copy_file(test_support::DiscFolder("pal169") + "/VIDEO_TS/VTS_01_1.VOB", vob);
    }
    // Calls change(sector) for sectors first to last - 1.
    template <typename Change>
    void Rewrite(int64_t first, int64_t end, Change change) {
        std::fstream file(vob, std::ios::in | std::ios::out | std::ios::binary);
        std::vector<uint8_t> sector(kPackBytes);
        for (int64_t n = first; n < end; ++n) {
            file.seekg(n * static_cast<int64_t>(kPackBytes));
            if (!file.read(reinterpret_cast<char*>(sector.data()), kPackBytes)) break;
            change(sector.data());
            file.seekp(n * static_cast<int64_t>(kPackBytes));
            file.write(reinterpret_cast<const char*>(sector.data()), kPackBytes);
        }
    }
};

const std::vector<uint32_t> kPal169 = {448, 224, 1536, 768};

TEST(StreamBitrates, SoundDiscAndOutOfRange) {
    KESTRIN_REQUIRE_DISC("pal169");
    const std::string root = test_support::DiscFolder("pal169");
    EXPECT_EQ(BitratesOf(root, 1), kPal169);
    EXPECT_EQ(BitratesOf(root, 2), kPal169);
    EXPECT_TRUE(BitratesOf(root, 0).empty());
    EXPECT_TRUE(BitratesOf(root, 3).empty());
    KESTRIN_REQUIRE_DISC("ntsc43");
    EXPECT_TRUE(BitratesOf(test_support::DiscFolder("ntsc43"), 2).empty());  // discarded
}

// Audio only after the sectors looked at: unknown, as for a stream that
// never comes. LPCM's rate comes from its record.
TEST(StreamBitrates, LooksNoFurtherThanTheTitlesFirstSectors) {
    KESTRIN_REQUIRE_DISC("pal169");
    VobCopy copy;
    copy.Rewrite(0, 600, [](uint8_t* sector) { std::fill(sector, sector + kPackBytes, 0); });
    EXPECT_EQ(BitratesOf(copy.temp.path(), 1), (std::vector<uint32_t>{0, 0, 1536, 0}));
    EXPECT_EQ(BitratesOf(copy.temp.path(), 2), kPal169);
}

TEST(StreamBitrates, MissingShortAndGarbageVobs) {
    KESTRIN_REQUIRE_DISC("pal169");
    const std::vector<uint32_t> unknown = {0, 0, 1536, 0};
    {
        VobCopy copy;
        fs::remove(copy.vob);
        EXPECT_EQ(BitratesOf(copy.temp.path(), 1), unknown);
    }
    for (const uintmax_t size : {uintmax_t{0}, uintmax_t{1000}}) {
        VobCopy copy;
        fs::resize_file(copy.vob, size);
        EXPECT_EQ(BitratesOf(copy.temp.path(), 1), unknown) << size;
    }
    {
        // Cut inside the first packets: what headers they hold still count.
        VobCopy copy;
        fs::resize_file(copy.vob, 3 * kPackBytes + 7);
        const std::vector<uint32_t> rates = BitratesOf(copy.temp.path(), 1);
        ASSERT_EQ(rates.size(), 4u);
        for (size_t i = 0; i < rates.size(); ++i) EXPECT_TRUE(rates[i] == 0 || rates[i] == kPal169[i]) << i;
    }
    {
        // Random bytes in every sector but the pack header and the PES
        // packet's start code: headers and lengths that lie.
        VobCopy copy;
        std::mt19937 random(7);
        copy.Rewrite(0, 1200, [&](uint8_t* sector) {
            for (size_t i = 17; i < kPackBytes; ++i) sector[i] = static_cast<uint8_t>(random());
        });
        const std::vector<uint32_t> rates = BitratesOf(copy.temp.path(), 1);
        ASSERT_EQ(rates.size(), 4u);
        for (const uint32_t rate : rates) EXPECT_LE(rate, 3840u);
    }
    {
        // Every audio payload a run of sync words and cut-off headers.
        VobCopy copy;
        copy.Rewrite(0, 1200, [](uint8_t* sector) {
            PrivateAudio found;
            if (FindPrivateAudio(sector, &found))
                for (size_t i = found.audio; i < kPackBytes; ++i) sector[i] = i % 2 ? 0x77 : 0x0B;
            else if (IsAudioPacket(sector + kPesOffset))
                for (size_t i = kPesOffset + PesHeaderSize(sector + kPesOffset); i < kPackBytes; ++i) sector[i] = 0xFF;
        });
        const std::vector<uint32_t> rates = BitratesOf(copy.temp.path(), 1);
        ASSERT_EQ(rates.size(), 4u);
        EXPECT_EQ(rates[1], 0u);  // 0xFF... is no valid MPEG audio header
        EXPECT_EQ(rates[3], 0u);  // no DTS sync word left
        EXPECT_LE(rates[0], 640u);
    }
}

// A disc read without decryption: the scrambled packets say nothing.
TEST(StreamBitrates, AnEncryptedDiscGivesOnlyLpcmsRate) {
    KESTRIN_REQUIRE_DISC("lpcm96");
    TempFolder temp;
    test_support::WriteScrambledCopy("lpcm96", temp / "scrambled");
    EXPECT_EQ(BitratesOf(test_support::DiscFolder("lpcm96"), 1), (std::vector<uint32_t>{448, 4608}));
    EXPECT_EQ(BitratesOf(temp / "scrambled", 1), (std::vector<uint32_t>{0, 4608}));
}

}  // namespace
