// An opened and scanned disc, and its titles as the engine's scan left them.
#pragma once

#include <kestrin/kestrin.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "interface/engine.h"
#include "workflow/source_kind.h"

namespace workflow {

// A title's record and its lists, viewed in the disc's records; valid while
// the DiscSession lives.
struct TitleRecords {
    uint32_t number = 0;
    TitleInfo info{};
    std::span<const ChapterInfo> chapters;
    std::span<const AudioTrackInfo> audio;
    std::span<const SubtitleInfo> subtitles;
    TitleVerdict verdict;

    bool usable() const { return info.flag != 0; }
};

class DiscSession {
public:
    // Opens the disc named on the command line and scans it. On failure
    // returns null and sets *error to one line for the user.
    static std::unique_ptr<DiscSession> Open(const std::string& argument, std::string* error);
    DiscSession(const DiscSession&) = delete;
    DiscSession& operator=(const DiscSession&) = delete;

    kestrin::Disc& disc() const { return *disc_; }
    // What was opened: the folder that holds VIDEO_TS, or the drive root.
    const std::string& source() const { return source_; }
    // What the source is: a disc folder, an image or a device.
    SourceKind kind() const { return disc_->Kind(); }
    // A library result in the terms of the source.
    std::string DescribeFailure(uint32_t code) const { return workflow::DescribeFailure(code, kind()); }
    uint32_t TitleCount() const { return disc_->TitleCount(); }
    // The volume label as found ("" when the disc has none).
    const std::string& Label() const { return label_; }
    // The disc's name for people: the label made readable, else the name of
    // what was opened (an image's name without its extension), else "disc".
    // The {disc} name field and the default album tag.
    const std::string& DiscName() const { return name_; }
    // Every title, read once.
    const std::vector<TitleRecords>& Titles() const { return titles_; }
    // The MD5 of each IFO file (kestrin::Disc::IfoFingerprints), read once
    // when first asked, for the log and the fingerprint alike; the disc's
    // contents in one name made of them (kestrin::Disc::FingerprintOf); and
    // its first eight digits, the {disc_id} name field. Empty when the disc
    // cannot be read again.
    const std::vector<kestrin::Disc::IfoFingerprint>& IfoFingerprints() const;
    const std::string& Fingerprint() const;
    std::string DiscId() const { return Fingerprint().substr(0, 8); }

private:
    DiscSession(std::unique_ptr<kestrin::Disc> disc, std::string source);
    std::unique_ptr<kestrin::Disc> disc_;
    std::string source_;
    std::string label_, name_;
    std::vector<TitleRecords> titles_;
    mutable std::once_flag fingerprintOnce_;
    mutable std::vector<kestrin::Disc::IfoFingerprint> ifoSums_;
    mutable std::string fingerprint_;
};

// A text field of a record, up to its first NUL or the end of the field.
template <size_t N>
std::string FieldText(const char (&field)[N]) {
    size_t length = 0;
    while (length < N && field[length] != '\0') ++length;
    return std::string(field, length);
}

// Milliseconds of a stored duration.
uint64_t DurationMs(const PackedTime& time);
// "H:MM:SS.mmm"
std::string FormatDuration(uint64_t ms);

// "AC-3", "MPEG audio", "LPCM", "DTS" or "unknown" for a record's codec.
inline const char* CodecName(uint32_t codec) { return kestrin::FactsOfCodec(codec).name; }

}  // namespace workflow
