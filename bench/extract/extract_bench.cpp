// Extraction throughput and memory on a large VOB made here: one AC-3
// stream pumped out of a two-hour chapter, against a plain sequential read
// of the same file and against ffmpeg's stream copy, all in this run.
//
//   extract_bench [--size-gib N] [--dir FOLDER] [--runs N] [--keep]
//
// --keep leaves the VOB in its folder (for profiling the extraction alone:
// extract_bench --child-extract VOB OUT).
//
// Every side runs as a whole process through bench_measure, which times it
// from outside and reads its peak memory, so that all figures mean the same.
//
// The VOB mixes navigation, video and two AC-3 streams at DVD rates (about
// 4.8 Mbit/s in all, so 4 GiB play two hours); the AC-3 payload is real
// AC-3 (made by ffmpeg, looped), every packet with its own PTS.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "extract/intermediate_file.h"
#include "extract/packets.h"
#include "extract/sector_pump.h"
#include "disc/session.h"
#include "platform/platform.h"
#include "vob/vob_source.h"
#include "tests/extract/pack_builder.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// 448 kbit/s is 56,000 bytes a second. It paces the packets and gives their PTS in MakeVob, and
// turns carried bytes into minutes in main, so it must match the -b:a 448k that main passes to
// ffmpeg.
constexpr double kAc3BytesPerSecond = 448000.0 / 8;
constexpr int kVobuPerSecond = 2;
// With DVD's 2048-byte sectors, 116 packs in each of two VOBUs a second make about 3.8 Mbit/s of
// video; the two audio streams and the pack headers bring the total near 4.8.
constexpr int kVideoPacksPerVobu = 116;

struct Options {
    double sizeGib = 4;
    std::string dir;
    int runs = 3;
    bool keep = false;
};

// A file that cannot be opened gives an empty vector, just as an empty file does.
std::vector<uint8_t> ReadAll(const std::string& path) {
    std::vector<uint8_t> bytes;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return bytes;
    uint8_t buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
    std::fclose(f);
    return bytes;
}

// Writes the VOB; returns the AC-3 bytes that stream 0x80 carries.
uint64_t MakeVob(const std::string& path, uint64_t targetBytes, const std::vector<uint8_t>& ac3) {
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) return 0;
    // stream0 is what main later compares with the extracted size, so it counts payload bytes
    // only, without pack or packet headers. A return of 0 means failure.
    uint64_t written = 0, stream0 = 0;
    uint64_t sent[2] = {0, 0};
    // Read positions in the looped AC-3. The second stream starts half way in, so the two streams
    // carry different bytes at the same moment. Positions wrap modulo the AC-3 size, which
    // therefore must not be zero.
    size_t source[2] = {0, ac3.size() / 2};
    std::vector<uint8_t> vobu;
    const pack_builder::Sector video = pack_builder::VideoPack(0x55);
    // The size is checked between VOBUs only, so the file ends on a whole VOBU and may pass the
    // target by part of one.
    for (uint64_t unit = 0; written < targetBytes; ++unit) {
        vobu.clear();
        auto add = [&](const pack_builder::Sector& s) { vobu.insert(vobu.end(), s.begin(), s.end()); };
        add(pack_builder::NavPack());
        // Play time at which this VOBU ends, counted from the start of the file. Because sent is
        // also a running total, a packet that overshoots one VOBU is made up for in the next, and
        // the rate does not drift.
        const double unitEnd = static_cast<double>(unit + 1) / kVobuPerSecond;
        int videoLeft = kVideoPacksPerVobu;
        // Each round adds at most one packet per audio stream and then up to eight video packs,
        // which interleaves them. The 116 video packs take 15 rounds (14 of eight, one of four);
        // more rounds follow only while a stream is still behind unitEnd.
        for (;;) {
            bool any = false;
            for (int s = 0; s < 2; ++s) {
                if (static_cast<double>(sent[s]) >= unitEnd * kAc3BytesPerSecond) continue;
                pack_builder::AudioPacket p;
                p.subStreamId = static_cast<uint8_t>(0x80 + s);
                // 90 kHz clock starting at one second. The value comes from the bytes sent before
                // this packet: after 56,000 bytes it is 90000 + 90000 = 180000. Working from the
                // total keeps rounding errors from adding up.
                p.pts = 90000 + static_cast<uint64_t>(static_cast<double>(sent[s]) / kAc3BytesPerSecond * 90000);
                size_t n = pack_builder::AudioCapacity(p);
                p.audio.resize(n);
                // The payload is cut by capacity alone, so AC-3 frames may run from one packet
                // into the next.
                for (size_t i = 0; i < n; ++i) p.audio[i] = ac3[(source[s] + i) % ac3.size()];
                source[s] = (source[s] + n) % ac3.size();
                sent[s] += n;
                if (s == 0) stream0 += n;
                add(pack_builder::Build(p));
                any = true;
            }
            for (int v = 0; v < 8 && videoLeft > 0; ++v, --videoLeft) add(video);
            if (!any && videoLeft == 0) break;
        }
        if (std::fwrite(vobu.data(), 1, vobu.size(), out) != vobu.size()) {
            std::fclose(out);
            return 0;
        }
        written += vobu.size();
    }
    std::fclose(out);
    return stream0;
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

