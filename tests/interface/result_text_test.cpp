// Every result code the public header defines has its own plain-words text,
// the same from C and from C++; other codes get the text of their group.
#include <gtest/gtest.h>

#include <kestrin/kestrin.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>

extern "C" const char* kestrin_result_text_seen_from_c(uint32_t code);

TEST(ResultText, EveryCodeOfTheHeaderHasItsOwnText) {
    std::ifstream header(KESTRIN_TEST_SOURCE_DIR "/include/kestrin/kestrin.h");
    ASSERT_TRUE(header);
    std::stringstream text;
    text << header.rdbuf();
    const std::string source = text.str();
    const std::regex define(R"(#define (KESTRIN_(?:E_\w+|OK)) (0x[0-9A-Fa-f]{8})u)");
    int codes = 0;
    for (std::sregex_iterator it(source.begin(), source.end(), define), end; it != end; ++it) {
        const std::string name = (*it)[1];
        const uint32_t code = static_cast<uint32_t>(std::stoul((*it)[2], nullptr, 16));
        SCOPED_TRACE(name);
        const char* meaning = kestrin_result_text(code);
        ASSERT_NE(meaning, nullptr);
        EXPECT_GT(std::string(meaning).size(), 3u);
        // Its own text, not the one of its group.
        const uint32_t sameGroup = 0xFFFF0000u | (code & 0xFFFFu);
        if (code != KESTRIN_E_STOPPED) {
            EXPECT_STRNE(meaning, kestrin_result_text(sameGroup));
        }
        EXPECT_STREQ(kestrin_result_text_seen_from_c(code), meaning);
        ++codes;
    }
    EXPECT_GT(codes, 30);  // the pattern still finds the header's codes
}

TEST(ResultText, OtherCodesSayTheirKindOfTrouble) {
    const std::pair<uint32_t, const char*> cases[] = {
        {0x1234B001u, "damaged or unexpected disc data"},
        {0x1234B002u, "bad argument or out of range"},
        {0x1234B004u, "file error"},
        {0x1234B005u, "stopped"},
        {0x00C0A001u, "unknown error"},
        {0xFFFFFFFFu, "unknown error"},
    };
    for (const auto& [code, meaning] : cases) {
        EXPECT_STREQ(kestrin_result_text(code), meaning) << std::hex << code;
        EXPECT_STREQ(kestrin_result_text_seen_from_c(code), meaning);
    }
}
