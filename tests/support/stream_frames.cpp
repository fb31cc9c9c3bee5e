/*
 * Runs ffprobe on VOB files and copied audio files to judge whether copied chapters start on the
 * right frame. Probe turns a packet listing into frames timed in 90 kHz ticks. The TitleStream
 * constructor pairs the video's parts with the audio's, and At uses those pairs to map a time on
 * the title to a tick count in a whole-title copy. ChaptersStartAtTheirPoints sums the files'
 * durations and compares the running total with that count. Check problem() before calling At,
 * which has no parts to search after a failed probe.
 */
#include "tests/support/stream_frames.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "tests/support/test_support.h"

namespace stream_frames {

namespace {

std::string Quoted(const std::string& path) { return "'" + path + "'"; }

// A packet field in the stream's time base, in ticks; -1 for "N/A".
int64_t ToTicks(const std::string& field, int64_t num, int64_t den) {
    char* end = nullptr;
    const long double value = std::strtold(field.c_str(), &end);
    // An empty field needs its own test, because strtold then leaves end on the terminator, as
    // after a full number. In a 1/48000 time base, 1536 becomes 1536 * 90000 / 48000 = 2880 ticks.
    if (field.empty() || *end != '\0') return -1;
    return std::llround(value * num * kTicksPerSecond / den);
}

// Half a PAL picture: an authored chapter time this close to where a part
// of the video begins is that part's start.
constexpr int64_t kHalfPicture = 1800;

}  // namespace

std::vector<Frame> Probe(const std::string& file, const std::string& select) {
    std::string base;
    test_support::Run("ffprobe -v error -select_streams " + select + " -show_entries stream=time_base -of csv=p=0 " +
                          Quoted(file),
                      &base);
    long long num = 0, den = 0;
    if (std::sscanf(base.c_str(), "%lld/%lld", &num, &den) != 2 || num <= 0 || den <= 0) return {};
    std::string listing;
    test_support::Run("ffprobe -v error -select_streams " + select +
                          " -show_entries packet=pts,dts,duration -of csv=p=0 " + Quoted(file),
                      &listing);
    std::vector<Frame> frames;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string pts, dts, duration;
        std::getline(fields, pts, ',');
        std::getline(fields, dts, ',');
        std::getline(fields, duration, ',');
        frames.push_back({ToTicks(pts, num, den), ToTicks(dts, num, den), ToTicks(duration, num, den)});
    }
    return frames;
}

int64_t Ticks(const std::vector<Frame>& frames) {
    int64_t ticks = 0;
    for (const Frame& frame : frames) ticks += frame.duration;
    return ticks;
}

int64_t Ticks(double seconds) { return std::llround(seconds * kTicksPerSecond); }

std::string TitleSetVob(const std::string& discFolder, int titleSet) {
    char name[32];
    std::snprintf(name, sizeof name, "/VIDEO_TS/VTS_%02d_1.VOB", titleSet);
    return discFolder + name;
}

TitleStream::TitleStream(const std::string& vob, const std::string& streamId) {
    // ffmpeg names MPEG audio by its stream id, the others by their
    // private stream 1 sub-stream id.
    const unsigned id = static_cast<unsigned>(std::stoul(streamId, nullptr, 16));
    char select[16];
    // 0xc1 becomes i:0x1c1, while 0x80 stays i:0x80.
    std::snprintf(select, sizeof select, "i:0x%x", id >= 0xc0 ? 0x100 + id : id);
    frames_ = Probe(vob, select);
    const std::vector<Frame> video = Probe(vob, "v:0");
    if (frames_.empty() || video.empty()) {
        problem_ = "ffprobe finds no frames of " + streamId + " or no video in " + vob;
        return;
    }

    // Where the time stamps go back, a part muxed apart begins: the video's
    // decoding times, the audio's presentation times. Each part of the video
    // plays its pictures after the part before.
    std::vector<Part> parts;
    int64_t title = 0;
    for (size_t i = 0; i < video.size(); ++i) {
        // Pictures are stored in decoding order, where presentation times can go back within a
        // part, so decoding times decide. A packet without one starts no new part.
        if (i == 0 || (video[i].dts >= 0 && video[i - 1].dts >= 0 && video[i].dts < video[i - 1].dts))
            parts.push_back({title, -1, 0, 0});
        Part& part = parts.back();
        // The earliest presentation time counts, not the first one met: pictures stored as 10800,
        // 3600, 7200 start the part at 3600.
        if (video[i].pts >= 0 && (part.videoStart < 0 || video[i].pts < part.videoStart))
            part.videoStart = video[i].pts;
        title += video[i].duration;
    }
    for (const Part& part : parts)
        if (part.videoStart < 0) {
            problem_ = "a part of the video has no time stamp";
            return;
        }
    size_t part = 0;
    int64_t copy = 0;
    for (size_t i = 0; i < frames_.size(); ++i) {
        if (frames_[i].pts < 0) {
            problem_ = "audio frame " + std::to_string(i) + " has no time stamp";
            return;
        }
        // Parts are paired by order: the audio's first step back opens parts[1]. Part 0 keeps the
        // zeros it was made with.
        if (i > 0 && frames_[i].pts < frames_[i - 1].pts) {
            if (++part >= parts.size()) {
                problem_ = "the audio's time stamps start again more often than the video's";
                return;
            }
            parts[part].firstFrame = i;
            parts[part].copyTicks = copy;
        }
        copy += frames_[i].duration;
    }
    if (part + 1 != parts.size()) {
        problem_ = "the video's time stamps start again more often than the audio's";
        return;
    }
    // Parts are kept only once both streams agree on their number; after a problem parts_ stays
    // empty and parts_.at in At throws.
    parts_ = std::move(parts);
}

