// The rip request's JSON document: every member comes back as it went, a
// member left out keeps its default, and what is no request is refused with
// the member named.
#include <gtest/gtest.h>

#include <string>

#include "workflow/request.h"

namespace {

using workflow::RipRequest;

TEST(RipRequestJson, EveryMemberComesBackAsItWent) {
    RipRequest request;
    request.discs = {"/media/disc", "Disc 2.iso"};
    request.recursive = true;
    request.titles = RipRequest::Titles::List;
    // Out of numeric order on purpose: the list must come back as given, not sorted.
    request.titleNumbers = {3, 1};
    request.streams = RipRequest::Streams::Languages;
    request.streamNumbers = {2};
    request.languages = {"de", "eng"};
    request.firstChapter = 2;
    request.lastChapter = 5;
    request.shape = RipRequest::Shape::FilePerChapter;
    request.playlist = false;
    request.discName = "Live at the Hall";
    request.cueSheet = true;
    request.format = "mp3";
    request.bitrateKbps = 192;
    request.channels = 2;
    request.bits = 24;
    request.output = "{disc}/{title}.mp3";
    request.nameTemplate = "{track} {chapter_name}";
    // Quotes, non-ASCII letters, an equals sign and, in the chapter names, a tab test the escaping
    // in both directions. Tags are an ordered list of pairs, so their order and the case of their
    // keys count too.
    request.tags = {{"artist", "Ünïcode \"quoted\""}, {"COMPOSER", "x=y"}};
    request.chapterNames = {"One", "Two\ttab"};
    request.existing = RipRequest::Existing::Force;
    request.skipComplete = true;
    request.log = "{disc}.log";
    request.workers = 3;
    // Without a difference from the defaults, the round trip below would pass even if the document
    // carried nothing.
    ASSERT_NE(request, RipRequest{});

    RipRequest back;
    std::string error;
    ASSERT_TRUE(workflow::RequestFromJson(workflow::RequestToJson(request), &back, &error)) << error;
    EXPECT_EQ(back, request);
    // The object still holds the full request from the parse before, so this also shows that no
    // earlier value survives a new document.
    ASSERT_TRUE(workflow::RequestFromJson(workflow::RequestToJson(RipRequest{}), &back, &error)) << error;
    EXPECT_EQ(back, RipRequest{});
    ASSERT_TRUE(workflow::RequestFromJson("{}", &back, &error)) << error;
    EXPECT_EQ(back, RipRequest{}) << "left out: the defaults";
    ASSERT_TRUE(workflow::RequestFromJson(R"({"discs": ["d"], "existing": "force"})", &back, &error)) << error;
    EXPECT_EQ(back.existing, RipRequest::Existing::Force);
    // The older word: complete files kept, the rest refused; tags as an
    // object of strings.
    ASSERT_TRUE(workflow::RequestFromJson(R"({"existing": "skip-complete", "tags": {"artist": "A"}})", &back, &error))
        << error;
    // The parse before left Force here, so Refuse must come from this document: the one old word
    // sets two members, this and skipComplete.
    EXPECT_EQ(back.existing, RipRequest::Existing::Refuse);
    EXPECT_TRUE(back.skipComplete);
    // The extra parentheses keep the commas of the template arguments from splitting the macro's
    // arguments.
    EXPECT_EQ(back.tags, (std::vector<std::pair<std::string, std::string>>{{"artist", "A"}}));
    EXPECT_EQ(back.format, "flac");
}

TEST(RipRequestJson, WhatIsNoRequestIsRefusedWithItsMemberNamed) {
    // Numbers must be whole and not negative, 1 does not pass for true, and a bad element is
    // reported under its list's name. A choice given as an unknown word and one given as a number
    // get different messages. An unknown member is an error, so a misspelt "disc" cannot be
    // dropped silently.
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"", "a rip request is one JSON object"},
        {"[1]", "a rip request is one JSON object"},
        {R"({"discs": "one"})", "\"discs\" has the wrong type"},
        {R"({"workers": -1})", "\"workers\" has the wrong type"},
        {R"({"first_chapter": 1.5})", "\"first_chapter\" has the wrong type"},
        {R"({"title_numbers": [1, -2]})", "\"title_numbers\" has the wrong type"},
        {R"({"recursive": 1})", "\"recursive\" has the wrong type"},
        {R"({"shape": "two-files"})", "\"shape\" has no choice \"two-files\""},
        {R"({"titles": 3})", "\"titles\" has the wrong type"},
        {R"({"tags": {"artist": 3}})", "\"tags\" has the wrong type"},
        {R"({"disc": ["misspelt"]})", "\"disc\" is no member of a rip request"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        RipRequest request;
        // A marker the parser must leave alone: a document refused halfway may not have written to
        // the caller's request.
        request.format = "kept";
        std::string error;
        EXPECT_FALSE(workflow::RequestFromJson(c.text, &request, &error));
        // Compared whole, so the exact wording of each message is fixed here.
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(request.format, "kept") << "a refused document changes nothing";
    }
}

}  // namespace
