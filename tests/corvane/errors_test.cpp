// Inputs and destinations that cannot work: each gets its documented code,
// leaves no destination (or temporary) file and keeps an existing one.
#include <gtest/gtest.h>

#include <ostream>
#include <filesystem>
#include <random>

#include "corvane/corvane.h"
#include "test_support.h"

using namespace corvane_test;

namespace {

// The seed is fixed, so each call with the same size yields the same bytes and a failing case can
// be repeated. Each 32-bit draw is cut down to its low byte.
std::string garbage(size_t bytes) {
    std::mt19937 generator(1234);
    std::string data(bytes, '\0');
    for (char& c : data) c = static_cast<char>(generator());
    return data;
}

// One row of the failure table. arrange is a plain function pointer, so the lambdas that fill it
// can capture nothing and must build their scene from dir alone.
struct FailureCase {
    const char* name;
    // Builds the scene in `dir`; returns {source, destination}.
    std::pair<std::string, std::string> (*arrange)(const ScratchDir& dir);
    uint32_t expected;
};

// GoogleTest prints the parameter of a failing case through this operator; without it the struct
// would appear as a dump of its raw bytes.
std::ostream& operator<<(std::ostream& out, const FailureCase& c) { return out << c.name; }

// The extension comes without its dot: "ac3" gives junk.ac3. The destination is only named here,
// not created, so an out.flac seen after the conversion can only come from the converter.
std::pair<std::string, std::string> garbageAs(const ScratchDir& dir, const char* extension) {
    const std::string source = dir.file(std::string("junk.") + extension);
    writeFile(source, garbage(200000));
    return {source, dir.file("out.flac")};
}

// Puts the bytes of a fixture under a name of the caller's choice, so content and extension can
// disagree while the content itself stays a real audio file.
std::pair<std::string, std::string> copyOfFixtureAs(const ScratchDir& dir, const char* fixtureName,
                                                    const char* sourceName) {
    const std::string source = dir.file(sourceName);
    writeFile(source, readFile(fixture(fixtureName)));
    return {source, dir.file("out.flac")};
}

// Each name becomes part of a test name, so it must be unique and hold only letters, digits or
// underscores. The lambdas run inside the test body, so fixtures are made when their case runs and
// not when this table is initialised.
const FailureCase kFailures[] = {
    {"MissingSource", [](const ScratchDir& d) { return std::pair{d.file("absent.ac3"), d.file("out.flac")}; },
     CORVANE_ERR_INPUT},
    {"SourceIsAFolder",
     [](const ScratchDir& d) {
         // The folder carries an audio extension, so the path exists and its name looks right;
         // only its type is wrong.
         std::filesystem::create_directory(d.file("folder.ac3"));
         return std::pair{d.file("folder.ac3"), d.file("out.flac")};
     },
     CORVANE_ERR_INPUT},
    {"GarbageAc3", [](const ScratchDir& d) { return garbageAs(d, "ac3"); }, CORVANE_ERR_INPUT},
    {"GarbageDts", [](const ScratchDir& d) { return garbageAs(d, "dts"); }, CORVANE_ERR_INPUT},
    {"GarbageWav", [](const ScratchDir& d) { return garbageAs(d, "wav"); }, CORVANE_ERR_INPUT},
    {"EmptyAc3",
     [](const ScratchDir& d) {
         // Unlike absent.ac3 above, this source exists and can be opened but holds zero bytes.
         writeFile(d.file("empty.ac3"), "");
         return std::pair{d.file("empty.ac3"), d.file("out.flac")};
     },
     CORVANE_ERR_INPUT},
    {"WavContentNamedAc3", [](const ScratchDir& d) { return copyOfFixtureAs(d, "stereo16.wav", "in.ac3"); },
     CORVANE_ERR_INPUT},
    {"Ac3ContentNamedWav", [](const ScratchDir& d) { return copyOfFixtureAs(d, "surround51.ac3", "in.wav"); },
     CORVANE_ERR_INPUT},
    {"UnknownSourceExtension",
     [](const ScratchDir& d) { return copyOfFixtureAs(d, "surround51.ac3", "in.xyz"); }, CORVANE_ERR_INPUT},
    {"UnknownDestinationExtension",
     [](const ScratchDir& d) { return std::pair{fixture("surround51.ac3"), d.file("out.xyz")}; },
     CORVANE_ERR_UNSUPPORTED_FORMAT},
    {"DestinationWithoutExtension",
     [](const ScratchDir& d) { return std::pair{fixture("surround51.ac3"), d.file("out")}; },
     CORVANE_ERR_UNSUPPORTED_FORMAT},
    {"MissingDestinationFolder",
     [](const ScratchDir& d) { return std::pair{fixture("surround51.ac3"), d.file("no/such/dir/out.flac")}; },
     CORVANE_ERR_OUTPUT},
    {"DestinationFolderIsAFile",
     [](const ScratchDir& d) {
         // A regular file stands where the path needs a folder, so nothing can be created beneath
         // it.
         writeFile(d.file("plain"), "x");
         return std::pair{fixture("surround51.ac3"), d.file("plain/out.flac")};
     },
     CORVANE_ERR_OUTPUT},
    {"DestinationIsAFolder",
     [](const ScratchDir& d) {
         // The inner folder keeps out.flac from being empty, so a plain remove of an empty
         // directory could not clear the way for an output file.
         std::filesystem::create_directories(d.file("out.flac/inner"));
         return std::pair{fixture("surround51.ac3"), d.file("out.flac")};
     },
     CORVANE_ERR_OUTPUT},
};

class Failures : public ::testing::TestWithParam<FailureCase> {};

TEST_P(Failures, ReturnTheirCodeAndLeaveNoFileBehind) {
    const FailureCase& c = GetParam();
    ScratchDir dir;
    const auto [source, destination] = c.arrange(dir);
    // Taken after arrange and before the conversion, so files belonging to the scene are on both
    // sides of the comparison. For GarbageAc3 both lists must be just junk.ac3; an output or
    // temporary file would add a name. The lists hold names, not contents.
    const auto before = dir.entries();
    EXPECT_EQ(AudioConvert(source.c_str(), destination.c_str(), nullptr, nullptr, 0), c.expected);
    EXPECT_EQ(dir.entries(), before);
}

// The last argument replaces the numeric index with the row's name, giving for example
// Inputs/Failures.ReturnTheirCodeAndLeaveNoFileBehind/EmptyAc3.
INSTANTIATE_TEST_SUITE_P(Inputs, Failures, ::testing::ValuesIn(kFailures),
                         [](const auto& info) { return std::string(info.param.name); });

// The destination holds known text before a conversion that must fail on its source. Both its
// bytes and the folder's names are checked, since a file that was deleted and rewritten could pass
// the name check alone.
TEST(Failure, KeepsAnExistingDestinationUntouched) {
    ScratchDir dir;
    const std::string source = dir.file("junk.ac3");
    writeFile(source, garbage(50000));
    const std::string destination = dir.file("out.flac");
    writeFile(destination, "earlier rip");
    EXPECT_EQ(AudioConvert(source.c_str(), destination.c_str(), nullptr, nullptr, 0), CORVANE_ERR_INPUT);
    EXPECT_EQ(readFile(destination), "earlier rip");
    // entries() sorts its names, so the expected list must be in sorted order too.
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"junk.ac3", "out.flac"}));
}

