// Successful conversions, checked by reading the results back with
// ffprobe/ffmpeg: format, rate, channels, depth, length, samples, tags and
// the avHeader/value settings.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <ostream>

#include "corvane/corvane.h"
#include "test_support.h"

using namespace corvane_test;

namespace {

// Lossy codecs may add or trim up to about one frame at the ends.
constexpr double kLengthToleranceSeconds = 0.05;

// One row of the conversion table, filled by position, so the order of these fields must match the
// rows of kConversions. A false sameSamples or sameBytes means that the test skips that
// comparison, not that the outputs have to differ.
struct ConversionCase {
    const char* source;
    const char* destinationName;
    const char* codec;
    int sampleRate;
    int channels;
    int bits;            // wav/flac only; 0 = not lossless
    bool sameSamples;    // decoded output equals decoded source
    bool sameBytes;      // stream copy: output bytes equal the source's
};

// GoogleTest finds this operator through argument-dependent lookup and uses it to print a failing
// row. It has to stay in the namespace of ConversionCase; otherwise the parameter is printed as a
// dump of raw bytes.
std::ostream& operator<<(std::ostream& out, const ConversionCase& c) {
    return out << c.source << " -> " << c.destinationName;
}

class ConversionMatrix : public ::testing::TestWithParam<ConversionCase> {};

// The source is converted with no header, no callback and value 0, so the destination's name is
// the only thing that asks for a format. A failed conversion or probe ends the row at once,
// because the later checks read the destination or the probe result.
TEST_P(ConversionMatrix, ProducesTheRequestedFormatWithTheSourcesLength) {
    const ConversionCase& c = GetParam();
    ScratchDir dir;
    const std::string source = fixture(c.source);
    const std::string destination = dir.file(c.destinationName);

    ASSERT_EQ(AudioConvert(source.c_str(), destination.c_str(), nullptr, nullptr, 0), CORVANE_OK);
    // The source lies outside this directory, so the destination must be the only entry. The
    // comparison is exact, which also means that OUT.FLAC has to keep its upper case.
    EXPECT_EQ(dir.entries(), std::vector<std::string>{c.destinationName}) << "temporary file left behind";

    const ProbeResult result = probe(destination);
    ASSERT_TRUE(result.ok);
    EXPECT_EQ(result.codec, c.codec);
    EXPECT_EQ(result.sampleRate, c.sampleRate);
    EXPECT_EQ(result.channels, c.channels);
    // Lossy rows carry 0 here because their codecs store no sample depth that could be compared.
    if (c.bits) {
        EXPECT_EQ(losslessBits(result), c.bits);
    }
    // At 48 kHz the tolerance of 0.05 s is 2400 samples, about two MP3 frames of 1152.
    EXPECT_NEAR(decodedSeconds(destination), decodedSeconds(source), kLengthToleranceSeconds);
    if (c.sameSamples) {
        // Both sides are decoded to the same raw format, wide enough for the row's depth. Reading
        // a 24-bit row as s16le would drop the low eight bits and hide differences there.
        const char* raw = c.bits == 24 ? "s24le" : "s16le";
        const std::string expected = decodeSamples(source, raw);
        // Two empty strings would compare equal, so an empty reference has to fail before the
        // comparison is made.
        ASSERT_FALSE(expected.empty());
        // The equality is tested inside EXPECT_TRUE because EXPECT_EQ would print both sample
        // buffers when they differ.
        EXPECT_TRUE(decodeSamples(destination, raw) == expected) << "samples differ";
    }
    if (c.sameBytes) {
        EXPECT_TRUE(readFile(destination) == readFile(source)) << "stream copy changed the bytes";
    }
}

// The 96 kHz source keeps its rate in WAV and FLAC but drops to 48000 for Opus, MP3 and AC-3,
// whose rates end there. Sources that are themselves lossy become 24-bit in lossless targets;
// their samples are compared in DecodedDepth instead. The rows with sameBytes set have source and
// target in the same codec, with no header to ask for a change.
const ConversionCase kConversions[] = {
    // source              destination    codec        rate   ch bits same  bytes
    {"stereo16.wav", "out.wav", "pcm_s16le", 48000, 2, 16, true, false},
    {"stereo16.wav", "out.flac", "flac", 48000, 2, 16, true, false},
    {"stereo16.wav", "out.mp3", "mp3", 48000, 2, 0, false, false},
    {"stereo16.wav", "out.ogg", "vorbis", 48000, 2, 0, false, false},
    {"stereo16.wav", "out.opus", "opus", 48000, 2, 0, false, false},
    {"stereo16.wav", "out.m4a", "aac", 48000, 2, 0, false, false},
    {"stereo16.wav", "out.ac3", "ac3", 48000, 2, 0, false, false},
    {"stereo16.wav", "out.dts", "dts", 48000, 2, 0, false, false},
    {"stereo16.wav", "out.mp2", "mp2", 48000, 2, 0, false, false},
    {"stereo24_96k.wav", "out.wav", "pcm_s24le", 96000, 2, 24, true, false},
    {"stereo24_96k.wav", "OUT.FLAC", "flac", 96000, 2, 24, true, false},
    {"stereo24_96k.wav", "out.opus", "opus", 48000, 2, 0, false, false},
    {"stereo24_96k.wav", "out.mp3", "mp3", 48000, 2, 0, false, false},
    {"stereo24_96k.wav", "out.ac3", "ac3", 48000, 2, 0, false, false},
    {"surround51.ac3", "out.ac3", "ac3", 48000, 6, 0, false, true},
    {"surround51.ac3", "out.flac", "flac", 48000, 6, 24, false, false},
    {"surround51.ac3", "out.wav", "pcm_s24le", 48000, 6, 24, false, false},
    {"surround51.ac3", "out.ogg", "vorbis", 48000, 6, 0, false, false},
    {"surround51.ac3", "out.opus", "opus", 48000, 6, 0, false, false},
    {"surround51.ac3", "out.m4a", "aac", 48000, 6, 0, false, false},
    {"surround51.ac3", "out.mp3", "mp3", 48000, 2, 0, false, false},  // LAME carries at most stereo
    {"surround51.ac3", "out.mp2", "mp2", 48000, 2, 0, false, false},
    {"surround51.ac3", "out.dts", "dts", 48000, 6, 0, false, false},
    {"stereo.dts", "out.dts", "dts", 48000, 2, 0, false, true},
    {"stereo.dts", "out.flac", "flac", 48000, 2, 24, false, false},
    {"stereo.mp2", "out.mp2", "mp2", 48000, 2, 0, false, true},
    {"stereo.mp2", "out.mp3", "mp3", 48000, 2, 0, false, false},
    {"stereo.mp2", "out.wav", "pcm_s24le", 48000, 2, 24, false, false},
};

INSTANTIATE_TEST_SUITE_P(SourcesAndTargets, ConversionMatrix, ::testing::ValuesIn(kConversions));

// A row pairs the depth asked for with the depth the file must have. The two differ when askedBits
// is 0 or a value that is not offered: asking for 7 gives 24 for an MP2 source, the same as asking
// for 0.
struct DepthCase {
    const char* source;
    const char* destinationName;
    uint32_t askedBits;  // avHeader's bits_per_sample
    int bits;
};

class DecodedDepth : public ::testing::TestWithParam<DepthCase> {};

TEST_P(DecodedDepth, LosslessTargetsHoldExactlyWhatTheReferenceDecoderYields) {
    // In the same channel order, at 24 bits unless asked otherwise; LPCM
    // keeps its own depth.
    const DepthCase& c = GetParam();
    ScratchDir dir;
    const std::string destination = dir.file(c.destinationName);
    // Value initialisation zeroes the fields that are not set below, so the bit depth is the only
    // setting this header asks for.
    CorvaneAvHeader header{};
    header.magic = CORVANE_AVHEADER_MAGIC;
    // The version matters here: a version 1 header has its bits_per_sample ignored, as
    // AVersionOneHeaderIgnoresWhatFollowsIt shows.
    header.version = CORVANE_AVHEADER_VERSION;
    header.bits_per_sample = c.askedBits;
    ASSERT_EQ(AudioConvert(fixture(c.source).c_str(), destination.c_str(), &header, nullptr, 0), CORVANE_OK);
    EXPECT_EQ(losslessBits(probe(destination)), c.bits);
    // The format follows the expected depth, not the source's. For surround51.ac3 at 16 bits the
    // reference is reduced to s16le as well, and for stereo16.wav at 24 bits both sides are
    // widened to s24le, so the conversion between depths is compared too.
    const char* raw = c.bits == 24 ? "s24le" : "s16le";
    const std::string expected = decodeSamples(fixture(c.source), raw);
    ASSERT_FALSE(expected.empty());
    EXPECT_TRUE(decodeSamples(destination, raw) == expected);
}

const DepthCase kDepthCases[] = {
    {"surround51.ac3", "out.wav", 0, 24},  {"surround51.ac3", "out.flac", 16, 16},
    {"stereo.dts", "out.wav", 0, 24},      {"stereo.mp2", "out.flac", 0, 24},
    {"stereo.mp2", "out.flac", 7, 24},  // not a depth it offers: the default
    {"stereo16.wav", "out.flac", 0, 16},   {"stereo24_96k.wav", "out.flac", 0, 24},
    {"stereo16.wav", "out.wav", 24, 24},
};

INSTANTIATE_TEST_SUITE_P(Depths, DecodedDepth, ::testing::ValuesIn(kDepthCases));

// Whatever holds the name by the time the conversion ends is somebody's:
// it stays, and the staged file goes.
TEST(Conversion, NeverReplacesAnExistingDestination) {
    ScratchDir dir;
    const std::string destination = dir.file("out.flac");
    // The file has to exist before the call, since the test is about a name that is already taken.
    writeFile(destination, "previous contents");
    EXPECT_EQ(AudioConvert(fixture("stereo16.wav").c_str(), destination.c_str(), nullptr, nullptr, 0),
              CORVANE_ERR_OUTPUT);
    // The error code alone would not show that the old file survived, so its contents are read
    // back, and the directory list then shows that nothing was left beside it.
    EXPECT_EQ(readFile(destination), "previous contents");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.flac"});
}

TEST(Conversion, TruncatedSourceConvertsTheFramesThatAreThere) {
    ScratchDir dir;
    const std::string whole = readFile(fixture("surround51.ac3"));
    const std::string source = dir.file("cut.ac3");
    // An AC-3 frame at this source's 384 kbit/s and 48 kHz has 1536 bytes and lasts 32 ms. Half of
    // a whole number of frames ends on a boundary or 768 bytes past one, so the extra 100 bytes
    // put the cut 100 or 868 bytes into a frame.
    writeFile(source, whole.substr(0, whole.size() / 2 + 100));  // ends mid-frame
    const std::string destination = dir.file("out.flac");
    ASSERT_EQ(AudioConvert(source.c_str(), destination.c_str(), nullptr, nullptr, 0), CORVANE_OK);
    // The incomplete frame at the cut can change the length by less than its 32 ms, which the 0.05
    // s tolerance covers.
    EXPECT_NEAR(decodedSeconds(destination), decodedSeconds(fixture("surround51.ac3")) / 2, 0.05);
}

// ---- avHeader ----------------------------------------------------------------

CorvaneAvHeader taggedHeader() {
    CorvaneAvHeader header{};
    header.magic = CORVANE_AVHEADER_MAGIC;
    header.version = CORVANE_AVHEADER_VERSION;
    header.track_number = 3;
    header.total_tracks = 12;
    // Four bytes are copied so that the terminating NUL goes along with the three letters.
    std::memcpy(header.language, "ger", 4);
    // The literal is split after \xBC because a hex escape takes in as many hex digits as follow
    // it, and the "be" of "ber" would become part of it. The two escaped bytes are the UTF-8 form
    // of the u with umlaut.
    std::strcpy(header.album, "Die Reise \xC3\xBC" "ber das Meer");
    std::strcpy(header.title, "Kapitel 3");
    return header;
}

// A version 2 header with its tag list right behind it, as a host lays
// them out.
struct HeaderWithTags {
    // The header must stay the first member: the tests pass the address of the whole struct as the
    // avHeader argument, and that address has to be the header's own.
    CorvaneAvHeader header = taggedHeader();
    char list[256] = {};

