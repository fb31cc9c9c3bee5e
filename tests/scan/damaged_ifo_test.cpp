// A corpus of damaged IFO files made from a sample disc: cut short, with
// bits flipped, and with counts and numbers raised. Each is opened and
// scanned, and every record it yields is read the way a host reads it. The
// scan must come back every time with records that hold together; under
// AddressSanitizer and UBSan any stray read fails the program.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "tests/scan/disc_records.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

struct Variant {
    std::string name;
    std::string file;   // the IFO it replaces (its BUP gets the same bytes)
    std::string bytes;
};

uint32_t Get16(const std::string& b, size_t at) {
    return at + 2 <= b.size() ? uint32_t(uint8_t(b[at])) << 8 | uint8_t(b[at + 1]) : 0;
}
uint32_t Get32(const std::string& b, size_t at) { return Get16(b, at) << 16 | Get16(b, at + 2); }
void Put8(std::string& b, size_t at, uint32_t v) {
    if (at < b.size()) b[at] = char(v);
}
void Put16(std::string& b, size_t at, uint32_t v) {
    Put8(b, at, v >> 8);
    Put8(b, at + 1, v);
}

class Corpus {
public:
    void Add(const std::string& name, const std::string& file, std::string bytes) {
        variants.push_back({file + " " + name, file, std::move(bytes)});
    }
    // One variant per value for the field at offset.
    void Raise8(const std::string& what, const std::string& file, const std::string& original, size_t at,
                std::initializer_list<uint32_t> values) {
        for (uint32_t v : values) {
            std::string bytes = original;
            Put8(bytes, at, v);
            Add(what + "=" + std::to_string(v), file, bytes);
        }
    }
    void Raise16(const std::string& what, const std::string& file, const std::string& original, size_t at,
                 std::initializer_list<uint32_t> values) {
        for (uint32_t v : values) {
            std::string bytes = original;
            Put16(bytes, at, v);
            Add(what + "=" + std::to_string(v), file, bytes);
        }
    }
    std::vector<Variant> variants;
};

void AddTruncatedAndFlipped(Corpus& corpus, const std::string& file, const std::string& original, uint32_t seed) {
    const size_t size = original.size();
    for (size_t length : {size_t{0}, size_t{1}, size_t{100}, size_t{2047}, size_t{2048}, size_t{2049}, size_t{4096},
                          size / 2, size - 2048, size - 1})
        if (length < size) corpus.Add("cut to " + std::to_string(length), file, original.substr(0, length));
    // Cut where each table starts: the header still points at it, and the
    // file is whole sectors.
    const bool videoManager = file == "VIDEO_TS.IFO";
    for (size_t pointer = videoManager ? 0xC4 : 0xC8; pointer <= (videoManager ? 0xDCu : 0xE4u); pointer += 4) {
        const size_t at = size_t(Get32(original, pointer)) * 2048;
        if (at > 0 && at < size)
            corpus.Add("cut at the table of " + std::to_string(pointer), file, original.substr(0, at));
    }
    std::mt19937 random(seed);
    for (int n = 0; n < 40; ++n) {
        std::string bytes = original;
        const int flips = 1 + n % 8;
        for (int f = 0; f < flips; ++f) {
            // Most flips land in the tables after the header sector, where
            // the numbers the scan uses live.
            const size_t at = n % 4 == 0 ? random() % size : 2048 + random() % (size - 2048);
            bytes[at] = char(bytes[at] ^ (1 << (random() % 8)));
        }
        corpus.Add("flip " + std::to_string(n), file, bytes);
    }
}

void AddRaisedVideoManager(Corpus& corpus, const std::string& file, const std::string& vmg) {
    const size_t table = size_t(Get32(vmg, 0xC4)) * 2048;
    const uint32_t titles = Get16(vmg, table);
    corpus.Raise16("title count", file, vmg, table, {0, titles + 1, 0xFFFF});
    for (uint32_t i = 0; i < titles; ++i) {
        const size_t entry = table + 8 + 12 * i;
        const std::string t = "title " + std::to_string(i + 1);
        corpus.Raise16(t + " chapters", file, vmg, entry + 2, {0, Get16(vmg, entry + 2) + 1, 1001, 0xFFFF});
        corpus.Raise8(t + " title set", file, vmg, entry + 6, {0, 3, 101, 0xFF});
        corpus.Raise8(t + " vts_ttn", file, vmg, entry + 7, {0, 2, 3, 0xFF});
    }
}

