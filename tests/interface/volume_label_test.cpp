// The disc's name from genisoimage's labelled images (with and without a
// UDF bridge) and from folders, and what the name becomes for people and
// for a path.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "disc/volume_label.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;

namespace {

// A disc folder with one small file under VIDEO_TS, enough for an image.
void MakeDiscFolder(const std::string& folder, const std::string& videoTsName = "VIDEO_TS") {
    // Parents are made too, so a nested name such as "shelf/Lower Case Disc" needs no step of its
    // own.
    fs::create_directories(folder + "/" + videoTsName);
    // The unnamed stream closes at the end of the statement, so the 2048 bytes, one disc sector,
    // are on disk before genisoimage or a reader looks for them.
    std::ofstream(folder + "/" + videoTsName + "/VIDEO_TS.IFO") << std::string(2048, 'x');
}

// EXPECT rather than ASSERT, because ASSERT returns without a value and only fits void functions.
// After a failed open the failure is recorded and the label is still read, with a null reader.
VolumeLabel LabelOfImage(const std::string& image) {
    DvdReaderPtr reader = OpenDvdReader(image);
    EXPECT_NE(reader, nullptr) << image;
    return ReadVolumeLabel(reader.get(), DiscKind::Image, image);
}

}  // namespace

// Both rows set their label with -V, so it is the source, not the text, that shows which file
// system was read. The label also names the image file, which keeps the rows' images apart.
TEST(VolumeLabel, ImagesGiveTheUdfLabelElseTheIso9660One) {
    test_support::TempFolder temp;
    MakeDiscFolder(temp / "content");
    struct Case {
        const char* options;
        const char* label;
        LabelSource source;
    };
    const Case cases[] = {
        {"-udf", "THE_LONG_NIGHT", LabelSource::Udf},
        {"", "LIVE_AT_THE_HALL_1999", LabelSource::Iso9660},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string image = temp / (std::string(c.label) + ".iso");
        // The paths are quoted for the shell. The options stay bare so that an empty one adds no
        // argument. ASSERT ends the test here, as the checks below need the image.
        ASSERT_EQ(std::system(("genisoimage -quiet " + std::string(c.options) + " -V " + c.label + " -o '" + image +
                               "' '" + (temp / "content") + "' 2>&1")
                                  .c_str()),
                  0)
            << "genisoimage is needed (Debian package genisoimage)";
        const VolumeLabel label = LabelOfImage(image);
        EXPECT_EQ(label.raw, c.label);
        EXPECT_EQ(label.source, c.source);
    }
    // With no reader an image has no label at all: its file name does not stand in for one, as a
    // folder's name does.
    EXPECT_EQ(ReadVolumeLabel(nullptr, DiscKind::Image, temp / "none.iso").source, LabelSource::None);
}

