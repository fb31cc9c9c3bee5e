// The extraction run's checks, results, files and run state, on the sample
// discs and on disc folders whose VOB is built by hand.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "extract/packets.h"
#include "extract/sector_pump.h"
#include "extract/stream_set.h"
#include "extract/wav_writer.h"
#include "tests/extract/disc_fixture.h"
#include "tests/extract/pack_builder.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using disc_fixture::Extract;
using disc_fixture::Extraction;
using disc_fixture::OpenDisc;
using pack_builder::Sector;

std::string Concat(const std::vector<Sector>& sectors) {
    std::string bytes;
    for (const Sector& s : sectors) bytes.append(reinterpret_cast<const char*>(s.data()), s.size());
    return bytes;
}

// A disc folder with the navigation files of a sample disc and VOB parts
// that are links to its parts, or made by the test.
class DiscCopy {
public:
    DiscCopy(const std::string& profile, int linkedParts) {
        fs::create_directories(video_ts());
        const fs::path from = fs::path(test_support::DiscFolder(profile)) / "VIDEO_TS";
        for (const auto& entry : fs::directory_iterator(from)) {
            const std::string name = entry.path().filename().string();
            if (entry.path().extension() != ".VOB") {
                fs::copy_file(entry.path(), video_ts() + "/" + name);
            } else if (name.rfind("VTS_01_", 0) == 0 && name[7] - '0' >= 1 && name[7] - '0' <= linkedParts) {
                fs::create_symlink(entry.path(), video_ts() + "/" + name);
            }
        }
    }
    std::string root() const { return temp_.path(); }
    std::string video_ts() const { return temp_.path() + "/VIDEO_TS"; }
    void WriteVob(const std::vector<Sector>& sectors) const {
        test_support::WriteFile(video_ts() + "/VTS_01_1.VOB", Concat(sectors));
    }

private:
    test_support::TempFolder temp_;
};

// A pal169 title 1 whose records point at a hand-built VOB of n sectors.
void PointTitleAt(CDVDRead& session, uint32_t sectors) {
    TitleInfo* title = session.Title(1);
    ASSERT_NE(title, nullptr);
    title->titleLbaStart = 0;
    title->titleLbaEnd = sectors;
    ChapterInfo* chapters = FromAddr32<ChapterInfo>(title->chapters);
    chapters[0].titleLbaStart = 0;
    chapters[0].titleLbaEnd = sectors - 1;
    title->iChapterCount = 1;
}

Sector Ac3Packet(size_t bytes, uint64_t pts) {
    pack_builder::AudioPacket p;
    p.subStreamId = 0x80;
    p.pts = pts;
    p.audio = pack_builder::Bytes(bytes, 3);
    return pack_builder::Build(p);
}

class ExtractRun : public ::testing::Test {
protected:
    void SetUp() override { KESTRIN_REQUIRE_DISC("pal169"); }
    test_support::TempFolder temp_;
};