void AddRaisedTitleSet(Corpus& corpus, const std::string& file, const std::string& vts) {
    corpus.Raise8("audio streams", file, vts, 0x203, {9, 0xFF});
    corpus.Raise8("subpicture streams", file, vts, 0x255, {33, 0xFF});
    for (int k = 0; k < 8; ++k) corpus.Raise8("audio format " + std::to_string(k), file, vts, 0x204 + 8 * k, {0xE0});

    const size_t chapters = size_t(Get32(vts, 0xC8)) * 2048;
    const uint32_t titleCount = Get16(vts, chapters);
    corpus.Raise16("chapter table titles", file, vts, chapters, {0, titleCount + 1, 0xFFFF});
    for (uint32_t n = 0; n < titleCount; ++n) {
        const size_t unit = chapters + Get32(vts, chapters + 8 + 4 * n);
        const std::string t = "ttu " + std::to_string(n + 1);
        for (size_t entry : {unit, unit + 4}) {
            corpus.Raise16(t + " pgcn", file, vts, entry, {0, Get16(vts, entry) + 1, 0xFFFF});
            corpus.Raise16(t + " pgn", file, vts, entry + 2, {0, Get16(vts, entry + 2) + 1, 0xFFFF});
        }
    }

    const size_t chains = size_t(Get32(vts, 0xCC)) * 2048;
    const uint32_t chainCount = Get16(vts, chains);
    corpus.Raise16("program chains", file, vts, chains, {0, chainCount + 1, 0xFFFF});
    for (uint32_t n = 0; n < chainCount; ++n) {
        const size_t pgc = chains + Get32(vts, chains + 8 + 8 * n + 4);
        const std::string c = "pgc " + std::to_string(n + 1);
        const uint32_t programs = uint8_t(vts[pgc + 2]), cells = uint8_t(vts[pgc + 3]);
        corpus.Raise8(c + " programs", file, vts, pgc + 2, {0, programs + 1, 0xFF});
        corpus.Raise8(c + " cells", file, vts, pgc + 3, {0, cells + 1, 0xFF});
        corpus.Raise16(c + " program map offset", file, vts, pgc + 230, {0, 0xFFFF});
        corpus.Raise16(c + " cell playback offset", file, vts, pgc + 232, {0, 0xFFFF});
        const size_t map = pgc + Get16(vts, pgc + 230);
        for (uint32_t p = 0; p < programs; ++p)
            corpus.Raise8(c + " map " + std::to_string(p + 1), file, vts, map + p, {0, cells + 1, 0xFF});
        const size_t cell = pgc + Get16(vts, pgc + 232);
        std::string angles = vts, badTimes = vts, backwards = vts;
        for (uint32_t k = 0; k < cells; ++k) {
            Put8(angles, cell + 24 * k, 0x50);  // every cell in an angle block that never ends
            Put8(badTimes, cell + 24 * k + 7, 0xFF);
            Put8(badTimes, cell + 24 * k + 4, 0xFF);
            Put16(backwards, cell + 24 * k + 20, 0);  // last sector before the first
            Put16(backwards, cell + 24 * k + 22, 0);
        }
        corpus.Add(c + " endless angle block", file, angles);
        corpus.Add(c + " times out of range", file, badTimes);
        corpus.Add(c + " cells end before they start", file, backwards);
        std::string playback = vts;
        Put8(playback, pgc + 4, 0x00);
        Put8(playback, pgc + 5, 0x00);
        Put8(playback, pgc + 6, 0x00);
        corpus.Add(c + " plays no time", file, playback);
    }
}

// Every record a host can reach, read and checked against its own counts.
void ReadEverything(KESTRIN_DISC disc) {
    for (const HostTitle& title : ReadRecords(disc)) {
        if (!title.info.flag) {
            EXPECT_EQ(title.info.iChapterCount | title.info.iAudioCount | title.info.iSubTitleCount, 0);
            continue;
        }
        EXPECT_GE(title.info.iAudioCount, 1);
        EXPECT_LE(title.info.iAudioCount, 8);
        EXPECT_LE(title.info.iSubTitleCount, 32);
        for (const AudioTrackInfo& track : title.audio) EXPECT_NE(track.dwID, 0u);
        uint32_t previous = 0;
        for (const ChapterInfo& chapter : title.chapters) {
            EXPECT_GT(chapter.index, previous);
            previous = chapter.index;
        }
    }
}

