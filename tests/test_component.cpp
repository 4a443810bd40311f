// TStowpak's own state: a new instance, properties and the mode rule, the
// published-property table, owned components, the percentage,
// ReadArchiveTitle.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "archive/format.h"
#include "stowpak/backup.h"
#include "stowpak/exception.h"
#include "support/temp_dir.h"

using namespace stowpak;
using stowpak::testing::TempDir;
using stowpak::testing::WriteFile;

TEST(Component, NewInstance) {
    TStowpak s;
    EXPECT_FALSE(s.IsBusy());
    EXPECT_EQ(s.Version(), "1.30");
    EXPECT_EQ(s.BackupTitle(), "");
    EXPECT_EQ(s.BackupMode(), bmAll);
    EXPECT_EQ(s.RestoreMode(), rmAll);
    EXPECT_EQ(s.MaxSize(), 0);
    EXPECT_FALSE(s.SetArchiveFlag());
    EXPECT_FALSE(s.RestoreFullPath());
    EXPECT_FALSE(s.SaveFileID());
    EXPECT_FALSE(s.ContinueFlag());
    // The three handlers are joined with ||, so one assigned handler of the three is enough to
    // fail this check.
    EXPECT_FALSE(s.OnProgress || s.OnNeedDisk || s.OnRestoreFile);
    // With nothing running, Cancel must leave both the continue flag and the busy state as they
    // were.
    s.Cancel();
    EXPECT_FALSE(s.ContinueFlag());
    EXPECT_FALSE(s.IsBusy());
}

TEST(Component, VersionIsFixedAndTheModeRule) {
    TStowpak s;
    // The setter takes an empty, a different and an equal value without raising, and the getter
    // still gives the fixed one.
    for (const char* v : {"", "2.00", "1.30"}) {
        s.SetVersion(v);
        EXPECT_EQ(s.Version(), "1.30");
    }
    // Moving from bmAll to bmIncremental turns the flag on as a side effect of the setter.
    s.SetBackupMode(bmIncremental);
    EXPECT_TRUE(s.SetArchiveFlag());
    s.SetSetArchiveFlag(false);
    s.SetBackupMode(bmIncremental);  // no change of mode: the flag stays off
    EXPECT_FALSE(s.SetArchiveFlag());
    s.SetBackupMode(bmAll);
    EXPECT_FALSE(s.SetArchiveFlag());
    // The check just above cannot tell "left alone" from "cleared", since the flag was already
    // off. This pass starts with it on, so a setter that cleared it for bmAll would be caught.
    s.SetSetArchiveFlag(true);
    s.SetBackupMode(bmIncremental);
    s.SetBackupMode(bmAll);
    EXPECT_TRUE(s.SetArchiveFlag()) << "bmAll never changes the flag";
    EXPECT_EQ(s.BackupMode(), bmAll);
}

TEST(Component, PublishedPropertiesInOrderAndStoringRule) {
    TStowpak s;
    std::vector<std::string> names;
    for (const auto& p : s.PublishedProperties()) names.push_back(p.Name);
    EXPECT_EQ(names, (std::vector<std::string>{"Version", "BackupTitle", "BackupMode", "RestoreMode", "MaxSize",
                                               "SetArchiveFlag", "OnProgress", "OnNeedDisk", "OnRestoreFile",
                                               "RestoreFullPath", "SaveFileID"}));

    // A new instance records everything but the empty title and the events.
    std::vector<std::string> stored;
    // Zero and false still count as values to record: MaxSize 0 and the three false flags are
    // kept. Of the eleven published names, the title and three events drop out, which leaves
    // seven.
    for (const auto& [name, value] : StoredProperties(s)) stored.push_back(name);
    EXPECT_EQ(stored, (std::vector<std::string>{"Version", "BackupMode", "RestoreMode", "MaxSize", "SetArchiveFlag",
                                                "RestoreFullPath", "SaveFileID"}));

    // Written back in a description's order, the setters run: BackupMode
    // switches the flag on, and a later SetArchiveFlag False wins.
    int progressCalls = 0;
    // std::any keeps the exact type put into it, so the handler is declared as TProgressEvent; a
    // bare lambda would be held under its own closure type. It captures the counter by reference,
    // so a copy of the handler still counts here.
    TProgressEvent handler = [&](TObject*, std::string, TPercentage, bool&) { ++progressCalls; };
    TStowpak t;
    // The order of this list matters for BackupMode and SetArchiveFlag: swapped, the mode setter
    // would run last and leave the flag on. Version "9.99" is accepted without an error and has no
    // effect.
    ApplyProperties(t, {{"Version", std::string("9.99")},
                        {"BackupMode", std::int64_t{bmIncremental}},
                        {"RestoreMode", std::int64_t{rmNewer}},
                        {"MaxSize", std::int64_t{1400000}},
                        {"SetArchiveFlag", false},
                        {"OnProgress", std::any(handler)},
                        {"BackupTitle", std::string("Week")},
                        {"RestoreFullPath", true},
                        {"SaveFileID", true}});
    EXPECT_EQ(t.Version(), "1.30");
    EXPECT_EQ(t.BackupMode(), bmIncremental);
    EXPECT_FALSE(t.SetArchiveFlag());
    EXPECT_EQ(t.RestoreMode(), rmNewer);
    EXPECT_EQ(t.MaxSize(), 1400000);
    EXPECT_EQ(t.BackupTitle(), "Week");
    EXPECT_TRUE(t.RestoreFullPath());
    EXPECT_TRUE(t.SaveFileID());
    ASSERT_TRUE(t.OnProgress);
    // The last event parameter is a bool&, so it needs a named variable. Making the call shows
    // that the stored handler is the one given, not just that some handler is set.
    bool c = true;
    t.OnProgress(&t, "", 0, c);
    EXPECT_EQ(progressCalls, 1);

    // Read back, the table gives the same values in published order.
    PropertyList back = StoredProperties(t);
    // The title is no longer empty, so it is recorded, and eleven less the two unassigned events
    // gives nine. Nothing before BackupMode is left out now, which is why index 2 fits both this
    // list and the published table; with an empty title it would be 1 here.
    ASSERT_EQ(back.size(), 9u);  // OnNeedDisk and OnRestoreFile unassigned
    EXPECT_EQ(back[0].first, "Version");
    EXPECT_EQ(std::get<std::string>(back[0].second), "1.30");
    EXPECT_EQ(back[2].first, "BackupMode");
    EXPECT_EQ(PropertyText(t.PublishedProperties()[2], back[2].second), "bmIncremental");
    EXPECT_EQ(back[6].first, "OnProgress");

    // An unknown name and a value of the wrong type both raise instead of being passed over.
    EXPECT_THROW(ApplyProperties(t, {{"NoSuchProperty", true}}), Exception);
    EXPECT_THROW(ApplyProperties(t, {{"MaxSize", std::string("big")}}), Exception);
}

