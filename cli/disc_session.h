// An opened and scanned disc, and copies of its records read through the
// query exports.
#pragma once

#include <kestrin/kestrin.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "source_kind.h"

namespace cli {

struct TitleRecords {
    uint32_t number = 0;
    TitleInfo info{};
    std::vector<ChapterInfo> chapters;
    std::vector<AudioTrackInfo> audio;
    std::vector<SubtitleInfo> subtitles;

    bool usable() const { return info.flag != 0; }
};

class DiscSession {
public:
    // Opens the disc named on the command line and scans it. On failure
    // returns null and sets *error to one line for the user.
    static std::unique_ptr<DiscSession> Open(const std::string& argument, std::string* error);
    ~DiscSession();
    DiscSession(const DiscSession&) = delete;
    DiscSession& operator=(const DiscSession&) = delete;

    KESTRIN_DISC handle() const { return disc_; }
    // What was opened: the folder that holds VIDEO_TS, or the drive root.
    const std::string& source() const { return source_; }
    // What the source is: a disc folder, an image or a device.
    SourceKind kind() const { return kind_; }
    // A library result in the terms of the source.
    std::string DescribeFailure(uint32_t code) const { return cli::DescribeFailure(code, kind_); }
    // Opened by drive letter rather than as a folder.
    bool IsDrive() const { return isDrive_; }
    uint32_t TitleCount() const;
    TitleRecords ReadTitle(uint32_t number) const;
    // Every title's records, read once.
    const std::vector<TitleRecords>& Titles();

private:
    DiscSession(KESTRIN_DISC disc, std::string source, SourceKind kind, bool isDrive)
        : disc_(disc), source_(std::move(source)), kind_(kind), isDrive_(isDrive) {}
    KESTRIN_DISC disc_;
    std::string source_;
    SourceKind kind_;
    bool isDrive_;
    std::vector<TitleRecords> titles_;
    bool titlesRead_ = false;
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
const char* CodecName(uint32_t codec);

}  // namespace cli
