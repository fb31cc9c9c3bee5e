/*
 * Edits a plan in memory and handles its output folders on disk. DropFile keeps the indexes that
 * link files and groups in step, so positions a caller holds can shift. FoldersToMake has to run
 * before the folders are created, as it lists only absent ones, and its order lets
 * RemoveEmptyFolders clear nested folders in one pass.
 */
#include "workflow/rip_plan.h"

#include <algorithm>
#include <set>
#include <system_error>

#include "workflow/selection.h"

namespace workflow {

namespace fs = std::filesystem;

bool ParseChapterRange(const std::string& text, ChapterRange* range) {
    const std::vector<uint32_t> numbers = ParseNumberList(text, 999);
    // Without the comma test, a list such as 1,5 could pass as the range 1-5.
    if (numbers.empty() || text.find(',') != std::string::npos) return false;
    range->first = numbers.front();
    range->last = numbers.back();
    return true;
}

std::string ChaptersText(const ChapterRange& range) {
    if (!range.first) return "whole title";
    return range.first == range.last ? "chapter " + std::to_string(range.first)
                                     : "chapters " + std::to_string(range.first) + "-" + std::to_string(range.last);
}

void DropFile(RipPlan* plan, size_t file) {
    if (file >= plan->files.size()) return;
    const int group = plan->files[file].group;
    if (group >= 0 && plan->groups[group].fileCount > 1) {
        // The entry stays in place, so the group's firstFile and fileCount still cover its files.
        plan->files[file].dropped = true;
        return;
    }
    plan->files.erase(plan->files.begin() + static_cast<std::ptrdiff_t>(file));
    if (group >= 0) plan->groups.erase(plan->groups.begin() + group);
    // Later indexes move down by one: with file 2 of group 1 erased, group 2 becomes 1 and
    // firstFile 3 becomes 2.
    for (PlannedFile& rest : plan->files)
        if (rest.group > group && group >= 0) --rest.group;
    for (RipGroup& rest : plan->groups)
        if (rest.firstFile > file) --rest.firstFile;
}

std::vector<fs::path> FoldersToMake(const RipPlan& plan) {
    std::set<fs::path> missing;
    for (const PlannedFile& file : plan.files) {
        std::error_code ec;
        for (fs::path folder = fs::path(file.destination).parent_path();
             !folder.empty() && folder != folder.root_path() && !fs::exists(folder, ec); folder = folder.parent_path())
            missing.insert(folder);
    }
    std::vector<fs::path> folders(missing.begin(), missing.end());
    // A child's path is longer than its parent's, so a/b/c precedes a/b.
    std::sort(folders.begin(), folders.end(),
              [](const fs::path& a, const fs::path& b) { return a.native().size() > b.native().size(); });
    return folders;
}

void RemoveEmptyFolders(const std::vector<fs::path>& folders) {
    for (const fs::path& folder : folders) {
        std::error_code ec;
        if (fs::is_directory(folder, ec) && fs::is_empty(folder, ec)) fs::remove(folder, ec);
    }
}

}  // namespace workflow
