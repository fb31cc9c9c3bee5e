// Peak memory of a title split into one file per chapter against the same
// title converted into one file, each in a fresh process, in the same run.
// A split finishes each chapter's file before the next one begins, so its
// peak must not grow with the number of chapters (target: at most the
// whole title's peak + 8 MiB, for every chapter count).
//
//   corvane_split_memory_bench [--minutes N] [--format m4a,flac,...]
//   defaults: 10 minutes; m4a, mp3, opus, flac; 8, 60 and 99 chapters
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "corvane/corvane.h"

namespace fs = std::filesystem;

namespace {

constexpr long kAllowanceKiB = 8 * 1024;
constexpr int kChapterCounts[] = {8, 60, 99};

bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A constant-bitrate AC-3 stream's frames all have one size, so the title
// can be cut into chapter files at frame boundaries by byte counts alone.
bool makeTitle(const fs::path& dir, int minutes, std::string* bytes, size_t* frameBytes) {
    const fs::path minute = dir / "minute.ac3";
    const std::string tones =
        "0.4*sin(2*PI*440*t)+0.002*random(0)|0.4*sin(2*PI*550*t)+0.002*random(1)|"
        "0.3*sin(2*PI*660*t)+0.002*random(2)|0.2*sin(2*PI*60*t)+0.002*random(3)|"
        "0.3*sin(2*PI*770*t)+0.002*random(4)|0.3*sin(2*PI*880*t)+0.002*random(5)";
    if (!run(std::string(CORVANE_BENCH_FFMPEG) + " -nostdin -v error -y -f lavfi -i 'aevalsrc=" + tones +
             ":s=48000:d=60:c=5.1(side)' -c:a ac3 -b:a 448k -f ac3 '" + minute.string() + "'")) {
        return false;
    }
    const std::string one = readAll(minute);
    *frameBytes = 448000 / 8 * 1536 / 48000;
    if (one.empty() || one.size() % *frameBytes != 0) return false;
    bytes->clear();
    for (int i = 0; i < minutes; ++i) *bytes += one;
    return true;
}

std::vector<std::string> writeChapters(const fs::path& dir, const std::string& title, size_t frameBytes, int count) {
    std::vector<std::string> paths;
    const size_t frames = title.size() / frameBytes;
    for (int i = 0; i < count; ++i) {
        const size_t from = frames * i / count * frameBytes;
        const size_t to = frames * (i + 1) / count * frameBytes;
        paths.push_back((dir / ("chapter-" + std::to_string(i + 1) + ".ac3")).string());
        std::ofstream(paths.back(), std::ios::binary).write(title.data() + from, static_cast<std::streamsize>(to - from));
    }
    return paths;
}

// Child: argv = --child OUTDIR EXT SOURCE... ; one source converts into one
// file, several into one file each.
int child(int argc, char** argv) {
    const std::string outDir = argv[2];
    const std::string extension = argv[3];
    std::vector<const char*> sources, destinations;
    std::vector<std::string> names;
    for (int i = 4; i < argc; ++i) {
        sources.push_back(argv[i]);
        names.push_back(outDir + "/out-" + std::to_string(i - 3) + "." + extension);
    }
    for (const std::string& name : names) destinations.push_back(name.c_str());
    CorvaneChapterJob job{};
    job.source_count = static_cast<uint32_t>(sources.size());
    job.sources = sources.data();
    job.destination_count = job.source_count;
    job.destinations = destinations.data();
    return AudioConvertChapters(&job, nullptr, 0) == CORVANE_OK ? 0 : 1;
}

// Peak resident memory in KiB of a fresh process doing the conversion, or
// -1 when it failed.
long measure(const std::string& outDir, const std::string& extension, const std::vector<std::string>& sources) {
    std::vector<std::string> args = {"corvane_split_memory_bench", "--child", outDir, extension};
    args.insert(args.end(), sources.begin(), sources.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        execv("/proc/self/exe", argv.data());
        _exit(127);
    }
    int status = 0;
    struct rusage usage {};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(outDir, ignored)) fs::remove(entry.path(), ignored);
    return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 4 && std::strcmp(argv[1], "--child") == 0) return child(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    int minutes = 10;
    std::vector<std::string> formats = {"m4a", "mp3", "opus", "flac"};
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--minutes") == 0) minutes = std::max(1, std::atoi(argv[i + 1]));
        if (std::strcmp(argv[i], "--format") == 0) {
            formats.clear();
            std::stringstream list(argv[i + 1]);
            for (std::string f; std::getline(list, f, ',');) formats.push_back(f);
        }
    }
    std::string pattern = (fs::temp_directory_path() / "corvane-memory-XXXXXX").string();
    if (!mkdtemp(pattern.data())) return 2;
    const fs::path dir = pattern;
    const fs::path outDir = dir / "out";
    fs::create_directories(outDir);

    int status = 0;
    std::string title;
    size_t frameBytes = 0;
    std::printf("making a %d-minute 5.1 AC-3 title in %s\n", minutes, dir.c_str());
    if (!makeTitle(dir, minutes, &title, &frameBytes)) {
        std::fprintf(stderr, "could not make the title\n");
        status = 2;
    }
    const fs::path wholeSource = dir / "title.ac3";
    if (status == 0) std::ofstream(wholeSource, std::ios::binary).write(title.data(), static_cast<std::streamsize>(title.size()));
    for (const std::string& format : formats) {
        if (status == 1 || status == 2) break;  // a missed target still measures the rest
        const long whole = measure(outDir.string(), format, {wholeSource.string()});
        if (whole < 0) {
            std::fprintf(stderr, "%s: the whole title failed\n", format.c_str());
            status = 1;
            break;
        }
        std::printf("%s: whole title %.1f MiB\n", format.c_str(), whole / 1024.0);
        for (int count : kChapterCounts) {
            const fs::path chapterDir = dir / ("chapters-" + std::to_string(count));
            fs::create_directories(chapterDir);
            const long split = measure(outDir.string(), format, writeChapters(chapterDir, title, frameBytes, count));
            fs::remove_all(chapterDir);
            if (split < 0) {
                std::fprintf(stderr, "%s: the split into %d chapters failed\n", format.c_str(), count);
                status = 1;
                break;
            }
            const bool met = split <= whole + kAllowanceKiB;
            std::printf("%s: %d chapters %.1f MiB, %+.1f MiB over the whole title (target <= +8.0): %s\n",
                        format.c_str(), count, split / 1024.0, (split - whole) / 1024.0, met ? "met" : "MISSED");
            if (!met) status = 3;
        }
    }
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    return status;
}
