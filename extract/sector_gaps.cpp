/*
 * Grows the last run in place when the next one continues it with the same kind, and folds a
 * second list in by sorting both together and replaying each run through that join.
 */
#include "extract/sector_gaps.h"

#include <algorithm>

void AddSectorGap(std::vector<SectorGap>* gaps, SectorGap::Kind kind, int64_t first, int64_t end) {
    if (end <= first) return;
    // Overlap counts as well as contact: 10 to 14 followed by [15, 20) becomes 10 to 19.
    if (!gaps->empty() && gaps->back().kind == kind && gaps->back().lastSector + 1 >= first &&
        gaps->back().firstSector <= first) {
        gaps->back().lastSector = std::max(gaps->back().lastSector, end - 1);
        return;
    }
    SectorGap gap;
    gap.kind = kind;
    gap.firstSector = first;
    gap.lastSector = end - 1;
    gaps->push_back(gap);
}

void MergeSectorGaps(std::vector<SectorGap>* gaps, const std::vector<SectorGap>& more) {
    if (more.empty()) return;
    std::vector<SectorGap> all = *gaps;
    all.insert(all.end(), more.begin(), more.end());
    std::stable_sort(all.begin(), all.end(),
                     [](const SectorGap& a, const SectorGap& b) { return a.firstSector < b.firstSector; });
    gaps->clear();
    for (const SectorGap& gap : all) {
        const size_t before = gaps->size();
        AddSectorGap(gaps, gap.kind, gap.firstSector, gap.lastSector + 1);
        // A new entry has no seconds yet, so the whole gap replaces it; a joined one keeps its
        // start.
        if (gaps->size() > before)
            gaps->back() = gap;
        else
            gaps->back().endSeconds = std::max(gaps->back().endSeconds, gap.endSeconds);
    }
}
