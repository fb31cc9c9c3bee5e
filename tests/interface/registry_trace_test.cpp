// The trace switch: the registry value "wind" under
// HKEY_LOCAL_MACHINE\SOFTWARE\Tarnwell\Debug, kept as a file in the
// KESTRIN_REGISTRY store.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "disc/trace.h"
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
    void TearDown() override {
        unsetenv("KESTRIN_TRACE");
        TraceLog reset;  // back to the test program's own store
    }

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

TEST_F(TraceSwitch, EnvironmentFixesTheSwitchForTheProcess) {
    const std::string on("\x01\0\0\0", 4), zero("\0\0\0\0", 4);
    struct Case {
        const char* setting;  // null: unset
        const std::string* stored;  // null: no value
        bool on;
    } cases[] = {
        {"0", &on, false},         // the store is not read
        {"1", nullptr, true},      // nor needed
        {"1", &zero, true},
        {nullptr, &on, true},      // unset: the store decides
        {nullptr, &zero, false},
        {"", &on, true},           // anything but 0 or 1 leaves it to the store
        {"yes", &zero, false},
        {"01", &on, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        std::filesystem::remove_all(store_.path() + "/HKEY_LOCAL_MACHINE");
        if (c.stored) SetValue(*c.stored);
        if (c.setting)
            setenv("KESTRIN_TRACE", c.setting, 1);
        else
            unsetenv("KESTRIN_TRACE");
        TraceResetForTesting();
        std::string what = std::string("KESTRIN_TRACE=") + (c.setting ? c.setting : "(unset)");
        EXPECT_EQ(LineWritten("fixed case " + std::to_string(n++)), c.on) << what;
        EXPECT_EQ(LineWritten("fixed case " + std::to_string(n++)), c.on) << what << ", second line";
    }

    // Read once: neither the store nor the environment changes it later.
    setenv("KESTRIN_TRACE", "0", 1);
    TraceResetForTesting();
    EXPECT_FALSE(LineWritten("fixed off"));
    SetValue(on);
    setenv("KESTRIN_TRACE", "1", 1);
    EXPECT_FALSE(LineWritten("still fixed off"));
}

// A value read once is trusted only while its file stays as it was: a
// change in place, a replaced file and a replaced store root all show.
TEST_F(TraceSwitch, ChangesAfterAStoredZeroAreSeen) {
    const std::string on("\x01\0\0\0", 4), zero("\0\0\0\0", 4);
    SetValue(zero);
    EXPECT_FALSE(LineWritten("zero just written"));
    SetValue(on);  // the same size, in place, in the same instant
    EXPECT_TRUE(LineWritten("changed at once"));

    TraceResetForTesting();
    SetValue(zero);
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));  // past the file clock's tick
    EXPECT_FALSE(LineWritten("settled zero"));
    EXPECT_FALSE(LineWritten("settled zero, known"));
    SetValue(on);
    EXPECT_TRUE(LineWritten("settled zero changed in place"));

    TraceResetForTesting();
    SetValue(zero);
    EXPECT_FALSE(LineWritten("zero before the file is replaced"));
    test_support::WriteFile(KeyFolder() + "/wind.new", on);
    std::filesystem::rename(KeyFolder() + "/wind.new", KeyFolder() + "/wind");
    EXPECT_TRUE(LineWritten("file replaced"));

    TraceResetForTesting();
    SetValue(zero);
    EXPECT_FALSE(LineWritten("zero before the root is replaced"));
    TempFolder old;
    std::filesystem::rename(store_.path(), old.path() + "/store");
    SetValue(on);  // a new root folder at the same path
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    EXPECT_TRUE(LineWritten("root replaced"));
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
