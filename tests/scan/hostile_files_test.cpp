// Disc folders that a hostile or unlucky user hands the open: FIFOs and
// device nodes in place of IFO, BUP and VOB files, IFO files damaged while
// their BUP is sound, and folders deeper than the library's names allow.
// Each case runs in a child under a timeout: a hang or a crash is a failure
// with the case's name.
#include <gtest/gtest.h>
#include <kestrin/kestrin.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/scan/disc_records.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using test_support::RunInChild;
using test_support::TempFolder;

constexpr char kProfile[] = "ntsc43";  // titles 1, 2 in title set 1; title 3 in title set 2

// What must come out the same whichever of IFO or BUP was read.
std::string Summary(KESTRIN_DISC disc) {
    std::ostringstream text;
    for (const HostTitle& title : ReadRecords(disc)) {
        const TitleInfo& t = title.info;
        text << t.index << ": flag " << t.flag << " vts " << t.vts << " sectors " << t.titleLbaStart << "-"
             << t.titleLbaEnd << " chapters " << t.iChapterCount << " audio";
        for (const AudioTrackInfo& a : title.audio) text << " " << std::hex << a.dwID << "/" << a.dwSubID << std::dec;
        text << " subtitles " << t.iSubTitleCount << "\n";
    }
    return text.str();
}

std::string CopyDisc(const std::string& into) { return test_support::CopyDiscLinkingVobs(kProfile, into); }

void Replace(const std::string& path, void (*make)(const std::string&)) {
    fs::remove(path);
    make(path);
}
void Fifo(const std::string& path) { Replace(path, test_support::MakeFifo); }
void Device(const std::string& path) { Replace(path, test_support::MakeDevice); }
// A table pointer of the header (big-endian sector number) past the end.
void TableOutside(const std::string& path) {
    std::string bytes = test_support::ReadFile(path);
    const size_t at = path.find("VIDEO_TS.IFO") != std::string::npos ? 0xC4 : 0xC8;
    bytes.replace(at, 4, std::string("\x00\x7F\xFF\xFF", 4));
    test_support::WriteFile(path, bytes);
}
// The title set's cell address table (header offset 0xE0) claims 3 GiB.
void HugeTable(const std::string& path) {
    std::string bytes = test_support::ReadFile(path);
    const auto* u = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t table = (size_t{u[0xE0]} << 24 | u[0xE1] << 16 | u[0xE2] << 8 | u[0xE3]) * 2048;
    ASSERT_NE(table, 0u);
    bytes.replace(table + 4, 4, std::string("\xC5\x6A\x00\x00", 4));
    test_support::WriteFile(path, bytes);
}
// The first-play program chain's command table lies past the file's end.
void FirstPlayCommandsOutside(const std::string& path) {
    std::string bytes = test_support::ReadFile(path);
    const auto* u = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t chain = size_t{u[0x84]} << 24 | u[0x85] << 16 | u[0x86] << 8 | u[0x87];
    ASSERT_NE(chain, 0u);
    bytes.replace(chain + 0xE4, 2, "\xFF\xF0", 2);
    test_support::WriteFile(path, bytes);
}
void FirstSectorOnly(const std::string& path) { fs::resize_file(path, 2048); }
void HalfSector(const std::string& path) { fs::resize_file(path, fs::file_size(path) - 1024); }

enum class Expect { kSameAsTheDisc, kRefused, kOpens };

