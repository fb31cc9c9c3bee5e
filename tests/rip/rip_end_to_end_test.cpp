// Whole rips of the sample discs: every audio stream, whole titles, single
// chapters and chapter ranges, decoded with ffmpeg and compared with the
// decode of the stream the disc was authored from; the host's progress;
// and stop, pause and restart from another thread in both phases.
#include <corvane/corvane.h>
#include <gtest/gtest.h>
#include <kestrin/kestrin.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "disc/session.h"
#include "tests/support/stream_frames.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using test_support::DiscFolder;
using test_support::Run;
using test_support::TempFolder;
using test_support::TraceLog;
using Lines = std::vector<std::string>;

// --- The intermediate's folder: ours, so that the tests can look into it. ---

const std::string& IntermediateFolder() {
    static TempFolder folder;
    static const bool set = setenv("TMPDIR", folder.path().c_str(), 1) == 0;
    EXPECT_TRUE(set);
    return folder.path();
}

std::vector<std::string> IntermediateFiles() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(IntermediateFolder()))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

void ClearIntermediateFolder() {
    for (const auto& entry : fs::directory_iterator(IntermediateFolder())) fs::remove_all(entry.path());
}

// --- The host's progress callback, with a hook for the control tests. ---

struct Host {
    std::mutex mutex;
    std::vector<uint32_t> percents;
    // Called on the rip's thread for each report, outside the lock.
    std::function<void(uint32_t)> onReport;

    void Reset(std::function<void(uint32_t)> hook = nullptr) {
        std::lock_guard<std::mutex> lock(mutex);
        percents.clear();
        onReport = std::move(hook);
    }
    std::vector<uint32_t> Percents() {
        std::lock_guard<std::mutex> lock(mutex);
        return percents;
    }
};
Host g_host;

int KESTRIN_CALL HostProgress(uint32_t code, void* record, uint32_t value) {
    EXPECT_EQ(code, 1u);
    EXPECT_EQ(value, 0u);
    const uint32_t percent = static_cast<uint32_t*>(record)[1];
    std::function<void(uint32_t)> hook;
    {
        std::lock_guard<std::mutex> lock(g_host.mutex);
        g_host.percents.push_back(percent);
        hook = g_host.onReport;
    }
    if (hook) hook(percent);
    return 0;
}

// From the first report to 100, never falling, with 50 at the hand-over.
void ExpectCompleteProgress(const std::vector<uint32_t>& percents) {
    ASSERT_FALSE(percents.empty());
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
    EXPECT_EQ(percents.back(), 100u);
    EXPECT_NE(std::find(percents.begin(), percents.end(), 50u), percents.end());
    EXPECT_LT(percents.front(), 50u);
}

// --- Discs and decoding. ---

json Manifest(const std::string& profile) {
    return json::parse(test_support::ReadFile(DiscFolder(profile) + "/manifest.json"));
}

struct Disc {
    KESTRIN_DISC handle = nullptr;
    explicit Disc(const std::string& profile) {
        handle = Kestrin_OpenFolder(DiscFolder(profile).c_str());
        if (handle) Kestrin_Scan(handle, 0, 0, 0, 0);
    }
    ~Disc() {
        if (handle) Kestrin_Close(handle);
    }
    Disc(const Disc&) = delete;
    Disc& operator=(const Disc&) = delete;
    CDVDRead* session() const { return SessionOf(handle); }
};

struct Audio {
    int channels = 0;
    int sampleRate = 0;
    int bits = 0;                  // of the stored samples; 0 when the file does not say
    std::vector<int32_t> samples;  // interleaved, full scale = 2^31
    size_t Frames() const { return channels ? samples.size() / channels : 0; }
};

std::string Quoted(const std::string& path) { return "'" + path + "'"; }

