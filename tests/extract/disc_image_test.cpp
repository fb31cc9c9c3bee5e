// Discs read through libdvdread (image files, a drive letter mapped to one,
// a loop device) and disc folders spelled in lower case, against the same
// disc's folder: the same records, look-ups and bytes. And encrypted
// sectors, which end an extraction on every reading path.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

#include "tests/extract/disc_fixture.h"
#include "tests/support/disc_copies.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using disc_fixture::Extract;
using disc_fixture::Extraction;
using disc_fixture::CollectShortReports;
using disc_fixture::OpenDisc;

std::string Leaf(const std::string& path) { return fs::path(path).filename().string(); }

std::string Lower(std::string text) {
    // tolower takes only values of unsigned char (or EOF), so a negative char has to be converted
    // first.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Whether a rip left anything of its intermediate file in TMPDIR.
bool IntermediateLeft() {
    // Without TMPDIR nothing is searched and the answer is false.
    const char* tmpdir = std::getenv("TMPDIR");
    if (!tmpdir) return false;
    std::error_code ec;
    // The error code makes a folder that cannot be opened an empty walk instead of an exception.
    // rfind from position 0 is a prefix test, so the file is found under whatever extension it has
    // been given.
    for (const auto& entry : fs::recursive_directory_iterator(tmpdir, ec))
        if (entry.path().filename().string().rfind("zTarnVob", 0) == 0) return true;
    return false;
}

// One VOB file out of an image, as isoinfo reads it from the ISO 9660 side.
std::string ExtractFromImage(const std::string& image, const std::string& leaf, const std::string& out) {
    std::string upper = leaf;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // isoinfo shows ISO 9660 names, which genisoimage writes in upper case.
    const std::string command =
        "isoinfo -i '" + image + "' -x '/VIDEO_TS/" + upper + ";1' > '" + out + "' 2>/dev/null";
    // A failed isoinfo gives an empty string, which the caller takes for a failed extraction.
    return test_support::Run(command) == 0 ? test_support::ReadFile(out) : std::string();
}

// A pack header without stuffing is 14 bytes long, so in a navigation pack the system header's
// start code is at offset 14. The length test comes first and asks for 14 + 4 = 18 bytes, which
// keeps both comparisons inside the buffer.
bool StartsWithNavigationPack(const std::string& bytes, size_t offset) {
    static const unsigned char kPack[] = {0, 0, 1, 0xBA}, kSystemHeader[] = {0, 0, 1, 0xBB};
    return offset + 18 <= bytes.size() && std::memcmp(bytes.data() + offset, kPack, 4) == 0 &&
           std::memcmp(bytes.data() + offset + 14, kSystemHeader, 4) == 0;
}


struct Located {
    uint32_t result = 0;
    std::vector<VobLocation> records;
};

// The records are kept only when the look-up succeeds; after a failure the list is empty and
// result tells why, so callers check result or the list's size before they index it.
Located Locate(KESTRIN_DISC disc, uint32_t title, uint32_t chapter) {
    Located located;
    VobLocation records[10]{};
    uint32_t count = 0;
    located.result = Kestrin_VOBLocate(disc, title, chapter, &count, records);
    if (located.result == KESTRIN_OK) located.records.assign(records, records + count);
    return located;
}

// `other`, whose VOB names start with videoTs, gives
// what the disc folder gives: records, look-ups with the same offsets and
// start times, and byte-identical extractions of every stream of every
// usable title and of each of its chapters, none of them reported short. When image is given, each
// located start must be a navigation pack inside that image's VOB.
void ExpectSameDisc(const std::string& folder, const std::string& other, const std::string& videoTs,
                    const std::string& image = {}) {
    OpenDisc reference(folder);
    OpenDisc disc(other);
    // A failed ASSERT in this helper returns from the helper only; the calling test goes on with
    // its next statement.
    ASSERT_TRUE(reference.ok());
    ASSERT_TRUE(disc.ok()) << other;
    test_support::TempFolder temp;
    const uint32_t titles = Kestrin_GetTitleCount(reference.handle());
    ASSERT_EQ(Kestrin_GetTitleCount(disc.handle()), titles);
    // Several chapters can start in the same VOB, so each file is taken out of the image once and
    // kept here by its leaf name.
    std::map<std::string, std::string> vobsInImage;
    int extractions = 0;
    // Both rips of a pair start from the same file name and are read only after both have run, so
    // each side needs a folder of its own.
    fs::create_directories(temp / "folder");
    fs::create_directories(temp / "other");

    for (uint32_t t = 1; t <= titles; ++t) {
        TitleInfo want{}, got{};
        ASSERT_EQ(Kestrin_GetTitleInfo(reference.handle(), t, &want), 1u);
        ASSERT_EQ(Kestrin_GetTitleInfo(disc.handle(), t, &got), 1u);
        EXPECT_EQ(got.flag, want.flag);
        EXPECT_EQ(got.vts, want.vts);
        EXPECT_EQ(got.titleLbaStart, want.titleLbaStart);
        EXPECT_EQ(got.titleLbaEnd, want.titleLbaEnd);
        EXPECT_EQ(got.iChapterCount, want.iChapterCount);
        EXPECT_EQ(got.iAudioCount, want.iAudioCount);
        // Titles without the flag are compared by their scan records only; they are neither
        // located nor extracted.
        if (!want.flag) continue;

        // Chapter 0 stands for the whole title, so a title with 3 chapters makes four passes, 0 to
        // 3.
        for (uint32_t c = 0; c <= static_cast<uint32_t>(want.iChapterCount); ++c) {
            SCOPED_TRACE("title " + std::to_string(t) + " chapter " + std::to_string(c));
            const Located expected = Locate(reference.handle(), t, c);
            const Located located = Locate(disc.handle(), t, c);
            ASSERT_EQ(located.result, expected.result);
            ASSERT_EQ(located.records.size(), expected.records.size());
            for (size_t i = 0; i < located.records.size(); ++i) {
                const std::string name = located.records[i].szSour;
                // The leaf comes from the name itself, so this checks only the folder in front of
                // it. The next line compares the leaf with the reference, ignoring case, since a
                // copy may spell it differently.
                EXPECT_EQ(name, videoTs + "/" + Leaf(name));
                EXPECT_EQ(Lower(Leaf(name)), Lower(Leaf(expected.records[i].szSour)));
                EXPECT_EQ(located.records[i].dwPos, expected.records[i].dwPos);
            }
            uint8_t wantTime[3] = {}, gotTime[3] = {};
            ASSERT_EQ(Kestrin_VOBLocateTime(disc.handle(), t, c, gotTime),
                      Kestrin_VOBLocateTime(reference.handle(), t, c, wantTime));
            EXPECT_EQ(std::memcmp(gotTime, wantTime, 3), 0);
            // The first record holds the start of the range. Its offset is tested in bytes that
            // isoinfo took from the image, so a mistake made alike in both of the library's
            // look-ups would still show.
            if (!image.empty() && !located.records.empty()) {
                const std::string leaf = Leaf(located.records[0].szSour);
                if (!vobsInImage.count(leaf))
                    vobsInImage[leaf] = ExtractFromImage(image, leaf, temp / ("in-image-" + leaf));
                ASSERT_FALSE(vobsInImage[leaf].empty()) << "isoinfo could not extract " << leaf;
                EXPECT_TRUE(StartsWithNavigationPack(vobsInImage[leaf], located.records[0].dwPos));
            }

            for (uint32_t a = 1; a <= static_cast<uint32_t>(want.iAudioCount); ++a) {
                SCOPED_TRACE("audio " + std::to_string(a));
                // The list is shared by the whole process, so it is emptied before the pair and
                // then covers both rips. The message below indexes its first entry, which works
                // because a streamed message is evaluated only when the check has failed, that is,
                // when the list has an entry.
                disc_fixture::ShortReports().clear();
                const Extraction fromFolder =
                    Extract(reference.session(), temp / "folder", t, c, c, a, CollectShortReports);
                const Extraction fromOther = Extract(disc.session(), temp / "other", t, c, c, a, CollectShortReports);
                // A sound disc lacks nothing: its audio spans its chapters.
                EXPECT_TRUE(disc_fixture::ShortReports().empty()) << "obtained " << disc_fixture::ShortReports()[0][2] << " ms of "
                                                    << disc_fixture::ShortReports()[0][3] << " ms";
                ASSERT_EQ(fromOther.result, fromFolder.result);
                // Both sides failing with the same result counts as agreement, but there are no
                // files to compare.
                if (fromFolder.result != KESTRIN_OK) continue;
                // Comparing inside EXPECT_TRUE keeps a mismatch from printing both files in full.
                EXPECT_TRUE(test_support::ReadFile(fromOther.path) == test_support::ReadFile(fromFolder.path))
                    << "the bytes differ";
                ++extractions;
            }
        }
    }
    // Equal failures pass the checks above, so without this count a disc on which nothing could be
    // extracted would pass too.
    EXPECT_GT(extractions, 0);
}

struct ImageCase {
    const char* profile;
    const char* image;
};

// GoogleTest finds this overload by the argument's type and shows a case as "pal169/disc.iso"
// instead of its raw bytes.
void PrintTo(const ImageCase& c, std::ostream* os) { *os << c.profile << "/" << c.image; }

class DiscImage : public ::testing::TestWithParam<ImageCase> {};

TEST_P(DiscImage, GivesTheFoldersRecordsLookUpsAndBytes) {
    const ImageCase c = GetParam();
    KESTRIN_REQUIRE_DISC(c.profile);
    const std::string image = test_support::DiscFolder(c.profile) + "/" + c.image;
    ASSERT_TRUE(fs::exists(image)) << image;
    // The image is passed twice: as the disc to open and as the file isoinfo reads for the
    // navigation pack check.
    ExpectSameDisc(test_support::DiscFolder(c.profile), image, image + "/VIDEO_TS", image);
}

INSTANTIATE_TEST_SUITE_P(Profiles, DiscImage,
                         ::testing::Values(ImageCase{"pal169", "disc.iso"}, ImageCase{"pal169", "lower.iso"},
                                           ImageCase{"ntsc43", "disc.iso"}, ImageCase{"split3", "disc.iso"},
                                           ImageCase{"lpcm96", "disc.iso"},
                                           ImageCase{"multi5", "disc.iso"}),
                         [](const auto& info) {
                             // Test names must be unique within the suite, and pal169 occurs
                             // twice: disc.iso gives "pal169" and lower.iso gives "pal169Lower".
                             // Another image for a listed profile needs a suffix of its own.
                             return std::string(info.param.profile) + (info.param.image[0] == 'l' ? "Lower" : "");
                         });

// A copy made on a file system that spells names in lower case: every
// component the library builds is found regardless of case, and a session
// opened on the VIDEO_TS folder itself reads the same.
TEST(DiscSpelling, LowerCaseFolderCopyRipsAsTheOriginal) {
    KESTRIN_REQUIRE_DISC("split3");
    test_support::TempFolder copy;
    const fs::path videoTs = fs::path(copy.path()) / "video_ts";
    fs::create_directories(videoTs);
    for (const auto& entry : fs::directory_iterator(test_support::DiscFolder("split3") + "/VIDEO_TS")) {
        std::string leaf = entry.path().filename().string();
        for (char& ch : leaf) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        // Links give the files lower-case names without copying the VOB data.
        fs::create_symlink(entry.path(), videoTs / leaf);
    }
    ExpectSameDisc(test_support::DiscFolder("split3"), copy.path(), videoTs.string());

    OpenDisc viaVideoTs(videoTs.string());
    ASSERT_TRUE(viaVideoTs.ok());
    const Located located = Locate(viaVideoTs.handle(), 1, 0);
    ASSERT_EQ(located.result, KESTRIN_OK);
    // The name must continue straight from the folder that was opened, with no second video_ts in
    // it.
    EXPECT_EQ(std::string(located.records[0].szSour), videoTs.string() + "/vts_01_1.vob");
}

TEST(DiscDrive, LetterMappedToAnImageRipsAsTheFolder) {
    KESTRIN_REQUIRE_DISC("split3");
    const std::string image = test_support::DiscFolder("split3") + "/disc.iso";
    // The mapping lives in the process environment and would reach later tests. The unsetenv below
    // runs even after a failed ASSERT in ExpectSameDisc, because that leaves only the helper.
    ASSERT_EQ(::setenv("KESTRIN_DRIVE_Q", image.c_str(), 1), 0);
    // Located names are expected to start with the mapped image's path, not with "Q:".
    ExpectSameDisc(test_support::DiscFolder("split3"), "Q:", image + "/VIDEO_TS");
    ::unsetenv("KESTRIN_DRIVE_Q");
}

TEST(DiscDevice, LoopDeviceOverAnImageRipsAsTheFolder) {
    KESTRIN_REQUIRE_DISC("split3");
    test_support::LoopDevice loop(test_support::DiscFolder("split3") + "/disc.iso");
    // Where no loop device can be set up, the test is skipped with the reason instead of failing.
    if (loop.device().empty()) GTEST_SKIP() << "no loop device can be had here (" << loop.why() << ")";
    ExpectSameDisc(test_support::DiscFolder("split3"), loop.device(), loop.device() + "/VIDEO_TS");
}

// --- Encrypted discs ----------------------------------------------------------

TEST(DiscEncrypted, ScrambledStreamEndsTheRipOnEveryReadingPathLeavingNothing) {
    KESTRIN_REQUIRE_DISC("lpcm96");
    test_support::TempFolder temp;
    const std::string folder = temp / "scrambled";
    test_support::WriteScrambledCopy("lpcm96", folder);
    const std::string image = temp / "scrambled.iso";
    // The image is built from the scrambled folder, so both passes of the loop below meet the same
    // scrambled sectors, once as files and once through the image.
    ASSERT_EQ(test_support::Run("genisoimage -quiet -dvd-video -o '" + image + "' '" + folder + "' 2>&1"), 0)
        << "genisoimage is needed (Debian package genisoimage)";

    for (const std::string& source : {folder, image}) {
        SCOPED_TRACE(source);
        OpenDisc disc(source);
        ASSERT_TRUE(disc.ok());
        const uint32_t streams = Kestrin_GetTitleAudioTracksCount(disc.handle(), 1);
        // The exact count also makes sure that the loop over the streams runs.
        ASSERT_EQ(streams, 2u);
        for (uint32_t a = 1; a <= streams; ++a) {
            SCOPED_TRACE("audio " + std::to_string(a));
            // A fresh folder for each stream, apart from the one holding the disc copies, lets
            // is_empty speak for this stream's rips alone.
            test_support::TempFolder out;
            test_support::TraceLog log;
            EXPECT_EQ(Extract(disc.session(), out.path(), 1, 0, 0, a).result, KESTRIN_E_EXTRACT_ENCRYPTED);
            EXPECT_TRUE(fs::is_empty(out.path())) << "no intermediate file is left";
            // Counted before the second rip below, so the one line belongs to the extraction just
            // made.
            EXPECT_EQ(log.LinesStartingWith("WriteBuffer.....scrambled").size(), 1u);

            // Through the rip: neither an intermediate nor a destination.
            const std::string dest = out / "rip.flac";
            EXPECT_EQ(Kestrin_VobToAudio(disc.handle(), 1, 0, 0, a, dest.c_str(), nullptr, nullptr, 0),
                      KESTRIN_E_EXTRACT_ENCRYPTED);
            EXPECT_TRUE(fs::is_empty(out.path()));
            // An empty output folder says nothing about an intermediate file written elsewhere, so
            // TMPDIR is searched as well.
            EXPECT_FALSE(IntermediateLeft());
        }
    }
}

}  // namespace
