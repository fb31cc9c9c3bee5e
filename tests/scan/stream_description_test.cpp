// The audio and subtitle records of one title, from attributes and control
// words set up in memory.
#include <gtest/gtest.h>

#include <string>

#include "scan/stream_description.h"
#include "tests/scan/in_memory_ifo.h"
#include "tests/support/test_support.h"

namespace {

using in_memory_ifo::Audio;
using in_memory_ifo::Lang;

// Input and output of one describe call. The title record holds 32-bit addresses into arena, so
// the pointers returned below are good only while this object lives.
struct Streams {
    vtsi_mat_t attributes{};
    pgc_t chain{};
    RecordArena arena;
    int32_t allocated = 0;
    TitleInfo title{};

    // Puts each attribute and its control word at the same index, which is how the scan pairs
    // them. There is no bounds check; the arrays hold eight.
    void SetAudio(std::initializer_list<std::pair<audio_attr_t, uint16_t>> streams) {
        int k = 0;
        for (const auto& [attr, control] : streams) {
            attributes.vts_audio_attr[k] = attr;
            chain.audio_control[k++] = control;
        }
        attributes.nr_of_vts_audio_streams = static_cast<uint8_t>(k);
    }
    // Describes the streams as title 1, the number seen in the trace lines, and turns the address
    // left in the record back into a pointer.
    const AudioTrackInfo* DescribeAudio() {
        EXPECT_TRUE(DescribeAudioStreams(1, title, attributes, chain, RecordStore{arena, allocated}));
        return FromAddr32<AudioTrackInfo>(title.audioTracks);
    }
    const SubtitleInfo* DescribeSubtitles() {
        EXPECT_TRUE(DescribeSubtitleStreams(1, title, attributes, chain, RecordStore{arena, allocated}));
        return FromAddr32<SubtitleInfo>(title.subTitles);
    }
};

// The low bits of the control word's high byte are the stream number, added to a base per format:
// 0x8200 with LPCM gives 0xA0 + 2 = 0xA2, 0x8300 with MPEG 0xC0 + 3 = 0xC3. Sample frequency 0
// reads as 48000 and 1 as 96000, 2 and 3 as 0. Quantization 0, 1 and 2 mean 16, 20 and 24 bits,
// but for LPCM alone: the last row sets 2 on AC3 and gets 0.
TEST(AudioStreams, OneStreamOfEachKind) {
    const struct {
        audio_attr_t attr;
        uint16_t control;
        uint32_t dwID, dwSubID, codec, sampleRate, bits;
        const char *lang, *langSample, *iso;
    } cases[] = {
        {Audio(0, Lang('d', 'e'), 5), 0x8100, 0xBD, 0x81, 1, 48000, 0, "+1, Deutsch (AC3)", "Deutsch", "ger"},
        {Audio(6, Lang('j', 'a'), 5), 0x8000, 0xBD, 0x88, 4, 48000, 0, "+1, Japanese (DTS)", "Japanese", "jpn"},
        {Audio(4, Lang('f', 'r'), 1, 1, 2), 0x8200, 0xBD, 0xA2, 3, 96000, 24, "+1, Francais (LPCM)", "Francais", "fre"},
        {Audio(4, Lang('f', 'r'), 1, 0, 0), 0x8000, 0xBD, 0xA0, 3, 48000, 16, "+1, Francais (LPCM)", "Francais", "fre"},
        {Audio(4, Lang('f', 'r'), 1, 2, 1), 0x8000, 0xBD, 0xA0, 3, 0, 20, "+1, Francais (LPCM)", "Francais", "fre"},
        {Audio(3, Lang('e', 's'), 1), 0x8300, 0xC0, 0xC3, 2, 48000, 0, "+1, Espanol (MPEG)", "Espanol", "spa"},
        {Audio(2, Lang('x', 'x'), 1, 3), 0x8000, 0xC0, 0xC0, 2, 0, 0, "+1, Unknown (MPEG)", "Unknown", "und"},
        {Audio(0, 0, 1, 0, 2), 0x8000, 0xBD, 0x80, 1, 48000, 0, "+1, Unknown (AC3)", "Unknown", "und"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lang);
        Streams streams;
        streams.SetAudio({{c.attr, c.control}});
        const AudioTrackInfo* tracks = streams.DescribeAudio();
        ASSERT_EQ(streams.title.iAudioCount, 1);
        EXPECT_EQ(tracks[0].dwID, c.dwID);
        EXPECT_EQ(tracks[0].dwSubID, c.dwSubID);
        EXPECT_EQ(tracks[0].codec, c.codec);
        EXPECT_EQ(tracks[0].channels, c.attr.channels);
        EXPECT_EQ(tracks[0].sampleRate, c.sampleRate);
        EXPECT_EQ(tracks[0].bitsPerSample, c.bits);
        EXPECT_STREQ(tracks[0].lang, c.lang);
        EXPECT_STREQ(tracks[0].lang_sample, c.langSample);
        EXPECT_STREQ(tracks[0].iso, c.iso);
    }
}

// Trace lines count streams from 1 by their place in the title set, while records and the +n in
// the names count only the streams described. The fourth stream is thus the second record, "+2".
TEST(AudioStreams, SkippedStreamsKeepPositionsInTheTraceAndNumbersInTheLines) {
    test_support::TraceLog log;
    Streams streams;
    streams.SetAudio({{Audio(0, Lang('e', 'n')), 0x0000},
                      {Audio(0, Lang('d', 'e')), 0x8100},
                      {Audio(7, Lang('f', 'r')), 0x8200},
                      {Audio(2, Lang('i', 't')), 0x8100}});
    const AudioTrackInfo* tracks = streams.DescribeAudio();
    ASSERT_EQ(streams.title.iAudioCount, 2);
    EXPECT_STREQ(tracks[0].lang, "+1, Deutsch (AC3)");
    EXPECT_STREQ(tracks[1].lang, "+2, Italiano (MPEG)");
    // Space is counted for all four listed streams, although two get no record: 8720 bytes.
    EXPECT_EQ(streams.allocated, 4 * 2180);
    const std::vector<std::string> expected = {
        "ScanDVD..1...title1...iAudioCount=4",
        "audio stream.......continue out...index=1 audio_control=0",
        "audio stream............lang=+1, Deutsch (AC3)  lang_sample=Deutsch  iso=ger",
        "audio stream..2 dwID=bd dwSubID=81 ",
        "scan: unknown audio codec (7)",
        "audio stream.......continue out...index=3 dwID=0",
        "audio stream............lang=+2, Italiano (MPEG)  lang_sample=Italiano  iso=ita",
        "audio stream..4 dwID=c0 dwSubID=c1 ",
        "ScanDVD..2...title1...iAudioCount=2",
    };
    // The whole log is compared, blanks and order included, so a new trace line in this path
    // breaks the test.
    EXPECT_EQ(log.Lines(), expected);
}

// The id is 0x20 plus a stream number from one byte of the control word. For 0x80030201 on a wide
// picture, permitted display 0 or 3 takes the byte 0x03, 1 the lowest byte 0x01 and 2 the byte
// 0x02. A 4:3 picture takes the top byte without its on bit, so 0x81 gives 0x21.
TEST(SubtitleStreams, StreamNumberByAspectAndPermittedDisplay) {
    const struct {
        unsigned aspect, permittedDf;
        uint32_t control, id;
    } cases[] = {
        {0, 0, 0x81000000, 0x21}, {0, 3, 0x81030201, 0x21},  // 4:3 reads the top byte whatever the display
        {3, 0, 0x80030201, 0x23}, {3, 1, 0x80030201, 0x21},
        {3, 2, 0x80030201, 0x22}, {3, 3, 0x80030201, 0x23},
        {3, 0, 0xFF1F0000, 0x3F},  // wide-screen numbers keep all 8 bits
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.aspect << "/" << c.permittedDf << " " << std::hex << c.control);
        Streams streams;
        streams.attributes.vts_video_attr.display_aspect_ratio = c.aspect & 3;
        streams.attributes.vts_video_attr.permitted_df = c.permittedDf & 3;
        streams.attributes.nr_of_vts_subp_streams = 1;
        streams.attributes.vts_subp_attr[0].lang_code = Lang('j', 'a');
        streams.chain.subp_control[0] = c.control;
        const SubtitleInfo* subtitles = streams.DescribeSubtitles();
        ASSERT_EQ(streams.title.iSubTitleCount, 1);
        EXPECT_EQ(subtitles[0].id, c.id);
        EXPECT_STREQ(subtitles[0].lang, "+1, Japanese");
        EXPECT_STREQ(subtitles[0].iso6392, "jpn");
    }
}

