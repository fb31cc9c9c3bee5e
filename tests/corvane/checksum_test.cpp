// CorvaneChecksumFile against public tools: metaflac's STREAMINFO MD5 for
// FLAC, and for other files ffmpeg's own decode to raw integers hashed by
// Python; lossy files must give stable sums that damage changes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "corvane/checksum.h"
#include "test_support.h"

using corvane_test::readFile;
using corvane_test::ScratchDir;
using corvane_test::writeFile;

// Runs the checksum entry points over small audio files and compares their results with text
// printed by command-line tools, or with a second call. makeAudio writes an input into a
// ScratchDir, rawSums has ffmpeg and Python sum its decode, and ourSums prints a CorvaneChecksum
// in the same layout, so one string comparison covers MD5, CRC and byte count. Further tests
// damage or cut files, pass unusable paths and null pointers, and change a tag without touching
// the audio.
extern "C" size_t corvane_checksum_samples_offset_seen_from_c(void);

namespace {

// Returns what the command prints, without trailing line ends, so it compares directly with a
// value built here. A pipe that won't open or a nonzero exit gives an empty string, which no real
// digest matches.
std::string shell(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
    if (pclose(pipe) != 0) return "";
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

// Single quotes keep spaces and dollar signs literal for the shell, so the text itself must hold
// no single quote.
std::string quoted(const std::string& text) { return "'" + text + "'"; }

// A second of two tones made by ffmpeg into path, with the codec options.
void makeAudio(const std::string& path, const std::string& options, int channels = 2) {
    // aevalsrc makes one channel per expression, split at the bar. Any count other than 1 gives
    // two channels.
    const std::string tones = channels == 1 ? "0.5*sin(2*PI*440*t)" : "0.5*sin(2*PI*440*t)|0.4*sin(2*PI*554*t)";
    // The options stand after the input, so ffmpeg applies them to the output file. A failed
    // assertion returns from this helper only; the calling test carries on and fails at its next
    // step.
    ASSERT_EQ(std::system((std::string(CORVANE_TEST_FFMPEG) + " -nostdin -v error -y -f lavfi -i 'aevalsrc=" + tones +
                           ":s=44100:d=1' " + options + " " + quoted(path))
                              .c_str()),
              0);
}

std::string hex(const uint8_t* bytes, size_t size) {
    std::string text;
    // Two digits and the terminating NUL that snprintf writes.
    char digits[3];
    for (size_t i = 0; i < size; ++i) {
        std::snprintf(digits, sizeof digits, "%02x", bytes[i]);
        text += digits;
    }
    return text;
}

// "md5 crc32 bytes" of ffmpeg's decode of path as raw rawFormat integers.
std::string rawSums(const std::string& path, const std::string& rawFormat) {
    // The lone dash sends the raw samples to stdout for Python to read. Python 3's crc32 is
    // unsigned, so it prints like the uint32_t in ourSums.
    return shell(std::string(CORVANE_TEST_FFMPEG) + " -nostdin -v error -i " + quoted(path) + " -f " + rawFormat +
                 " - | python3 -c 'import sys, zlib, hashlib; d = sys.stdin.buffer.read(); "
                 "print(hashlib.md5(d).hexdigest(), zlib.crc32(d), len(d))'");
}

std::string ourSums(const CorvaneChecksum& sum) {
    // Bits are rounded up to whole bytes per sample: one second of 24-bit stereo is 44100 * 2 *
    // ((24 + 7) / 8) = 264600 bytes.
    return hex(sum.md5, sizeof sum.md5) + " " + std::to_string(sum.crc32) + " " +
           std::to_string(sum.samples * sum.channels * ((sum.bits + 7) / 8));
}

}  // namespace

TEST(Checksum, FlacMd5EqualsMetaflacAndIntegerFilesEqualTheirRawDecode) {
    struct Case {
        const char* name;
        const char* options;
        int channels;
        const char* rawFormat;  // the oracle's byte layout
        uint32_t bits;
    };
    // The u8 WAV is compared with s8: the file stores unsigned bytes, but the sums are taken over
    // signed ones. The 24-bit FLAC is encoded from 32-bit samples yet must be summed as three
    // packed bytes.
    const Case cases[] = {
        {"s16.flac", "-c:a flac -sample_fmt s16", 2, "s16le", 16},
        {"s24.flac", "-c:a flac -sample_fmt s32 -bits_per_raw_sample 24", 2, "s24le", 24},
        {"mono.flac", "-c:a flac -sample_fmt s16", 1, "s16le", 16},
        {"s16.wav", "-c:a pcm_s16le", 2, "s16le", 16},
        {"s24.wav", "-c:a pcm_s24le", 2, "s24le", 24},
        {"u8.wav", "-c:a pcm_u8", 2, "s8", 8},
    };
    ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(c.name);
        makeAudio(path, c.options, c.channels);
        CorvaneChecksum sum;
        ASSERT_EQ(CorvaneChecksumFile(path.c_str(), &sum), CORVANE_OK);
        EXPECT_EQ(sum.samples, 44100u);
        EXPECT_EQ(sum.sample_rate, 44100u);
        EXPECT_EQ(sum.channels, static_cast<uint32_t>(c.channels));
        EXPECT_EQ(sum.bits, c.bits);
        EXPECT_EQ(sum.decode_errors, 0u);
        EXPECT_EQ(ourSums(sum), rawSums(path, c.rawFormat));
        // The header's MD5, as the converter reads it, is metaflac's; a
        // file that is no FLAC has none.
        uint8_t header[16];
        if (std::string(c.name).find(".flac") != std::string::npos) {
            EXPECT_EQ(hex(sum.md5, sizeof sum.md5), shell("metaflac --show-md5sum " + quoted(path)));
            ASSERT_EQ(CorvaneFlacHeaderMd5(path.c_str(), header), CORVANE_OK);
            EXPECT_EQ(hex(header, sizeof header), shell("metaflac --show-md5sum " + quoted(path)));
        } else {
            EXPECT_EQ(CorvaneFlacHeaderMd5(path.c_str(), header), CORVANE_ERR_INPUT);
        }
    }
}

