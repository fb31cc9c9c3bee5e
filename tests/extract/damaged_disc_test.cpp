// The sample disc damaged the ways real discs break: parts cut short or
// missing, sector runs zeroed or random, impossible packet lengths and LPCM
// header codes, an IFO and a BUP that disagree, sectors that cannot be
// read, and FIFOs and devices in place of parts. Every rip runs in a child
// under a timeout and must end cleanly: a result code and no destination,
// or a destination that decodes and is no longer than the range.
#include <errno.h>
#include <gtest/gtest.h>
#include <kestrin/kestrin.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using test_support::TempFolder;

// Title 1 and title 2 meet in part 2, so damage there can reach rips of both, while part 3 holds
// nothing of title 1.
constexpr char kProfile[] = "split3";  // title 1 in parts 1-2, title 2 in parts 2-3
constexpr size_t kSector = 2048;
constexpr double kTitleSeconds = 21.6;
constexpr double kChapterSeconds = 7.1;

// videoTs must already end in a separator, because the file name is appended directly.
std::string VobPath(const std::string& videoTs, int part) { return videoTs + "VTS_01_" + std::to_string(part) + ".VOB"; }

// Returns the VIDEO_TS folder that each damage's apply is given.
std::string CopyDisc(const std::string& into) { return test_support::CopyDiscLinkingVobs(kProfile, into); }

// The part's bytes, made a file of its own, changed by edit.
void EditPart(const std::string& videoTs, int part, const std::function<void(std::string&)>& edit) {
    const std::string path = VobPath(videoTs, part);
    std::string bytes = test_support::ReadFile(path);
    // The link has to go before the write: writing through it would change the sample disc itself.
    // The bytes are read first because this name is their only source here.
    fs::remove(path);
    edit(bytes);
    test_support::WriteFile(path, bytes);
}

// Calls change(sector, payload offset) for every audio packet of a part.
void ForEachPrivatePacket(std::string& bytes, const std::function<void(uint8_t*, size_t)>& change) {
    // A partial sector at the end is not visited: with 5000 bytes the loop handles offsets 0 and
    // 2048 and stops at 4096.
    for (size_t at = 0; at + kSector <= bytes.size(); at += kSector) {
        auto* s = reinterpret_cast<uint8_t*>(&bytes[at]);
        // Takes only sectors with a pack start code at byte 0 and a private stream 1 packet right
        // after the 14-byte pack header; other sectors stay untouched.
        if (s[0] || s[1] || s[2] != 1 || s[3] != 0xBA || s[14] || s[15] || s[16] != 1 || s[17] != 0xBD) continue;
        // The PES header is 9 fixed bytes plus the count in its last one, so s[22] = 5 puts the
        // payload at byte 28. It is worked out before change runs, which may overwrite that count.
        const size_t payload = 14 + 9 + s[22];
        if (payload + 8 < kSector) change(s, payload);
    }
}

// Cuts a part to size bytes (as a copy: the parts are links to the
// sample disc, which must stay whole).
void Cut(const std::string& videoTs, int part, const std::function<size_t(size_t)>& size) {
    EditPart(videoTs, part, [&](std::string& b) { b.resize(size(b.size())); });
}

// The window of byte offsets whose reads fail. It is static because the hook is a plain function
// and cannot carry state; while both ends are 0, no read fails.
struct ReadFault {
    static int64_t from, to;
    static int Hook(int64_t offset, size_t size) {
        // Fails a read that overlaps the half-open window. With from at 3145728, a 2048-byte read
        // at 3143680 ends exactly there and passes, while one at 3145728 gets EIO.
        return offset < to && offset + static_cast<int64_t>(size) > from ? EIO : 0;
    }
};
int64_t ReadFault::from = 0;
int64_t ReadFault::to = 0;

// One way to break a fresh copy of the disc, with what may still be expected of it afterwards.
struct Damage {
    const char* name;
    std::function<void(const std::string&)> apply;  // given the VIDEO_TS folder with a separator
    // When true, a successful rip of that chapter must match the sound disc's byte for byte. It
    // has to be false for damage that touches part 1 or leaves the title without its own records.
    bool partOneSound;                               // chapter 1 of title 1 lies in part 1
    // Makes the child install the read hook; apply then only sets the window and changes no file.
    bool readFaults = false;
};