// The first control word has its top bit clear, so that stream gets no record and German moves up
// to "+1". Space is still counted for three streams, as with audio.
TEST(SubtitleStreams, SwitchedOffStreamsAreSkippedWithTheirControlWord) {
    test_support::TraceLog log;
    Streams streams;
    streams.attributes.nr_of_vts_subp_streams = 3;
    streams.attributes.vts_subp_attr[0].lang_code = Lang('e', 'n');
    streams.attributes.vts_subp_attr[1].lang_code = Lang('d', 'e');
    streams.attributes.vts_subp_attr[2].lang_code = Lang('h', 'r');
    streams.chain.subp_control[0] = 0x00000000;
    streams.chain.subp_control[1] = 0x81000000;
    streams.chain.subp_control[2] = 0x82000000;
    const SubtitleInfo* subtitles = streams.DescribeSubtitles();
    ASSERT_EQ(streams.title.iSubTitleCount, 2);
    EXPECT_STREQ(subtitles[1].lang, "+2, Hrvatski");
    EXPECT_EQ(streams.allocated, 3 * 1132);
    const std::vector<std::string> expected = {
        "ScanDVD....1....title1...subtitle count=3",
        "subTitle continute...spu_control=0x0",
        "subtitle...............id=0x21 lang=+1, Deutsch  iso6392ger",
        "subtitle...............id=0x22 lang=+2, Hrvatski  iso6392scr",
        "ScanDVD....2....title1...subtitle count=2",
    };
    EXPECT_EQ(log.Lines(), expected);
}

}  // namespace