TEST(Failure, MissingOrEmptyPaths) {
    ScratchDir dir;
    const std::string out = dir.file("out.flac");
    const std::string in = fixture("surround51.ac3");
    // Each call spoils one path and keeps the other usable, so the code shows which side was
    // refused. Null and the empty string must give the same answer.
    EXPECT_EQ(AudioConvert(nullptr, out.c_str(), nullptr, nullptr, 0), CORVANE_ERR_INPUT);
    EXPECT_EQ(AudioConvert("", out.c_str(), nullptr, nullptr, 0), CORVANE_ERR_INPUT);
    EXPECT_EQ(AudioConvert(in.c_str(), nullptr, nullptr, nullptr, 0), CORVANE_ERR_OUTPUT);
    EXPECT_EQ(AudioConvert(in.c_str(), "", nullptr, nullptr, 0), CORVANE_ERR_OUTPUT);
    EXPECT_TRUE(dir.entries().empty());
}

TEST(Failure, ImpossibleSettingsAreRefused) {
    struct Setting {
        const char* destinationName;
        uint32_t bitrateKbps;
        uint32_t channels;
        uint32_t expected;
    };
    // A zero here leaves the field as the zeroed header below has it, so each row asks for one
    // special setting: nine channels, six channels, or 7 kbit/s.
    const Setting settings[] = {
        {"out.flac", 0, 9, CORVANE_ERR_UNSUPPORTED_FORMAT},  // more than eight channels
        {"out.mp3", 0, 6, CORVANE_ERR_UNSUPPORTED_FORMAT},   // explicit count the encoder cannot carry
        {"out.ac3", 7, 0, CORVANE_ERR_CODEC},                // bitrate the encoder does not offer
    };
    for (const Setting& s : settings) {
        SCOPED_TRACE(s.destinationName);
        // A new folder for each row, so a file left by one setting cannot make the next one fail.
        ScratchDir dir;
        // The braces zero the whole header, so only the two fields set below can differ from zero.
        CorvaneAvHeader header{};
        header.bitrate_kbps = s.bitrateKbps;
        header.channels = s.channels;
        EXPECT_EQ(AudioConvert(fixture("surround51.ac3").c_str(), dir.file(s.destinationName).c_str(), &header,
                               nullptr, 0),
                  s.expected);
        EXPECT_TRUE(dir.entries().empty());
    }
}

}  // namespace