// Building the list damages nothing; each change runs when its apply is called on a copy.
std::vector<Damage> Damages() {
    return {
        {"part 2 cut mid-sector", [](const std::string& v) { Cut(v, 2, [](size_t n) { return n - 1000; }); }, true},
        {"part 1 cut to half", [](const std::string& v) { Cut(v, 1, [](size_t n) { return n / 2; }); }, false},
        {"part 2 cut mid-file and mid-sector",
         [](const std::string& v) { Cut(v, 2, [](size_t n) { return n / 3 + 517; }); }, true},
        {"part 3 cut to nothing", [](const std::string& v) { Cut(v, 3, [](size_t) { return size_t{0}; }); }, true},
        {"part 2 missing", [](const std::string& v) { fs::remove(VobPath(v, 2)); }, true},
        {"part 1 missing", [](const std::string& v) { fs::remove(VobPath(v, 1)); }, false},
        {"sectors zeroed in part 1",
         [](const std::string& v) {
             // Blanks 300 whole sectors, bytes 4096000 up to 4710400, so the part must be at least
             // 2300 sectors long.
             EditPart(v, 1, [](std::string& b) { std::fill(b.begin() + 2000 * kSector, b.begin() + 2300 * kSector, '\0'); });
         },
         false},
        {"random sectors in part 2",
         [](const std::string& v) {
             EditPart(v, 2, [](std::string& b) {
                 // The fixed seed gives the same bytes on every run, so a failure can be repeated.
                 std::mt19937 random(7);
                 for (size_t i = 1000 * kSector; i < 1300 * kSector; ++i) b[i] = static_cast<char>(random());
             });
         },
         true},
        {"random sectors that look like packs",
         [](const std::string& v) {
             EditPart(v, 2, [](std::string& b) {
                 std::mt19937 random(11);
                 for (size_t at = 0; at < 1500 * kSector; at += kSector) {
                     // Randomness starts at byte 18, behind both start codes, so the PES length
                     // and header length are random in sectors that still pass for audio packs.
                     for (size_t i = 18; i < kSector; ++i) b[at + i] = static_cast<char>(random());
                     // The explicit length is needed because the literal begins with zero bytes,
                     // which would otherwise end it at once.
                     b.replace(at, 4, "\x00\x00\x01\xBA", 4);
                     b.replace(at + 14, 4, "\x00\x00\x01\xBD", 4);
                 }
             });
         },
         true},
        {"impossible PES and header lengths",
         [](const std::string& v) {
             EditPart(v, 2, [](std::string& b) {
                 // The counter alternates the two kinds of damage: the first packet gets the
                 // header length, the second the PES length, and so on.
                 int n = 0;
                 ForEachPrivatePacket(b, [&n](uint8_t* s, size_t) {
                     if (n++ % 2) {
                         s[18] = s[19] = 0xFF;  // PES length past the sector
                     } else {
                         s[22] = 0xFF;  // header data past the sector
                     }
                 });
             });
         },
         true},
        {"PES lengths of zero",
         [](const std::string& v) {
             EditPart(v, 2, [](std::string& b) { ForEachPrivatePacket(b, [](uint8_t* s, size_t) { s[18] = s[19] = 0; }); });
         },
         true},
        {"impossible LPCM header codes",
         [](const std::string& v) {
             EditPart(v, 2, [](std::string& b) {
                 int n = 0;
                 ForEachPrivatePacket(b, [&n](uint8_t* s, size_t p) {
                     // Sub-stream ids 0xA0 to 0xA7 are LPCM. Other audio returns before n is
                     // counted, so the patterns below run over LPCM packets alone.
                     if ((s[p] & 0xF8) != 0xA0) return;
                     s[p + 2] = s[p + 3] = 0xFF;                   // first access unit far outside
                     s[p + 5] = n++ % 2 ? 0xFF : 0xC7;             // reserved quantization and rate, 8 channels
                     // n has already been raised, so this hits the 3rd, 6th, 9th LPCM packet. The
                     // 3rd carries 0xC7 and the 6th 0xFF, so a zero frame count meets both codes.
                     if (n % 3 == 0) s[p + 1] = 0;                 // no frames
                 });
             });
         },
         true},
        {"IFO damaged, BUP of another disc",
         [](const std::string& v) {
             // Keeps the first sector and drops the tables behind it. The file is changed in
             // place, so it must be the copy's own and not a link.
             fs::resize_file(v + "VTS_01_0.IFO", 2048);
             fs::copy_file(test_support::DiscFolder("ntsc43") + "/VIDEO_TS/VTS_01_0.BUP", v + "VTS_01_0.BUP",
                           fs::copy_options::overwrite_existing);
         },
         false},
        {"IFO sound, BUP of another disc",
         [](const std::string& v) {
             // The title's own IFO is intact, so the foreign BUP must not alter what part 1 gives.
             fs::copy_file(test_support::DiscFolder("ntsc43") + "/VIDEO_TS/VTS_01_0.BUP", v + "VTS_01_0.BUP",
                           fs::copy_options::overwrite_existing);
         },
         true},
        {"unreadable sectors", [](const std::string&) { ReadFault::from = 3 << 20, ReadFault::to = (3 << 20) + 40 * kSector; },
         false, true},
        {"part 2 a FIFO",
         [](const std::string& v) {
             fs::remove(VobPath(v, 2));
             // Opening a FIFO for reading normally blocks until a writer appears, and none does
             // here, so a careless open would show up as a timeout.
             test_support::MakeFifo(VobPath(v, 2));
         },
         true},
        {"part 3 a device",
         [](const std::string& v) {
             fs::remove(VobPath(v, 3));
             test_support::MakeDevice(VobPath(v, 3));
         },
         true},
    };
}