// libdvdread frees the title table twice when a VIDEO_TS.IFO of whole
// sectors ends before the table that its header points to. That happens in
// ifoOpen of the video manager, inside Kestrin_OpenFolder, before any scan;
// until the open keeps such files from libdvdread these variants are only
// reported.
bool IsKnownOpenFault(const std::string& variant) {
    (void)variant;
    return false;
}

enum class VariantResult { kRefused, kOpened, kFault };
std::string lastFault;

// Opens, scans and reads one variant in a child process, so that a crash or
// a hang is reported with the variant's name instead of ending the program.
VariantResult ScanInChild(const std::string& folder) {
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        alarm(20);  // a hang ends the child with SIGALRM
        const auto* result = ::testing::UnitTest::GetInstance()->current_test_info()->result();
        const int partsBefore = result->total_part_count();
        KESTRIN_DISC disc = Kestrin_OpenFolder(folder.c_str());
        if (!disc) _exit(10);
        if (Kestrin_Scan(disc, 0, 0, 0, 0) != 1) _exit(2);
        ReadEverything(disc);
        if (Kestrin_Close(disc) != 1) _exit(3);
        _exit(result->total_part_count() != partsBefore ? 1 : 0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 10) return VariantResult::kRefused;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return VariantResult::kOpened;
    lastFault = WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                                    : "exit status " + std::to_string(WEXITSTATUS(status));
    return VariantResult::kFault;
}

TEST(DamagedIfo, EveryVariantScansWithoutFault) {
    const std::string profile = "ntsc43";
    KESTRIN_REQUIRE_DISC(profile);
    const fs::path source = fs::path(test_support::DiscFolder(profile)) / "VIDEO_TS";
    const std::vector<std::string> ifos = {"VIDEO_TS.IFO", "VTS_01_0.IFO", "VTS_02_0.IFO"};

    Corpus corpus;
    uint32_t seed = 20240611;
    for (const std::string& ifo : ifos) {
        const std::string bytes = test_support::ReadFile((source / ifo).string());
        ASSERT_GE(bytes.size(), 4096u) << ifo;
        AddTruncatedAndFlipped(corpus, ifo, bytes, seed++);
        if (ifo == "VIDEO_TS.IFO")
            AddRaisedVideoManager(corpus, ifo, bytes);
        else
            AddRaisedTitleSet(corpus, ifo, bytes);
    }

    // One disc folder: the VOBs linked, the IFOs copied, one file replaced
    // per variant and put back after it.
    test_support::TempFolder temp;
    const fs::path videoTs = fs::path(temp.path()) / "VIDEO_TS";
    fs::create_directories(videoTs);
    for (const auto& entry : fs::directory_iterator(source)) {
        const std::string name = entry.path().filename().string();
        if (entry.path().extension() == ".VOB")
            fs::create_symlink(entry.path(), videoTs / name);
        else
            fs::copy_file(entry.path(), videoTs / name);
    }
    test_support::TraceLog log;
    int opened = 0, failed = 0;
    for (const Variant& variant : corpus.variants) {
        const std::string bup = variant.file.substr(0, variant.file.size() - 3) + "BUP";
        // libdvdread reads the BUP when the IFO fails, so both are damaged.
        test_support::WriteFile((videoTs / variant.file).string(), variant.bytes);
        test_support::WriteFile((videoTs / bup).string(), variant.bytes);
        const VariantResult result = ScanInChild(temp.path());
        if (result == VariantResult::kOpened) ++opened;
        if (result == VariantResult::kFault) {
            if (IsKnownOpenFault(variant.name)) {
                std::printf("known fault in the open, not the scan: %s (%s)\n", variant.name.c_str(),
                            lastFault.c_str());
            } else {
                ++failed;
                ADD_FAILURE() << variant.name << ": " << lastFault;
            }
        }
        const std::string original = test_support::ReadFile((source / variant.file).string());
        test_support::WriteFile((videoTs / variant.file).string(), original);
        test_support::WriteFile((videoTs / bup).string(), original);
    }
    std::printf("%zu variants: %d opened and scanned, %d faults\n", corpus.variants.size(), opened, failed);
    int checksHit = 0;
    for (const std::string& line : log.Lines())
        if (line.find(", discarded") != std::string::npos || line.find(", left out") != std::string::npos ||
            line.find(" read") != std::string::npos || line.find("chapters") != std::string::npos)
            ++checksHit;
    std::printf("%d trace lines from the scan's own checks\n", checksHit);
    EXPECT_GT(checksHit, 0);
    // The corpus reaches the scan, not only the open's refusal.
    EXPECT_GT(opened, static_cast<int>(corpus.variants.size() / 2));
}

}  // namespace
