// The destination helpers: folders along a path, whether a file is there,
// and the free name beside an existing one.
#include "rip/file_utils.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using test_support::TempFolder;
using test_support::TraceLog;
using test_support::WriteFile;
using Lines = std::vector<std::string>;

// Runs relative-path cases inside a fresh folder.
class InFolder {
public:
    InFolder() : previous_(fs::current_path()) { fs::current_path(folder_.path()); }
    // A destructor's body runs before its members are destroyed, so the process has left the
    // temporary folder by the time folder_ goes away.
    ~InFolder() { fs::current_path(previous_); }
    const TempFolder& folder() const { return folder_; }

private:
    // Members are initialised in this order, and both before the constructor's body changes
    // folder, so previous_ still records the original one.
    TempFolder folder_;
    fs::path previous_;
};

TEST(DirCreate, CreatesEveryFolderBeforeTheFileName) {
    struct Case {
        const char* path;
        int result;
        std::vector<const char*> created;
        std::vector<const char*> absent;
    };
    // The result says whether a separator was found from index 2 on, not whether a folder was
    // made: "a/b/x.mp3" gives 1 although nothing is created, and "track.mp3" gives 0.
    const Case cases[] = {
        {"track.mp3", 0, {}, {"track.mp3"}},
        {"ab/c/d/x.mp3", 1, {"ab", "ab/c", "ab/c/d"}, {"ab/c/d/x.mp3"}},
        // The search starts at index 2, past a drive prefix: the separator at
        // index 1 is skipped, so "a" is never made and "a/b" cannot be.
        {"a/b/x.mp3", 1, {}, {"a", "a/b"}},
        {"ab/", 1, {"ab"}, {}},
        // Existing folders are no failure.
        {"ab/c/y.mp3", 1, {"ab", "ab/c"}, {"ab/c/y.mp3"}},
    };
    // One folder serves all the rows, so their order matters: the last row finds "ab" and "ab/c"
    // already made by the second.
    InFolder here;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(DirCreate(c.path), c.result);
        for (const char* folder : c.created) EXPECT_TRUE(fs::is_directory(folder)) << folder;
        for (const char* path : c.absent) EXPECT_FALSE(fs::exists(path)) << path;
    }
    // A null path gives the same 0 as a path without a separator.
    EXPECT_EQ(DirCreate(nullptr), 0);
}

TEST(DirCreate, AbsolutePathTracesInAndOut) {
    TempFolder temp;
    const std::string path = temp / "Music/Rips/track.mp3";
    TraceLog log;
    EXPECT_EQ(DirCreate(path.c_str()), 1);
    EXPECT_TRUE(fs::is_directory(temp / "Music/Rips"));
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(log.Lines(), (Lines{"DirCreate........in ...strDir=" + path, "DirCreate.........out"}));

    TraceLog refused;
    EXPECT_EQ(DirCreate("out.mp3"), 0);
    // With no separator to act on, the call returns before its "out" line, so a lone "in" marks
    // this case.
    EXPECT_EQ(refused.Lines(), (Lines{"DirCreate........in ...strDir=out.mp3"}));
}