// Decodes one audio stream to 32-bit samples, as ffmpeg does.
Audio Decode(const std::string& path, const std::string& stream = "0:a:0") {
    Audio audio;
    std::string info;
    const std::string select = "a:" + stream.substr(stream.rfind(':') + 1);
    EXPECT_EQ(Run("ffprobe -v error -select_streams " + select +
                      " -show_entries stream=channels,sample_rate,bits_per_raw_sample,bits_per_sample -of "
                      "default=noprint_wrappers=1 " + Quoted(path),
                  &info),
              0);
    for (const std::string key : {"channels=", "sample_rate=", "bits_per_raw_sample=", "bits_per_sample="}) {
        size_t at = info.find(key);
        if (at == std::string::npos) continue;
        int value = std::atoi(info.c_str() + at + key.size());
        if (key == "channels=") audio.channels = value;
        else if (key == "sample_rate=") audio.sampleRate = value;
        else if (value > 0) audio.bits = value;
    }
    std::string raw;
    EXPECT_EQ(Run("ffmpeg -nostdin -v error -i " + Quoted(path) + " -map " + stream + " -f s32le -", &raw), 0);
    audio.samples.resize(raw.size() / sizeof(int32_t));
    std::memcpy(audio.samples.data(), raw.data(), audio.samples.size() * sizeof(int32_t));
    return audio;
}

// 2^-13 of full scale, for the lossy codecs.
constexpr int64_t kLossyTolerance = int64_t{1} << (31 - 13);

int64_t MaxDifference(const int32_t* a, const int32_t* b, size_t count) {
    int64_t worst = 0;
    for (size_t i = 0; i < count; ++i) worst = std::max(worst, std::abs(int64_t{a[i]} - b[i]));
    return worst;
}

bool WithinTolerance(const int32_t* a, const int32_t* b, size_t count) {
    for (size_t i = 0; i < count; ++i)
        if (std::abs(int64_t{a[i]} - b[i]) > kLossyTolerance) return false;
    return true;
}

bool IsLossless(const json& stream) { return stream["codec"] == "lpcm"; }

// Samples per frame of the lossy codecs on these discs, the unit in which a
// chapter cut loses audio: the frame that straddles a cut is whole in
// neither chapter's intermediate.
size_t FrameSamples(const std::string& codec) {
    if (codec == "ac3") return 1536;
    if (codec == "mp2") return 1152;
    if (codec == "dts") return 512;
    return 0;
}

void ExpectSameAudio(const Audio& ours, const Audio& reference, bool lossless) {
    EXPECT_EQ(ours.channels, reference.channels);
    EXPECT_EQ(ours.sampleRate, reference.sampleRate);
    ASSERT_EQ(ours.samples.size(), reference.samples.size());
    if (lossless)
        EXPECT_TRUE(ours.samples == reference.samples);
    else
        EXPECT_LE(MaxDifference(ours.samples.data(), reference.samples.data(), ours.samples.size()),
                  kLossyTolerance);
}

// The chapters, decoded one after the other, make up the whole title. For
// LPCM sample for sample. A lossy chapter starts and ends with a frame cut
// in two, which neither side can decode, and its first whole frame decodes
// without its predecessor's overlap; so each chapter must match the whole
// title, away from its first and last frame, at an offset within a few
// frames of where the chapters before it end.
void ExpectChaptersMakeTheTitle(const std::vector<Audio>& chapters, const Audio& whole, const json& stream) {
    const bool lossless = IsLossless(stream);
    size_t total = 0;
    for (const Audio& chapter : chapters) {
        ASSERT_EQ(chapter.channels, whole.channels);
        total += chapter.samples.size();
    }
    if (lossless) {
        std::vector<int32_t> joined;
        for (const Audio& chapter : chapters) joined.insert(joined.end(), chapter.samples.begin(), chapter.samples.end());
        ASSERT_EQ(joined.size(), whole.samples.size());
        EXPECT_TRUE(joined == whole.samples);
        return;
    }
    const size_t frame = FrameSamples(stream["codec"]) * whole.channels;
    const size_t cuts = chapters.size() - 1;
    EXPECT_LE(total, whole.samples.size());
    EXPECT_GE(total + 2 * cuts * frame, whole.samples.size());
    size_t expected = 0;
    for (size_t n = 0; n < chapters.size(); ++n) {
        SCOPED_TRACE("chapter piece " + std::to_string(n + 1));
        const Audio& chapter = chapters[n];
        ASSERT_GT(chapter.samples.size(), 4 * frame);
        const size_t inner = chapter.samples.size() - 2 * frame;
        // Nearest offsets first; a wrong one fails within a few samples.
        std::optional<size_t> found;
        for (size_t step = 0; step <= 2 * frame && !found; step += whole.channels) {
            for (size_t offset : {expected + step, expected - step}) {
                if (offset > expected + step || offset + frame + inner > whole.samples.size()) continue;
                if (WithinTolerance(chapter.samples.data() + frame, whole.samples.data() + offset + frame, inner)) {
                    found = offset;
                    break;
                }
            }
        }
        ASSERT_TRUE(found.has_value()) << "no place in the title matches this chapter within 2^-13";
        expected = *found + chapter.samples.size();
    }
}