    // Packs the entries back to back, each with its NUL, and stores the total as the list length.
    // "GENRE=Rock" and "ARTIST=Somebody" take 11 and 16 bytes, so tag_list_bytes becomes 27. The
    // entries with their NULs have to fit into the 256 bytes of list.
    explicit HeaderWithTags(const std::vector<std::string>& entries) {
        size_t at = 0;
        for (const std::string& entry : entries) {
            std::memcpy(list + at, entry.c_str(), entry.size() + 1);
            at += entry.size() + 1;
        }
        header.tag_list_bytes = static_cast<uint32_t>(at);
    }
};
// The converter receives one address and no separate pointer to the list, so the list has to begin
// exactly where the header ends. Padding or a member in between would break that and stops the
// build here.
static_assert(offsetof(HeaderWithTags, list) == sizeof(CorvaneAvHeader));

// Describes how a container stores the same header. Where the total shares a field with the track
// number, track is "3/12" and trackTotal is null; freeTags tells whether a key the format has no
// field for is kept.
struct TagCase {
    const char* extension;
    const char* track;       // as ffprobe reads it back
    const char* trackTotal;  // its own field, or null when part of track
    bool freeTags;
};

std::ostream& operator<<(std::ostream& out, const TagCase& c) { return out << c.extension; }

class TaggedFormats : public ::testing::TestWithParam<TagCase> {};

TEST_P(TaggedFormats, CarryTheHeadersTagsInTheContainersOwnFields) {
    const TagCase& c = GetParam();
    ScratchDir dir;
    const std::string destination = dir.file(std::string("out.") + c.extension);
    // The keys are given in mixed case but looked up in lower case below. The last two entries are
    // malformed, one with a control character in its key and one with no key, and must be dropped
    // without disturbing the entries before them.
    HeaderWithTags tagged({"Artist=Die Band", "album_artist=Verschiedene", "DATE=1999", "GENRE=Jazz",
                           "COMMENT=live", "MOOD=ruhig", "BAD\tKEY=x", "=no key"});
    ASSERT_EQ(AudioConvert(fixture("stereo16.wav").c_str(), destination.c_str(), &tagged, nullptr, 0), CORVANE_OK);
    ProbeResult result = probe(destination);
    EXPECT_EQ(result.tags["title"], "Kapitel 3");
    EXPECT_EQ(result.tags["album"], "Die Reise \xC3\xBC" "ber das Meer");
    EXPECT_EQ(result.tags["track"], c.track);
    if (c.trackTotal) {
        EXPECT_EQ(result.tags["tracktotal"], c.trackTotal);
    }
    EXPECT_EQ(result.tags["language"], "ger");
    EXPECT_EQ(result.tags["artist"], "Die Band");
    EXPECT_EQ(result.tags["album_artist"], "Verschiedene");
    EXPECT_EQ(result.tags["date"], "1999");
    EXPECT_EQ(result.tags["genre"], "Jazz");
    EXPECT_EQ(result.tags["comment"], "live");
    // Counting the key tells an absent tag from an empty one, which reading it through the index
    // operator would not.
    EXPECT_EQ(result.tags.count("mood"), c.freeTags ? 1u : 0u);
    if (c.freeTags) {
        EXPECT_EQ(result.tags["mood"], "ruhig");
    }
    EXPECT_EQ(result.tags.count("bad\tkey"), 0u);
    EXPECT_EQ(result.tags.count(""), 0u);
}

// FLAC, Ogg Vorbis and Opus share Vorbis comments, which take free keys and a separate total. ID3
// and MP4 keep number and total together; MOOD survives in the MP3 but is expected to be missing
// from the M4A.
const TagCase kTagCases[] = {
    {"flac", "3", "12", true}, {"ogg", "3", "12", true},    {"opus", "3", "12", true},
    {"mp3", "3/12", nullptr, true}, {"m4a", "3/12", nullptr, false},
};

INSTANTIATE_TEST_SUITE_P(Containers, TaggedFormats, ::testing::ValuesIn(kTagCases));

TEST(AvHeader, AVersionOneHeaderIgnoresWhatFollowsIt) {
    ScratchDir dir;
    HeaderWithTags tagged({"ARTIST=nobody"});
    // The list and its length stay in place, so the version number alone must keep them from being
    // read. The same goes for the request for 24 bits: the output keeps the source's 16.
    tagged.header.version = 1;
    tagged.header.bits_per_sample = 24;
    const std::string destination = dir.file("out.flac");
    ASSERT_EQ(AudioConvert(fixture("stereo16.wav").c_str(), destination.c_str(), &tagged, nullptr, 0), CORVANE_OK);
    const ProbeResult result = probe(destination);
    EXPECT_EQ(result.tags.count("artist"), 0u);
    EXPECT_EQ(losslessBits(result), 16);
}

TEST(AvHeader, TheTagListEndsAtItsLengthEvenWithoutAFinalNul) {
    ScratchDir dir;
    HeaderWithTags tagged({"GENRE=Rock", "ARTIST=Somebody"});
    tagged.header.tag_list_bytes -= 5;  // cuts "ARTIST=Somebody" to "ARTIST=Some", unterminated
    // The length is now 22, and the remaining 234 bytes hold no NUL. A reader that looked for a
    // terminator instead of obeying the length would return "Some" followed by a run of x.
    std::memset(tagged.list + tagged.header.tag_list_bytes, 'x', sizeof tagged.list - tagged.header.tag_list_bytes);
    const std::string destination = dir.file("out.flac");
    ASSERT_EQ(AudioConvert(fixture("stereo16.wav").c_str(), destination.c_str(), &tagged, nullptr, 0), CORVANE_OK);
    ProbeResult result = probe(destination);
    EXPECT_EQ(result.tags["genre"], "Rock");
    EXPECT_EQ(result.tags["artist"], "Some");
}

TEST(AvHeader, TagsNeedTheMagicWord) {
    ScratchDir dir;
    CorvaneAvHeader unmarked = taggedHeader();
    // The other fields stay filled in, so the missing magic word is the only reason for the title
    // to be absent.
    unmarked.magic = 0;
    for (const char* name : {"out.flac", "out.wav"}) {
        const std::string destination = dir.file(name);
        ASSERT_EQ(AudioConvert(fixture("stereo16.wav").c_str(), destination.c_str(), &unmarked, nullptr, 0), CORVANE_OK);
        EXPECT_EQ(probe(destination).tags.count("title"), 0u) << name;
    }
    // INAM is the RIFF INFO field for a title. Searching the raw bytes also catches a chunk that
    // was written but that the probe did not report.
    EXPECT_EQ(readFile(dir.file("out.wav")).find("INAM"), std::string::npos);
}

TEST(AvHeader, WavKeepsTheTagsItHasFieldsForInAListInfoChunk) {
    ScratchDir dir;
    HeaderWithTags tagged({"Artist=Die Band", "album_artist=Verschiedene", "DATE=1999", "GENRE=Jazz",
                           "COMMENT=live", "MOOD=ruhig"});
    const std::string destination = dir.file("out.wav");
    ASSERT_EQ(AudioConvert(fixture("stereo16.wav").c_str(), destination.c_str(), &tagged, nullptr, 0), CORVANE_OK);
    ProbeResult result = probe(destination);
    EXPECT_EQ(result.tags["title"], "Kapitel 3");
    EXPECT_EQ(result.tags["album"], "Die Reise \xC3\xBC" "ber das Meer");
    EXPECT_EQ(result.tags["track"], "3/12");
    EXPECT_EQ(result.tags["artist"], "Die Band");
    EXPECT_EQ(result.tags["date"], "1999");
    EXPECT_EQ(result.tags["genre"], "Jazz");
    EXPECT_EQ(result.tags["comment"], "live");
    EXPECT_EQ(result.tags.count("mood"), 0u);
    const std::string bytes = readFile(destination);
    // The tags read back above could come from another kind of chunk, so the identifiers
    // themselves are looked for: the list, its INFO type, and the fields for title, artist, album,
    // track, date, genre and comment.
    for (const char* code : {"LIST", "INFO", "INAM", "IART", "IPRD", "ITRK", "ICRD", "IGNR", "ICMT"}) {
        EXPECT_NE(bytes.find(code), std::string::npos) << code;
    }
    // The samples are those of the untagged file.
    EXPECT_TRUE(decodeSamples(destination, "s16le") == decodeSamples(fixture("stereo16.wav"), "s16le"));
}

TEST(AvHeader, Mp3KeepsTheCommentInACommFrameBesideTheOtherTags) {
    ScratchDir dir;
    // The text is 17 + 150 = 167 bytes long. ID3v2.4 sizes carry seven bits per byte, so a frame
    // beyond 127 bytes needs a second size byte.
    const std::string text = "live aus Berlin, " + std::string(150, 'x');
    HeaderWithTags tagged({"COMMENT=" + text, "GENRE=Jazz"});
    const std::string destination = dir.file("out.mp3");
    ASSERT_EQ(AudioConvert(fixture("stereo16.wav").c_str(), destination.c_str(), &tagged, nullptr, 0), CORVANE_OK);
    const std::string bytes = readFile(destination);
    const size_t frame = bytes.find("COMM");
    ASSERT_NE(frame, std::string::npos);
    // An ID3v2 frame header takes ten bytes and the text encoding one more, so the three-letter
    // language of a COMM frame begins at offset 11.
    EXPECT_EQ(bytes.substr(frame + 11, 3), "ger");  // the header's language
    // The explicit length of 8 keeps the NUL in the search text. That NUL ends the description in
    // a TXXX frame, so the comment's own text does not match.
    EXPECT_EQ(bytes.find(std::string("comment\0", 8)), std::string::npos) << "a TXXX:comment frame";
    ProbeResult result = probe(destination);
    EXPECT_EQ(result.tags["comment"], text);
    EXPECT_EQ(result.tags["genre"], "Jazz");
    EXPECT_EQ(result.tags["title"], "Kapitel 3");
    // MP3 is lossy, so only the amount of audio is compared. It must match to the sample, which
    // shows that the tags did not upset the encoder's delay and padding information.
    EXPECT_EQ(decodeSamples(destination, "s16le").size(), decodeSamples(fixture("stereo16.wav"), "s16le").size());
}

TEST(AvHeader, UnterminatedTextAndOddLanguageAreHandledSafely) {
    ScratchDir dir;
    CorvaneAvHeader header = taggedHeader();
    std::memset(header.title, 'T', sizeof header.title);  // no NUL anywhere in the field
    // The digit makes this no valid language code, and the tag is expected to be left out, not
    // written as it stands.
    std::memcpy(header.language, "e1g", 4);
    const std::string destination = dir.file("out.flac");
    ASSERT_EQ(AudioConvert(fixture("stereo16.wav").c_str(), destination.c_str(), &header, nullptr, 0), CORVANE_OK);
    ProbeResult result = probe(destination);
    // The exact length shows that reading stopped at the end of the field and did not run on into
    // the bytes after it.
    EXPECT_EQ(result.tags["title"], std::string(sizeof header.title, 'T'));
    EXPECT_EQ(result.tags.count("language"), 0u);
}

// The name becomes part of the test's own name, so it must be unique and made of letters, digits
// or underscores. A bitrate or channel count of 0 leaves that setting to the converter.
struct SettingsCase {
    const char* name;
    const char* source;
    const char* destinationName;
    uint32_t bitrateKbps;
    uint32_t channels;
    const char* codec;
    int expectedChannels;
    int64_t expectedBitRate;  // 0 = not checked
};

std::ostream& operator<<(std::ostream& out, const SettingsCase& c) { return out << c.name; }

class HeaderSettings : public ::testing::TestWithParam<SettingsCase> {};

TEST_P(HeaderSettings, AreHonoured) {
    const SettingsCase& c = GetParam();
    ScratchDir dir;
    // Magic and version stay 0 here, so these rows also show that bitrate and channels are
    // honoured without the magic word that tags need.
    CorvaneAvHeader header{};
    header.bitrate_kbps = c.bitrateKbps;
    header.channels = c.channels;
    const std::string destination = dir.file(c.destinationName);
    ASSERT_EQ(AudioConvert(fixture(c.source).c_str(), destination.c_str(), &header, nullptr, 0), CORVANE_OK);
    const ProbeResult result = probe(destination);
    EXPECT_EQ(result.codec, c.codec);
    EXPECT_EQ(result.channels, c.expectedChannels);
    if (c.expectedBitRate) {
        EXPECT_EQ(result.bitRate, c.expectedBitRate);
    }
    EXPECT_NEAR(decodedSeconds(destination), decodedSeconds(fixture(c.source)), kLengthToleranceSeconds);
}

// The two AC-3 rows ask for something the source does not have, 192 instead of 384 kbit/s or two
// channels instead of six, which rules out a stream copy. With channels at 0 the first of them
// still keeps all six.
const SettingsCase kSettings[] = {
    {"Mp3StereoFromSurround", "surround51.ac3", "out.mp3", 128, 2, "mp3", 2, 128000},
    {"Ac3NewBitrateReencodes", "surround51.ac3", "out.ac3", 192, 0, "ac3", 6, 192000},
    {"Ac3DownmixReencodes", "surround51.ac3", "out.ac3", 0, 2, "ac3", 2, 0},
    {"FlacMono", "stereo16.wav", "out.flac", 0, 1, "flac", 1, 0},
    {"OpusBitrate", "surround51.ac3", "out.opus", 96, 2, "opus", 2, 0},
};

INSTANTIATE_TEST_SUITE_P(BitrateAndChannels, HeaderSettings, ::testing::ValuesIn(kSettings),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AvHeader, SameSettingsAsTheSourceKeepTheStreamCopy) {
    ScratchDir dir;
    CorvaneAvHeader header{};
    // These are the source's own values, so a header that asks for them must not cause a new
    // encode; compare Ac3NewBitrateReencodes, where 192 does.
    header.bitrate_kbps = 384;
    header.channels = 6;
    const std::string destination = dir.file("out.ac3");
    ASSERT_EQ(AudioConvert(fixture("surround51.ac3").c_str(), destination.c_str(), &header, nullptr, 0), CORVANE_OK);
    EXPECT_TRUE(readFile(destination) == readFile(fixture("surround51.ac3")));
}

// A stream copy holds what FFmpeg's own stream copy holds, byte for byte,
// also with the stray bytes an extraction can leave around a stream's frames.
TEST(StreamCopy, MatchesFfmpegsStreamCopyByteForByte) {
    // The demuxer and muxer are FFmpeg's names and can differ from the extension: MP2 is read by
    // the demuxer called mp3 but written by the muxer called mp2.
    struct Source {
        const char* fixture;
        const char* extension;
        const char* demuxer;
        const char* muxer;
    } sources[] = {
        {"surround51.ac3", "ac3", "ac3", "ac3"},
        {"stereo.dts", "dts", "dts", "dts"},
        {"stereo.mp2", "mp2", "mp3", "mp2"},
    };
    // Each shape turns a stream into the input to be copied. The lambdas capture nothing, so they
    // convert to a plain function pointer. Streams need at least 5000 bytes, because substr throws
    // when its start lies past the end. The ID3 literal has an explicit length of 15, a ten-byte
    // header and five bytes of content, since it contains NULs.
    struct Shape {
        const char* what;
        std::string (*make)(const std::string& stream);
    } shapes[] = {
        {"as made", [](const std::string& s) { return s; }},
        {"a frame's cut-off tail in front", [](const std::string& s) { return s.substr(s.size() - 300) + s; }},
        {"an ID3v2 tag in front", [](const std::string& s) { return std::string("ID3\4\0\0\0\0\0\5tag!!", 15) + s; }},
        {"junk between frames", [](const std::string& s) { return s.substr(0, 5000) + std::string(40, 'j') + s.substr(5000); }},
        {"zeros between frames", [](const std::string& s) { return s.substr(0, 5000) + std::string(64, '\0') + s.substr(5000); }},
        {"cut mid-frame", [](const std::string& s) { return s.substr(0, s.size() - 777); }},
        {"junk after the last frame", [](const std::string& s) { return s + "tail"; }},
    };
    for (const Source& source : sources) {
        const std::string stream = readFile(fixture(source.fixture));
        for (const Shape& shape : shapes) {
            // A new directory for each of the 3 x 7 combinations is required, because the output
            // name repeats and an existing destination is refused.
            ScratchDir dir;
            const std::string input = dir.file(std::string("in.") + source.extension);
            const std::string output = dir.file(std::string("out.") + source.extension);
            writeFile(input, shape.make(stream));
            ASSERT_EQ(AudioConvert(input.c_str(), output.c_str(), nullptr, nullptr, 0), CORVANE_OK)
                << source.fixture << ", " << shape.what;
            // The reference is made from the same altered input, so FFmpeg decides which stray
            // bytes stay and the test needs no rules of its own.
            const std::string expected = ffmpegStreamCopy(input, source.demuxer, source.muxer);
            ASSERT_FALSE(expected.empty());
            EXPECT_TRUE(readFile(output) == expected) << source.fixture << ", " << shape.what;
        }
    }
}

TEST(QualityValue, HigherLevelGivesLargerVbrFiles) {
    for (const char* extension : {"mp3", "ogg"}) {
        SCOPED_TRACE(extension);
        ScratchDir dir;
        const std::string low = dir.file(std::string("low.") + extension);
        const std::string high = dir.file(std::string("high.") + extension);
        ASSERT_EQ(AudioConvert(fixture("stereo16.wav").c_str(), low.c_str(), nullptr, nullptr, 1), CORVANE_OK);
        ASSERT_EQ(AudioConvert(fixture("stereo16.wav").c_str(), high.c_str(), nullptr, nullptr, 10), CORVANE_OK);
        // The larger file must exceed one and a half times the smaller: if level 1 gives 100000
        // bytes, level 10 has to give more than 150000.
        EXPECT_GT(readFile(high).size(), readFile(low).size() * 3 / 2);
    }
}

// ---- What players and other tools read -----------------------------------------

TEST(SurroundAac, ADiscsFivePointOneIsTheStandardLayoutWithEveryChannelInItsPlace) {
    // 5.1 with side channels would need a program config element, which
    // many decoders refuse; its side channels play as the back ones.
    ScratchDir dir;
    const std::string destination = dir.file("out.m4a");
    ASSERT_EQ(AudioConvert(fixture("surround51.ac3").c_str(), destination.c_str(), nullptr, nullptr, 0), CORVANE_OK);
    EXPECT_EQ(probe(destination).channelLayout, "5.1");
    const std::vector<double> source = channelLevels(fixture("surround51.ac3"));
    const std::vector<double> result = channelLevels(destination);
    // The loop below indexes six channels in both vectors, so the sizes are asserted first.
    ASSERT_EQ(result.size(), 6u);
    ASSERT_EQ(source.size(), 6u);
    // The margin is a tenth of the channel's own level, so 0.20 may become 0.18 to 0.22. Channels
    // of clearly different levels cannot trade places unnoticed.
    for (size_t c = 0; c < 6; ++c) EXPECT_NEAR(result[c], source[c], 0.1 * source[c]) << "channel " << c;
}

TEST(OpusInput, KeepsQuietDetailAndComesNearTheAskedBitrate) {
    ScratchDir dir;
    CorvaneAvHeader header{};
    header.bitrate_kbps = 192;
    const std::string destination = dir.file("out.opus");
    ASSERT_EQ(AudioConvert(fixture("quiet24.wav").c_str(), destination.c_str(), &header, nullptr, 0), CORVANE_OK);
    // The rate is taken from the whole file, container included: 240000 bytes over 10 s are 192
    // kbit/s. The 20 percent margin accepts 153.6 to 230.4.
    const double kbps = static_cast<double>(readFile(destination).size()) * 8 / decodedSeconds(destination) / 1000;
    EXPECT_NEAR(kbps, 192, 192 * 0.2);
    // 16-bit samples would have made the quiet channel exact silence.
    const std::vector<double> source = channelLevels(fixture("quiet24.wav"));
    const std::vector<double> result = channelLevels(destination);
    ASSERT_EQ(result.size(), 2u);
    // Channel 1 is the quiet one. Half to twice its source level is a wide band, but silence falls
    // outside it.
    EXPECT_GT(result[1], source[1] / 2);
    EXPECT_LT(result[1], source[1] * 2);
}

TEST(Mp3Length, TheLameHeaderStatesEveryPaddingSampleAlsoWhenTheLastFrameIsAllPadding) {
    // Lengths just past a frame end the encoder's flush with a frame of
    // padding alone; the part of the frame before it must count too.
    for (const int64_t samples : {11530, 11551, 11560, 11570, 11600}) {
        SCOPED_TRACE(samples);
        ScratchDir dir;
        const std::vector<std::string> parts = cutWavAtSamples(fixture("stereo16.wav"), {samples}, dir.path());
        ASSERT_FALSE(parts.empty());
        const std::string destination = dir.file("out.mp3");
        ASSERT_EQ(AudioConvert(parts[0].c_str(), destination.c_str(), nullptr, nullptr, 0), CORVANE_OK);
        // A stereo 16-bit sample pair has four bytes, so 11530 samples must decode to 46120 bytes.
        // No tolerance is given: padding missing from the header would be decoded as extra audio.
        EXPECT_EQ(static_cast<int64_t>(decodeSamples(destination, "s16le").size() / 4), samples);
    }
}

}  // namespace
