// The rip log: its text read back, refusals of logs that are not whole,
// and verify on real files (made by ffmpeg, summed by the converter).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "workflow/rip_log.h"
#include "tests/support/test_support.h"

namespace {

// Trailing newlines are cut so the output compares directly with a bare value such as an MD5. The
// exit status is not looked at; the caller judges by the text alone.
std::string Shell(const std::string& command) {
    std::string out;
    test_support::Run(command, &out);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

// Writes a stereo 24-bit FLAC at 48000 Hz with a different tone in each channel, so 0.5 seconds
// make 24000 samples. The folder must exist, and the path may not contain a single quote because
// it stands between them in the command. The function returns void because ASSERT_EQ needs that; a
// failure leaves only this function, not the calling test.
void MakeFlac(const std::string& path, double seconds) {
    ASSERT_EQ(std::system(("ffmpeg -nostdin -v error -y -f lavfi -i 'aevalsrc=0.5*sin(2*PI*440*t)|0.3*sin(2*PI*660*t)"
                           ":s=48000:d=" +
                           std::to_string(seconds) + "' -c:a flac -sample_fmt s32 -bits_per_raw_sample 24 '" + path +
                           "'")
                              .c_str()),
              0);
}

workflow::RipLog SampleLog() {
    workflow::RipLog log;
    log.program = "kestrin 0.2.0";
    log.libraries = {{"libdvdread", "6.1.3"}, {"libavcodec", "59.37.100"}};
    log.sourceKind = "image";
    // The backslash and the line break here, the tab in the options and the control byte in the
    // second path each need escaping to stay on one line.
    log.sourcePath = "/discs/odd\\name\nwith break.iso";
    log.sourceLabel = "THE_LONG_NIGHT";
    log.ifoMd5 = {{"VIDEO_TS.IFO", "0f343b0931126a20f133d67c2b018a3b"}, {"VTS_01_0.IFO", "8d777f385d3dfec8815d20f7496026dc"}};
    log.options = {"rip", "--split-chapters", "-o", "{disc}/{chapter:02} {chapter_name}.flac", "tab\there"};
    workflow::RipLogFile file;
    file.path = "The Long Night/01 Intro.flac";
    file.title = 1;
    file.firstChapter = 1;
    file.lastChapter = 3;
    file.stream = 2;
    file.codec = "ac3";
    file.encoded = true;
    file.sums = {4194304, 48000, "8d777f385d3dfec8815d20f7496026dc", "3610a686"};
    file.sectors = {{workflow::SectorRange::Kind::Damaged, 1200, 1215, 85.12, 85.6},
                    {workflow::SectorRange::Kind::Skipped, 1300, 1301, 86.01, 86.05}};
    file.warnings = {"the title's audio ends 2.1 s before its video"};
    // Set on its own and not worked out from the ranges above, so the log has to carry the count
    // as a separate fact.
    file.damagedSectors = 12;
    log.status = "stopped";
    // The second file starts as a copy and then takes the other side of each choice: copied rather
    // than encoded, without ranges or damage, and kept. Its sums stay those of the first.
    log.files = {file, file};
    log.files[1].path = "/abs/02 Song\x01.flac";
    log.files[1].encoded = false;
    log.files[1].sectors.clear();
    log.files[1].damagedSectors = 0;
    log.files[1].kept = true;
    return log;
}

// Compares member by member; a new member of the log has to be added here or the round trip will
// not notice its loss. Times are compared exactly, which works because the sample's have two
// decimals and the text writes three.
bool SameLog(const workflow::RipLog& a, const workflow::RipLog& b) {
    if (a.program != b.program || a.libraries != b.libraries || a.sourceKind != b.sourceKind ||
        a.sourcePath != b.sourcePath || a.sourceLabel != b.sourceLabel || a.ifoMd5 != b.ifoMd5 ||
        a.options != b.options || a.status != b.status || a.files.size() != b.files.size())
        return false;
    // The file counts were found equal above, so the same index is valid in both logs; the sector
    // counts are compared before their loop for the same reason.
    for (size_t i = 0; i < a.files.size(); ++i) {
        const workflow::RipLogFile &x = a.files[i], &y = b.files[i];
        if (x.path != y.path || x.title != y.title || x.firstChapter != y.firstChapter ||
            x.lastChapter != y.lastChapter || x.stream != y.stream || x.codec != y.codec || x.encoded != y.encoded ||
            x.sums.samples != y.sums.samples || x.sums.sampleRate != y.sums.sampleRate || x.sums.md5 != y.sums.md5 ||
            x.sums.crc32 != y.sums.crc32 || x.warnings != y.warnings || x.sectors.size() != y.sectors.size() ||
            x.damagedSectors != y.damagedSectors || x.kept != y.kept)
            return false;
        for (size_t s = 0; s < x.sectors.size(); ++s)
            if (x.sectors[s].kind != y.sectors[s].kind || x.sectors[s].firstSector != y.sectors[s].firstSector ||
                x.sectors[s].lastSector != y.sectors[s].lastSector ||
                x.sectors[s].startSeconds != y.sectors[s].startSeconds ||
                x.sectors[s].endSeconds != y.sectors[s].endSeconds)
                return false;
    }
    return true;
}

}  // namespace

TEST(RipLog, TextReadsBackAsTheSameFactsOneLineEach) {
    const workflow::RipLog log = SampleLog();
    const std::string text = workflow::RipLogText(log);
    workflow::RipLog back;
    std::string error;
    ASSERT_TRUE(workflow::ParseRipLog(text, &back, &error)) << error << "\n" << text;
    EXPECT_TRUE(SameLog(log, back)) << text;
    // Every value stays on its line; what a person looks for reads plainly.
    EXPECT_NE(text.find("source-path: /discs/odd\\\\name\\nwith break.iso\n"), std::string::npos) << text;
    // A line feed on both sides pins the key to the start of its line and the value to its end, so
    // a longer key or value would not match.
    EXPECT_NE(text.find("\nmode: encode\n"), std::string::npos);
    EXPECT_NE(text.find("\nmode: copy\n"), std::string::npos);
    // Derived rather than stored in the sample: 4194304 samples / 48000 per second = 87.3813,
    // written with three decimals.
    EXPECT_NE(text.find("\nseconds: 87.381\n"), std::string::npos);
    EXPECT_NE(text.find("\ndamaged: 1200-1215 85.120-85.600\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nfile: /abs/02 Song\\x01.flac\n"), std::string::npos);
    EXPECT_NE(text.find("\nstatus: stopped\n"), std::string::npos);
    EXPECT_NE(text.find("\ndamaged-sectors: 12\n"), std::string::npos);
    EXPECT_NE(text.find("\nkept: already complete\n"), std::string::npos);

    // Comments, CRLF line ends and facts of a later format are taken in stride.
    std::string later = text;
    // Unknown keys are tried in two places, here among the facts of the whole log and below inside
    // a file's block, ahead of its codec.
    later.insert(later.find("program:"), "# a comment\nlater-fact: 1\n");
    later.insert(later.find("codec:"), "future-key: x\n");
    std::string crlf;
    for (char c : later) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    ASSERT_TRUE(workflow::ParseRipLog(crlf, &back, &error)) << error;
    EXPECT_TRUE(SameLog(log, back));
}

TEST(RipLog, RefusesWhatIsNoWholeLog) {
    const std::string text = workflow::RipLogText(SampleLog());
    // Changes the first match only, so a value both files share stays intact in the second. The
    // searched text must occur in the log: otherwise replace gets npos and throws, which fails the
    // test instead of trying an unchanged log.
    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string changed = text;
        changed.replace(changed.find(from), from.size(), to);
        return changed;
    };
    // Dropping the last four characters removes the closing "end" line, the mark of a whole log.
    // The half-length cut has an empty expectation, which any message satisfies. Numbers must be
    // numerals to their last character, so "12x" fails. The three escape cases are an unknown
    // letter, one hex digit where two are needed, and a backslash with nothing after it.
    const std::pair<std::string, const char*> cases[] = {
        {text.substr(0, text.size() - 4), "cut short"},
        {text.substr(0, text.size() / 2), ""},
        {"", "not a kestrin rip log"},
        {"hello: world\nend\n", "not a kestrin rip log"},
        {replaced("kestrin-rip-log: 1", "kestrin-rip-log: 9"), "format 9"},
        {replaced("mode: encode", "mode: maybe"), "mode"},
        {replaced("samples: 4194304", "samples: 12x"), "samples"},
        {replaced("samples: 4194304", "samples: -1"), "samples"},
        {replaced("md5: 8d777f385d3dfec8815d20f7496026dc", "md5: 8D777F"), "md5"},
        {replaced("crc32: 3610a686", "crc32: zz10a686"), "crc32"},
        {replaced("chapters: 1-3", "chapters: 1"), "chapters"},
        {replaced("damaged: 1200-1215 85.120-85.600", "damaged: 1200"), "damaged"},
        {replaced("damaged-sectors: 12", "damaged-sectors: twelve"), "damaged-sectors"},
        {replaced("codec: ac3", "codec: bad\\q"), "escape"},
        {replaced("codec: ac3", "codec: bad\\x4"), "escape"},
        {replaced("codec: ac3", "codec: trailing\\"), "escape"},
        {replaced("codec: ac3", "no colon here"), "key: value"},
        {text + "file: after-end\n", "after the \"end\""},
    };
    for (const auto& [bad, says] : cases) {
        workflow::RipLog log;
        std::string error;
        EXPECT_FALSE(workflow::ParseRipLog(bad, &log, &error)) << bad;
        EXPECT_NE(error.find(says), std::string::npos) << error;
        // A reason must begin with the line it concerns; the one exception allowed is a file
        // reported as having no md5.
        EXPECT_EQ(error.rfind("line ", 0) == 0 || error.find("has no md5") != std::string::npos, true) << error;
    }
}