// --- Rips. ---

uint32_t Rip(const Disc& disc, uint32_t title, uint32_t begin, uint32_t end, uint32_t audio, const std::string& dest,
             void* avHeader = nullptr) {
    return Kestrin_VobToAudio(disc.handle, title, begin, end, audio, dest.c_str(), avHeader, HostProgress, 0);
}

// The library's number of the stream that the manifest describes.
uint32_t AudioNumber(const Disc& disc, uint32_t title, const json& stream) {
    const uint32_t subId = std::stoul(stream["stream_id"].get<std::string>(), nullptr, 16);
    const uint32_t count = Kestrin_GetTitleAudioTracksCount(disc.handle, title);
    for (uint32_t n = 1; n <= count; ++n) {
        AudioTrackInfo info{};
        if (Kestrin_GetTitleAudioTracksInfo(disc.handle, title, n, &info) && info.dwSubID == subId) return n;
    }
    return 0;
}

// Rips, checks the progress and the clean-up, and decodes the result.
Audio RipAndDecode(const Disc& disc, uint32_t title, uint32_t begin, uint32_t end, uint32_t audio,
                   const std::string& dest) {
    SCOPED_TRACE(dest);
    g_host.Reset();
    EXPECT_EQ(Rip(disc, title, begin, end, audio, dest), CORVANE_OK);
    ExpectCompleteProgress(g_host.Percents());
    EXPECT_EQ(IntermediateFiles(), std::vector<std::string>{});
    EXPECT_EQ(disc.session()->runState.load(), kRunConverting);
    return Decode(dest);
}

void RipEveryStream(const std::string& profile) {
    IntermediateFolder();
    const json manifest = Manifest(profile);
    Disc disc(profile);
    ASSERT_NE(disc.handle, nullptr);
    TempFolder out;
    for (const json& title : manifest["titles"]) {
        if (title["discard"].get<bool>()) continue;
        const uint32_t number = title["title"];
        const uint32_t chapterCount = title["chapters"].size();
        ASSERT_EQ(Kestrin_GetTitleChaptersCount(disc.handle, number), chapterCount);
        const std::string source = DiscFolder(profile) + "/" + title["source"].get<std::string>();
        for (const json& stream : title["audio"]) {
            const std::string name = "t" + std::to_string(number) + "_" + stream["stream_id"].get<std::string>();
            SCOPED_TRACE(profile + " " + name + " " + stream["codec"].get<std::string>());
            const uint32_t audio = AudioNumber(disc, number, stream);
            ASSERT_NE(audio, 0u);
            const bool lossless = IsLossless(stream);
            const Audio reference = Decode(source, stream["source_stream"]);
            ASSERT_GT(reference.samples.size(), 0u);

            Audio whole;
            for (const char* extension : {".flac", ".wav"}) {
                SCOPED_TRACE(extension);
                whole = RipAndDecode(disc, number, 0, 0, audio, out / (name + extension));
                ExpectSameAudio(whole, reference, lossless);
                if (lossless) {
                    EXPECT_EQ(whole.bits, stream["bits"].get<int>());
                }
            }

            // Every chapter alone, then a range after the first chapter
            // (the whole title when there are only two).
            std::vector<Audio> singles;
            for (uint32_t chapter = 1; chapter <= chapterCount; ++chapter)
                singles.push_back(RipAndDecode(disc, number, chapter, chapter, audio,
                                               out / (name + "_c" + std::to_string(chapter) +
                                                      (chapter % 2 ? ".wav" : ".flac"))));
            {
                SCOPED_TRACE("single chapters");
                ExpectChaptersMakeTheTitle(singles, whole, stream);
            }
            const uint32_t rangeBegin = chapterCount >= 3 ? 2 : 1;
            Audio range = RipAndDecode(disc, number, rangeBegin, chapterCount, audio, out / (name + "_range.flac"));
            SCOPED_TRACE("chapter range");
            if (rangeBegin == 1)
                ExpectSameAudio(range, whole, lossless);
            else
                ExpectChaptersMakeTheTitle({singles[0], range}, whole, stream);
        }
    }
}