TEST_F(ExtractRun, ArgumentsOutsideTheRecordsAreRefusedUntouched) {
    OpenDisc disc(test_support::DiscFolder("pal169"));
    ASSERT_TRUE(disc.ok());
    struct Case {
        uint32_t title, begin, end, audio;
        uint32_t expected;
    } cases[] = {
        {0, 0, 0, 1, KESTRIN_E_EXTRACT_NO_TITLE},        {1, 3, 0, 1, KESTRIN_E_EXTRACT_CHAPTER_ORDER},
        {3, 0, 0, 1, KESTRIN_E_EXTRACT_TITLE_RANGE},     {1, 4, 4, 1, KESTRIN_E_EXTRACT_CHAPTER_RANGE},
        {1, 2, 4, 1, KESTRIN_E_EXTRACT_CHAPTER_RANGE},   {1, 0, 0, 0, KESTRIN_E_EXTRACT_AUDIO_RANGE},
        {1, 0, 0, 5, KESTRIN_E_EXTRACT_AUDIO_RANGE},     {1, 0, 9, 5, KESTRIN_E_EXTRACT_AUDIO_RANGE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.title << "/" << c.begin << "-" << c.end << "/" << c.audio);
        disc.session().runState = kRunIdle;
        Extraction got = Extract(disc.session(), temp_.path(), c.title, c.begin, c.end, c.audio);
        EXPECT_EQ(got.result, c.expected);
        EXPECT_EQ(disc.session().runState.load(), kRunIdle);
        EXPECT_TRUE(fs::is_empty(temp_.path()));
    }
    EXPECT_EQ(Kestrin_VobExtractAudio(disc.session(), 1, 0, 0, 1, nullptr, nullptr), KESTRIN_E_EXTRACT_NO_DEST);
    char unterminated[260];
    std::memset(unterminated, 'a', sizeof unterminated);
    EXPECT_EQ(Kestrin_VobExtractAudio(disc.session(), 1, 0, 0, 1, unterminated, nullptr),
              KESTRIN_E_EXTRACT_PATH_TOO_LONG);

    KESTRIN_REQUIRE_DISC("ntsc43");
    OpenDisc ntsc(test_support::DiscFolder("ntsc43"));
    ASSERT_TRUE(ntsc.ok());
    EXPECT_EQ(Extract(ntsc.session(), temp_.path(), 2, 0, 0, 1).result, KESTRIN_E_EXTRACT_TITLE_RANGE)
        << "a discarded title";
}

TEST_F(ExtractRun, RangesWithoutSectorsGetTheirSelectionsEndCode) {
    OpenDisc disc(test_support::DiscFolder("pal169"));
    ASSERT_TRUE(disc.ok());
    TitleInfo* title = disc.session().Title(1);
    ChapterInfo* chapters = FromAddr32<ChapterInfo>(title->chapters);
    AudioTrackInfo* audio = FromAddr32<AudioTrackInfo>(title->audioTracks);

    // A chapter that ends at sector 0 is refused although its last sector
    // would be read.
    const ChapterInfo saved[2] = {chapters[0], chapters[1]};
    chapters[0].titleLbaStart = chapters[0].titleLbaEnd = 0;
    EXPECT_EQ(Extract(disc.session(), temp_.path(), 1, 1, 1, 1).result, KESTRIN_E_EXTRACT_CHAPTER_END);
    chapters[1].titleLbaEnd = 0;
    EXPECT_EQ(Extract(disc.session(), temp_.path(), 1, 1, 2, 1).result, KESTRIN_E_EXTRACT_RANGE_END);
    chapters[0] = saved[0];
    chapters[1] = saved[1];

    chapters[1].titleLbaEnd = chapters[1].titleLbaStart - 1;  // ends before it starts
    EXPECT_EQ(Extract(disc.session(), temp_.path(), 1, 2, 2, 1).result, KESTRIN_E_EXTRACT_CHAPTER_END);
    EXPECT_EQ(disc.session().runState.load(), kRunExtracting) << "a later check leaves the run state at 2";
    chapters[1].titleLbaEnd = chapters[0].titleLbaStart;
    chapters[0].titleLbaStart = chapters[1].titleLbaStart + 10;  // stored out of order
    EXPECT_EQ(Extract(disc.session(), temp_.path(), 1, 1, 2, 1).result, KESTRIN_E_EXTRACT_RANGE_END);
    title->titleLbaEnd = title->titleLbaStart;
    EXPECT_EQ(Extract(disc.session(), temp_.path(), 1, 0, 0, 1).result, KESTRIN_E_EXTRACT_TITLE_END);
    title->titleLbaStart = 10000000;
    title->titleLbaEnd = 10000100;
    EXPECT_EQ(Extract(disc.session(), temp_.path(), 1, 0, 0, 1).result, KESTRIN_E_EXTRACT_BEYOND_FILES);
    audio[0].dwID = 0;
    EXPECT_EQ(Extract(disc.session(), temp_.path(), 1, 0, 0, 1).result, KESTRIN_E_EXTRACT_NO_AUDIO_ID);
    EXPECT_TRUE(fs::is_empty(temp_.path()));
}