// Gives -1 when ffprobe fails, and atof gives 0 for text that is no number; both fail the caller's
// check for a length above zero.
double Seconds(const std::string& file) {
    std::string text;
    if (test_support::Run("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + file + "'", &text) != 0)
        return -1;
    return std::atof(text.c_str());
}

bool DecodesCleanly(const std::string& file) {
    std::string errors;
    // The exit status is not enough, since ffmpeg can report decoding errors and still exit with
    // 0. Its error output is therefore captured and must be empty.
    return test_support::Run("ffmpeg -nostdin -v error -i '" + file + "' -f null - 2>&1", &errors) == 0 &&
           errors.empty();
}

// A code the library or the converter documents.
bool IsResultCode(uint32_t result) {
    const uint32_t low = result & 0xFFFF;
    // The first four codes are matched by their low 16 bits whatever the upper half holds; the
    // other family is 0x00C0A000 to 0x00C0A00F in full. Success is not among them, so call this
    // for failures.
    return low == 0xB001 || low == 0xB002 || low == 0xB004 || low == 0xB005 || (result & 0xFFFFFFF0u) == 0x00C0A000u;
}

// One extraction to try. Chapter 0 stands for the whole title, and seconds is the sound length,
// used as an upper limit.
struct Rip {
    uint32_t title, chapter, audio;
    double seconds;
};
const Rip kRips[] = {
    {1, 0, 1, kTitleSeconds}, {1, 0, 2, kTitleSeconds}, {1, 0, 3, kTitleSeconds}, {1, 0, 4, kTitleSeconds},
    {2, 0, 1, kTitleSeconds}, {2, 0, 3, kTitleSeconds}, {1, 1, 1, kChapterSeconds}, {1, 1, 3, kChapterSeconds},
};

TEST(DamagedDisc, EveryRipEndsCleanly) {
    KESTRIN_REQUIRE_DISC(kProfile);
    // Chapter 1 of title 1 from the sound disc: what a range wholly in sound
    // parts must still give.
    TempFolder sound;
    std::vector<std::string> soundChapter;
    {
        KESTRIN_DISC disc = Kestrin_OpenFolder(test_support::DiscFolder(kProfile).c_str());
        ASSERT_NE(disc, nullptr);
        Kestrin_Scan(disc, 0, 0, 0, 0);
        for (uint32_t audio : {1u, 3u}) {
            const std::string dest = sound / ("c" + std::to_string(audio) + ".wav");
            ASSERT_EQ(Kestrin_VobToAudio(disc, 1, 1, 1, audio, dest.c_str(), nullptr, nullptr, 0), KESTRIN_OK);
            soundChapter.push_back(test_support::ReadFile(dest));
        }
        Kestrin_Close(disc);
    }

    int tried = 0;
    for (const Damage& damage : Damages()) {
        SCOPED_TRACE(damage.name);
        const auto began = std::chrono::steady_clock::now();
        TempFolder disc, out;
        damage.apply(CopyDisc(disc.path()));
        const int status = test_support::RunInChild(
            [&] {
                if (damage.readFaults) platform::SetReadFaultHook(ReadFault::Hook);
                KESTRIN_DISC handle = Kestrin_OpenFolder(disc.path().c_str());
                if (!handle) return;  // a disc refused at the open is a clear result too
                ASSERT_EQ(Kestrin_Scan(handle, 0, 0, 0, 0), 1u);
                for (const Rip& rip : kRips) {
                    SCOPED_TRACE(testing::Message() << "title " << rip.title << " chapter " << rip.chapter << " audio "
                                                    << rip.audio);
                    const std::string dest = out / ("t" + std::to_string(rip.title) + "c" + std::to_string(rip.chapter) +
                                                    "a" + std::to_string(rip.audio) + ".wav");
                    const uint32_t result = Kestrin_VobToAudio(handle, rip.title, rip.chapter, rip.chapter, rip.audio,
                                                               dest.c_str(), nullptr, nullptr, 0);
                    // A rip short of a cut or missing part keeps its file and
                    // says so by its code.
                    const bool written =
                        result == KESTRIN_OK || (result == KESTRIN_E_EXTRACT_NEXT_FILE && fs::exists(dest));
                    if (!written) {
                        EXPECT_TRUE(IsResultCode(result)) << std::hex << result;
                        EXPECT_FALSE(fs::exists(dest));
                        continue;
                    }
                    const double seconds = Seconds(dest);
                    EXPECT_GT(seconds, 0.0);
                    EXPECT_LE(seconds, rip.seconds + 1.0);
                    EXPECT_TRUE(DecodesCleanly(dest));
                    if (damage.partOneSound && rip.title == 1 && rip.chapter == 1)
                        EXPECT_TRUE(test_support::ReadFile(dest) == soundChapter[rip.audio == 1 ? 0 : 1])
                            << "a range in sound parts rips as if nothing were wrong";
                }
                Kestrin_Close(handle);
            },
            120);
        EXPECT_EQ(status, 0) << (status == test_support::kChildTimedOut ? "hung" : "failed or crashed");
        ++tried;
        std::printf("%s: %.1f s\n", damage.name, std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
    }
    std::printf("damaged discs: %d damages, %d rips each\n", tried, static_cast<int>(std::size(kRips)));
}

}  // namespace