TEST(RipEndToEnd, Pal169EveryStream) {
    KESTRIN_REQUIRE_DISC("pal169");
    RipEveryStream("pal169");
}
TEST(RipEndToEnd, Ntsc43EveryStream) {
    KESTRIN_REQUIRE_DISC("ntsc43");
    RipEveryStream("ntsc43");
}
TEST(RipEndToEnd, Split3EveryStreamAcrossVobParts) {
    KESTRIN_REQUIRE_DISC("split3");
    RipEveryStream("split3");
}
TEST(RipEndToEnd, Lpcm96EveryStream) {
    KESTRIN_REQUIRE_DISC("lpcm96");
    RipEveryStream("lpcm96");
}

// A chapter rip holds the audio presented during its chapter, whatever
// lead the muxer gave the audio: on the tone discs (a tone per chapter,
// chapter points on GOP starts) the first two chapters' files end at the
// frames that the chapter points give on the disc's time stamps (LPCM at
// their samples), and a middle chapter's file opens with its own tone and
// holds it up to its last frame, which begins within the chapter.
// The tone's power in the channels' sum over frames from firstFrame.
double TonePower(const Audio& audio, size_t firstFrame, size_t frames, double hz) {
    const double w = 2 * 3.14159265358979323846 * hz / audio.sampleRate;
    double re = 0, im = 0;
    for (size_t i = 0; i < frames; ++i) {
        double x = 0;
        for (int c = 0; c < audio.channels; ++c) x += audio.samples[(firstFrame + i) * audio.channels + c];
        re += x * std::cos(w * static_cast<double>(i));
        im += x * std::sin(w * static_cast<double>(i));
    }
    return re * re + im * im;
}

TEST(RipEndToEnd, ChapterFilesHoldTheirChaptersTone) {
    IntermediateFolder();
    TempFolder out;
    for (const auto& [profile, number] : {std::pair<const char*, uint32_t>{"tonepal", 1}, {"tonepal", 2},
                                          {"tonentsc", 1}, {"tonentsc", 2}}) {
        if (!test_support::DiscExists(profile)) GTEST_SKIP() << "no sample disc " << profile;
        const json manifest = Manifest(profile);
        const json& title = manifest["titles"][number - 1];
        Disc disc(profile);
        ASSERT_NE(disc.handle, nullptr);
        for (const json& stream : title["audio"]) {
            const std::string codec = stream["codec"];
            SCOPED_TRACE(std::string(profile) + " title " + std::to_string(number) + " " + codec);
            const uint32_t audio = AudioNumber(disc, number, stream);
            ASSERT_NE(audio, 0u);
            const std::string name = out / (std::string(profile) + std::to_string(number) + codec);
            const Audio first = RipAndDecode(disc, number, 1, 1, audio, name + "-1.wav");
            const Audio chapter = RipAndDecode(disc, number, 2, 2, audio, name + "-2.wav");
            ASSERT_GT(chapter.sampleRate, 0);
            ASSERT_EQ(first.sampleRate, chapter.sampleRate);
            // Where chapters 2 and 3 start in the title's audio: LPCM at its
            // samples, a framed stream where its chapter's point lies in
            // the disc's frames.
            const size_t starts[] = {first.Frames(), first.Frames() + chapter.Frames()};
            const size_t samples = FrameSamples(codec);
            std::optional<stream_frames::TitleStream> onDisc;
            if (samples) {
                onDisc.emplace(stream_frames::TitleSetVob(DiscFolder(profile), title["title_set"]),
                               stream["stream_id"]);
                ASSERT_EQ(onDisc->problem(), "");
            }
            const int64_t rate = chapter.sampleRate;
            for (size_t k = 0; k < 2; ++k) {
                SCOPED_TRACE("chapter " + std::to_string(k + 2) + " starts");
                const int64_t authored = stream_frames::Ticks(title["chapters_authored"][k + 1].get<double>());
                if (!samples) {
                    EXPECT_NEAR(static_cast<double>(starts[k]),
                                static_cast<double>(authored * rate) / stream_frames::kTicksPerSecond, 1.0);
                    continue;
                }
                EXPECT_EQ(starts[k] % samples, 0u) << "not whole frames";
                const int64_t frame = static_cast<int64_t>(samples) * stream_frames::kTicksPerSecond / rate;
                EXPECT_TRUE(stream_frames::StartsAt(static_cast<int64_t>(starts[k] / samples) * frame, frame,
                                                    onDisc->At(authored)));
            }
            // 20 ms windows, 10 ms and half a frame in from the start (past
            // a decoder's ramp and the half of a frame that may play before
            // the chapter) and ending before the last frame.
            const size_t window = chapter.sampleRate / 50,
                         margin = chapter.sampleRate / 100 + static_cast<size_t>(FrameSamples(codec)) / 2;
            const size_t lastFrame = std::max<size_t>(FrameSamples(codec), 1);
            ASSERT_GT(chapter.Frames(), 2 * (window + margin) + lastFrame);
            const json& tones = stream["tone_hz"];
            const size_t last = chapter.Frames() - margin - window - lastFrame;
            EXPECT_GT(TonePower(chapter, margin, window, tones[1]), 10 * TonePower(chapter, margin, window, tones[0]))
                << "opens with the chapter before";
            EXPECT_GT(TonePower(chapter, last, window, tones[1]), 10 * TonePower(chapter, last, window, tones[2]))
                << "closes with the chapter after";
        }
    }
}

