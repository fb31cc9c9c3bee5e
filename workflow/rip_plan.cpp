#include "workflow/rip_plan.h"

#include "workflow/selection.h"

namespace workflow {

bool ParseChapterRange(const std::string& text, ChapterRange* range) {
    const std::vector<uint32_t> numbers = ParseNumberList(text, 999);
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

}  // namespace workflow
