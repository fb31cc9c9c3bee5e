// The converter, and FFmpeg with it, is loaded by the first rip and not
// before: opening and scanning a disc, as `kestrin info` does, must not pay
// for it.
#include <gtest/gtest.h>
#include <kestrin/kestrin.h>

#include <fstream>
#include <string>

#include "rip/converter_library.h"
#include "tests/support/test_support.h"

namespace {

using test_support::DiscFolder;
using test_support::TempFolder;

bool ConverterMapped() {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find("libcorvane") != std::string::npos) return true;
    return false;
}

TEST(ConverterLoading, ScanningLeavesItUnloadedAndTheFirstRipLoadsIt) {
    ASSERT_FALSE(ConverterMapped()) << "the test program links the converter";
    KESTRIN_DISC disc = Kestrin_OpenFolder(DiscFolder("pal169").c_str());
    ASSERT_NE(disc, nullptr);
    ASSERT_EQ(Kestrin_Scan(disc, 0, 0, 0, 0), 1u);
    ASSERT_GT(Kestrin_GetTitleCount(disc), 0u);
    TitleInfo info{};
    EXPECT_EQ(Kestrin_GetTitleInfo(disc, 1, &info), 1u);
    EXPECT_EQ(converter_library::Loaded(), nullptr);
    EXPECT_FALSE(ConverterMapped());

    TempFolder out;
    const std::string destination = out / "whole.wav";
    EXPECT_EQ(Kestrin_VobToAudio(disc, 1, 0, 0, 1, destination.c_str(), nullptr, nullptr, 0), KESTRIN_OK);
    EXPECT_NE(converter_library::Loaded(), nullptr);
    EXPECT_TRUE(ConverterMapped());
    EXPECT_TRUE(std::ifstream(destination).good());
    Kestrin_Close(disc);
}

}  // namespace