int KESTRIN_CALL IgnoreProgress(uint32_t, void*, uint32_t) { return 0; }

// The child's side: one extraction of stream 0x80 over the whole file as
// one chapter, with a progress callback as a rip has. Prints the bytes
// written and the PTS values kept.
int ChildExtract(const std::string& vob, const std::string& outPath) {
    int64_t sectors = static_cast<int64_t>(fs::file_size(vob) / pack_builder::kPack);
    platform::File input, dest;
    if (!input.OpenRead(vob.c_str()) || !dest.OpenWrite(outPath.c_str())) return 2;
    IntermediateFile output(dest);
    CDVDRead session;
    // The session is set up by hand instead of being opened from a disc: one chapter boundary at
    // the file's sector count, and the extracting state, both in place before WriteBuffer runs.
    ChapterBoundariesOf(session).Append(sectors);
    session.runState = kRunExtracting;
    FileSectorSource source(input);
    // 0xBD is the private stream that carries AC-3 on a DVD, and 0x80 the sub-stream MakeVob
    // counts. The packets of 0x81 have to be left out for the size check in main to hold.
    uint32_t result = WriteBuffer(session, source, output, 0, 0, 0xBD, 0x80, 0, static_cast<uint32_t>(sectors),
                                          IgnoreProgress);
    if (result != 0 || !output.Finish()) return 3;
    dest.Close();
    std::error_code noSize;  // /dev/null has none
    uintmax_t size = fs::file_size(outPath, noSize);
    // main parses this line with the same two fields, so both formats must change together and
    // nothing else may go to standard output.
    std::printf("%llu %zu\n", static_cast<unsigned long long>(noSize ? 0 : size), PtsOf(session).Size());
    return 0;
}

// The figures count only when ok is true; a run that fails can still leave output or part of the
// report here.
struct ChildRun {
    bool ok = false;
    double seconds = 0;
    long maxRssKib = 0;
    std::string output;
};

