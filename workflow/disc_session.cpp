/*
 * Resolves an argument to a drive or a path, opens it through the engine, and scans it in the
 * private constructor, so a caller of Open gets either a scanned session or null with an error.
 * Names and title records are copied out once at that point, though the lists inside the records
 * still view the disc's memory. The IFO fingerprints are left until first asked for.
 */
#include "workflow/disc_session.h"

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "platform/platform.h"

namespace workflow {

namespace {

namespace fs = std::filesystem;

// "D:", "D:/" or "D:\\": a drive letter for the library's drive mapping.
bool IsDriveForm(const std::string& argument) {
    // The length is tested first, so the indexing stays in range; "D:/films" is too long and is
    // treated as a path.
    return (argument.size() == 2 || (argument.size() == 3 && (argument[2] == '/' || argument[2] == '\\'))) &&
           std::isalpha(static_cast<unsigned char>(argument[0])) && argument[1] == ':';
}

}  // namespace

DiscSession::DiscSession(std::unique_ptr<kestrin::Disc> disc, std::string source)
    : disc_(std::move(disc)), source_(std::move(source)) {
    disc_->Scan();
    label_ = disc_->Label();
    name_ = kestrin::ReadableLabel(label_);
    if (kestrin::PathSafeLabel(name_).empty())
        name_ = kestrin::ReadableLabel(fs::path(source_).filename().replace_extension().string());
    if (kestrin::PathSafeLabel(name_).empty()) name_ = "disc";
    // Titles count from 1, so title t sits at titles_[t - 1].
    for (uint32_t t = 1; t <= disc_->TitleCount(); ++t) {
        const kestrin::Title title = disc_->TitleAt(t);
        TitleRecords records;
        records.number = t;
        // Without a record, info stays zeroed and usable() is false; the title keeps its place so
        // the numbering holds.
        if (title.record) records.info = *title.record;
        // These are views, not copies, and hold only as long as disc_ does.
        records.chapters = title.chapters;
        records.audio = title.audio;
        records.subtitles = title.subtitles;
        records.verdict = title.verdict;
        titles_.push_back(records);
    }
}

namespace {

// For a folder that is no disc: "; it holds 3 discs (--recursive takes
// them)" when discs lie right inside it, as a shelf's folder holds them;
// empty otherwise. Only its own entries are looked at, so a folder as large
// as a home folder costs no walk.
std::string HeldDiscsHint(const std::string& folder) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return {};
    size_t discs = 0;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::string extension = it->path().extension().string();
        for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // The test depends on the kind of entry: a folder must be a disc folder, a file must end
        // in .iso, so a plain folder named "x.iso" is not counted.
        if (it->is_directory(ec) ? kestrin::IsDiscFolder(it->path().string())
                                 : extension == ".iso" && it->is_regular_file(ec))
            ++discs;
    }
    if (!discs) return {};
    return "; it holds " + std::to_string(discs) + (discs == 1 ? " disc" : " discs") + " (--recursive takes " +
           (discs == 1 ? "it" : "them") + ")";
}

}  // namespace

// The drive form is tried before anything touches the file system. For a path, the checks run from
// cheap to costly, each with its own message: it exists, its VOB paths fit, it opens.
std::unique_ptr<DiscSession> DiscSession::Open(const std::string& argument, std::string* error) {
    if (argument.empty()) {
        *error = "no disc given";
        return nullptr;
    }
    if (IsDriveForm(argument)) {
        const char letter = argument[0];
        std::unique_ptr<kestrin::Disc> disc = kestrin::Disc::OpenDrive(letter);
        if (!disc) {
            *error = platform::NoDiscInDriveAdvice(letter);
            return nullptr;
        }
        // The constructor is private, which std::make_unique could not reach, hence the plain new.
        return std::unique_ptr<DiscSession>(new DiscSession(std::move(disc), std::string{letter, ':'}));
    }

    std::error_code ec;
    fs::path path = platform::AbsolutePath(argument);
    if (path.empty() || !fs::exists(path, ec)) {
        *error = "no such folder, image or device: " + argument;
        return nullptr;
    }
    // lexically_normal keeps a trailing separator as an empty last element.
    if (path.filename().empty()) path = path.parent_path();
    const std::string folder = kestrin::DiscFolderOf(path.string());
    if (!kestrin::DiscPathFits(folder)) {
        *error = "the disc path is too long: " + path.string() + " (its VOB paths must fit in " +
                 std::to_string(kestrin::VobPathLimit()) + " characters)";
        return nullptr;
    }
    std::unique_ptr<kestrin::Disc> disc = kestrin::Disc::Open(folder);
    // The hint is empty unless discs lie directly inside the folder, so it can be appended to any
    // failure.
    if (!disc) {
        *error = DescribeOpenFailure(path.string(), kestrin::KindOfSource(folder)) + HeldDiscsHint(folder);
        return nullptr;
    }
    return std::unique_ptr<DiscSession>(new DiscSession(std::move(disc), folder));
}

uint64_t DurationMs(const PackedTime& time) { return PackedTimeMs(time); }

// Each unit is divided out and cut to its remainder, except the hours, which may grow past two
// digits: 3723045 ms gives 1:02:03.045.
std::string FormatDuration(uint64_t ms) {
    char text[40];
    std::snprintf(text, sizeof text, "%llu:%02u:%02u.%03u", static_cast<unsigned long long>(ms / 3600000),
                  static_cast<unsigned>(ms / 60000 % 60), static_cast<unsigned>(ms / 1000 % 60),
                  static_cast<unsigned>(ms % 1000));
    return text;
}

// call_once lets several threads ask at the same time: one reads the files and the others wait for
// it. The members are mutable because this const method fills them.
const std::vector<kestrin::Disc::IfoFingerprint>& DiscSession::IfoFingerprints() const {
    std::call_once(fingerprintOnce_, [this] {
        ifoSums_ = disc_->IfoFingerprints();
        fingerprint_ = kestrin::Disc::FingerprintOf(ifoSums_);
    });
    return ifoSums_;
}

const std::string& DiscSession::Fingerprint() const {
    // Called for its effect: it fills fingerprint_ on first use.
    IfoFingerprints();
    return fingerprint_;
}

}  // namespace workflow