TEST_F(ExtractRun, IntermediateFileIsRenamedToItsCodec) {
    OpenDisc disc(test_support::DiscFolder("pal169"));
    ASSERT_TRUE(disc.ok());
    // A file of the new name from an earlier rip is replaced.
    test_support::WriteFile(temp_ / "zTarnVob.ac3", "stale");
    test_support::TraceLog log;
    disc.session().pauseAtExtractionEnd = 1;
    Extraction got = Extract(disc.session(), temp_.path(), 1, 1, 1, 1);
    ASSERT_EQ(got.result, 0u);
    EXPECT_EQ(got.path, temp_ / "zTarnVob.ac3");
    EXPECT_FALSE(fs::exists(temp_ / "zTarnVob.tmp"));
    EXPECT_GT(fs::file_size(got.path), 100000u);
    EXPECT_EQ(disc.session().runState.load(), kRunConverting);
    EXPECT_EQ(disc.session().pauseAtExtractionEnd, 0);
    EXPECT_EQ(log.LinesStartingWith(".................type="), std::vector<std::string>{".................type=80"});
    EXPECT_EQ(log.LinesStartingWith("Kestrin_VobExtractAudio....in........dwIndexTitle=1 szDest=").size(), 1u);
    EXPECT_EQ(log.LinesStartingWith("Kestrin_VobExtractAudio....in........dwAudioId=bd dwAudioSubId=80").size(), 1u);

    // Every codec's extension; a name without one gets it appended.
    const char* extensions[] = {"ac3", "mp2", "wav", "dts"};
    for (uint32_t track = 1; track <= 4; ++track) {
        char dest[260] = {};
        std::string path = temp_ / "dotted.folder";
        fs::create_directories(path);
        path += "/noext";
        std::memcpy(dest, path.c_str(), path.size());
        ASSERT_EQ(Kestrin_VobExtractAudio(disc.session(), 1, 2, 2, track, dest, nullptr), 0u);
        EXPECT_EQ(std::string(dest), path + "." + extensions[track - 1]);
    }
}

TEST_F(ExtractRun, OutputShorterThan1024BytesIsDeleted) {
    for (size_t bytes : {size_t{1023}, size_t{1024}}) {
        SCOPED_TRACE(bytes);
        DiscCopy copy("pal169", 0);
        copy.WriteVob({pack_builder::NavPack(), Ac3Packet(bytes, 9000), pack_builder::VideoPack(1)});
        OpenDisc disc(copy.root());
        ASSERT_TRUE(disc.ok());
        PointTitleAt(disc.session(), 3);
        test_support::TraceLog log;
        Extraction got = Extract(disc.session(), temp_.path(), 1, 0, 0, 1);
        if (bytes == 1023) {
            EXPECT_EQ(got.result, KESTRIN_E_EXTRACT_TOO_SHORT);
            EXPECT_FALSE(fs::exists(got.path));
            EXPECT_EQ(log.LinesStartingWith("Kestrin_VobExtractAudio...........file length..<1024").size(), 1u);
        } else {
            EXPECT_EQ(got.result, 0u);
            EXPECT_EQ(fs::file_size(got.path), 1024u);
        }
    }
}

// Sets the run state from the pump's last progress report, as a control
// call that arrives after the pump's last look at the run state would.
CDVDRead* g_session = nullptr;
int32_t g_lateState = kRunStop;
int KESTRIN_CALL SetStateLate(uint32_t, void*, uint32_t) {
    g_session->runState = g_lateState;
    return 0;
}