// A stream copy into the stream's own format holds, byte for byte, what
// ffmpeg's copy of the authoring source holds, whether the destination is on
// the intermediate's file system or on another one.
TEST(RipEndToEnd, StreamCopyIsExactOnThisAndAnotherFileSystem) {
    KESTRIN_REQUIRE_DISC("pal169");
    struct stat tmpStatus {}, shmStatus {};
    ASSERT_EQ(stat(IntermediateFolder().c_str(), &tmpStatus), 0);
    TempFolder sameFileSystem;
    std::string shm = "/dev/shm/kestrin-test-XXXXXX";
    const bool haveShm = mkdtemp(shm.data()) != nullptr;
    struct RemoveShm {
        const std::string& path;
        bool made;
        ~RemoveShm() {
            std::error_code ignored;
            if (made) fs::remove_all(path, ignored);
        }
    } removeShm{shm, haveShm};
    std::vector<std::pair<std::string, std::string>> places = {{"same file system", sameFileSystem.path()}};
    if (haveShm && stat(shm.c_str(), &shmStatus) == 0 && shmStatus.st_dev != tmpStatus.st_dev)
        places.push_back({"other file system", shm});
    else
        ADD_FAILURE() << "no /dev/shm on another file system than " << IntermediateFolder();

    const json manifest = Manifest("pal169");
    const json& title = manifest["titles"][0];
    const std::string source = DiscFolder("pal169") + "/" + title["source"].get<std::string>();
    Disc disc("pal169");
    ASSERT_NE(disc.handle, nullptr);
    int copies = 0;
    for (const json& stream : title["audio"]) {
        const std::string codec = stream["codec"];
        if (codec != "ac3" && codec != "dts" && codec != "mp2") continue;
        std::string expected;
        ASSERT_EQ(test_support::Run("ffmpeg -nostdin -v error -i " + Quoted(source) + " -map " +
                          stream["source_stream"].get<std::string>() + " -c copy -f " + codec + " -",
                      &expected),
                  0);
        ASSERT_FALSE(expected.empty());
        for (const auto& [what, folder] : places) {
            SCOPED_TRACE(codec + ", " + what);
            const std::string dest = folder + "/copy." + codec;
            ASSERT_EQ(Rip(disc, title["title"], 0, 0, AudioNumber(disc, title["title"], stream), dest), CORVANE_OK);
            EXPECT_TRUE(test_support::ReadFile(dest) == expected) << "differs from ffmpeg's stream copy";
            EXPECT_EQ(IntermediateFiles(), std::vector<std::string>{});
            ++copies;
        }
    }
    EXPECT_EQ(copies, 3 * static_cast<int>(places.size()));
}

// --- The rip's own lines, names and files. ---

