// The library's outer shape: the C header and the exported symbol set.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>

#include "corvane/corvane.h"

extern "C" {
// Checks the built library from the outside. Functions compiled as C report how they see the
// public header, and those values must agree with the C++ view. Separately, the names nm lists for
// the shared library must equal a fixed set.
size_t corvane_header_size_seen_from_c(void);
size_t corvane_channels_offset_seen_from_c(void);
int corvane_entry_points_seen_from_c(void);
}

TEST(LibraryEdge, HeaderLayoutIsTheSameFromC) {
    EXPECT_EQ(corvane_header_size_seen_from_c(), sizeof(CorvaneAvHeader));
    // A literal rather than offsetof, so a layout change that C and C++ agree on still fails.
    EXPECT_EQ(corvane_channels_offset_seen_from_c(), 2864u);
    EXPECT_TRUE(corvane_entry_points_seen_from_c());
}

TEST(LibraryEdge, ExportsExactlyItsEntryPoints) {
    // Reads the dynamic symbol table, leaves out imported symbols and prints one bare name per
    // line.
    FILE* pipe = popen("nm -D --defined-only --format=just-symbols '" CORVANE_TEST_LIBRARY "'", "r");
    ASSERT_NE(pipe, nullptr);
    std::string text;
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, got);
    ASSERT_EQ(pclose(pipe), 0);
    std::set<std::string> symbols;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty()) symbols.insert(line);
    }
    // Set equality fails for a missing name and for an extra one, so a new export must be added
    // here.
    EXPECT_EQ(symbols, (std::set<std::string>{"AudioConvert", "AudioConvertChapters", "AudioConvertChaptersControlled",
                                              "AudioConvertControlled",
                                              "AudioPause", "AudioReStart", "AudioStop", "CorvaneChecksumFile",
                                              "CorvaneControlCreate", "CorvaneControlDestroy", "CorvaneControlPause",
                                              "CorvaneControlRestart", "CorvaneControlStop", "CorvaneFileSha256", "CorvaneFlacHeaderMd5",
                                              "CorvaneLibraryVersions"}));
}
