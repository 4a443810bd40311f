// Restore behaviours that the main restore tests leave open: the header's
// totals as the measure of progress, with window messages delivered ahead
// of each chunk's event, and every stream closed by the time a failure
// reaches the caller.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "stowpak/backup.h"
#include "stowpak/exception.h"
#include "stowpak/names_and_times.h"
#include "support/archive_builder.h"
#include "support/fault_env.h"
#include "support/temp_dir.h"

using namespace stowpak;
using namespace stowpak::testing;
namespace fs = std::filesystem;

namespace {

const std::int32_t kStamp = UnixToDosDateTime(1000000000);

class RestoreReview : public ::testing::Test {
protected:
    RestoreReview() { s.SetUi(&ui); }
    TempDir dir;
    std::string archive = dir / "a.bck";
    std::string out = dir / "out";
    TStowpak s;
    ScriptedUi ui;
};

// The header's totals are what progress is measured against, whatever the
// data holds, and the count starts again from 0 with every restore; window
// messages are delivered after each chunk is handled and before the chunk
// is counted and reported.
TEST_F(RestoreReview, HeaderTotalsMeasureProgressAndMessagesComeFirst) {
    const std::int32_t chunk = 32773;
    ArchiveBuilder().Totals(4 * chunk, 99).Entry("/d/a", RandomData(2 * chunk), kStamp).End().Save(archive);
    std::vector<int> percents;
    s.OnProgress = [&](TObject*, std::string, TPercentage p, bool&) { percents.push_back(p); };
    std::vector<std::pair<std::size_t, std::int64_t>> atMessages;  // events so far, bytes done
    ui.onProcessMessages = [&] { atMessages.emplace_back(percents.size(), s.DoneBytes()); };

    for (int run = 1; run <= 2; ++run) {
        percents.clear();
        atMessages.clear();
        EXPECT_EQ(s.Restore(archive, out), 1);
        EXPECT_EQ(s.FileCount(), 99);
        EXPECT_EQ(s.TotalBytes(), 4 * chunk);
        EXPECT_EQ(percents, (std::vector<int>{25, 50, 100})) << "run " << run;
        EXPECT_EQ(atMessages, (std::vector<std::pair<std::size_t, std::int64_t>>{{0, 0}, {1, chunk}})) << "run " << run;
    }
}

std::size_t OpenDescriptors() {
    std::size_t n = 0;
    for ([[maybe_unused]] auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

// Every way a failure leaves Restore: by the time the caller catches it,
// the volume and any target are closed and the component is idle.
TEST_F(RestoreReview, StreamsClosedAndIdleWhenAFailureArrives) {
    if (!fs::exists("/proc/self/fd")) GTEST_SKIP() << "no /proc to count descriptors";
    const std::string big = RandomData(3 * 32773);
    struct Case {
        const char* what;
        std::function<void()> arrange;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"unreadable header", [&] { WriteFile(archive, std::string("\x05\0\0\0ab", 6)); }, "Cannot read archive"},
        {"wrong magic while extracting",
         [&] { ArchiveBuilder().Text("/d/a").Int(kStamp).Raw(std::string("ECX\0", 4)).Int(0).End().Save(archive); },
         "Cannot read file"},
        {"damaged continuation of an extracted entry",
         [&] {
             ArchiveBuilder().Entry("/d/span", big, kStamp, {40000}).End().Save(archive);
             WriteFile(dir / "a.002", std::string("XCS\0\0\0\0\0", 8));
         },
         "Invalid archive type"},
        {"restore-file handler",
         [&] {
             ArchiveBuilder().Entry("/d/a", "x", kStamp).End().Save(archive);
             s.OnRestoreFile = [](TObject*, std::string&, bool&) { throw Exception("file handler"); };
         },
         "file handler"},
        {"progress handler while passing over",
         [&] {
             ArchiveBuilder().Entry("/d/a", big, kStamp).End().Save(archive);
             s.OnRestoreFile = [](TObject*, std::string&, bool& doRestore) { doRestore = false; };
             s.OnProgress = [](TObject*, std::string, TPercentage, bool&) { throw Exception("progress handler"); };
         },
         "progress handler"},
        {"no end marker", [&] { ArchiveBuilder().Entry("/d/a", big, kStamp).Save(archive); }, "Stream read error"},
    };
    for (const Case& c : cases) {
        s.OnRestoreFile = nullptr;
        s.OnProgress = nullptr;
        ui.answers = {true};
        c.arrange();
        const std::size_t before = OpenDescriptors();
        try {
            s.Restore(archive, out);
            ADD_FAILURE() << c.what << ": no failure";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), c.message) << c.what;
            EXPECT_EQ(OpenDescriptors(), before) << c.what;
            EXPECT_FALSE(s.IsBusy()) << c.what;
        }
    }
}

}  // namespace
