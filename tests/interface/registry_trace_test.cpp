// The trace switch: the registry value "wind" under
// HKEY_LOCAL_MACHINE\SOFTWARE\Tarnwell\Debug, kept as a file in the
// KESTRIN_REGISTRY store.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "interface/trace.h"
#include "tests/support/test_support.h"

namespace {

using test_support::TempFolder;
using test_support::TraceLog;

class TraceSwitch : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("KESTRIN_REGISTRY", store_.path().c_str(), 1);
        TraceResetForTesting();
    }
    void TearDown() override { TraceLog reset; }  // back to the test program's own store

    std::string KeyFolder() const { return store_ / "HKEY_LOCAL_MACHINE/SOFTWARE/Tarnwell/Debug"; }
    void SetValue(const std::string& bytes) {
        std::filesystem::create_directories(KeyFolder());
        test_support::WriteFile(KeyFolder() + "/wind", bytes);
    }
    // Whether a line traced now reaches the channel.
    bool LineWritten(const std::string& marker) {
        long before = static_cast<long>(log_.Lines().size());
        Trace(marker.c_str());
        std::vector<std::string> lines = log_.Lines();
        return std::find(lines.begin() + before, lines.end(), marker) != lines.end();
    }

    TempFolder store_;
    TraceLog log_;  // made first: it points the store at its own folder, which SetUp then replaces
};

TEST_F(TraceSwitch, ValueRules) {
    struct Case {
        const char* what;
        std::string data;
        bool on;
    } cases[] = {
        {"number 1", std::string("\x01\0\0\0", 4), true},
        {"number 0", std::string("\0\0\0\0", 4), false},
        {"number 256 (a high byte)", std::string("\0\x01\0\0", 4), true},
        {"string \"1\"", std::string("1\0", 2), true},
        {"string \"0\" (its character byte is not zero)", std::string("0\0", 2), true},
        {"empty string", std::string("\0", 1), false},
        {"no data", std::string(), false},
        {"data longer than 4 bytes", std::string("\x01\0\0\0\0", 5), false},
    };
    int n = 0;
    for (const Case& c : cases) {
        TraceResetForTesting();
        SetValue(c.data);
        EXPECT_EQ(LineWritten("switch case " + std::to_string(n++)), c.on) << c.what;
    }
}

TEST_F(TraceSwitch, OffUntilTheValueAppearsThenOnForGood) {
    EXPECT_FALSE(LineWritten("no key yet"));
    std::filesystem::create_directories(KeyFolder());
    EXPECT_FALSE(LineWritten("key without the value"));
    SetValue(std::string("\x01\0\0\0", 4));
    EXPECT_TRUE(LineWritten("value created while loaded"));
    SetValue(std::string("\0\0\0\0", 4));
    EXPECT_TRUE(LineWritten("value set back to 0"));
    std::filesystem::remove_all(store_.path() + "/HKEY_LOCAL_MACHINE");
    EXPECT_TRUE(LineWritten("value deleted"));
}

TEST_F(TraceSwitch, LinesReachTheChannelUnchangedAndWhole) {
    SetValue(std::string("\x01\0\0\0", 4));
    std::string line(5000, 'x');  // longer than the formatting buffer
    TraceF("%s|%d", line.c_str(), 42);
    TraceF("Couldn't open DVD: %s\n", "Q:");
    std::vector<std::string> lines = log_.Lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], line + "|42");
    EXPECT_EQ(lines.back(), "Couldn't open DVD: Q:");  // its own line feed ends it; none is added
}

}  // namespace
