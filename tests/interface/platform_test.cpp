// The OS seam's exclusive destinations: publishing that never replaces,
// replacing only a regular file, and the marks that tell a live writer's
// staged files and folders from those a killed one left.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/platform.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using test_support::TempFolder;

// Things that may already stand at a destination. Each plant function creates its kind at the
// given path, and both tests below go through the whole table.
const struct Target {
    const char* name;
    std::function<void(const std::string&)> plant;
    bool replaceable;  // by ReplaceRegularFile
} kTargets[] = {
    {"regular file", [](const std::string& p) { test_support::WriteFile(p, "old"); }, true},
    {"dangling link", [](const std::string& p) { fs::create_symlink("nowhere", p); }, false},
    {"link to a file", [](const std::string& p) {
         // The link leads to a real regular file and still must not be replaced: what counts is
         // the entry at the path, not what it points to.
         test_support::WriteFile(p + ".target", "old");
         fs::create_symlink(p + ".target", p);
     }, false},
    {"FIFO", [](const std::string& p) { test_support::MakeFifo(p); }, false},
    {"folder", [](const std::string& p) { fs::create_directory(p); }, false},
};

TEST(Publish, NeverReplacesAnythingAndReplacesOnlyARegularFile) {
    for (const Target& target : kTargets) {
        SCOPED_TRACE(target.name);
        TempFolder temp;
        const std::string from = temp / "new", to = temp / "to";
        test_support::WriteFile(from, "new");
        target.plant(to);
        // symlink_status looks at the entry itself; status would follow the link and report a
        // dangling one as not found.
        const fs::file_type before = fs::symlink_status(to).type();
        // A refused publish must leave both sides as they were, since the replacement below starts
        // from the same pair of files.
        EXPECT_EQ(platform::PublishNoReplace(from.c_str(), to.c_str()), platform::PublishResult::Exists);
        EXPECT_EQ(test_support::ReadFile(from), "new");
        EXPECT_EQ(fs::symlink_status(to).type(), before);

        EXPECT_EQ(platform::ReplaceRegularFile(from.c_str(), to.c_str()), target.replaceable);
        if (target.replaceable) {
            EXPECT_EQ(test_support::ReadFile(to), "new");
            // The new file is moved, not copied: its staged name is gone once it stands at the
            // destination.
            EXPECT_FALSE(fs::exists(from));
        } else {
            EXPECT_EQ(test_support::ReadFile(from), "new");
            EXPECT_EQ(fs::symlink_status(to).type(), before);
        }
    }
    // The remaining case is a free destination, where publishing succeeds and also takes the
    // staged name away.
    TempFolder temp;
    const std::string from = temp / "new", to = temp / "to";
    test_support::WriteFile(from, "new");
    EXPECT_EQ(platform::PublishNoReplace(from.c_str(), to.c_str()), platform::PublishResult::Done);
    EXPECT_EQ(test_support::ReadFile(to), "new");
    EXPECT_FALSE(fs::exists(from));
}

TEST(OwnedFile, IsCreatedOnlyWhereNothingIs) {
    for (const Target& target : kTargets) {
        SCOPED_TRACE(target.name);
        TempFolder temp;
        const std::string path = temp / "staged";
        target.plant(path);
        platform::OwnedFile file;
        // The dangling link is the telling case: an open that creates without demanding
        // exclusivity would follow it and make the file it names.
        EXPECT_FALSE(file.Create(path.c_str()));
        EXPECT_FALSE(file.IsOpen());
    }
}

// With -h, touch dates a link itself and not its target, so ageing a link leaves the file behind
// it young.
void MakeOld(const std::string& path) { ASSERT_EQ(test_support::Run("touch -h -d '2 days ago' '" + path + "'"), 0); }

TEST(Sweep, RemovesOnlyOldStagedFilesOfItsNamingThatNobodyHolds) {
    TempFolder temp;
    const std::string prefix = temp.path() + "/";
    // Only the first name meets every condition for removal. The others each miss one: too recent,
    // still held, another tag, a name of another shape, or a link instead of a file.
    const std::string abandoned = prefix + ".corvane-0123abcd.tmp", young = prefix + ".corvane-89abcdef.tmp",
                      held = prefix + ".corvane-00000000.tmp", others = prefix + ".kestrin-0123abcd.tmp",
                      unlike = prefix + ".corvane-xyz.tmp", link = prefix + ".corvane-11111111.tmp";
    for (const std::string& f : {abandoned, young, others, unlike}) test_support::WriteFile(f, "x");
    platform::OwnedFile holder;
    // The holder stays open until the test ends, so its file is still held when the sweep runs,
    // however old it looks.
    ASSERT_TRUE(holder.Create(held.c_str()));
    // The link points at the young file, so a sweep that followed it would touch a file that must
    // stay.
    fs::create_symlink(young, link);
    for (const std::string& f : {abandoned, held, others, unlike, link}) MakeOld(f);
    platform::SweepAbandonedStaged(prefix, platform::kConverterStagedTag);
    EXPECT_FALSE(fs::exists(abandoned));
    // Checked through symlink_status so that the link counts as present by itself, whatever its
    // target.
    for (const std::string& f : {young, held, others, unlike, link})
        EXPECT_TRUE(fs::exists(fs::symlink_status(f))) << f;
}