// Runs args through bench_measure: output gets the command's standard
// output, the rest comes from bench_measure's report on standard error.
ChildRun RunChild(const std::vector<std::string>& args) {
    ChildRun run;
    int outFds[2], reportFds[2];
    if (::pipe(outFds) != 0) return run;
    if (::pipe(reportFds) != 0) {
        ::close(outFds[0]);
        ::close(outFds[1]);
        return run;
    }
    // A failed fork needs no branch of its own: once the write ends are closed below, both reads
    // end at once, and the empty report leaves ok false.
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(outFds[1], STDOUT_FILENO);
        ::dup2(reportFds[1], STDERR_FILENO);
        for (int fd : {outFds[0], outFds[1], reportFds[0], reportFds[1]}) ::close(fd);
        // execv does no PATH search, so this must be a path. The command after it may be a bare
        // name such as ffmpeg, because bench_measure starts it with execvp.
        std::vector<char*> argv{const_cast<char*>(KESTRIN_BENCH_MEASURE)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        // exit would flush the copy of main's buffered text into the pipe, where it would pass for
        // the command's output; _exit does not.
        _exit(127);
    }
    ::close(outFds[1]);
    ::close(reportFds[1]);
    // Reading stops only when every copy of the write end is closed, which is why the parent
    // closed its own first. Draining before waitpid keeps a child from blocking on a full pipe
    // that nobody reads.
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(outFds[0], buffer, sizeof buffer)) > 0) run.output.append(buffer, static_cast<size_t>(n));
    ::close(outFds[0]);
    std::string report;
    while ((n = ::read(reportFds[0], buffer, sizeof buffer)) > 0) report.append(buffer, static_cast<size_t>(n));
    ::close(reportFds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The report is the last line; the command's own messages come before it.
    const size_t last = report.find_last_of('\n', report.size() >= 2 ? report.size() - 2 : 0);
    int exitCode = -1;
    // For "err\n1.250000 3000 0\n", 20 characters, the search starts at index 18 to skip the final
    // newline, finds the one at 3, and parsing begins at 4.
    if (std::sscanf(report.c_str() + (last == std::string::npos ? 0 : last + 1), "%lf %ld %d", &run.seconds,
                    &run.maxRssKib, &exitCode) != 3)
        return run;
    // bench_measure exits with 0 even when its command fails and passes the command's status as
    // the third field, so both have to be checked.
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && exitCode == 0;
    return run;
}

// The path travels as $0, so spaces or quotes in it need no escaping, and exec turns the shell
// into cat instead of starting another process.
ChildRun PlainRead(const std::string& path) {
    return RunChild({"sh", "-c", "exec cat \"$0\" >/dev/null", path});
}

// The link is resolved here because inside bench_measure /proc/self/exe would name bench_measure
// itself.
std::string SelfPath() { return fs::read_symlink("/proc/self/exe").string(); }

}  // namespace