// Damage of every kind, seeded so a failure repeats: the parser answers
// (under the sanitizers of CI) with a log or a located reason, nothing else.
TEST(RipLog, DamagedTextGetsAnAnswerNeverACrash) {
    const std::string text = workflow::RipLogText(SampleLog());
    // The engine's sequence is fixed by the C++ standard, while the library's distributions may
    // differ between implementations; the remainders below therefore give the same edits
    // everywhere.
    std::mt19937 random(21);
    for (int round = 0; round < 3000; ++round) {
        std::string damaged = text;
        const int edits = 1 + static_cast<int>(random() % 4);
        // One to four edits per round. A cut at position 0 empties the text, and the loop must
        // then stop, as the remainder by a size of zero is undefined.
        for (int e = 0; e < edits && !damaged.empty(); ++e) {
            const size_t at = random() % damaged.size();
            switch (random() % 4) {
                case 0: damaged[at] = static_cast<char>(random()); break;
                case 1: damaged.erase(at, 1 + random() % 16); break;
                // Inserts a character that matters to the format. The literal has eight characters
                // and its terminator, so indexes 0 to 8 are all valid and two of the nine give a
                // NUL.
                case 2: damaged.insert(at, 1, "\\\n:- x0\0"[random() % 9]); break;
                default: damaged.resize(at); break;
            }
        }
        workflow::RipLog log;
        std::string error;
        // Success is accepted too, since an edit may leave a readable log; only a refusal without
        // a reason fails.
        if (!workflow::ParseRipLog(damaged, &log, &error)) {
            EXPECT_FALSE(error.empty());
        }
    }
}

