// kestrin rip: one audio stream of a title, or of a chapter range, into an
// audio file, or into one file per chapter.
#include <corvane/corvane.h>
#include <kestrin/kestrin.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "chapter_split.h"
#include "cli.h"
#include "disc_session.h"
#include "file_names.h"
#include "job_control.h"
#include "languages.h"
#include "progress_display.h"
#include "result_messages.h"

namespace cli {

namespace {

namespace fs = std::filesystem;

struct ChapterRange {
    uint32_t first = 0;  // 0: the whole title
    uint32_t last = 0;
};

struct RipPart {
    ChapterRange chapters;
    std::string destination;  // what the user asked for
    uint32_t trackNumber = 0;
};

bool ParseNumber(const std::string& text, uint32_t* value) {
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    *value = static_cast<uint32_t>(std::stoul(text));
    return true;
}

bool ParseChapterRange(const std::string& text, ChapterRange* range) {
    const size_t dash = text.find('-');
    if (dash == std::string::npos) {
        if (!ParseNumber(text, &range->first)) return false;
        range->last = range->first;
    } else if (!ParseNumber(text.substr(0, dash), &range->first) || !ParseNumber(text.substr(dash + 1), &range->last)) {
        return false;
    }
    return range->first >= 1 && range->first <= range->last;
}

std::string StreamSummary(const TitleRecords& title) {
    std::string list;
    for (size_t i = 0; i < title.audio.size(); ++i) {
        if (i) list += "; ";
        list += std::to_string(i + 1) + " " + FieldText(title.audio[i].iso) + " " + FieldText(title.audio[i].lang);
    }
    return list.empty() ? "none" : list;
}

std::string UsableTitles(const DiscSession& disc) {
    std::string list;
    for (uint32_t t = 1; t <= disc.TitleCount(); ++t) {
        TitleInfo info{};
        if (Kestrin_GetTitleInfo(disc.handle(), t, &info) && info.flag)
            list += (list.empty() ? "" : ", ") + std::to_string(t);
    }
    return list.empty() ? "none" : list;
}

// The library's intermediate file has a fixed name in the temporary
// folder, so two rips sharing that folder overwrite each other's. Each run
// of the command gets a folder of its own (mode 0700) as TMPDIR, removed
// with whatever a stopped rip left in it.
class PrivateRunFolder {
public:
    PrivateRunFolder() {
        const char* tmpdir = std::getenv("TMPDIR");
        std::string pattern = std::string(tmpdir && *tmpdir ? tmpdir : "/tmp") + "/kestrin-rip-XXXXXX";
        if (!mkdtemp(pattern.data())) return;
        folder_ = pattern;
        setenv("TMPDIR", folder_.c_str(), 1);
    }
    ~PrivateRunFolder() {
        if (folder_.empty()) return;
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }
    PrivateRunFolder(const PrivateRunFolder&) = delete;
    PrivateRunFolder& operator=(const PrivateRunFolder&) = delete;

private:
    std::string folder_;
};

int BadArgument(const std::string& message) { return Fail(message, kExitBadArguments); }

// The 1-based audio stream the options pick, or 0 with a message printed.
uint32_t ChooseAudioStream(const TitleRecords& title, const RipOptions& options) {
    if (!options.language.empty()) {
        const std::vector<std::string> codes = Iso6392CodesFor(options.language);
        if (codes.empty()) {
            BadArgument("unknown language code '" + options.language + "' (use ISO 639-1 or 639-2, such as en or eng)");
            return 0;
        }
        for (size_t i = 0; i < title.audio.size(); ++i) {
            std::string iso = FieldText(title.audio[i].iso);
            for (char& c : iso) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            for (const std::string& code : codes)
                if (iso == code) return static_cast<uint32_t>(i + 1);
        }
        BadArgument("title " + std::to_string(title.number) + " has no audio stream in language '" + options.language +
                    "' (streams: " + StreamSummary(title) + ")");
        return 0;
    }
    const uint32_t stream = options.audio.value_or(1);
    if (stream < 1 || stream > title.audio.size()) {
        BadArgument("title " + std::to_string(title.number) + " has no audio stream " + std::to_string(stream) +
                    " (streams: " + StreamSummary(title) + ")");
        return 0;
    }
    return stream;
}

uint64_t MediaMs(const TitleRecords& title, const ChapterRange& range) {
    if (range.first == 0) return DurationMs(title.info.duration);
    uint64_t ms = 0;
    for (uint32_t c = range.first; c <= range.last && c <= title.chapters.size(); ++c)
        ms += DurationMs(title.chapters[c - 1].duration);
    return ms;
}

// Puts a finished rip in place and tells the user where it is. target is
// where the library wrote it; replace moves it over the asked-for name.
bool FinishPart(const std::string& asked, const std::string& target, bool replace, std::string* finalName) {
    if (!IsReadableFile(target)) {
        std::fprintf(stderr, "kestrin: the rip of %s finished, but %s is not there\n", asked.c_str(), target.c_str());
        return false;
    }
    if (replace) {
        if (std::rename(target.c_str(), asked.c_str()) != 0) {
            std::fprintf(stderr, "kestrin: could not replace %s: %s; the rip is in %s\n", asked.c_str(),
                         std::strerror(errno), target.c_str());
            return false;
        }
        std::printf("Wrote %s (replaced the existing file)\n", asked.c_str());
        *finalName = asked;
    } else if (target != asked) {
        std::printf("Wrote %s (%s exists; --force replaces it)\n", target.c_str(), fs::path(asked).filename().c_str());
        *finalName = target;
    } else {
        std::printf("Wrote %s\n", target.c_str());
        *finalName = target;
    }
    std::fflush(stdout);
    return true;
}

}  // namespace

int RunRip(const RipOptions& options) {
    // Before any thread exists, so that every thread leaves the signals to
    // the job control thread.
    BlockJobSignals();

    ChapterRange requested;
    if (!options.chapters.empty() && !ParseChapterRange(options.chapters, &requested))
        return BadArgument("--chapters wants A or A-B with 1 <= A <= B, such as 2 or 2-4; got '" + options.chapters +
                           "'");
    std::error_code ec;
    const fs::path destination = fs::absolute(fs::path(options.output), ec).lexically_normal();
    if (ec || options.output.empty()) return BadArgument("no destination file");
    if (destination.filename().empty() || fs::is_directory(destination, ec))
        return BadArgument("-o names a folder; give a file such as " + (destination / "title.flac").string());
    if (destination.extension().string().size() < 2)
        return BadArgument("-o needs an extension that names the format, such as .flac, .wav, .mp3, .ogg, .opus, .m4a");

    const PrivateRunFolder runFolder;
    std::string error;
    std::unique_ptr<DiscSession> disc = DiscSession::Open(options.disc, &error);
    if (!disc) return Fail(error, kExitFailed);
    const uint32_t titles = disc->TitleCount();
    if (options.title < 1 || options.title > titles)
        return BadArgument("title " + std::to_string(options.title) + " does not exist (the disc has " +
                           std::to_string(titles) + " titles)");
    const TitleRecords title = disc->ReadTitle(options.title);
    if (!title.usable())
        return BadArgument(
            "title " + std::to_string(options.title) +
            " was discarded by the scan (too short or unreadable); usable titles: " + UsableTitles(*disc));
    const uint32_t chapterCount = static_cast<uint32_t>(title.chapters.size());
    if (requested.last > chapterCount)
        return BadArgument("title " + std::to_string(options.title) + " has " + std::to_string(chapterCount) +
                           " chapters; --chapters " + options.chapters + " does not fit");
    const uint32_t stream = ChooseAudioStream(title, options);
    if (stream == 0) return kExitBadArguments;

    // Trace lines share standard error with the bar; plain lines keep both
    // readable.
    const bool traceOnStderr = options.verbose && !std::getenv("KESTRIN_TRACE_FILE");
    const bool inPlace = ::isatty(STDERR_FILENO) && !traceOnStderr;
    ChapterRip chapterRip;
    chapterRip.disc = disc.get();
    chapterRip.title = &title;
    chapterRip.stream = stream;
    chapterRip.first = requested.first;
    chapterRip.last = requested.last;
    chapterRip.split = options.splitChapters;
    chapterRip.destination = destination.string();
    chapterRip.force = options.force;
    chapterRip.progressInPlace = inPlace;
    chapterRip.bitrateKbps = options.bitrateKbps;
    chapterRip.channels = options.channels;
    chapterRip.options = &options.track;
    if (GoesChapterByChapter(chapterRip)) return RunChapterRip(chapterRip);

    std::vector<std::string> unusedNames;
    std::string trackError;
    if (!LoadTrackOptions(options.track, &unusedNames, &trackError)) return BadArgument(trackError);
    std::vector<RipPart> parts;
    parts.push_back({requested, destination.string(), 0});

    uint64_t mediaMs = 0;
    for (const RipPart& part : parts) mediaMs += MediaMs(title, part.chapters);
    ProgressDisplay display(inPlace, static_cast<uint32_t>(parts.size()), mediaMs);
    AttachProgress(&display);
    std::vector<std::string> written;
    uint32_t failure = 0;
    bool finishFailed = false;
    bool stopped = false;
    {
        JobControl control(disc->handle(), &display);
        for (size_t i = 0; i < parts.size(); ++i) {
            if (control.StopRequested()) {
                stopped = true;
                break;
            }
            const RipPart& part = parts[i];
            const bool exists = IsReadableFile(part.destination);
            // The library never overwrites: it writes beside an existing
            // file. With --force the new file replaces the old one only once
            // it is complete, so a failed rip loses nothing.
            const std::string target = exists ? FreeName(part.destination) : part.destination;
            AvHeaderBlock header = MakeAvHeader(title, stream, options.track, options.bitrateKbps, options.channels,
                                                part.trackNumber, chapterCount, std::string());
            display.BeginPart(static_cast<uint32_t>(i));
            const uint32_t result =
                Kestrin_VobToAudio(disc->handle(), options.title, part.chapters.first, part.chapters.last, stream,
                                   part.destination.c_str(), header.header(), ProgressCallback, 0);
            if (result != KESTRIN_OK) {
                stopped = IsStopResult(result) || control.StopRequested();
                failure = result;
                break;
            }
            display.Break();
            std::string finalName;
            if (!FinishPart(part.destination, target, exists && options.force, &finalName)) {
                finishFailed = true;
                break;
            }
            written.push_back(finalName);
        }
    }
    AttachProgress(nullptr);
    display.Break();
    if (stopped) {
        std::fprintf(stderr, "kestrin: stopped; no partial file was left%s\n",
                     written.empty() ? "" : " (the files listed above are complete)");
        return kExitStopped;
    }
    if (failure) std::fprintf(stderr, "kestrin: rip failed: %s\n", DescribeResult(failure).c_str());
    if (failure || finishFailed) return kExitFailed;
    return kExitOk;
}

}  // namespace cli