int main(int argc, char** argv) {
    // Must come before the option loop, which would reject --child-extract with the usage text.
    if (argc == 4 && std::strcmp(argv[1], "--child-extract") == 0) return ChildExtract(argv[2], argv[3]);

    Options options;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--size-gib" && i + 1 < argc) {
            options.sizeGib = std::atof(argv[++i]);
        } else if (a == "--dir" && i + 1 < argc) {
            options.dir = argv[++i];
        } else if (a == "--keep") {
            options.keep = true;
        } else if (a == "--runs" && i + 1 < argc) {
            options.runs = std::max(1, std::atoi(argv[++i]));
        } else {
            std::fprintf(stderr, "usage: %s [--size-gib N] [--dir FOLDER] [--runs N] [--keep]\n", argv[0]);
            return 2;
        }
    }
    // atof gives 0 for text that is not a number, so such a size ends here too.
    if (options.sizeGib <= 0) return 2;
    std::string base = options.dir.empty() ? fs::temp_directory_path().string() : options.dir;
    std::string pattern = base + "/kestrin-extract-bench-XXXXXX";
    if (!::mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string work = pattern;
    const std::string vob = work + "/VTS_01_1.VOB", ac3Path = work + "/tone.ac3", outPath = work + "/out.ac3";
    // Each way out after this point calls it. With --keep the whole work folder stays, also after
    // a failure.
    auto cleanup = [&] {
        if (options.keep)
            std::printf("kept %s\n", vob.c_str());
        else
            fs::remove_all(work);
    };

    // Real AC-3 frames to carry: ten seconds, looped through the VOB.
    std::string make = "ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=440:sample_rate=48000:duration=10 "
                       "-ac 2 -c:a ac3 -b:a 448k -f ac3 " + ac3Path;
    if (std::system(make.c_str()) != 0) {
        std::fprintf(stderr, "ffmpeg could not make the AC-3 source\n");
        cleanup();
        return 1;
    }
    const std::vector<uint8_t> ac3 = ReadAll(ac3Path);
    const uint64_t target = static_cast<uint64_t>(options.sizeGib * (1ull << 30));
    auto madeAt = Clock::now();
    const uint64_t carried = MakeVob(vob, target, ac3);
    if (carried == 0) {
        std::fprintf(stderr, "could not write %s\n", vob.c_str());
        cleanup();
        return 1;
    }
    const uint64_t vobBytes = fs::file_size(vob);
    const double playSeconds = static_cast<double>(carried) / kAc3BytesPerSecond;
    std::printf("VOB: %.2f GiB, %.0f min of AC-3 in one chapter, made in %.1f s\n",
                static_cast<double>(vobBytes) / (1ull << 30), playSeconds / 60, Seconds(Clock::now() - madeAt));

    PlainRead(vob);  // into the page cache
    // Best times start at 1e9, which also stands for "no result". ffmpeg may fail without ending
    // the bench: its time then stays at 1e9 and its lines are left out below.
    double plain = 1e9, extract = 1e9, extractToNull = 1e9, ffmpeg = 1e9;
    long extractRss = 0, ffmpegRss = 0, plainRss = 0;
    uint64_t extracted = 0;
    size_t ptsKept = 0;
    for (int run = 0; run < options.runs; ++run) {
        ChildRun read = PlainRead(vob);
        if (read.ok) {
            plain = std::min(plain, read.seconds);
            plainRss = std::max(plainRss, read.maxRssKib);
        }
        ChildRun child = RunChild({SelfPath(), "--child-extract", vob, outPath});
        if (!child.ok) {
            std::fprintf(stderr, "extraction failed\n");
            cleanup();
            return 1;
        }
        unsigned long long bytes = 0;
        std::sscanf(child.output.c_str(), "%llu %zu", &bytes, &ptsKept);
        extract = std::min(extract, child.seconds);
        extractRss = std::max(extractRss, child.maxRssKib);
        extracted = bytes;
        // Removed so that each run creates its output anew.
        fs::remove(outPath);
        // This child reports size 0, so only its time is used; it shows the extraction without the
        // cost of writing a file.
        ChildRun toNull = RunChild({SelfPath(), "--child-extract", vob, "/dev/null"});
        if (toNull.ok) extractToNull = std::min(extractToNull, toNull.seconds);
        ChildRun ff = RunChild({"ffmpeg", "-nostdin", "-v", "error", "-i", vob, "-map", "0:a:0", "-c", "copy", "-f",
                                "ac3", "-y", "/dev/null"});
        if (ff.ok) {
            ffmpeg = std::min(ffmpeg, ff.seconds);
            ffmpegRss = std::max(ffmpegRss, ff.maxRssKib);
        }
    }
    cleanup();

    const double gb = static_cast<double>(vobBytes) / 1e9;
    std::printf("cat VOB >/dev/null %6.3f s  %6.2f GB/s  peak %.1f MiB\n", plain, gb / plain,
                static_cast<double>(plainRss) / 1024);
    std::printf("extraction        %7.3f s  %6.2f GB/s  peak %.1f MiB  (%llu bytes, %zu PTS kept)%s\n", extract,
                gb / extract, static_cast<double>(extractRss) / 1024, static_cast<unsigned long long>(extracted),
                ptsKept, extracted == carried ? "" : "  WRONG SIZE");
    std::printf("  into /dev/null  %7.3f s  %6.2f GB/s\n", extractToNull, gb / extractToNull);
    if (ffmpeg < 1e9)
        std::printf("ffmpeg -c copy    %7.3f s  %6.2f GB/s  peak %.1f MiB\n", ffmpeg, gb / ffmpeg,
                    static_cast<double>(ffmpegRss) / 1024);
    // Both sides handle the same bytes, so the throughput ratio is the times turned over: 0.8 s
    // for the read and 1.0 s for the extraction give 0.80.
    std::printf("extraction / plain read throughput: %.2f (target >= 0.80); into /dev/null %.2f\n", plain / extract,
                plain / extractToNull);
    if (ffmpeg < 1e9)
        std::printf("extraction / ffmpeg throughput:     %.2f; both into /dev/null %.2f\n", ffmpeg / extract,
                    ffmpeg / extractToNull);
    std::printf("extraction peak memory: %.1f MiB (target < 16 MiB)\n", static_cast<double>(extractRss) / 1024);
    // Only a wrong size makes the bench fail here; a missed speed or memory target shows in the
    // printed figures alone.
    return extracted == carried ? 0 : 1;
}