TEST(FileExist, OnlyReadableFilesCount) {
    TempFolder temp;
    WriteFile(temp / "song.mp3", "x");
    WriteFile(temp / "empty.mp3", "");
    fs::create_directory(temp / "folder.mp3");
    fs::create_symlink(temp / "missing.mp3", temp / "dangling.mp3");
    // An empty file counts as there. A folder does not, nor does a link whose target is missing,
    // even though the link itself has an entry in the folder.
    const struct {
        std::string path;
        int result;
    } cases[] = {
        {temp / "song.mp3", 1},    {temp / "empty.mp3", 1},    {temp / "missing.mp3", 0},
        {temp / "folder.mp3", 0},  {temp / "dangling.mp3", 0}, {"", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(file_exist(c.path.c_str()), c.result) << c.path;
    EXPECT_EQ(file_exist(nullptr), 0);

    TraceLog log;
    file_exist((temp / "song.mp3").c_str());
    file_exist((temp / "missing.mp3").c_str());
    // Three lines for two calls: a file that is found returns after "in", and only the missing one
    // reaches "out".
    EXPECT_EQ(log.Lines(), (Lines{"file_exist.....in", "file_exist.....in", "file_exist.....out"}));
}

TEST(FileChangeName, FindsTheFirstFreeName) {
    struct Case {
        const char* path;          // relative to the temp folder
        std::vector<const char*> existing;
        size_t spareBytes;         // buffer bytes beyond the path and its NUL
        int result;
        const char* expected;      // the buffer afterwards
    };
    // Underscores go in front of the last "." of the whole path, one more for each name already
    // taken. Each needs a spare byte: with one spare, "song_.mp3" fits, but if that is taken too,
    // "song__.mp3" needs two and the call is refused.
    const Case cases[] = {
        {"song.mp3", {"song.mp3"}, 200, 1, "song_.mp3"},
        {"song.mp3", {"song.mp3", "song_.mp3"}, 200, 1, "song__.mp3"},
        {"song.mp3", {"song.mp3", "song_.mp3", "song__.mp3"}, 200, 1, "song___.mp3"},
        {"song.tar.gz", {"song.tar.gz"}, 200, 1, "song.tar_.gz"},
        // No "." anywhere: nothing changes.
        {"song", {"song"}, 200, 0, "song"},
        // The last "." may be in a folder name.
        {"my.dir/track", {"my.dir/track"}, 200, 1, "my_.dir/track"},
        // Exactly room for one underscore.
        {"song.mp3", {"song.mp3"}, 1, 1, "song_.mp3"},
        // The next candidate would not fit: refused, buffer unchanged.
        {"song.mp3", {"song.mp3", "song_.mp3"}, 1, kFreeNameTooLong, "song.mp3"},
        {"song.mp3", {"song.mp3"}, 0, kFreeNameTooLong, "song.mp3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " spare " + std::to_string(c.spareBytes));
        // A fresh folder for each row keeps one row's files from taking another's names. The row
        // without a "." relies on the temporary folder's own path having none either, since the
        // full path is searched.
        TempFolder temp;
        // Lets the "my.dir/track" row write its file. No "my_.dir" is made, so the changed path
        // counts as free.
        fs::create_directory(temp / "my.dir");
        for (const char* name : c.existing) WriteFile(temp / name, "x");
        const std::string path = temp / c.path;
        // The filler makes a lost terminator visible: the string compared below would run on into
        // "#" characters.
        std::vector<char> buffer(path.size() + 1 + c.spareBytes, '#');
        std::copy(path.c_str(), path.c_str() + path.size() + 1, buffer.begin());
        EXPECT_EQ(file_change_name(buffer.data(), buffer.size()), c.result);
        // Checked after a refusal too, where the caller must find its original path intact.
        EXPECT_EQ(std::string(buffer.data()), temp / c.expected);
    }
}

TEST(FileChangeName, TracesEachCandidate) {
    TempFolder temp;
    const std::string path = temp / "song.mp3";
    WriteFile(path, "x");
    WriteFile(temp / "song_.mp3", "x");
    char buffer[256];
    std::snprintf(buffer, sizeof buffer, "%s", path.c_str());
    TraceLog log;
    EXPECT_EQ(file_change_name(buffer, sizeof buffer), 1);
    // No file_exist line comes before the first candidate, so the original name is taken as
    // occupied without a look. "song_.mp3" exists and logs only "in"; "song__.mp3" is free, logs
    // "out" as well and ends the search.
    EXPECT_EQ(log.Lines(), (Lines{"file_change_name..in...szPath=" + path, "strSuff=.mp3", "strRet=",
                                  "strRet2 =" + temp / "song_.mp3", "file_exist.....in",
                                  "strRet2 =" + temp / "song__.mp3", "file_exist.....in", "file_exist.....out",
                                  "file_change_name.....out"}));
}

}  // namespace