TEST(Checksum, LossyFilesAreStableAndDamageShows) {
    // Lossless kinds run here too, since the repeat and damage checks hold for them as well.
    const char* const kinds[][2] = {
        {"tones.mp3", "-c:a libmp3lame -b:a 128k"},
        {"tones.ogg", "-c:a libvorbis -q:a 3"},
        {"tones.flac", "-c:a flac"},
        {"tones.wav", "-c:a pcm_s16le"},
    };
    ScratchDir dir;
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind[0]);
        const std::string path = dir.file(kind[0]);
        makeAudio(path, kind[1]);
        CorvaneChecksum first, again;
        ASSERT_EQ(CorvaneChecksumFile(path.c_str(), &first), CORVANE_OK);
        ASSERT_EQ(CorvaneChecksumFile(path.c_str(), &again), CORVANE_OK);
        // The structs are uninitialised before the calls, so comparing them whole also needs each
        // call to fill every byte.
        EXPECT_EQ(std::memcmp(&first, &again, sizeof first), 0);
        EXPECT_EQ(first.decode_errors, 0u);
        // A loose floor under the 44100 samples made, as this test is not about exact lossy
        // lengths.
        EXPECT_GT(first.samples, 40000u);

        const std::string bytes = readFile(path);
        std::string flipped = bytes;
        // XOR with a nonzero value is certain to change the byte, and the middle of the file lies
        // in the audio, well past the headers.
        flipped[bytes.size() / 2] = static_cast<char>(flipped[bytes.size() / 2] ^ 0x5A);
        writeFile(dir.file("flipped"), flipped);
        CorvaneChecksum damaged;
        const uint32_t result = CorvaneChecksumFile(dir.file("flipped").c_str(), &damaged);
        // Damage may show in any of three ways: a refused file, a counted decode error, or another
        // MD5. Which one depends on the format and on where the byte falls.
        EXPECT_TRUE(result != CORVANE_OK || damaged.decode_errors > 0 ||
                    std::memcmp(damaged.md5, first.md5, sizeof first.md5) != 0);

        writeFile(dir.file("cut"), bytes.substr(0, bytes.size() / 2));
        CorvaneChecksum cut;
        const uint32_t cutResult = CorvaneChecksumFile(dir.file("cut").c_str(), &cut);
        EXPECT_TRUE(cutResult != CORVANE_OK || cut.samples < first.samples);
    }
}