class RipPal169 : public testing::Test {
protected:
    void SetUp() override {
        if (!test_support::DiscExists("pal169")) GTEST_SKIP() << "no sample disc pal169";
        IntermediateFolder();
        ClearIntermediateFolder();
        disc = std::make_unique<Disc>("pal169");
        ASSERT_NE(disc->handle, nullptr);
        title = Manifest("pal169")["titles"][0];
        audio = AudioNumber(*disc, 1, title["audio"][0]);  // AC-3 5.1
        ASSERT_NE(audio, 0u);
        g_host.Reset();
    }
    void TearDown() override { g_host.Reset(); }

    std::unique_ptr<Disc> disc;
    json title;
    uint32_t audio = 0;
    TempFolder out;
};

TEST_F(RipPal169, TracesEachStepAndPassesTheHeaderThrough) {
    CorvaneAvHeader header{};
    header.bitrate_kbps = 320;  // ignored by FLAC
    header.channels = 2;
    const std::string dest = out / "Music/Rips/track.flac";
    TraceLog log;
    ASSERT_EQ(Rip(*disc, 1, 1, 1, audio, dest, &header), CORVANE_OK);
    const Lines expected = {
        "Kestrin_VobToAudio...................in",
        "Kestrin_VobToAudio.....dwIndexTitle=1.dwChapterBegin=1 dwChapterEnd=1 dwIndexAudioCode=" +
            std::to_string(audio) + " szDest=" + dest,
        "avHeader...bitrate=320 channel=2",
        "AudioConvert........err=00000000",
        "Kestrin_VobToAudio...................out",
    };
    Lines seen;
    for (const std::string& line : log.Lines())
        if (line.rfind("Kestrin_VobToAudio", 0) == 0 || line.rfind("avHeader", 0) == 0 ||
            line.rfind("AudioConvert", 0) == 0 || line.rfind("Delete file", 0) == 0 || line.rfind("szDestNew", 0) == 0)
            seen.push_back(line);
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(log.LinesStartingWith("DirCreate.........out").size(), 1u);
    EXPECT_EQ(Decode(dest).channels, 2);  // the header reached the converter
}

TEST_F(RipPal169, ExistingDestinationGetsAFreeName) {
    const std::string dest = out / "song.wav";
    test_support::WriteFile(dest, "mine");
    test_support::WriteFile(out / "song_.wav", "mine too");
    TraceLog log;
    ASSERT_EQ(Rip(*disc, 1, 1, 1, audio, dest), CORVANE_OK);
    EXPECT_EQ(test_support::ReadFile(dest), "mine");
    EXPECT_EQ(test_support::ReadFile(out / "song_.wav"), "mine too");
    EXPECT_EQ(Decode(out / "song__.wav").channels, 6);
    EXPECT_EQ(log.LinesStartingWith("szDestNew="), Lines{"szDestNew=" + out / "song__.wav"});
}

// A name free at the start and taken before the rip publishes: the audio
// goes beside it, the other writer's file stays, and the host that reads
// codes is told, with the name in the trace.
TEST_F(RipPal169, NameTakenWhileTheRipRunsIsToldByCode) {
    const std::string dest = out / "col.wav";
    bool planted = false;
    g_host.Reset([&](uint32_t percent) {
        if (planted || percent <= 55) return;
        test_support::WriteFile(dest, "other writer");
        planted = true;
    });
    TraceLog log;
    EXPECT_EQ(Rip(*disc, 1, 1, 1, audio, dest), KESTRIN_E_RIP_DEST_TAKEN);
    EXPECT_TRUE(planted);
    EXPECT_EQ(test_support::ReadFile(dest), "other writer");
    EXPECT_EQ(Decode(out / "col_.wav").channels, 6);
    EXPECT_EQ(log.LinesStartingWith("szDestNew="), Lines{"szDestNew=" + out / "col_.wav"});
    ExpectCompleteProgress(g_host.Percents());
}

TEST_F(RipPal169, FailedExtractionIsTracedAndNotConverted) {
    TraceLog log;
    const uint32_t result = Rip(*disc, 1, 0, 0, 99, out / "x.flac");
    EXPECT_EQ(result, KESTRIN_E_EXTRACT_AUDIO_RANGE);
    char line[64];
    std::snprintf(line, sizeof line, "Kestrin_VobExtractAudio........err=%8x", result);
    EXPECT_EQ(log.LinesStartingWith("Kestrin_VobExtractAudio........"), Lines{line});
    EXPECT_TRUE(log.LinesStartingWith("AudioConvert").empty());
    EXPECT_FALSE(fs::exists(out / "x.flac"));
}

