// The IFO fingerprints against md5sum of the same files, read from a disc
// folder and from the sample disc's image of it.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "disc/ifo_digest.h"
#include "disc/disc_source.h"
#include "tests/support/test_support.h"

namespace {

// md5sum's view of each IFO file of a sample disc.
std::map<std::string, std::string> Md5sumOfIfoFiles(const std::string& videoTs) {
    std::string out;
    // Changing into the folder first makes md5sum print bare file names, which is the form the
    // digests' own names must match.
    EXPECT_EQ(test_support::Run("cd '" + videoTs + "' && md5sum *.IFO", &out), 0);
    std::map<std::string, std::string> sums;
    std::istringstream lines(out);
    // Each output line is the sum followed by the name, so the two are read in that order, split
    // at white space.
    for (std::string md5, name; lines >> md5 >> name;) sums[name] = md5;
    return sums;
}

std::map<std::string, std::string> AsMap(const std::vector<IfoDigest>& digests) {
    std::map<std::string, std::string> sums;
    // The map sorts by name, so comparisons made through it say nothing about the order of the
    // digests.
    for (const IfoDigest& digest : digests) sums[digest.name] = digest.md5;
    return sums;
}

}  // namespace

TEST(IfoDigest, Md5OfKnownTexts) {
    // The lengths matter as well as the texts. At 56 bytes the padding byte and the 8-byte length
    // no longer fit in the first 64-byte block (56 + 1 + 8 = 65), so a second block is needed; the
    // 80 digits fill more than one block by themselves.
    const std::pair<std::string, const char*> cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {std::string(56, 'a'), "3b0c8ac703f828b04c6c197006d17218"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& [text, md5] : cases)
        EXPECT_EQ(Md5Hex(reinterpret_cast<const uint8_t*>(text.data()), text.size()), md5) << text;
}

TEST(IfoDigest, FolderAndImageGiveTheBytesMd5sumSees) {
    KESTRIN_REQUIRE_DISC("multi5");
    const std::string folder = test_support::DiscFolder("multi5");
    const std::map<std::string, std::string> expected = Md5sumOfIfoFiles(folder + "/VIDEO_TS");
    // Without this floor, two empty maps would compare equal and the test would pass having
    // checked nothing.
    ASSERT_GE(expected.size(), 2u);

    DvdReaderPtr reader = OpenDvdReader(folder);
    ASSERT_NE(reader, nullptr);
    const std::vector<IfoDigest> fromFolder = DigestIfoFiles(reader.get());
    EXPECT_EQ(AsMap(fromFolder), expected);
    // front() on an empty vector is undefined, so the test has to stop here if there are no
    // digests.
    ASSERT_FALSE(fromFolder.empty());
    // The order is checked on the vector itself, where it is still visible.
    EXPECT_EQ(fromFolder.front().name, "VIDEO_TS.IFO");

    // The sample disc's image holds the same VIDEO_TS files.
    const std::string image = folder + "/disc.iso";
    DvdReaderPtr imageReader = OpenDvdReader(image);
    ASSERT_NE(imageReader, nullptr);
    EXPECT_EQ(AsMap(DigestIfoFiles(imageReader.get())), expected);

    // A null reader is accepted and yields an empty list.
    EXPECT_TRUE(DigestIfoFiles(nullptr).empty());
}