TEST(VolumeLabel, AFolderIsNamedByTheFolderThatHoldsVideoTs) {
    test_support::TempFolder temp;
    MakeDiscFolder(temp / "Summer_Concert");
    MakeDiscFolder(temp / "shelf/Lower Case Disc", "video_ts");
    // Trailing slashes and a last VIDEO_TS, in either case, do not count towards the name:
    // "Summer_Concert/VIDEO_TS//" still gives "Summer_Concert".
    const std::pair<std::string, std::string> cases[] = {
        {temp / "Summer_Concert", "Summer_Concert"},
        {temp / "Summer_Concert/", "Summer_Concert"},
        {temp / "Summer_Concert/VIDEO_TS", "Summer_Concert"},
        {temp / "Summer_Concert/VIDEO_TS//", "Summer_Concert"},
        {temp / "shelf/Lower Case Disc/video_ts", "Lower Case Disc"},
        {temp / "shelf/Lower Case Disc", "Lower Case Disc"},
    };
    for (const auto& [root, name] : cases) {
        SCOPED_TRACE(root);
        const VolumeLabel label = ReadVolumeLabel(nullptr, DiscKind::Folder, root);
        EXPECT_EQ(label.raw, name);
        EXPECT_EQ(label.source, LabelSource::FolderName);
    }
    // A folder's reader (on a private copy elsewhere) never names it.
    DvdReaderPtr reader = OpenDvdReader(test_support::DiscExists("pal169") ? test_support::DiscFolder("pal169")
                                                                           : temp / "Summer_Concert");
    EXPECT_EQ(ReadVolumeLabel(reader.get(), DiscKind::Folder, temp / "Summer_Concert").raw, "Summer_Concert");

    // The working folder given as "." or as its VIDEO_TS folder.
    const fs::path before = fs::current_path();
    // The working folder belongs to the whole process, so it is put back at the end, before the
    // temporary folder goes away. Only EXPECT is used in between, as an ASSERT could return before
    // that.
    fs::current_path(temp / "Summer_Concert");
    EXPECT_EQ(ReadVolumeLabel(nullptr, DiscKind::Folder, ".").raw, "Summer_Concert");
    EXPECT_EQ(ReadVolumeLabel(nullptr, DiscKind::Folder, "VIDEO_TS").raw, "Summer_Concert");
    fs::current_path(temp / "Summer_Concert/VIDEO_TS");
    // Here "." is the VIDEO_TS folder itself, so the name has to come from its parent.
    EXPECT_EQ(ReadVolumeLabel(nullptr, DiscKind::Folder, ".").raw, "Summer_Concert");
    fs::current_path(before);
}

TEST(VolumeLabel, ReadableFormIsForPeople) {
    // Underscores turn into spaces, runs of them shrink to one and the ends are trimmed; control
    // characters vanish. Capitals are recast only where the text has no lower case letter: "mixed
    // Case_Label" keeps its own. A letter after a digit goes small, as in "2nd".
    const std::pair<const char*, const char*> cases[] = {
        {"THE_LONG_NIGHT", "The Long Night"},
        {"LIVE_AT_THE_HALL_1999", "Live At The Hall 1999"},
        {"  DISC__2ND_SET_ ", "Disc 2nd Set"},
        {"Summer_Concert", "Summer Concert"},
        {"mixed Case_Label", "mixed Case Label"},
        {"12345", "12345"},
        {"BAND\x01\x1F_NAME", "Band Name"},
        {"", ""},
        {"___", ""},
    };
    for (const auto& [raw, readable] : cases) EXPECT_EQ(ReadableLabel(raw), readable) << raw;
}

TEST(VolumeLabel, PathSafeFormStaysInItsFolderAndNamesNoDevice) {
    // Separators, control characters, reserved punctuation and bytes that are not UTF-8 each
    // become one underscore, as do a dot and a space at the end. Device names match in any case
    // and with an extension, and get an underscore after the whole text. The limit is 200 bytes:
    // 199 of x and a two-byte letter make 201, so the letter is dropped whole. The text with a NUL
    // gives its length, or it would end at "nul".
    const std::pair<std::string, std::string> cases[] = {
        {"The Long Night", "The Long Night"},
        {"../../etc", ".._.._etc"},
        {"..", ""},
        {".", ""},
        {"", ""},
        {"a/b\\c", "a_b_c"},
        {std::string("nul\0byte", 8), "nul_byte"},
        {"tab\there\n", "tab_here_"},
        {"what? \"yes\" <no> a:b*c|d", "what_ _yes_ _no_ a_b_c_d"},
        {"trailing. ", "trailing__"},
        {"CON", "CON_"},
        {"nul.txt", "nul.txt_"},
        {"Com1", "Com1_"},
        {"CONCERT", "CONCERT"},
        {"Caf\xC3\xA9", "Caf\xC3\xA9"},
        {"bad\xFFutf8", "bad_utf8"},
        {std::string(300, 'x'), std::string(200, 'x')},
        {std::string(199, 'x') + "\xC3\xA9", std::string(199, 'x')},
    };
    for (const auto& [text, safe] : cases) EXPECT_EQ(PathSafeLabel(text), safe) << text;
}
