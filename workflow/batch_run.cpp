#include "workflow/batch_run.h"

#include <kestrin/kestrin.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>

#include "platform/filesystem_path.h"
#include "platform/platform.h"
#include "workflow/conversion_pool.h"
#include "workflow/plan_json.h"
#include "workflow/rip_run.h"
#include "workflow/short_rip.h"
#include "workflow/run_progress.h"
#include "workflow/side_files.h"
#include "workflow/stream_mode.h"
#include "workflow/track_options.h"

namespace workflow {

namespace {

namespace fs = std::filesystem;

}  // namespace

struct BatchRun::State {
    struct Group {
        uint32_t title = 0, first = 0, last = 0;
        bool chapters = false;  // chapter groups' files, extracted chapter by chapter
        uint32_t chapter = 0;   // the chapter whose pass reads, from 0
        uint32_t lastPercent = 0;
        std::vector<size_t> members;  // positions in files, in plan order
        double readCost = 0;
        std::atomic<uint32_t> readPercent{0};
        std::vector<kestrin::ShortRipReport> shortReports;
        std::vector<kestrin::SectorGap> gaps;  // the pass's, shared by its files
    };
    struct File {
        size_t plan = 0;
        size_t group = 0;
        double encodeCost = 0;
        std::atomic<uint32_t> percent{0};
        bool submitted = false;
        bool direct = false;  // a stream copy the pass wrote into its staged file itself
        bool taken = false;
        uint32_t extraction = KESTRIN_OK;  // why it was not submitted
        std::string staged;
        std::vector<kestrin::ShortRipReport> shortReports;  // its stream's, one per pass or chapter
        ChapterGroupResult marks;  // a chapter group's, once converted
    };

    const DiscSession& disc;
    RipPlan& plan;
    kestrin::RunControl& control;
    RunObserver& observer;
    ShortRipTally& shorts;
    const kestrin::PrivateFolder& runFolder;
    std::vector<File> files;
    std::vector<std::unique_ptr<Group>> groups;
    std::map<size_t, size_t> positionOf;  // plan index -> files
    size_t nextGroup = 0;
    double totalCost = 0;
    std::atomic<uint32_t> filesDone{0};
    std::unique_ptr<ConversionPool> pool;
    size_t reading = 0;  // the group whose pass runs
    bool sums = false;   // each file's sums are taken on the workers
    std::mutex etaMutex;  // reports come from the pass and every worker
    EtaTracker eta{1};

    State(const DiscSession& d, RipPlan& p, kestrin::RunControl& c, RunObserver& o, ShortRipTally& t,
          const kestrin::PrivateFolder& f)
        : disc(d), plan(p), control(c), observer(o), shorts(t), runFolder(f) {}

    const std::string& ShownName(size_t position) const { return plan.files[files[position].plan].target; }

    void Report(bool converting, size_t position) {
        double read = 0, readTotal = 0, done = 0;
        for (const auto& group : groups) {
            read += group->readCost * group->readPercent.load() / 100.0;
            readTotal += group->readCost;
        }
        std::vector<EtaTracker::FileWork> work;
        work.reserve(files.size());
        for (const File& file : files) {
            const uint32_t percent = file.percent.load();
            done += file.encodeCost * percent / 100.0;
            work.push_back({file.encodeCost, percent});
        }
        done += read;
        observer.OnWhole(totalCost > 0 ? done / totalCost : 0, filesDone.load(), converting, ShownName(position));
        double left = 0;
        bool known;
        {
            std::lock_guard<std::mutex> lock(etaMutex);
            eta.Update(read, readTotal, work);
            known = eta.SecondsLeft(&left);
        }
        if (known) observer.OnTimeLeft(left);
    }