TEST(RipLog, VerifyPassesOnFreshFilesAndNamesEachThatDiffers) {
    test_support::TempFolder temp;
    const std::string folder = temp / "Disc";
    std::filesystem::create_directories(folder + "/sub");
    workflow::RipLog log = SampleLog();
    log.files.clear();
    // The order matters: the results are checked by index further down, so results[1] belongs to
    // sub/02.flac and results[4] to 05.flac.
    const char* names[] = {"01.flac", "sub/02.flac", "03.flac", "04.flac", "05.flac"};
    for (const char* name : names) {
        MakeFlac(folder + "/" + name, 0.5);
        workflow::RipLogFile file;
        file.path = name;
        std::string error;
        // The sums are taken from the finished file, and the path is stored relative to the folder
        // that Verify is later given.
        ASSERT_TRUE(workflow::DecodedSums(folder + "/" + name, &file.sums, &error)) << error;
        log.files.push_back(file);
    }
    // The log's MD5 is the one metaflac shows.
    EXPECT_EQ(log.files[0].sums.md5, Shell("metaflac --show-md5sum '" + folder + "/01.flac'"));
    // Half a second at 48000 samples per second.
    EXPECT_EQ(log.files[0].sums.samples, 24000u);

    std::string error;
    ASSERT_TRUE(workflow::WriteRipLog(folder + "/kestrin.log", log, &error)) << error;
    workflow::RipLog read;
    // Verify works on the log as read back from disk, so the written text has to hold enough to
    // check the files.
    ASSERT_TRUE(workflow::ReadRipLog(folder + "/kestrin.log", &read, &error)) << error;
    for (const workflow::VerifyResult& result : workflow::Verify(read, folder, workflow::DecodedSums))
        EXPECT_EQ(result.status, workflow::VerifyResult::Status::Match) << result.path << ": " << result.detail;

    // 03 loses a byte of its last frame's samples, 04 half of itself, 05 goes;
    // 02 is replaced by a different rip of the same length.
    std::string bytes = test_support::ReadFile(folder + "/03.flac");
    // Flipping a bit with XOR is certain to change the byte, whatever the encoder wrote there.
    bytes[bytes.size() - 40] = static_cast<char>(bytes[bytes.size() - 40] ^ 0x10);
    test_support::WriteFile(folder + "/03.flac", bytes);
    bytes = test_support::ReadFile(folder + "/04.flac");
    test_support::WriteFile(folder + "/04.flac", bytes.substr(0, bytes.size() / 2));
    std::filesystem::remove(folder + "/05.flac");
    // Same rate and duration as the file it replaces, so the length still agrees and only the
    // checksum can tell them apart.
    ASSERT_EQ(std::system(("ffmpeg -nostdin -v error -y -f lavfi -i 'aevalsrc=0.1*sin(2*PI*100*t)|0:s=48000:d=0.5' "
                           "-c:a flac -sample_fmt s32 -bits_per_raw_sample 24 '" +
                           folder + "/sub/02.flac'")
                              .c_str()),
              0);
    const std::vector<workflow::VerifyResult> results = workflow::Verify(read, folder, workflow::DecodedSums);
    ASSERT_EQ(results.size(), 5u);
    using Status = workflow::VerifyResult::Status;
    EXPECT_EQ(results[0].status, Status::Match);
    EXPECT_EQ(results[1].status, Status::ChecksumDiffers) << results[1].detail;
    EXPECT_EQ(results[1].path, folder + "/sub/02.flac");
    // The exact status is left open, because the decoder may reject the damaged frame or hand back
    // other samples. The halved file below may likewise come out short or not decode at all.
    EXPECT_NE(results[2].status, Status::Match);
    EXPECT_TRUE(results[3].status == Status::LengthDiffers || results[3].status == Status::Unreadable)
        << results[3].detail;
    EXPECT_EQ(results[4].status, Status::Missing);
    // Starts at 1 because the untouched first file matches; each of the others must explain
    // itself.
    for (size_t i = 1; i < results.size(); ++i) EXPECT_FALSE(results[i].detail.empty());

    // Three logs that cannot be used: a folder, a path that does not exist, and the first 200
    // bytes of a good log, which lack its end.
    EXPECT_FALSE(workflow::ReadRipLog(temp.path(), &read, &error));
    EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
    EXPECT_FALSE(workflow::ReadRipLog(temp / "none.log", &read, &error));
    test_support::WriteFile(temp / "cut.log", test_support::ReadFile(folder + "/kestrin.log").substr(0, 200));
    EXPECT_FALSE(workflow::ReadRipLog(temp / "cut.log", &read, &error));
}
