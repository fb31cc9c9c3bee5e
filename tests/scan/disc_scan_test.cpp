// The scan of the sample discs: its records against lsdvd and against what
// the discs were authored with, its trace, and the lists behind the
// addresses as a host follows them.
#include <dvdread/dvd_reader.h>
#include <dvdread/ifo_read.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "scan/languages.h"
#include "tests/scan/disc_records.h"
#include "tests/support/test_support.h"

namespace {

using nlohmann::json;
using test_support::DiscFolder;

// Folder names of the sample discs. The loops below pass over a name whose disc does not exist, so
// a test compares whatever discs are there and reports itself skipped only if it compared nothing.
const char* const kProfiles[] = {"pal169", "ntsc43", "split3", "lpcm96"};

// Holds one scanned disc for a scope. The destructor closes it even when an ASSERT returns early
// from the test. get() is null when the open failed, and the destructor then closes nothing.
class ScannedDisc {
public:
    explicit ScannedDisc(const std::string& profile) : disc_(OpenAndScan(DiscFolder(profile))) {}
    ~ScannedDisc() {
        if (disc_) Kestrin_Close(disc_);
    }
    KESTRIN_DISC get() const { return disc_; }

private:
    KESTRIN_DISC disc_;
};

// The slice starts 8 characters into the match, the length of "lsdvd = ", so the literal begins at
// its brace and the banner before it is dropped. If lsdvd prints no such text, index() raises,
// Python exits with an error and the status check shows the command.
json Lsdvd(const std::string& folder) {
    // lsdvd writes a Python literal (and libdvdread's banner on the same
    // stream); Python turns the literal into JSON.
    const std::string command = "lsdvd -x -Oy '" + folder +
                                "' 2>/dev/null | python3 -c 'import ast, json, sys; t = sys.stdin.read(); "
                                "print(json.dumps(ast.literal_eval(t[t.index(\"lsdvd = {\") + 8:])))'";
    std::string out;
    EXPECT_EQ(test_support::Run(command, &out), 0) << command;
    // With exceptions off, bad JSON gives a discarded value instead of a throw; is_object() is
    // then false, which is what a caller can assert on.
    return json::parse(out, nullptr, false);
}

json Manifest(const std::string& profile) {
    return json::parse(test_support::ReadFile(DiscFolder(profile) + "/manifest.json"), nullptr, false);
}

// Rounds instead of truncating: a product that lands just under a whole number, such as 1000.9999,
// would otherwise lose a millisecond.
uint32_t SecondsToMs(double seconds) { return static_cast<uint32_t>(std::lround(seconds * 1000)); }

// The manifest's "HH:MM:SS.FF", frames at 25 or 29.97 a second.
int IfoTimeMs(const std::string& text, bool ntsc) {
    int h = 0, m = 0, s = 0, f = 0;
    std::sscanf(text.c_str(), "%d:%d:%d.%d", &h, &m, &s, &f);
    // Integer arithmetic that truncates the NTSC frames. "00:01:30.15" gives 90000 + 1500000 /
    // 2997 = 90500 ms for NTSC and 90000 + 15 * 40 = 90600 ms for PAL.
    return ((h * 60 + m) * 60 + s) * 1000 + (ntsc ? f * 100000 / 2997 : f * 40);
}

// Which attribute slots of a title the program chain offers in a form the
// scan records, read straight from libdvdread: the streams that lsdvd lists
// and the scan deliberately skips are the others.
struct OfferedSlots {
    // Indexed by slot from 0, with an entry for refused slots too, so a stream that lsdvd numbers
    // ix is found at ix - 1.
    std::vector<bool> audio, subtitles;
};

// Takes libdvdread's log messages and drops them, which keeps the test output readable.
void Quiet(void*, dvd_logger_level_t, const char*, va_list) {}

// vtsTtn is the title's number within its title set, from 1. If the folder or the IFO cannot be
// opened the lists come back empty, and the caller's at() throws on the first stream it looks up
// instead of treating it as not offered.
OfferedSlots ReadOfferedSlots(const std::string& folder, int titleSet, int vtsTtn) {
    OfferedSlots slots;
    const dvd_logger_cb quiet = {Quiet};
    dvd_reader_t* reader = DVDOpen2(nullptr, &quiet, folder.c_str());
    if (!reader) return slots;
    if (ifo_handle_t* ifo = ifoOpen(reader, titleSet)) {
        // The chain is the one that holds the title's first chapter. Title and chain numbers count
        // from 1 and the arrays from 0: title 2 whose first chapter names chain 3 reads title[1]
        // and then pgci_srp[2].
        const ptt_info_t& first = ifo->vts_ptt_srpt->title[vtsTtn - 1].ptt[0];
        const pgc_t* chain = ifo->vts_pgcit->pgci_srp[first.pgcn - 1].pgc;
        for (int k = 0; k < ifo->vtsi_mat->nr_of_vts_audio_streams; ++k) {
            const unsigned format = ifo->vtsi_mat->vts_audio_attr[k].audio_format;
            const bool known = format == 0 || format == 2 || format == 3 || format == 4 || format == 6;
            // A slot counts only if the top bit of its 16-bit control word is set and its format
            // is in the list above. False is pushed as well, because skipping it would shift the
            // later slots.
            slots.audio.push_back((chain->audio_control[k] & 0x8000) && known);
        }
        // Subtitles have no format test; the top bit of the 32-bit control word decides alone.
        for (int k = 0; k < ifo->vtsi_mat->nr_of_vts_subp_streams; ++k)
            slots.subtitles.push_back(chain->subp_control[k] & 0x80000000u);
        ifoClose(ifo);
    }
    DVDClose(reader);
    return slots;
}

// LPCM is matched by prefix, so any name that starts with "lpcm" counts; the other names must
// match exactly. Both MPEG names map to one codec, and an unlisted name gives
// KESTRIN_CODEC_UNKNOWN.
uint32_t CodecOfLsdvdFormat(const std::string& format) {
    if (format == "ac3") return KESTRIN_CODEC_AC3;
    if (format == "mpeg1" || format == "mpeg2ext") return KESTRIN_CODEC_MPEG;
    if (format.rfind("lpcm", 0) == 0) return KESTRIN_CODEC_LPCM;
    if (format == "dts") return KESTRIN_CODEC_DTS;
    return KESTRIN_CODEC_UNKNOWN;
}

// Packs two letters with the first in the high byte: "en" becomes 0x656E. Any other length gives
// 0. The casts to uint8_t keep a character above 0x7F from being sign-extended into the other
// byte.
uint16_t LangCode(const std::string& code) {
    return code.size() == 2 ? static_cast<uint16_t>(static_cast<uint8_t>(code[0]) << 8 | static_cast<uint8_t>(code[1]))
                            : 0;
}

// Per chapter of an lsdvd track: its first and last cell (0-based).
std::vector<std::pair<int, int>> ChapterCells(const json& track) {
    std::vector<std::pair<int, int>> cells;
    const json& chapters = track["chapter"];
    for (size_t j = 0; j < chapters.size(); ++j) {
        const int first = chapters[j]["startcell"].get<int>() - 1;
        // A chapter ends one cell before the next one starts; the 2 is that step plus the change
        // from 1-based to 0-based. With start cells 1 and 4 in a track of 6 cells the pairs are
        // (0, 2) and (3, 5).
        const int last = j + 1 < chapters.size() ? chapters[j + 1]["startcell"].get<int>() - 2
                                                 : static_cast<int>(track["cell"].size()) - 1;
        cells.emplace_back(first, last);
    }
    return cells;
}

TEST(DiscScan, AgreesWithLsdvdOnEverySampleDisc) {
    int compared = 0;
    for (const char* profile : kProfiles) {
        if (!test_support::DiscExists(profile)) continue;
        SCOPED_TRACE(profile);
        const std::string folder = DiscFolder(profile);
        const json lsdvd = Lsdvd(folder);
        ASSERT_TRUE(lsdvd.is_object());
        ScannedDisc disc(profile);
        ASSERT_NE(disc.get(), nullptr);
        const std::vector<HostTitle> titles = ReadRecords(disc.get());
        const json& tracks = lsdvd["track"];
        // A discarded title still has a record, so title i and lsdvd track i belong together by
        // position.
        ASSERT_EQ(titles.size(), tracks.size());

        for (size_t i = 0; i < tracks.size(); ++i) {
            const json& track = tracks[i];
            const HostTitle& title = titles[i];
            SCOPED_TRACE("title " + std::to_string(i + 1));
            const uint32_t lengthMs = SecondsToMs(track["length"].get<double>());
            EXPECT_EQ(title.info.vts, track["vts"].get<uint32_t>());
            // Deliberate difference: a title under 10 s is discarded.
            if (lengthMs < 10000) {
                EXPECT_EQ(title.info.flag, 0u);
                continue;
            }
            ASSERT_EQ(title.info.flag, 1u);
            // The record keeps milliseconds in units of 4, so up to 3 ms are lost against lsdvd's
            // length.
            EXPECT_NEAR(Milliseconds(title.info.duration), lengthMs, 4);
            EXPECT_EQ(title.info.width, track["width"].get<uint32_t>());
            EXPECT_EQ(title.info.height, track["height"].get<uint32_t>());
            const std::string aspect = track["aspect"];
            EXPECT_EQ(std::to_string(title.info.aspectWidth) + "/" + std::to_string(title.info.aspectHeight), aspect);
            EXPECT_NEAR(title.info.framePerSecond, track["fps"].get<double>(), 0.005);

            // Chapters. Deliberate difference: a chapter after the first
            // whose sectors span less than 2048 is left out.
            const json& cells = track["cell"];
            const auto chapterCells = ChapterCells(track);
            // Holds the original chapter numbers, from 1. If chapter 2 of 3 is left out this is
            // {1, 3}, and the second record is then compared with lsdvd's third chapter.
            std::vector<uint32_t> expectedIndexes;
            for (size_t j = 0; j < chapterCells.size(); ++j) {
                const auto [first, last] = chapterCells[j];
                // The span is last minus first without the usual + 1: sectors 1000 to 3047 give
                // 2047 and the chapter is dropped, 1000 to 3048 give 2048 and it stays. Signed
                // 64-bit keeps a last sector below the first from wrapping to a huge span.
                const int64_t span = cells[last]["last_sector"].get<int64_t>() - cells[first]["first_sector"].get<int64_t>();
                if (j == 0 || span >= 2048) expectedIndexes.push_back(static_cast<uint32_t>(j + 1));
            }
            ASSERT_EQ(title.chapters.size(), expectedIndexes.size());
            for (size_t r = 0; r < title.chapters.size(); ++r) {
                const ChapterInfo& chapter = title.chapters[r];
                const size_t j = expectedIndexes[r] - 1;
                const auto [first, last] = chapterCells[j];
                EXPECT_EQ(chapter.index, expectedIndexes[r]);
                EXPECT_NEAR(Milliseconds(chapter.duration), SecondsToMs(track["chapter"][j]["length"].get<double>()), 5);
                EXPECT_EQ(chapter.titleLbaStart, cells[first]["first_sector"].get<uint32_t>());
                EXPECT_EQ(chapter.titleLbaEnd, cells[last]["last_sector"].get<uint32_t>());
                EXPECT_EQ(chapter.cellCount, static_cast<uint32_t>(last - first + 1));
            }
            const auto [titleFirst, titleLast] = std::pair{chapterCells[0].first, static_cast<int>(cells.size()) - 1};
            // The title's end is its start plus the sectors of its cells, so gaps between cells do
            // not count: cells 0-99 and 200-299 give 200, not 300. It lies one past the last
            // sector when the cells are contiguous, whereas a chapter's end above is the last
            // sector itself.
            uint32_t sectors = 0;
            for (int c = titleFirst; c <= titleLast; ++c)
                sectors += cells[c]["last_sector"].get<uint32_t>() - cells[c]["first_sector"].get<uint32_t>() + 1;
            EXPECT_EQ(title.info.titleLbaStart, cells[titleFirst]["first_sector"].get<uint32_t>());
            EXPECT_EQ(title.info.titleLbaEnd, title.info.titleLbaStart + sectors);

            // Streams. Deliberate difference: slots the title program chain
            // does not offer, or in a format the scan does not know, get no
            // record. lsdvd's stream ids number the slots by position, not by
            // the control word, so they are not compared.
            const OfferedSlots offered =
                ReadOfferedSlots(folder, track["vts"].get<int>(), track["ttn"].get<int>());
            // Filtering keeps lsdvd's order, so the records and the remaining streams can be
            // compared index by index.
            std::vector<json> audio, subtitles;
            for (const json& stream : track["audio"])
                if (offered.audio.at(stream["ix"].get<size_t>() - 1)) audio.push_back(stream);
            for (const json& stream : track["subp"])
                if (offered.subtitles.at(stream["ix"].get<size_t>() - 1)) subtitles.push_back(stream);
            ASSERT_EQ(title.audio.size(), audio.size());
            for (size_t a = 0; a < audio.size(); ++a) {
                const AudioTrackInfo& record = title.audio[a];
                const json& stream = audio[a];
                SCOPED_TRACE(record.lang);
                EXPECT_EQ(record.codec, CodecOfLsdvdFormat(stream["format"]));
                // The record stores the channel count less one: stereo is 1 here and 2 in lsdvd.
                EXPECT_EQ(record.channels + 1, stream["channels"].get<uint32_t>());
                // Deliberate difference: lsdvd prints 48000 for the 96 kHz
                // code; the scan reports what the IFO says.
                const uint32_t frequency = stream["frequency"];
                if (record.sampleRate == 96000)
                    EXPECT_EQ(frequency, 48000u);
                else
                    EXPECT_EQ(record.sampleRate, frequency);
                // lsdvd writes the sample size as text such as "16bit". For the other codecs the
                // record must hold 0.
                if (record.codec == KESTRIN_CODEC_LPCM)
                    EXPECT_EQ(std::to_string(record.bitsPerSample) + "bit", stream["quantization"].get<std::string>());
                else
                    EXPECT_EQ(record.bitsPerSample, 0u);
                EXPECT_STREQ(record.lang_sample, stream["language"].get<std::string>().c_str());
                // The expected code is looked up with FindLanguage from lsdvd's two letters, so
                // this check is only as right as that table.
                EXPECT_STREQ(record.iso, FindLanguage(LangCode(stream["langcode"])).iso6392);
            }
            ASSERT_EQ(title.subtitles.size(), subtitles.size());
            for (size_t s = 0; s < subtitles.size(); ++s) {
                // The number in the label counts the records, not the slots: if only slots 2 and 4
                // are offered, their labels start with "+1, " and "+2, ".
                const std::string expected = "+" + std::to_string(s + 1) + ", " +
                                             subtitles[s]["language"].get<std::string>();
                EXPECT_EQ(title.subtitles[s].lang, expected);
                EXPECT_STREQ(title.subtitles[s].iso6392, FindLanguage(LangCode(subtitles[s]["langcode"])).iso6392);
            }
            ++compared;
        }
    }
    // Without this, a machine with no discs would report a pass although nothing was compared.
    if (compared == 0) GTEST_SKIP() << "no sample discs";
}

// The manifest knows what lsdvd does not: each stream's physical number from
// the control words, and the bits an LPCM stream was written with.
TEST(DiscScan, PacketIdsAndLpcmBitsMatchTheAuthoringManifest) {
    int compared = 0;
    for (const char* profile : kProfiles) {
        if (!test_support::DiscExists(profile)) continue;
        SCOPED_TRACE(profile);
        const json manifest = Manifest(profile);
        ScannedDisc disc(profile);
        const std::vector<HostTitle> titles = ReadRecords(disc.get());
        ASSERT_EQ(titles.size(), manifest["titles"].size());
        for (const json& expected : manifest["titles"]) {
            const HostTitle& title = titles[expected["title"].get<size_t>() - 1];
            SCOPED_TRACE("title " + std::to_string(title.info.index));
            EXPECT_EQ(title.info.flag, expected["discard"].get<bool>() ? 0u : 1u);
            if (!title.info.flag) continue;
            EXPECT_EQ(title.info.titleLbaStart, expected["first_sector"].get<uint32_t>());
            // The manifest names the last sector itself, the record the sector after it.
            EXPECT_EQ(title.info.titleLbaEnd, expected["last_sector"].get<uint32_t>() + 1);
            ASSERT_EQ(title.audio.size(), expected["audio"].size());
            for (size_t a = 0; a < title.audio.size(); ++a) {
                const json& stream = expected["audio"][a];
                const AudioTrackInfo& record = title.audio[a];
                // Base 16 reads the manifest's text with or without a leading 0x.
                EXPECT_EQ(record.dwSubID, std::stoul(stream["stream_id"].get<std::string>(), nullptr, 16));
                // MPEG audio is expected under 0xC0 whatever its number, so the stream's own
                // number shows only in dwSubID, checked above.
                EXPECT_EQ(record.dwID, record.codec == KESTRIN_CODEC_MPEG ? 0xC0u : 0xBDu);
                EXPECT_EQ(record.sampleRate, stream["ifo"]["sample_rate"].get<uint32_t>());
                // A stream without "bits" in the manifest must have 0 in its record.
                EXPECT_EQ(record.bitsPerSample, stream["ifo"].value("bits", 0u));
            }
            ASSERT_EQ(title.subtitles.size(), expected["subpictures"].size());
            for (size_t s = 0; s < title.subtitles.size(); ++s)
                EXPECT_EQ(title.subtitles[s].id,
                          std::stoul(expected["subpictures"][s]["stream_id"].get<std::string>(), nullptr, 16));
            ++compared;
        }
    }
    if (compared == 0) GTEST_SKIP() << "no sample discs";
}

TEST(DiscScan, TraceOfAWholeScan) {
    KESTRIN_REQUIRE_DISC("ntsc43");
    const json manifest = Manifest("ntsc43");
    const json lsdvd = Lsdvd(DiscFolder("ntsc43"));
    // Created before the disc, so that it is already there when the scan writes its lines.
    test_support::TraceLog log;
    ScannedDisc disc("ntsc43");
    ASSERT_NE(disc.get(), nullptr);
    const std::vector<HostTitle> titles = ReadRecords(disc.get());

    // Every line the scan writes, built from the manifest and lsdvd's cells.
    std::vector<std::string> expected = {"ScanDVD........in"};
    // The values go through C varargs, so pass numbers and C strings, not std::string. A line over
    // 4095 characters would be cut.
    auto add = [&expected](const char* format, auto... values) {
        char line[4096];
        std::snprintf(line, sizeof line, format, values...);
        expected.push_back(line);
    };
    // The size in the last trace line: 8, plus 96 for each title, discarded ones included, plus
    // the amounts added per kept title at the end of the loop. One title with 2 chapters, 1 audio
    // track and 1 subtitle gives 8 + 96 + 56 + 2180 + 1132 = 3472.
    int32_t size = 8 + 96 * static_cast<int32_t>(manifest["titles"].size());
    for (const json& t : manifest["titles"]) {
        const int n = t["title"], vts = t["title_set"], ttn = t["vts_ttn"];
        const json& track = lsdvd["track"][n - 1];
        const int chapters = static_cast<int>(track["chapter"].size());
        add("title index...=%d  vstsum=%d  ttnnum=%d chapts=%d", n, vts, ttn, chapters);
        add("ScanDVD.....ifoOpen. ok");
        const int ms = IfoTimeMs(t["ifo_time"], t["video"]["standard"] == "ntsc");
        // A discarded title leaves just three lines, index, ifoOpen and this one, and adds nothing
        // more to the size.
        if (t["discard"].get<bool>()) {
            add("ScanDVD....discard title=%d", n);
            continue;
        }
        // Splits the milliseconds by integer division: 3725040 prints as 01:02:05.
        add("time****************[title %d = %d ] %.2d:%.2d:%.2d", n, ms, ms / 3600000, ms / 60000 % 60, ms / 1000 % 60);
        add("ScanDVD....**********.title%d..index=%d.vts=%d ************ dwDuring=%d, titleLbaStart=%d titleLbaEnd=%d",
            n, n, vts, ms, t["first_sector"].get<int>(), t["last_sector"].get<int>() + 1);
        // Fixed values that fit this disc alone; running the test on another profile means
        // changing them.
        add("size width=%d height=%d aspect width=%d height=%d", 720, 480, 4, 3);
        const json& audio = t["audio"];
        const int audioCount = static_cast<int>(audio.size());
        add("ScanDVD..1...title%d...iAudioCount=%d", n, audioCount);
        for (int a = 0; a < audioCount; ++a) {
            // The texts come from the scan's own records, so these lines show only that trace and
            // record agree; the test against lsdvd checks the texts themselves.
            const AudioTrackInfo& record = titles[n - 1].audio[a];
            add("audio stream............lang=%s  lang_sample=%s  iso=%s", record.lang, record.lang_sample, record.iso);
            const std::string codec = audio[a]["codec"];
            add("audio stream..%d dwID=%x dwSubID=%x ", a + 1, codec == "mp2" ? 0xC0 : 0xBD,
                static_cast<unsigned>(std::stoul(audio[a]["stream_id"].get<std::string>(), nullptr, 16)));
        }
        add("ScanDVD..2...title%d...iAudioCount=%d", n, audioCount);
        const int subtitleCount = static_cast<int>(t["subpictures"].size());
        add("ScanDVD....1....title%d...subtitle count=%d", n, subtitleCount);
        for (int s = 0; s < subtitleCount; ++s)
            add("subtitle...............id=0x%.2x lang=%s  iso6392%s", 0x20 + t["subpictures"][s]["s"].get<int>(),
                titles[n - 1].subtitles[s].lang, titles[n - 1].subtitles[s].iso6392);
        add("ScanDVD....2....title%d...subtitle count=%d", n, subtitleCount);
        add("ScanDVD....1....title%d...iChapterCount count=%d", n, chapters);
        const auto chapterCells = ChapterCells(track);
        for (int j = 0; j < chapters; ++j) {
            const auto [first, last] = chapterCells[j];
            add("iIndexChapterCell:%d chapterCellStart:%d chapterCellEnd:%d", last + 1, first, last);
            // Indexing by j relies on this disc having no chapter left out for being under 2048
            // sectors; one that was would shift the records and make the count above wrong.
            const ChapterInfo& chapter = titles[n - 1].chapters[j];
            const int chapterMs = static_cast<int>(Milliseconds(chapter.duration));
            // The chapter's own milliseconds are not in its record (4 ms
            // units); the line carries them whole, so take them from it.
            const std::string prefix = "time****************[title " + std::to_string(n) +
                                       " chapter=" + std::to_string(j + 1) + " = ";
            const auto found = log.LinesStartingWith(prefix);
            ASSERT_EQ(found.size(), 1u) << prefix;
            // stoi stops at the space after the number. As the value is taken from the trace
            // itself, the next two checks tie it to the record and to the manifest before it goes
            // into the expected line; 1235 and 1232 agree, both being 308 units of 4 ms.
            const int lineMs = std::stoi(found[0].substr(prefix.size()));
            EXPECT_EQ(lineMs / 4, chapterMs / 4);
            EXPECT_NEAR(lineMs, static_cast<int>(SecondsToMs(manifest["titles"][n - 1]["chapters"][j]["seconds"])), 9);
            add("time****************[title %d chapter=%d = %d ] %.2d:%.2d:%.2d---%d", n, j + 1, lineMs,
                chapter.duration.hours, chapter.duration.minutes, chapter.duration.seconds,
                chapter.duration.milliseconds4);
            add("ScanDVD.....***********title%d..................chapter%d.  index=%d.************** .dwDuring=%d, "
                "titleLbaStart=%d titleLbaEnd=%d",
                n, j + 1, j + 1, lineMs, t["chapters"][j]["first_sector"].get<int>(),
                t["chapters"][j]["last_sector"].get<int>());
        }
        add("ScanDVD....2....title%d...iChapterCount count=%d", n, chapters);
        size += 28 * chapters + 2180 * audioCount + 1132 * subtitleCount;
    }
    add("ScanDVD********out..............***size=%d", size);

    std::vector<std::string> scanLines;
    bool inScan = false;
    // Keeps the lines from the scan's first to its last, both included, and ignores what was
    // logged around them. The comparison of whole lists then fails on a missing, extra or
    // reordered line.
    for (const std::string& line : log.Lines()) {
        if (line == "ScanDVD........in") inScan = true;
        if (inScan) scanLines.push_back(line);
        if (line.rfind("ScanDVD********out", 0) == 0) break;
    }
    EXPECT_EQ(scanLines, expected);
}

TEST(DiscScan, EveryListAddressLeadsToTheRecordsTheQueriesCopy) {
    int followed = 0;
    for (const char* profile : kProfiles) {
        if (!test_support::DiscExists(profile)) continue;
        SCOPED_TRACE(profile);
        ScannedDisc disc(profile);
        for (const HostTitle& title : ReadRecords(disc.get())) {
            const TitleInfo& info = title.info;
            if (!info.flag) {
                // The OR is zero only if all three addresses are zero, so a discarded title must
                // offer a host no list to follow.
                EXPECT_EQ(info.chapters | info.audioTracks | info.subTitles, 0u);
                continue;
            }
            const auto* chapters = KESTRIN_ADDR_TO_PTR(const ChapterInfo, info.chapters);
            const auto* audio = KESTRIN_ADDR_TO_PTR(const AudioTrackInfo, info.audioTracks);
            const auto* subtitles = KESTRIN_ADDR_TO_PTR(const SubtitleInfo, info.subTitles);
            ASSERT_NE(chapters, nullptr);
            ASSERT_NE(audio, nullptr);
            // This holds for each kept title, even one with no subtitles: its list address must
            // still not be null.
            ASSERT_NE(subtitles, nullptr);
            for (size_t j = 0; j < title.chapters.size(); ++j) {
                // Compares every byte, including what follows the end of a string in its buffer,
                // so the query has to hand out the record exactly as it stands in the list.
                EXPECT_EQ(std::memcmp(&chapters[j], &title.chapters[j], sizeof(ChapterInfo)), 0);
                EXPECT_EQ(chapters[j].flag, 1u);
                uint32_t ms = 0;
                for (const CellInfo& cell : title.cells[j]) {
                    EXPECT_GE(cell.cellLbaStart, title.chapters[j].titleLbaStart);
                    EXPECT_LE(cell.cellLbaEnd, title.chapters[j].titleLbaEnd);
                    ms += Milliseconds(cell.duration);
                }
                // Each cell's duration can lose up to 3 ms to the 4 ms units, so the tolerance
                // grows with the number of cells: 5 cells allow 20 ms.
                EXPECT_NEAR(ms, Milliseconds(title.chapters[j].duration), 4.0 * title.cells[j].size());
            }
            for (size_t a = 0; a < title.audio.size(); ++a) {
                EXPECT_EQ(std::memcmp(&audio[a], &title.audio[a], sizeof(AudioTrackInfo)), 0);
                EXPECT_NE(audio[a].dwID, 0u);
                // rfind with position 0 tests for a prefix: it returns 0 if the label starts with
                // the track's number from 1, as in "+1, ", and npos otherwise.
                EXPECT_EQ(std::string(audio[a].lang).rfind("+" + std::to_string(a + 1) + ", ", 0), 0u);
            }
            for (size_t s = 0; s < title.subtitles.size(); ++s)
                EXPECT_EQ(std::memcmp(&subtitles[s], &title.subtitles[s], sizeof(SubtitleInfo)), 0);
            ++followed;
        }
    }
    if (followed == 0) GTEST_SKIP() << "no sample discs";
}

TEST(DiscScan, ASecondScanKeepsTheFirstScansRecords) {
    KESTRIN_REQUIRE_DISC("pal169");
    ScannedDisc disc("pal169");
    ASSERT_NE(disc.get(), nullptr);
    const std::vector<HostTitle> first = ReadRecords(disc.get());
    // Created after the first scan, so the exact comparison below sees the lines of the second
    // call alone.
    test_support::TraceLog log;
    EXPECT_EQ(Kestrin_Scan(disc.get(), 1, 2, 3, 4), 1u);
    const std::vector<std::string> expected = {"Kestrin_Scan...............in", "ScanDVD........in",
                                               "ScanDVD.....no reader left (scanned already), records kept",
                                               "Kestrin_Scan...............out"};
    EXPECT_EQ(log.Lines(), expected);
    const std::vector<HostTitle> second = ReadRecords(disc.get());
    ASSERT_EQ(second.size(), first.size());
    for (size_t t = 0; t < first.size(); ++t) {
        // TitleInfo contains the list addresses, so equal bytes mean that the lists have also
        // stayed where they were, and addresses a host took after the first scan still match.
        EXPECT_EQ(std::memcmp(&first[t].info, &second[t].info, sizeof(TitleInfo)), 0);
        ASSERT_EQ(second[t].audio.size(), first[t].audio.size());
        for (size_t a = 0; a < first[t].audio.size(); ++a)
            EXPECT_EQ(std::memcmp(&first[t].audio[a], &second[t].audio[a], sizeof(AudioTrackInfo)), 0);
    }
}

}  // namespace