TEST(Component, OwnerDestroysOwnedComponents) {
    auto* owner = new TComponent;
    // The owner takes the new component into its list and frees it later, so the test must not
    // delete s itself or use it after the owner is gone.
    auto* s = new TStowpak(owner);
    EXPECT_EQ(s->Owner(), owner);
    ASSERT_EQ(owner->Components().size(), 1u);
    delete owner;  // frees s too; a sanitizer run catches a leak or double free
}

// Percentages are cut, not rounded: 1073741823 of 2147483647 is just under 50 and gives 49, while
// one more byte gives 50. Multiplying such sizes by 100 passes the 32-bit range, so the product
// needs 64 bits.
TEST(Component, Percentage) {
    struct Case {
        std::int64_t done, total;
        int percent;
    } cases[] = {
        {0, 100, 0},
        {50, 100, 50},
        {99, 100, 99},
        {100, 100, 100},
        {1073741823, 2147483647, 49},
        {1073741824, 2147483647, 50},
        {2147483647, 2147483647, 100},
        {750000000, 1000000000, 75},
        {5, 0, 100},  // a total of 0 with data
        {0, 0, 100},
        {256, 100, 255},  // a file that grew: saturated, never wrapped
        {2147483647, 1, 255},
    };
    for (const auto& c : cases) EXPECT_EQ(TStowpak::PercentOf(c.done, c.total), c.percent) << c.done << "/" << c.total;
}

TEST(Component, ReadArchiveTitle) {
    TempDir dir;
    TStowpak s;
    // A missing file, an empty path and a directory give an empty title without raising. A file
    // that is there but cannot hold its title raises, as the last loop checks.
    EXPECT_EQ(s.ReadArchiveTitle(dir / "missing.bck"), "");
    EXPECT_EQ(s.ReadArchiveTitle(""), "");
    EXPECT_EQ(s.ReadArchiveTitle(dir.path()), "");

    // The size is passed because the literal holds zero bytes, at which a plain conversion would
    // stop. It is 4 for the length, 9 for the title and 4 each for the total 100 and the count 1,
    // so 21.
    WriteFile(dir / "good.bck", std::string("\x09\0\0\0My backup\x64\0\0\0\x01\0\0\0", 21));
    EXPECT_EQ(s.ReadArchiveTitle(dir / "good.bck"), "My backup");
    WriteFile(dir / "untitled.bck", std::string("\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 16));
    EXPECT_EQ(s.ReadArchiveTitle(dir / "untitled.bck"), "");
    // Only the title is read: any file whose length field holds is accepted.
    WriteFile(dir / "any.bck", std::string("\x02\0\0\0hi", 6));
    EXPECT_EQ(s.ReadArchiveTitle(dir / "any.bck"), "hi");

    // In the last case the literal is split after \x7F, because a hex escape takes every hex digit
    // that follows and would swallow "abc".
    for (const std::string& bad :
         {std::string(), std::string("\x09\0", 2), std::string("\x09\0\0\0My", 6), std::string("\xFF\xFF\xFF\xFF", 4),
          std::string("\xFF\xFF\xFF\x7F"
                      "abc",
                      7)}) {
        WriteFile(dir / "bad.bck", bad);
        try {
            s.ReadArchiveTitle(dir / "bad.bck");
            ADD_FAILURE() << "no exception for a file of " << bad.size() << " bytes";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), "Cannot read archive");
        }
    }
    // The same instance went through every failed read, so none of them may leave it marked busy.
    EXPECT_FALSE(s.IsBusy());
}
