// A planned file as the rip's JSON shows it (docs/json.md): its format,
// title, stream, language, chapters, length, copy or encode, size and the
// tags it will carry; and the converter header those tags go in.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "workflow/rip_plan.h"
#include "workflow/track_options.h"

namespace workflow {

// The converter's header for one planned file, with the user's tags.
AvHeaderBlock MakeFileHeader(const PlannedFile& file, const TrackOptions& track, uint32_t bitrateKbps,
                             uint32_t channels);

// The tags the file will carry as the summary lists them: none for a
// format that keeps none.
nlohmann::json TagsJson(const PlannedFile& file, const OutputFormat& format, const TrackOptions& track,
                        uint32_t bitrateKbps, uint32_t channels);

// The file's entry, named path (its bytes when it is there, else null).
nlohmann::json PlannedFileJson(const PlannedFile& file, const std::string& path, const RipPlan& plan,
                               const TrackOptions& track, uint32_t bitrateKbps, uint32_t channels);

}  // namespace workflow
