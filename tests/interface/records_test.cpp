#include <gtest/gtest.h>

#include <cstring>

#include "disc/records.h"

namespace {

uint32_t AsU32(PackedTime t) {
    uint32_t value;
    std::memcpy(&value, &t, sizeof value);
    return value;
}

TEST(PackedTime, Packing) {
    struct Case {
        uint32_t ms;
        uint32_t packed;
    } cases[] = {
        {3723500, 0x7D030201},  // 1:02:03.500
        {0, 0},
        {999, 249u << 24},                                   // the last 4 ms unit of a second
        {59999, 59u << 16 | 249u << 24},
        {256u * 3600000u, 0},                                // hours keep their low 8 bits
    };
    for (const Case& c : cases) EXPECT_EQ(AsU32(PackTime(c.ms)), c.packed) << c.ms;
}

TEST(RecordArena, ListsAreReachableThroughThirtyTwoBitAddresses) {
    RecordArena arena;
    // Small lists share chunks; a large one gets its own.
    AudioTrackInfo* small = arena.AllocateArray<AudioTrackInfo>(3);
    ChapterInfo* large = arena.AllocateArray<ChapterInfo>(100000);
    ASSERT_NE(small, nullptr);
    ASSERT_NE(large, nullptr);
    for (const void* list : {static_cast<const void*>(small), static_cast<const void*>(large)}) {
        KESTRIN_ADDR32 address = ToAddr32(list);
        EXPECT_EQ(KESTRIN_ADDR_TO_PTR(const void, address), list);
    }
    // Cleared, and every byte usable.
    EXPECT_EQ(small[2].iso[103], 0);
    large[99999].cellCount = 7;
    EXPECT_EQ(FromAddr32<ChapterInfo>(ToAddr32(large))[99999].cellCount, 7u);
    EXPECT_EQ(ToAddr32(nullptr), 0u);
}

}  // namespace
