// A host in the process, on the engine's C++ interface (interface/engine.h)
// and the rip workflow (workflow/): it opens a disc, makes its list of
// files from a rip request, edits the list as a person would (one file
// dropped, one renamed), rips each with an observer of its own, and stops
// the last one halfway through its run control.
//
//   host_example DISC OUTPUT_FOLDER
//
// Exit 0 when every file came out as asked and the stopped one left none.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "interface/engine.h"
#include "workflow/request.h"

namespace {

// Prints each quarter of a file's progress; stops the run at stopAt.
class Reporter final : public kestrin::ProgressObserver {
public:
    Reporter(std::string name, kestrin::RunControl& control, uint32_t stopAt)
        : name_(std::move(name)), control_(control), stopAt_(stopAt) {}
    void OnPercent(uint32_t percent) override {
        if (percent / 25 > shown_ / 25) std::printf("%s: %u%%\n", name_.c_str(), percent);
        if (percent / 25 > shown_ / 25) shown_ = percent;
        if (percent >= stopAt_) control_.Stop();
    }
    void OnShortRip(const kestrin::ShortRipReport& report) override {
        std::printf("%s: short, %u of %u ms\n", name_.c_str(), report.obtainedMs, report.expectedMs);
    }

private:
    std::string name_;
    kestrin::RunControl& control_;
    uint32_t stopAt_;
    uint32_t shown_ = 0;
};

struct PlannedFile {
    uint32_t title, stream;
    std::string path;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s DISC OUTPUT_FOLDER\n", argv[0]);
        return 2;
    }
    // What a page or a script would send: every stream of the first title.
    workflow::RipRequest request;
    request.discs = {argv[1]};
    request.streams = workflow::RipRequest::Streams::All;
    request.format = "flac";
    std::printf("request: %s\n", workflow::RequestToJson(request).c_str());

    std::unique_ptr<kestrin::Disc> disc = kestrin::Disc::Open(request.discs[0]);
    if (!disc) return std::fprintf(stderr, "no DVD-Video disc at %s\n", argv[1]), 1;
    disc->Scan();
    uint32_t title = 1;
    while (title <= disc->TitleCount() && !disc->TitleAt(title).usable()) ++title;
    if (title > disc->TitleCount()) return std::fprintf(stderr, "no usable title\n"), 1;

    std::vector<PlannedFile> files;
    const kestrin::Title chosen = disc->TitleAt(title);
    for (uint32_t s = 1; s <= chosen.audio.size(); ++s)
        files.push_back({title, s, std::string(argv[2]) + "/t" + std::to_string(title) + "-a" + std::to_string(s) +
                                       "." + request.format});
    if (files.size() < 3) return std::fprintf(stderr, "the example wants three streams\n"), 1;
    // The person's edits: the second file goes, the first gets a name of
    // its own.
    const std::string dropped = files[1].path, renamed = files[0].path;
    files.erase(files.begin() + 1);
    files.front().path = std::string(argv[2]) + "/first.flac";

    int failures = 0;
    const kestrin::PrivateFolder work;
    for (size_t i = 0; i < files.size(); ++i) {
        const bool last = i + 1 == files.size();
        kestrin::RunControl control;
        Reporter reporter(files[i].path, control, last ? 50 : 101);
        kestrin::RipJob job;
        job.title = files[i].title;
        job.stream = files[i].stream;
        job.destination = files[i].path;
        job.observer = &reporter;
        job.control = &control;
        std::string written;
        const uint32_t result = kestrin::Rip(*disc, job, work, &written);
        if (last) {
            const bool stopped = kestrin::IsStopResult(result) && !std::filesystem::exists(files[i].path);
            std::printf("%s: %s\n", files[i].path.c_str(), stopped ? "stopped, nothing left" : "not stopped");
            failures += stopped ? 0 : 1;
        } else {
            std::printf("%s: result 0x%08X, wrote %s\n", files[i].path.c_str(), result, written.c_str());
            failures += result == KESTRIN_OK && written == files[i].path ? 0 : 1;
        }
    }
    // The run went as edited: nothing under the dropped or the old name.
    for (const std::string& gone : {dropped, renamed})
        if (std::filesystem::exists(gone)) {
            std::printf("%s: written, though the edit took it out\n", gone.c_str());
            ++failures;
        }
    return failures == 0 ? 0 : 1;
}
