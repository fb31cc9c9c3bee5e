// A scanned sample disc as a host sees it: every record copied out through
// the exports, with its lists followed through their 32-bit addresses.
#pragma once

#include <kestrin/kestrin.h>

#include <string>
#include <vector>

struct HostTitle {
    TitleInfo info;
    std::vector<ChapterInfo> chapters;
    std::vector<std::vector<CellInfo>> cells;  // per chapter, all cellCount entries
    std::vector<AudioTrackInfo> audio;
    std::vector<SubtitleInfo> subtitles;
};

// Opens and scans folder (the folder that holds VIDEO_TS); null on failure.
KESTRIN_DISC OpenAndScan(const std::string& folder);
// The records through the queries; cells through the chapters' addresses.
std::vector<HostTitle> ReadRecords(KESTRIN_DISC disc);

uint32_t Milliseconds(PackedTime t);
