// What crosses the library boundary: the export table of the built
// libkestrin.so and the record layouts as C sees them.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <kestrin/kestrin.h>

#include <set>
#include <sstream>
#include <string>

#include "tests/support/test_support.h"

// Defined in the C source of these tests. It needs C linkage here, or the linker would look for a
// mangled C++ name.
extern "C" int kestrin_header_record_sizes_in_c(void);

namespace {

// The full set of names: adding or removing an export means changing this list too.
const std::set<std::string> kExports = {
    "Kestrin_Close", "Kestrin_GetTitleAspectInfo", "Kestrin_GetTitleAudioTracksCount",
    "Kestrin_GetTitleAudioTracksInfo", "Kestrin_GetTitleChaptersCount", "Kestrin_GetTitleChaptersInfo",
    "Kestrin_GetTitleCount", "Kestrin_GetTitleDurationInfo", "Kestrin_GetTitleFramePerSecondInfo",
    "Kestrin_GetTitleInfo", "Kestrin_GetTitleSubtitlesCount", "Kestrin_GetTitleSubtitlesInfo",
    "Kestrin_GetTitleVTSNum", "Kestrin_GetTitleWidthHeightInfo", "Kestrin_Open", "Kestrin_OpenFolder",
    "Kestrin_Pause", "Kestrin_ReStart", "Kestrin_Scan", "Kestrin_Stop", "Kestrin_VOBLocate",
    "Kestrin_VOBLocateTime", "Kestrin_VobToAudio"};

TEST(Exports, SharedLibraryResolvesEveryExport) {
    // RTLD_NOW resolves the library's undefined symbols at load, so a missing dependency fails
    // here and not at some later call.
    void* library = dlopen(KESTRIN_TEST_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    for (const std::string& name : kExports) EXPECT_NE(dlsym(library, name.c_str()), nullptr) << name;
    dlclose(library);
}

TEST(Exports, SharedLibraryExportsNothingElse) {
    std::string listing;
    ASSERT_EQ(test_support::Run(std::string("nm -D --defined-only ") + KESTRIN_TEST_LIBRARY, &listing), 0);
    std::set<std::string> defined;
    std::istringstream lines(listing);
    // Each line of a defined symbol has three fields, address, kind and name. The kind is read but
    // not compared, so an exported variable counts as much as a function.
    std::string address, kind, name;
    while (lines >> address >> kind >> name) defined.insert(name);
    EXPECT_EQ(defined, kExports);
}

TEST(Exports, RecordLayoutsAgreeBetweenCAndCxx) {
    // The terms follow the order of the C function's sum and add up to 3712; a change in any one
    // record's size moves the total.
    EXPECT_EQ(kestrin_header_record_sizes_in_c(), 96 + 28 + 12 + 2180 + 1132 + 264);
}

}  // namespace
