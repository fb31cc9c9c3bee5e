/*
 * Checks the language table and its lookup: fixed codes first, then rules that the rows after the
 * fallback have to meet. A code packs two letters into 16 bits, and one that matches no row gives
 * row 0. The display name can differ from the English one, as Deutsch does for German.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "scan/languages.h"
#include "tests/scan/in_memory_ifo.h"

namespace {

using in_memory_ifo::Lang;

TEST(Languages, Lookups) {
    const struct {
        uint16_t code;
        const char *englishName, *displayName, *iso6392;
    } cases[] = {
        {Lang('d', 'e'), "German", "Deutsch", "ger"},
        {Lang('j', 'a'), "Japanese", "Japanese", "jpn"},
        {Lang('e', 'n'), "English", "English", "eng"},
        {0, "Unknown", "Unknown", "und"},
        {Lang('E', 'N'), "Unknown", "Unknown", "und"},
        {Lang('x', 'x'), "Unknown", "Unknown", "und"},
        {Lang('a', 'a'), "Afar", "Afar", "aar"},
        {Lang('h', 'r'), "Croatian", "Hrvatski", "scr"},
        {Lang('s', 'r'), "Serbian", "Serbian", "scc"},
        {Lang('z', 'u'), "Zulu", "Zulu", "zul"},            // the last row
        {Lang('n', 'b'), "Norwegian Bokm\xC3\xA5l", "Norwegian Bokm\xC3\xA5l", "nob"},
        {Lang('e', 0), "Unknown", "Unknown", "und"},         // one letter matches no two-letter code
        {Lang(0, 'n'), "Unknown", "Unknown", "und"},         // no first letter: the fallback row at once
    };
    for (const auto& c : cases) {
        const LanguageRow& row = FindLanguage(c.code);
        SCOPED_TRACE(c.iso6392);
        EXPECT_STREQ(row.englishName, c.englishName);
        EXPECT_STREQ(DisplayName(row), c.displayName);
        EXPECT_STREQ(row.iso6392, c.iso6392);
    }
    // Compares addresses, so the fallback has to be row 0 itself, not a row with equal text.
    EXPECT_EQ(&FindLanguage(Lang('x', 'x')), &kLanguageTable[0]);
}

TEST(Languages, TableShape) {
    // The count includes the closing row of null pointers at kLanguageRowCount.
    EXPECT_EQ(sizeof kLanguageTable / sizeof kLanguageTable[0], 187u);
    const LanguageRow& end = kLanguageTable[kLanguageRowCount];
    EXPECT_TRUE(!end.englishName && !end.nativeName && !end.iso6391 && !end.iso6392);
    EXPECT_STREQ(kLanguageTable[0].iso6391, "");
    EXPECT_STREQ(kLanguageTable[0].iso6392, "und");

    std::set<std::string> codes;
    int nativeNames = 0;
    // Starts past the fallback row, whose empty two-letter code would fail the length check.
    for (size_t i = 1; i < kLanguageRowCount; ++i) {
        const LanguageRow& row = kLanguageTable[i];
        ASSERT_TRUE(row.englishName && row.nativeName && row.iso6391 && row.iso6392) << i;
        EXPECT_EQ(std::strlen(row.iso6391), 2u) << i;
        EXPECT_EQ(std::strlen(row.iso6392), 3u) << i;
        EXPECT_TRUE(codes.insert(row.iso6391).second) << "two rows for " << row.iso6391;
        // Row 0 holds "und", which sorts after "aar", so the order is checked from row 2 on.
        // Strictly less also rules out duplicate codes.
        if (i > 1) {
            EXPECT_LT(std::strcmp(kLanguageTable[i - 1].iso6392, row.iso6392), 0) << row.iso6392;
        }
        // Every row is found by its own code.
        EXPECT_EQ(&FindLanguage(Lang(row.iso6391[0], row.iso6391[1])), &row);
        if (*row.nativeName) ++nativeNames;
    }
    EXPECT_EQ(nativeNames, 14);
}

}  // namespace