TEST_F(ExtractRun, ControlCallAfterTheLastSectorIsNotLost) {
    DiscCopy copy("pal169", 0);
    copy.WriteVob({pack_builder::NavPack(), pack_builder::VideoPack(1), Ac3Packet(2000, 9000)});
    OpenDisc disc(copy.root());
    ASSERT_TRUE(disc.ok());
    PointTitleAt(disc.session(), 3);
    g_session = &disc.session();

    g_lateState = kRunStop;
    Extraction got = Extract(disc.session(), temp_.path(), 1, 0, 0, 1, SetStateLate);
    EXPECT_EQ(got.result, KESTRIN_E_STOPPED) << "the rip must not convert";

    g_lateState = kRunPause;
    got = Extract(disc.session(), temp_.path(), 1, 0, 0, 1, SetStateLate);
    EXPECT_EQ(got.result, 0u);
    EXPECT_EQ(disc.session().pauseAtExtractionEnd, 1) << "handed on to the converter";
    EXPECT_EQ(disc.session().runState.load(), kRunConverting);
}

std::vector<uint32_t> g_percents;
int KESTRIN_CALL CollectPercent(uint32_t, void* record, uint32_t) {
    g_percents.push_back(static_cast<uint32_t*>(record)[1]);
    return 0;
}

TEST_F(ExtractRun, RangeAcrossVobPartsAndAMissingPart) {
    KESTRIN_REQUIRE_DISC("split3");
    OpenDisc disc(test_support::DiscFolder("split3"));
    ASSERT_TRUE(disc.ok());
    test_support::TraceLog log;
    g_percents.clear();
    Extraction got = Extract(disc.session(), temp_.path(), 1, 0, 0, 1, CollectPercent);
    ASSERT_EQ(got.result, 0u);
    EXPECT_EQ(log.LinesStartingWith("iSizeFirst = ").size(), 1u);
    EXPECT_EQ(log.LinesStartingWith("fileNext....... szSour=").size(), 1u);
    EXPECT_EQ(log.LinesStartingWith("read...iLBASize=").size(), 1u) << "title 1 ends inside part 2";
    EXPECT_EQ(log.LinesStartingWith("WriteBuffer.....").size(), 2u);
    // Part 1 is measured again, once open, for the offset of the range in it.
    const std::vector<std::string> lines = log.Lines();
    const auto sizeFirst = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
        return l.rfind("iSizeFirst = ", 0) == 0;
    });
    const auto pump = std::find_if(sizeFirst, lines.end(), [](const std::string& l) {
        return l.rfind("WriteBuffer.....", 0) == 0;
    });
    EXPECT_EQ(std::count_if(sizeFirst, pump, [](const std::string& l) {
                  return l.rfind("GetFileLength..in..........path=", 0) == 0;
              }),
              1);
    ASSERT_FALSE(g_percents.empty());
    EXPECT_TRUE(std::is_sorted(g_percents.begin(), g_percents.end()));
    EXPECT_LE(g_percents.back(), 100u);
    EXPECT_GE(g_percents.back(), 98u);

    // Without part 3, title 2 (parts 2 and 3) is ripped as far as part 2
    // goes, as a short rip: the missing last part is a gap at the end.
    DiscCopy copy("split3", 2);
    OpenDisc partial(copy.root());
    ASSERT_TRUE(partial.ok());
    test_support::TraceLog missing;
    got = Extract(partial.session(), temp_.path(), 2, 0, 0, 1);
    EXPECT_EQ(got.result, KESTRIN_OK);
    EXPECT_EQ(got.path, temp_ / "zTarnVob.ac3");
    EXPECT_GT(fs::file_size(got.path), 1024u);
    EXPECT_TRUE(missing.LinesStartingWith("open file err=").empty());
    EXPECT_EQ(missing.LinesStartingWith("Kestrin_VobExtractAudio.....short").size(), 1u);
}

TEST_F(ExtractRun, FolderTooLongForAVobNameFailsTheWalk) {
    // The disc's own folder is fine; the names of its parts would not fit.
    const fs::path deep = temp_ / std::string(240, 'd');
    fs::create_directories(deep);
    fs::create_directories(deep / "VIDEO_TS");
    for (const auto& entry : fs::directory_iterator(fs::path(test_support::DiscFolder("pal169")) / "VIDEO_TS"))
        fs::create_symlink(entry.path(), deep / "VIDEO_TS" / entry.path().filename());
    // The open refuses such a folder; a session that holds one all the same
    // fails the walk instead of cutting names short.
    EXPECT_FALSE(OpenDisc(deep.string()).ok());
    OpenDisc disc(test_support::DiscFolder("pal169"));
    ASSERT_TRUE(disc.ok());
    disc.session().InstallForTesting((deep / "VIDEO_TS").string(), disc.session().Titles());
    Extraction got = Extract(disc.session(), temp_.path(), 1, 0, 0, 1);
    EXPECT_EQ(got.result, KESTRIN_E_EXTRACT_BEYOND_FILES);
}