TEST(Checksum, WhatIsNoAudioIsRefusedWithZeroedSums) {
    ScratchDir dir;
    writeFile(dir.file("notes.txt"), "not audio at all\n");
    writeFile(dir.file("empty.flac"), "");
    // In order: an empty path, a missing file, text, a file of no bytes despite its audio
    // extension, and a directory.
    const std::string cases[] = {"", dir.file("missing.flac"), dir.file("notes.txt"), dir.file("empty.flac"),
                                 dir.path()};
    for (const std::string& path : cases) {
        SCOPED_TRACE(path);
        CorvaneChecksum sum;
        // Filled with nonzero bytes first, so the zeros found below can only come from the failing
        // call.
        std::memset(&sum, 0xEE, sizeof sum);
        EXPECT_EQ(CorvaneChecksumFile(path.c_str(), &sum), CORVANE_ERR_INPUT);
        const CorvaneChecksum zero{};
        EXPECT_EQ(std::memcmp(&sum, &zero, sizeof sum), 0);
    }
    CorvaneChecksum sum;
    EXPECT_EQ(CorvaneChecksumFile(nullptr, &sum), CORVANE_ERR_INPUT);
    EXPECT_EQ(CorvaneChecksumFile(dir.file("notes.txt").c_str(), nullptr), CORVANE_ERR_INPUT);
    // The C side returns 0 if the function's address is null, so 16 confirms both the linkage and
    // the field's offset.
    EXPECT_EQ(corvane_checksum_samples_offset_seen_from_c(), 16u);
}

// A lossy file's sums are of the audio a player that honours its gapless
// data plays: the source's samples, no priming and no padding, however
// the container records them (MP4 edit list, Opus pre-skip and end trim,
// LAME's header).
TEST(Checksum, LossyFilesAreSummedAsGaplessPlayersPlayThem) {
    ScratchDir dir;
    const std::string source = corvane_test::fixture("surround51.ac3");
    CorvaneChecksum original;
    ASSERT_EQ(CorvaneChecksumFile(source.c_str(), &original), CORVANE_OK);
    for (const char* extension : {"m4a", "opus", "mp3"}) {
        SCOPED_TRACE(extension);
        const std::string path = dir.file(std::string("tones.") + extension);
        ASSERT_EQ(AudioConvert(source.c_str(), path.c_str(), nullptr, nullptr, 0), CORVANE_OK);
        CorvaneChecksum sum;
        ASSERT_EQ(CorvaneChecksumFile(path.c_str(), &sum), CORVANE_OK);
        // Comparing counts works only while the conversion keeps the source's sample rate; at
        // another rate the same audio has a different count.
        EXPECT_EQ(sum.samples, original.samples);
        EXPECT_EQ(sum.decode_errors, 0u);
    }
}

// The file's bytes have a sum of their own: a changed tag leaves the audio's
// sums as they were and changes the file's.
TEST(Checksum, TheFilesSha256CatchesWhatTheAudioDoesNotShow) {
    ScratchDir dir;
    const std::string path = dir.file("tagged.mp3");
    makeAudio(path, "-c:a libmp3lame -b:a 128k -metadata title=Kestrel");
    uint8_t sha[32];
    ASSERT_EQ(CorvaneFileSha256(path.c_str(), sha), CORVANE_OK);
    EXPECT_EQ(hex(sha, sizeof sha), shell("sha256sum " + quoted(path) + " | cut -d' ' -f1"));

    std::string bytes = readFile(path);
    const size_t title = bytes.find("Kestrel");
    ASSERT_NE(title, std::string::npos);
    // One byte replaces another, so no tag size or audio offset moves and only the title differs.
    bytes[title] = 'k';
    writeFile(dir.file("retagged.mp3"), bytes);
    CorvaneChecksum before, after;
    ASSERT_EQ(CorvaneChecksumFile(path.c_str(), &before), CORVANE_OK);
    ASSERT_EQ(CorvaneChecksumFile(dir.file("retagged.mp3").c_str(), &after), CORVANE_OK);
    EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0) << "the audio is the same";
    uint8_t changed[32];
    ASSERT_EQ(CorvaneFileSha256(dir.file("retagged.mp3").c_str(), changed), CORVANE_OK);
    EXPECT_NE(std::memcmp(sha, changed, sizeof sha), 0) << "the file is not";

    EXPECT_EQ(CorvaneFileSha256(dir.file("missing.mp3").c_str(), changed), static_cast<uint32_t>(CORVANE_ERR_INPUT));
    // The buffer still held the previous digest, so 64 zero digits show that a failed call clears
    // all 32 bytes.
    EXPECT_EQ(hex(changed, sizeof changed), std::string(64, '0'));
    EXPECT_EQ(CorvaneFileSha256(path.c_str(), nullptr), static_cast<uint32_t>(CORVANE_ERR_INPUT));
}