TEST(HostileFiles, OpenNeverBlocksAndReadsTheBupOfADamagedIfo) {
    KESTRIN_REQUIRE_DISC(kProfile);
    std::string original;
    {
        KESTRIN_DISC disc = OpenAndScan(test_support::DiscFolder(kProfile));
        ASSERT_NE(disc, nullptr);
        original = Summary(disc);
        Kestrin_Close(disc);
    }
    using Damage = std::function<void(const std::string&)>;  // given the VIDEO_TS folder with a separator
    const struct {
        const char* name;
        Damage damage;
        Expect expect;
    } cases[] = {
        {"VIDEO_TS.IFO a FIFO", [](const std::string& v) { Fifo(v + "VIDEO_TS.IFO"); }, Expect::kSameAsTheDisc},
        {"VIDEO_TS.IFO a device", [](const std::string& v) { Device(v + "VIDEO_TS.IFO"); }, Expect::kSameAsTheDisc},
        {"VIDEO_TS.IFO missing, BUP a FIFO",
         [](const std::string& v) {
             fs::remove(v + "VIDEO_TS.IFO");
             Fifo(v + "VIDEO_TS.BUP");
         },
         Expect::kRefused},
        {"VIDEO_TS.IFO and BUP FIFOs",
         [](const std::string& v) {
             Fifo(v + "VIDEO_TS.IFO");
             Fifo(v + "VIDEO_TS.BUP");
         },
         Expect::kRefused},
        {"VTS_01_0.IFO a FIFO", [](const std::string& v) { Fifo(v + "VTS_01_0.IFO"); }, Expect::kSameAsTheDisc},
        {"VTS_02_0.IFO a device and its BUP a FIFO",
         [](const std::string& v) {
             Device(v + "VTS_02_0.IFO");
             Fifo(v + "VTS_02_0.BUP");
         },
         Expect::kOpens},
        {"VIDEO_TS.IFO points past its end", [](const std::string& v) { TableOutside(v + "VIDEO_TS.IFO"); },
         Expect::kSameAsTheDisc},
        {"VIDEO_TS.IFO cut to one sector", [](const std::string& v) { FirstSectorOnly(v + "VIDEO_TS.IFO"); },
         Expect::kSameAsTheDisc},
        {"VIDEO_TS.IFO cut mid-sector", [](const std::string& v) { HalfSector(v + "VIDEO_TS.IFO"); },
         Expect::kSameAsTheDisc},
        {"VTS_01_0.IFO points past its end", [](const std::string& v) { TableOutside(v + "VTS_01_0.IFO"); },
         Expect::kSameAsTheDisc},
        {"VTS_01_0.IFO with a table claiming 3 GiB", [](const std::string& v) { HugeTable(v + "VTS_01_0.IFO"); },
         Expect::kSameAsTheDisc},
        {"VIDEO_TS.IFO with a first-play chain reaching past its end",
         [](const std::string& v) { FirstPlayCommandsOutside(v + "VIDEO_TS.IFO"); }, Expect::kSameAsTheDisc},
        {"VTS_02_0.IFO cut to one sector", [](const std::string& v) { FirstSectorOnly(v + "VTS_02_0.IFO"); },
         Expect::kSameAsTheDisc},
        {"IFO and BUP of the video manager both damaged",
         [](const std::string& v) {
             TableOutside(v + "VIDEO_TS.IFO");
             FirstSectorOnly(v + "VIDEO_TS.BUP");
         },
         Expect::kRefused},
        {"IFO and BUP of title set 2 both damaged",
         [](const std::string& v) {
             TableOutside(v + "VTS_02_0.IFO");
             HalfSector(v + "VTS_02_0.BUP");
         },
         Expect::kOpens},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder temp;
        const std::string videoTs = CopyDisc(temp.path());
        c.damage(videoTs);
        const int status = RunInChild([&] {
            KESTRIN_DISC disc = OpenAndScan(temp.path());
            if (c.expect == Expect::kRefused) {
                EXPECT_EQ(disc, nullptr);
            } else {
                ASSERT_NE(disc, nullptr);
                const std::string got = Summary(disc);
                if (c.expect == Expect::kSameAsTheDisc) {
                    EXPECT_EQ(got, original);
                } else {
                    // The unreadable title set's title is discarded, the
                    // rest stays as it was.
                    EXPECT_EQ(got.substr(0, got.find("\n3:")), original.substr(0, original.find("\n3:")));
                    EXPECT_NE(got.find("3: flag 0"), std::string::npos) << got;
                }
                EXPECT_EQ(Kestrin_Close(disc), 1u);
            }
        });
        EXPECT_EQ(status, 0) << (status == test_support::kChildTimedOut ? "hung" : "failed or crashed");
        // The open's private copies are gone again.
    }
}

// A part of the title set that is a FIFO or a device: the look-ups and the
// rip give their codes and return; nothing waits for a writer.
TEST(HostileFiles, VobThatIsNoFileFailsClearly) {
    KESTRIN_REQUIRE_DISC(kProfile);
    for (void (*make)(const std::string&) : {&Fifo, &Device}) {
        SCOPED_TRACE(make == &Fifo ? "FIFO" : "device");
        TempFolder temp;
        const std::string videoTs = CopyDisc(temp.path());
        make(videoTs + "VTS_01_1.VOB");
        const int status = RunInChild([&] {
            KESTRIN_DISC disc = OpenAndScan(temp.path());
            ASSERT_NE(disc, nullptr);
            uint32_t count = 0;
            VobLocation records[10];
            EXPECT_NE(Kestrin_VOBLocate(disc, 1, 1, &count, records), KESTRIN_OK);
            const std::string dest = temp / "out/a.wav";
            EXPECT_NE(Kestrin_VobToAudio(disc, 1, 0, 0, 1, dest.c_str(), nullptr, nullptr, 0), KESTRIN_OK);
            EXPECT_FALSE(fs::exists(dest));
            Kestrin_Close(disc);
        });
        EXPECT_EQ(status, 0) << (status == test_support::kChildTimedOut ? "hung" : "failed or crashed");
    }
}

// The VOB names are built in 260-byte buffers: a folder whose names would
// not fit is refused at the open, before libdvdread sees the path; one
// character less opens. Far deeper folders, up to the system's own limit,
// are refused the same way.
TEST(HostileFiles, FolderTooDeepForTheLibraryIsRefusedAtTheOpen) {
    KESTRIN_REQUIRE_DISC(kProfile);
    TempFolder temp;
    // root + "/VIDEO_TS/VTS_01_10.VOB" must stay below 260 characters.
    const size_t longestRoot = 259 - std::strlen("/VIDEO_TS/VTS_01_10.VOB");
    const std::string base = temp.path() + "/";
    const std::string fits = base + std::string(longestRoot - base.size(), 'f');
    const std::string tooLong = base + std::string(longestRoot + 1 - base.size(), 'g');
    CopyDisc(fits);
    CopyDisc(tooLong);
    std::string deep = base;
    while (deep.size() < 4090 - 201) {
        deep += std::string(200, 'd') + "/";
        fs::create_directory(deep);
    }
    deep += std::string(4090 - deep.size(), 'e');
    fs::create_directory(deep);
    ASSERT_EQ(deep.size(), 4090u);

    const struct {
        const std::string& root;
        bool opens;
    } cases[] = {{fits, true}, {tooLong, false}, {deep, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.root.size());
        const int status = RunInChild([&] {
            test_support::TraceLog log;
            KESTRIN_DISC disc = Kestrin_OpenFolder(c.root.c_str());
            EXPECT_EQ(disc != nullptr, c.opens);
            if (!c.opens) EXPECT_EQ(log.LinesStartingWith("Couldn't open DVD: ").size(), 1u);
            if (disc) Kestrin_Close(disc);
        });
        EXPECT_EQ(status, 0);
    }
}

}  // namespace