// --- Control from another thread. ---

// Runs `control` on its own thread when the host sees the first report for
// which `when` holds, and holds the rip in that report until the control
// has made its calls.
class ControlAt {
public:
    ControlAt(std::function<bool(uint32_t)> when, std::function<void()> control) : control_(std::move(control)) {
        g_host.Reset([this, when = std::move(when)](uint32_t percent) {
            std::unique_lock<std::mutex> lock(mutex_);
            if (reached_ || !when(percent)) return;
            reached_ = true;
            at_ = percent;
            wake_.notify_all();
            wake_.wait(lock, [this] { return released_; });
        });
        thread_ = std::thread([this] {
            {
                std::unique_lock<std::mutex> lock(mutex_);
                wake_.wait(lock, [this] { return reached_ || abandoned_; });
                if (abandoned_) return;
            }
            control_();
            std::lock_guard<std::mutex> lock(mutex_);
            released_ = true;
            wake_.notify_all();
        });
    }
    // Lets the control thread go on after the rip has been released, for
    // controls that must act while the rip runs on.
    void Join() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            abandoned_ = true;
            wake_.notify_all();
        }
        if (thread_.joinable()) thread_.join();
    }
    ~ControlAt() { Join(); }
    bool reached() {
        std::lock_guard<std::mutex> lock(mutex_);
        return reached_;
    }
    uint32_t at() {
        std::lock_guard<std::mutex> lock(mutex_);
        return at_;
    }

private:
    std::function<void()> control_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool reached_ = false, released_ = false, abandoned_ = false;
    uint32_t at_ = 0;
    std::thread thread_;
};

bool InExtraction(uint32_t percent) { return percent > 0 && percent < 50; }
bool InConversion(uint32_t percent) { return percent >= 60; }

TEST_F(RipPal169, StopDuringTheExtraction) {
    uint32_t stopResult = 0;
    const std::string dest = out / "stopped.flac";
    TraceLog log;
    ControlAt control(InExtraction, [&] { stopResult = Kestrin_Stop(disc->handle); });
    EXPECT_EQ(Rip(*disc, 1, 0, 0, audio, dest), KESTRIN_E_STOPPED);
    control.Join();
    EXPECT_TRUE(control.reached());
    EXPECT_EQ(stopResult, 1u);
    EXPECT_LT(g_host.Percents().back(), 50u);
    EXPECT_TRUE(log.LinesStartingWith("AudioConvert").empty());
    EXPECT_FALSE(fs::exists(dest));
    EXPECT_EQ(IntermediateFiles(), std::vector<std::string>{}) << "the stopped rip's folder is gone";
    EXPECT_EQ(disc->session()->runState.load(), kRunStop);
}

TEST_F(RipPal169, PauseThenStopDuringTheExtraction) {
    const std::string dest = out / "stopped.flac";
    std::vector<uint32_t> whilePaused;
    TraceLog log;
    std::atomic<bool> paused{false};
    ControlAt control(InExtraction, [&] {
        EXPECT_EQ(Kestrin_Pause(disc->handle), 1u);
        paused = true;
    });
    // A rip that ends without reaching its pause must not leave this
    // thread waiting for ever.
    std::atomic<bool> ended{false};
    std::thread stopper([&] {
        while (!paused && !ended) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (!paused) return;
        const size_t reports = g_host.Percents().size();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(g_host.Percents().size(), reports);  // the pump sleeps
        EXPECT_EQ(Kestrin_Stop(disc->handle), 1u);
    });
    EXPECT_EQ(Rip(*disc, 1, 0, 0, audio, dest), KESTRIN_E_STOPPED_WHILE_PAUSED);
    ended = true;
    stopper.join();
    EXPECT_TRUE(log.LinesStartingWith("AudioConvert").empty());
    EXPECT_FALSE(fs::exists(dest));
    EXPECT_EQ(IntermediateFiles(), std::vector<std::string>{}) << "the stopped rip's folder is gone";
}