// An LPCM title of three chapters in a hand-built VOB: a navigation and a
// video pack before the title, then audio packets of the given sizes each
// followed by a video pack. Every third packet continues the previous one's
// frame (no PTS). The last packet lies past the title's end.
struct LpcmTitle {
    const char* name;
    uint8_t info;                 // quantization, rate and channels
    std::vector<size_t> sizes;    // audio bytes of each packet
    uint16_t laterPointer;        // first access unit pointer after the first packet
};

constexpr int64_t kTitleFirst = 2;
// Chapters by packet: 0-2, 3-5, 6-7; packet 8 follows the title.
constexpr int kChapterFirstPacket[] = {0, 3, 6, 8};

TEST_F(ExtractRun, LpcmChaptersOneByOneAddUpToTheTitle) {
    const LpcmTitle cases[] = {
        // Blocks split across packets, pointers that say nothing (as ffmpeg muxes).
        {"24-bit stereo, split blocks", 0x81, {2000, 1994, 1001, 2003, 1999, 995, 2011, 1500, 2000}, 4},
        {"20-bit 6 channels, split blocks", 0x45, {2000, 1994, 1001, 2003, 1999, 995, 2011, 1500, 2000}, 4},
        {"20-bit mono, split blocks", 0x40, {2003, 1999, 1003, 2001, 1997, 997, 2009, 1501, 2000}, 4},
        // Block-aligned packets whose pointers name a frame start inside them.
        {"24-bit stereo, aligned, honest pointers", 0x81, {1992, 1980, 1008, 2004, 1992, 996, 2004, 1500, 1992}, 28},
        {"16-bit stereo", 0x01, {2000, 1996, 1000, 2004, 1996, 996, 2012, 1500, 2000}, 4},
    };
    for (const LpcmTitle& c : cases)
    for (const bool twoParts : {false, true}) {
        SCOPED_TRACE(std::string(c.name) + (twoParts ? ", VOB in two parts" : ""));
        std::vector<Sector> sectors = {pack_builder::NavPack(), pack_builder::VideoPack(1)};
        std::vector<uint8_t> stream;  // the audio bytes of every packet, in order
        for (size_t i = 0; i < c.sizes.size(); ++i) {
            pack_builder::AudioPacket p;
            p.subStreamId = 0xA0;
            p.lpcmInfo = c.info;
            if (i % 3 != 2) p.pts = 9000 + 3000 * i;
            p.firstAccessUnit = i == 0 ? 4 : c.laterPointer;
            p.audio = pack_builder::Bytes(c.sizes[i], static_cast<uint8_t>(i * 31 + 1));
            stream.insert(stream.end(), p.audio.begin(), p.audio.end());
            sectors.push_back(pack_builder::Build(p));
            sectors.push_back(pack_builder::VideoPack(2));
        }
        DiscCopy copy("pal169", 0);
        if (twoParts) {
            // Cut inside chapter 2, so that a look-around crosses parts.
            const auto cut = sectors.begin() + kTitleFirst + 2 * 4;
            copy.WriteVob({sectors.begin(), cut});
            test_support::WriteFile(copy.video_ts() + "/VTS_01_2.VOB", Concat({cut, sectors.end()}));
        } else {
            copy.WriteVob(sectors);
        }
        OpenDisc disc(copy.root());
        ASSERT_TRUE(disc.ok());
        TitleInfo* title = disc.session().Title(1);
        ASSERT_GE(title->iChapterCount, 3);
        ChapterInfo* chapters = FromAddr32<ChapterInfo>(title->chapters);
        for (int n = 0; n < 3; ++n) {
            chapters[n].titleLbaStart = static_cast<uint32_t>(kTitleFirst + 2 * kChapterFirstPacket[n]);
            chapters[n].titleLbaEnd = static_cast<uint32_t>(kTitleFirst + 2 * kChapterFirstPacket[n + 1] - 1);
        }
        title->iChapterCount = 3;
        title->titleLbaStart = static_cast<uint32_t>(kTitleFirst);
        title->titleLbaEnd = chapters[2].titleLbaEnd + 1;
        AudioTrackInfo* audio = FromAddr32<AudioTrackInfo>(title->audioTracks);
        audio[0].dwID = 0xBD;
        audio[0].dwSubID = 0xA0;

        const Extraction whole = Extract(disc.session(), temp_.path(), 1, 0, 0, 1);
        ASSERT_EQ(whole.result, 0u);
        const std::string wholeData = disc_fixture::WaveData(test_support::ReadFile(whole.path));
        // Every sample the title's packets begin, its last block completed
        // from the packet after the title.
        uint8_t frameInfo[3] = {0x00, c.info, 0x80};
        LpcmFormat format;
        ASSERT_TRUE(ParseLpcmFormat(frameInfo, &format));
        LpcmReorder reorder(format);
        const size_t titleBytes = stream.size() - c.sizes.back();
        const size_t blocks = (titleBytes + reorder.BlockBytes() - 1) / reorder.BlockBytes();
        std::vector<uint8_t> pcm;
        reorder.Convert(stream.data(), blocks * reorder.BlockBytes(), &pcm);
        ASSERT_EQ(wholeData.size(), pcm.size());
        EXPECT_TRUE(wholeData == std::string(pcm.begin(), pcm.end())) << "the whole title's samples";

        std::string parts[3];
        for (uint32_t n = 1; n <= 3; ++n) {
            test_support::TraceLog log;
            const Extraction part = Extract(disc.session(), temp_.path(), 1, n, n, 1);
            ASSERT_EQ(part.result, 0u) << "chapter " << n;
            parts[n - 1] = disc_fixture::WaveData(test_support::ReadFile(part.path));
            // The look-arounds beyond the chapter judge packets silently.
            int withPts = 0;
            for (int i = kChapterFirstPacket[n - 1]; i < kChapterFirstPacket[n]; ++i) withPts += i % 3 != 2;
            EXPECT_EQ(log.LinesStartingWith("PTS=").size(), static_cast<size_t>(withPts)) << "chapter " << n;
        }
        const std::string joined = parts[0] + parts[1] + parts[2];
        EXPECT_EQ(joined.size(), wholeData.size());
        EXPECT_TRUE(joined == wholeData) << "chapters do not add up to the title";

        const Extraction range = Extract(disc.session(), temp_.path(), 1, 2, 3, 1);
        ASSERT_EQ(range.result, 0u);
        EXPECT_TRUE(disc_fixture::WaveData(test_support::ReadFile(range.path)) == parts[1] + parts[2]);
    }
}

TEST_F(ExtractRun, FullDiskFailsAndLeavesNoFile) {
    // A small file system of its own; needs the right to mount one.
    const std::string small = temp_ / "small";
    fs::create_directories(small);
    if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=64k") != 0) GTEST_SKIP() << "cannot mount a tmpfs here";
    struct Unmount {
        std::string path;
        ~Unmount() { ::umount(path.c_str()); }
    } unmount{small};
    OpenDisc disc(test_support::DiscFolder("pal169"));
    ASSERT_TRUE(disc.ok());
    Extraction got = Extract(disc.session(), small, 1, 0, 0, 1);
    EXPECT_EQ(got.result, KESTRIN_E_EXTRACT_WRITE);
    EXPECT_TRUE(fs::is_empty(small));
    EXPECT_EQ(disc.session().runState.load(), kRunConverting);
}

}  // namespace