Point TitleStream::At(int64_t ticks) const {
    // Ends on the last part that begins at most half a picture after ticks: a part at 900000 is
    // chosen from 898200 on.
    size_t k = 0;
    while (k + 1 < parts_.size() && parts_[k + 1].titleTicks - kHalfPicture <= ticks) ++k;
    const Part& part = parts_.at(k);
    const int64_t firstPts = frames_[part.firstFrame].pts;
    Point point;
    point.lead = part.videoStart - firstPts;
    // The loop has settled the lower side, so only the distance past the start is tested. The
    // title's own start is no restart, hence k > 0.
    if (k > 0 && ticks - part.titleTicks <= kHalfPicture) {
        point.restart = true;
        point.ticks = part.copyTicks;
    } else {
        // With copyTicks 0, video from 25200 and audio from 24000, a chapter at 900000 falls at
        // 900000 + 25200 - 24000 = 901200.
        point.ticks = part.copyTicks + part.videoStart + (ticks - part.titleTicks) - firstPts;
    }
    return point;
}

::testing::AssertionResult StartsAt(int64_t start, int64_t frame, const Point& point) {
    if (point.restart) {
        if (start == point.ticks) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "starts at " << start << " ticks, not at the part's first frame ("
                                             << point.ticks << ")";
    }
    const int64_t error = start - point.ticks;
    // Doubling the error avoids halving an odd frame length. For a frame of 2880 ticks, -1440
    // passes and 1440 fails.
    if (frame > 0 && -frame <= 2 * error && 2 * error < frame) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "starts " << Offset(start, frame, point)
                                         << " from its point; a frame goes to the chapter that plays most of it";
}

std::string Offset(int64_t start, int64_t frame, const Point& point) {
    const int64_t error = start - point.ticks;
    char text[96];
    std::snprintf(text, sizeof text, "%.3f ms (%.3f frames)%s", static_cast<double>(error) * 1000 / kTicksPerSecond,
                  frame > 0 ? static_cast<double>(error) / static_cast<double>(frame) : 0.0,
                  point.restart ? " at a part's first frame" : "");
    return text;
}

::testing::AssertionResult ChaptersStartAtTheirPoints(const TitleStream& stream, const std::vector<std::string>& files,
                                                      const std::vector<int64_t>& chapterTicks,
                                                      std::vector<std::string>* offsets) {
    if (files.size() != chapterTicks.size())
        return ::testing::AssertionFailure() << files.size() << " files for " << chapterTicks.size() << " chapters";
    ::testing::AssertionResult result = ::testing::AssertionSuccess();
    bool failed = false;
    int64_t copied = 0;  // ticks of the files before
    size_t frames = 0;
    for (size_t k = 0; k < files.size(); ++k) {
        const std::vector<Frame> own = Probe(files[k]);
        if (own.empty()) return ::testing::AssertionFailure() << "ffprobe finds no frames in " << files[k];
        // The first file's start is not judged, as nothing precedes it, but its frames and ticks
        // still count below.
        if (k > 0) {
            const Point point = stream.At(chapterTicks[k]);
            offsets->push_back(Offset(copied, own[0].duration, point));
            const ::testing::AssertionResult here = StartsAt(copied, own[0].duration, point);
            if (!here) {
                // The first miss replaces the success; later ones add their text, so one run
                // reports each chapter that is off.
                if (!failed) result = ::testing::AssertionFailure();
                failed = true;
                result << "chapter " << k + 1 << " " << here.message() << "\n";
            }
        }
        copied += Ticks(own);
        frames += own.size();
    }
    // Frames lost from the end of the last file move no chapter start; this count is what shows
    // them.
    if (frames != stream.frames().size()) {
        if (!failed) result = ::testing::AssertionFailure();
        failed = true;
        result << "the files hold " << frames << " frames, the disc " << stream.frames().size();
    }
    return result;
}

}  // namespace stream_frames