TEST_F(RipPal169, PauseThenRestartDuringTheExtraction) {
    const std::string dest = out / "resumed.flac";
    std::atomic<bool> paused{false};
    ControlAt control(InExtraction, [&] {
        EXPECT_EQ(Kestrin_Pause(disc->handle), 1u);
        paused = true;
    });
    // A rip that ends without reaching its pause must not leave this
    // thread waiting for ever.
    std::atomic<bool> ended{false};
    std::thread restarter([&] {
        while (!paused && !ended) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (!paused) return;
        const size_t reports = g_host.Percents().size();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(g_host.Percents().size(), reports);
        EXPECT_EQ(Kestrin_ReStart(disc->handle), 1u);
    });
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(Rip(*disc, 1, 0, 0, audio, dest), CORVANE_OK);
    ended = true;
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(300));
    restarter.join();
    ExpectCompleteProgress(g_host.Percents());
    const std::string source = DiscFolder("pal169") + "/" + title["source"].get<std::string>();
    ExpectSameAudio(Decode(dest), Decode(source, title["audio"][0]["source_stream"]), false);
}

TEST_F(RipPal169, StopDuringTheConversionLeavesNoDestination) {
    // A decoding conversion, and a stream copy, which copies the bytes (the
    // title's AC-3 is more than one piece of that copy).
    for (const char* name : {"stopped.flac", "stopped.ac3"}) {
        SCOPED_TRACE(name);
        const std::string dest = out / name;
        uint32_t stopResult = 0;
        int32_t stateAfterStop = 0;
        ControlAt control(InConversion, [&] {
            stopResult = Kestrin_Stop(disc->handle);
            stateAfterStop = disc->session()->runState.load();
        });
        EXPECT_EQ(Rip(*disc, 1, 0, 0, audio, dest), CORVANE_ERR_STOPPED);
        control.Join();
        EXPECT_TRUE(control.reached());
        EXPECT_EQ(stopResult, 1u);  // AudioStop's own result
        EXPECT_EQ(stateAfterStop, kRunConverting);
        EXPECT_LT(g_host.Percents().back(), 100u);
        EXPECT_TRUE(fs::is_empty(out.path()));  // no destination, no partial file beside it
        EXPECT_EQ(IntermediateFiles(), std::vector<std::string>{});
    }
}

TEST_F(RipPal169, PauseThenRestartDuringTheConversion) {
    const std::string dest = out / "resumed.flac";
    std::atomic<bool> paused{false};
    ControlAt control(InConversion, [&] {
        EXPECT_EQ(Kestrin_Pause(disc->handle), 1u);
        paused = true;
    });
    // A rip that ends without reaching its pause must not leave this
    // thread waiting for ever.
    std::atomic<bool> ended{false};
    std::thread restarter([&] {
        while (!paused && !ended) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (!paused) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const size_t reports = g_host.Percents().size();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(g_host.Percents().size(), reports);  // the converter holds
        EXPECT_EQ(Kestrin_ReStart(disc->handle), 1u);
    });
    EXPECT_EQ(Rip(*disc, 1, 0, 0, audio, dest), CORVANE_OK);
    restarter.join();
    ExpectCompleteProgress(g_host.Percents());
    EXPECT_EQ(Decode(dest).channels, 6);
    // Afterwards the converter has nothing to act on.
    EXPECT_EQ(Kestrin_Stop(disc->handle), 0u);
    EXPECT_EQ(disc->session()->runState.load(), kRunConverting);
}

TEST_F(RipPal169, RequestsBeforeTheRipAreForgotten) {
    EXPECT_EQ(Kestrin_Pause(disc->handle), 1u);
    EXPECT_EQ(disc->session()->runState.load(), kRunPause);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(Rip(*disc, 1, 1, 1, audio, out / "a.wav"), CORVANE_OK);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    ExpectCompleteProgress(g_host.Percents());

    // A restart without a pause changes nothing either.
    g_host.Reset();
    ControlAt control(InExtraction, [&] { EXPECT_EQ(Kestrin_ReStart(disc->handle), 1u); });
    EXPECT_EQ(Rip(*disc, 1, 1, 1, audio, out / "b.wav"), CORVANE_OK);
    ExpectCompleteProgress(g_host.Percents());
    EXPECT_EQ(Decode(out / "a.wav").samples, Decode(out / "b.wav").samples);
}

}  // namespace