// A staged file's name says who made it: one whose maker has ended goes at
// once, open or not; one of a live maker stays, even closed (a converted
// file waits so for its turn); one of another system waits its day.
TEST(Sweep, RemovesAtOnceTheStagedFilesOfAMakerThatIsGone) {
    TempFolder temp;
    const std::string prefix = temp.path() + "/";
    const char* tag = platform::kConverterStagedTag;
    const std::string note = temp / "named";
    ASSERT_EQ(test_support::RunInChild([&] { test_support::WriteFile(note, platform::StagedName(prefix, tag, ".tmp")); }), 0);
    const std::string gone = test_support::ReadFile(note);
    const std::string mine = platform::StagedName(prefix, tag, ".tmp");
    ASSERT_EQ(gone.size(), mine.size());
    ASSERT_NE(gone, mine);
    // The same process id and start on another system.
    std::string foreign = mine;
    const size_t system = prefix.size() + 1 + std::strlen(tag) + 1 + platform::kStagedRandomDigits + 1;
    foreign[system] = foreign[system] == 'a' ? 'b' : 'a';
    foreign[system - 3] = foreign[system - 3] == 'a' ? 'b' : 'a';  // another random part, not mine's name
    for (const std::string& f : {gone, mine, foreign}) test_support::WriteFile(f, "x");
    platform::SweepAbandonedStaged(prefix, tag);
    EXPECT_FALSE(fs::exists(gone));
    EXPECT_TRUE(fs::exists(mine));
    EXPECT_TRUE(fs::exists(foreign));
    MakeOld(foreign);
    platform::SweepAbandonedStaged(prefix, tag);
    EXPECT_FALSE(fs::exists(foreign));
    EXPECT_TRUE(fs::exists(mine));
}

// Creating an OwnedFolder also clears leftovers in TMPDIR. The folders planted here differ in
// mark, age and name, which decide whether each one goes.
TEST(OwnedFolders, TheNextOneRemovesOnlyThoseWhoseOwnerIsGone) {
    TempFolder tmpdir;
    const char* saved = std::getenv("TMPDIR");
    // Copied, because the setenv below may invalidate the pointer getenv gave.
    const std::string keep = saved ? saved : "";
    setenv("TMPDIR", tmpdir.path().c_str(), 1);
    {
        // A killed owner's folder: its mark is there, and nobody holds it.
        const std::string dead = tmpdir / "kestrin-rip-dead01";
        // This folder is brand new, so its removal below shows that age does not protect a marked
        // folder nobody holds.
        fs::create_directories(dead);
        test_support::WriteFile(dead + "/owner", "");
        test_support::WriteFile(dead + "/zTarnVob.ac3", "left");
        // Killed before its mark: kept until it is a day old.
        const std::string young = tmpdir / "kestrin-rip-young1", old = tmpdir / "kestrin-rip-old001";
        fs::create_directories(young);
        fs::create_directories(old);
        MakeOld(old);
        // Not of our naming.
        fs::create_directories(tmpdir / "kestrin-other");

        // The sweep happens during this construction, so the planted folders must all be in place
        // before it.
        const platform::OwnedFolder live;
        ASSERT_FALSE(live.Path().empty());
        // The path ends in a slash, which is why the name can be appended directly.
        EXPECT_TRUE(fs::exists(live.Path() + "owner"));
        EXPECT_FALSE(fs::exists(dead));
        EXPECT_FALSE(fs::exists(old));
        EXPECT_TRUE(fs::exists(young));
        EXPECT_TRUE(fs::exists(tmpdir / "kestrin-other"));
        {
            // A second one leaves the live one alone.
            const platform::OwnedFolder second;
            EXPECT_TRUE(fs::exists(live.Path() + "owner"));
        }
        // The second folder has been destroyed by now, and its cleanup must not have reached the
        // first.
        EXPECT_TRUE(fs::exists(live.Path()));
    }
    // Both owned folders are destroyed with their scope, so only the young unmarked folder and the
    // one of another naming remain.
    EXPECT_EQ(std::distance(fs::directory_iterator(tmpdir.path()), fs::directory_iterator()), 2);
    // The variable belongs to the whole process; left changed, it would send later tests to this
    // test's folder.
    if (saved) setenv("TMPDIR", keep.c_str(), 1);
    else unsetenv("TMPDIR");
}

}  // namespace