    void ExtractNext();
};

// What a batch's pass reports: its percent, and the short reports of its
// streams, kept for their files.
struct BatchPassObserver final : kestrin::ProgressObserver {
    explicit BatchPassObserver(BatchRun::State& state) : state(state) {}
    void OnShortRip(const kestrin::ShortRipReport& report) override {
        state.groups[state.reading]->shortReports.push_back(report);
    }
    void OnPercent(uint32_t percent) override;
    BatchRun::State& state;
};

void BatchPassObserver::OnPercent(uint32_t percent) {
    auto& group = *state.groups[state.reading];
    // A range whose streams' cuts differ reads in several passes, each 0 to
    // 100: the bar holds until the last one passes it.
    uint32_t before = group.readPercent.load();
    uint32_t now = std::min<uint32_t>(percent, 100);
    // A chapter group reads chapter by chapter, each pass 0 to 100: a
    // report below the one before starts the next chapter.
    if (group.chapters) {
        const uint32_t count = group.last - group.first + 1;
        if (now < group.lastPercent && group.chapter + 1 < count) ++group.chapter;
        group.lastPercent = now;
        now = (group.chapter * 100 + now) / count;
    }
    // The engine tells its percent at every few sectors; the run's
    // progress moves when it does.
    if (now <= before) return;
    group.readPercent.store(now);
    state.Report(false, group.members.front());
}

void BatchRun::State::ExtractNext() {
    const size_t index = nextGroup++;
    Group& group = *groups[index];
    if (control.StopRequested()) {
        for (size_t position : group.members) files[position].extraction = KESTRIN_E_STOPPED;
        return;
    }
    std::vector<uint32_t> streams;
    for (size_t position : group.members) streams.push_back(plan.files[files[position].plan].stream);
    std::vector<kestrin::ExtractedStream> out;
    std::vector<kestrin::ExtractedChapters> chapters;
    reading = index;
    BatchPassObserver pass(*this);
    uint32_t extracted;
    if (group.chapters) {
        extracted = kestrin::ExtractChapters(
            disc.disc(), {group.title, group.first, group.last, streams, &group.gaps, &pass, &control}, runFolder,
            &chapters);
        for (const kestrin::ExtractedChapters& stream : chapters) out.push_back({stream.stream, {}});
    } else {
        kestrin::ExtractionJob job;
        job.title = group.title;
        job.firstChapter = group.first;
        job.lastChapter = group.last;
        job.streams = streams;
        job.gaps = &group.gaps;
        job.observer = &pass;
        job.control = &control;
        // Stream copies go straight into their staged files, as a single
        // rip's would (kestrin::CopyOrRip): written once, no conversion.
        std::vector<std::string> targets(streams.size());
        for (size_t k = 0; k < group.members.size(); ++k) {
            File& file = files[group.members[k]];
            const PlannedFile& planned = plan.files[file.plan];
            AvHeaderBlock header = MakeFileHeader(planned, plan.track, plan.request.bitrateKbps, plan.request.channels);
            if (!kestrin::CopiesWithoutConverter(disc.disc(), group.title, planned.stream, planned.destination,
                                                 header.header()))
                continue;
            std::error_code ec;
            fs::create_directories(platform::FilesystemPath(planned.destination).parent_path(), ec);
            if (ec) continue;  // the stream's conversion fails there as a rip would
            targets[k] = StagedNameBeside(planned.destination);
            file.direct = true;
        }
        if (std::any_of(targets.begin(), targets.end(), [](const std::string& t) { return !t.empty(); }))
            job.targets = targets;
        extracted = kestrin::Extract(disc.disc(), job, runFolder, &out);
    }
    group.readPercent.store(100);

    // Each report names its stream: it is that file's, whether the pass
    // read one stream or several, a whole title or a range. One that names
    // none (an engine that does not say) is told for the pass.
    std::vector<kestrin::ShortRipReport> unnamed;
    for (const kestrin::ShortRipReport& report : group.shortReports) {
        bool placed = false;
        for (size_t position : group.members)
            if (report.stream != 0 && plan.files[files[position].plan].stream == report.stream) {
                files[position].shortReports.push_back(report);
                placed = true;
            }
        if (!placed) unnamed.push_back(report);
    }
    if (!unnamed.empty()) {
        for (const auto& report : unnamed) shorts.Note(report);
        const PlannedFile& first = plan.files[files[group.members.front()].plan];
        const std::string warning = "title " + std::to_string(group.title) + ", " + ChaptersText(first.chapters) +
                                    ": " + std::to_string(unnamed.size()) + " of its " +
                                    std::to_string(group.members.size()) + " streams came out short; together, " +
                                    shorts.TakeWarning();
        observer.OnLine(LineKind::Warning, warning);
        plan.warnings.push_back(warning);
    }

    for (size_t position : group.members) {
        File& file = files[position];
        const PlannedFile& planned = plan.files[file.plan];
        const auto found = std::find_if(out.begin(), out.end(), [&](const kestrin::ExtractedStream& stream) {
            return stream.stream == planned.stream;
        });
        if (found == out.end()) {
            file.extraction = extracted != KESTRIN_OK ? extracted : KESTRIN_E_EXTRACT_WRITE;
            file.direct = false;
            continue;
        }
        if (file.direct) {
            // Complete and synced: only its name is left to give, and its
            // sums to take beside the conversions.
            file.staged = found->path;
            file.submitted = true;
            file.percent.store(100);
            filesDone.fetch_add(1);
            if (sums && pool)
                pool->Submit({position, {}, file.staged,
                              MakeFileHeader(planned, plan.track, plan.request.bitrateKbps, plan.request.channels),
                              std::nullopt, true});
            continue;
        }
        Conversion conversion{position, found->path, {},
                              MakeFileHeader(planned, plan.track, plan.request.bitrateKbps, plan.request.channels),
                              std::nullopt};
        if (group.chapters) {
            for (const std::string& warning : RecordCutWarnings(group.title, chapters[found - out.begin()].chapters))
                observer.OnLine(LineKind::Warning, warning);
            ChapterMarks marks;
            for (const kestrin::ChapterFile& chapter : chapters[found - out.begin()].chapters) {
                marks.sources.push_back(chapter.path);
                marks.cuts.push_back(chapter.cutTicks);
                marks.end = chapter.endTicks;
            }
            for (uint32_t c = group.first; c <= group.last; ++c) marks.titles.push_back(ChapterName(plan.chapterNames, c));
            marks.starts = &file.marks.starts;
            marks.sampleRate = &file.marks.sampleRate;
            conversion.chapters = std::move(marks);
        }
        std::error_code ec;
        fs::create_directories(platform::FilesystemPath(planned.destination).parent_path(), ec);
        if (ec) {
            // As the rip or the group's conversion would fail there.
            if (conversion.chapters) {
                for (const std::string& source : conversion.chapters->sources) platform::RemoveFile(source.c_str());
                file.extraction = kestrin::kConverterOutputFailed;
            } else {
                platform::RemoveFile(found->path.c_str());
                file.extraction = KESTRIN_E_RIP_NO_FOLDER;
            }
            continue;
        }
        file.staged = StagedNameBeside(planned.destination);
        conversion.destination = file.staged;
        conversion.sums = sums;
        pool->Submit(std::move(conversion));
        file.submitted = true;
    }
}

BatchRun::BatchRun(const DiscSession& disc, RipPlan& plan, kestrin::RunControl& control, RunObserver& observer,
                   ShortRipTally& shorts, const kestrin::PrivateFolder& runFolder, const std::vector<size_t>& files,
                   unsigned jobs, bool sums)
    : state_(std::make_unique<State>(disc, plan, control, observer, shorts, runFolder)) {
    State& state = *state_;
    state.sums = sums;
    state.files = std::vector<State::File>(files.size());
    const unsigned workers = std::max(1u, std::min<unsigned>(jobs, static_cast<unsigned>(files.size())));
    state.eta = EtaTracker(workers);
    for (size_t position = 0; position < files.size(); ++position) {
        State::File& file = state.files[position];
        file.plan = files[position];
        state.positionOf[file.plan] = position;
        const PlannedFile& planned = plan.files[file.plan];
        // A chapter group's file reads its group's chapters one by one.
        const bool chapters = planned.group >= 0;
        const uint32_t first = chapters ? plan.groups[planned.group].firstChapter : planned.chapters.first;
        const uint32_t last = chapters ? plan.groups[planned.group].lastChapter : planned.chapters.last;
        size_t g = 0;
        while (g < state.groups.size() &&
               !(state.groups[g]->title == planned.title->number && state.groups[g]->chapters == chapters &&
                 state.groups[g]->first == first && state.groups[g]->last == last))
            ++g;
        if (g == state.groups.size()) {
            auto group = std::make_unique<State::Group>();
            group->title = planned.title->number;
            group->first = first;
            group->last = last;
            group->chapters = chapters;
            group->readCost = ReadWeight(*planned.title, first, last);
            state.totalCost += group->readCost;
            state.groups.push_back(std::move(group));
        }
        state.groups[g]->members.push_back(position);
        file.group = g;
        const bool copy = ModeOf(*plan.format, planned.title->audio[planned.stream - 1], plan.request.bitrateKbps,
                                 plan.request.channels)
                              .copy;
        file.encodeCost = ConvertWeight(plan.format->extension, copy, planned.mediaMs, workers);
        state.totalCost += file.encodeCost;
    }
    if (kestrin::ConverterAvailable()) {
        state.pool = std::make_unique<ConversionPool>(workers, [this](size_t position, uint32_t percent) {
            State& s = *state_;
            s.files[position].percent.store(percent);
            if (percent == 100) s.filesDone.fetch_add(1);
            s.Report(true, position);
        }, &control);
    }
}

BatchRun::~BatchRun() {
    State& state = *state_;
    // Stops and joins the workers: their intermediates go with them.
    state.pool.reset();
    for (const State::File& file : state.files)
        if (file.submitted && !file.taken) platform::RemoveFile(file.staged.c_str());
}

bool BatchRun::Has(size_t file) const { return state_->positionOf.count(file) != 0; }

uint32_t BatchRun::Take(size_t planIndex, std::string* produced, ChapterGroupResult* marks) {
    State& state = *state_;
    if (!state.pool) return KESTRIN_E_RIP_NO_CONVERTER;
    const size_t position = state.positionOf.at(planIndex);
    State::File& file = state.files[position];
    while (state.nextGroup <= file.group) state.ExtractNext();
    // The next range's pass reads while this one's files convert; no
    // further, so that two ranges' intermediates at most are on disk.
    if (state.nextGroup == file.group + 1 && state.nextGroup < state.groups.size() && file.submitted &&
        !state.pool->Ended(position))
        state.ExtractNext();
    if (!file.submitted) return file.extraction;
    uint32_t converted = file.direct && !state.sums ? KESTRIN_OK : state.pool->Wait(position);
    // A stop that came after the converter's last look is still a stop.
    if (converted == KESTRIN_OK && state.control.StopRequested()) converted = kestrin::kConverterStopped;
    if (converted != KESTRIN_OK) return converted;
    return Hand(planIndex, produced, marks);
}

bool BatchRun::TakeFinished(size_t planIndex, std::string* produced, ChapterGroupResult* marks) {
    State& state = *state_;
    const auto found = state.positionOf.find(planIndex);
    if (!state.pool || found == state.positionOf.end()) return false;
    State::File& file = state.files[found->second];
    if (!file.submitted || file.taken) return false;
    if (!file.direct && (!state.pool->Ended(found->second) || state.pool->Wait(found->second) != KESTRIN_OK))
        return false;
    return Hand(planIndex, produced, marks) == KESTRIN_OK;
}

uint32_t BatchRun::Hand(size_t planIndex, std::string* produced, ChapterGroupResult* marks) {
    State& state = *state_;
    const size_t position = state.positionOf.at(planIndex);
    State::File& file = state.files[position];
    file.taken = true;
    if (marks) {
        AudioSums sums;
        if (state.pool->SumsOf(position, &sums, &marks->sumsError)) marks->sums = sums;
    }
    const PlannedFile& planned = state.plan.files[planIndex];
    if (state.groups[file.group]->chapters) {
        // The run finishes a group's file from its staged name.
        *produced = file.staged;
        if (marks) *marks = file.marks;
        // One pass read the sectors for every file of its range.
        if (marks) marks->gaps = state.groups[file.group]->gaps;
        for (const kestrin::ShortRipReport& report : file.shortReports) state.shorts.Note(report);
        return KESTRIN_OK;
    }
    std::string error;
    if (!PublishFreeName(file.staged, planned.destination, produced, &error)) return kestrin::kConverterOutputFailed;
    if (marks) marks->gaps = state.groups[file.group]->gaps;
    for (const kestrin::ShortRipReport& report : file.shortReports) state.shorts.Note(report);
    return KESTRIN_OK;
}

}  // namespace workflow
