// The progress display of backup and restore: the line itself for any
// terminal width, and the tool on a terminal that changes its width while
// a question waits for its answer.
#include <gtest/gtest.h>

#include <clocale>
#include <sys/stat.h>

#include "cli/progress_text.h"
#include "stowpak/env.h"
#include "support/archive_builder.h"
#include "support/temp_dir.h"
#include "support/terminal_session.h"

using namespace stowpak;
using namespace stowpak::cli;
using namespace stowpak::testing;

namespace {

class ProgressText : public ::testing::Test {
protected:
    void SetUp() override {
        // Column counts of UTF-8 names follow the locale, as in the tool.
        if (!std::setlocale(LC_ALL, "C.UTF-8")) GTEST_SKIP() << "no C.UTF-8 locale";
    }
    void TearDown() override { std::setlocale(LC_ALL, "C"); }
};

TEST_F(ProgressText, RatesSizesAndDurations) {
    struct Rate {
        std::int64_t bytes;
        double seconds;
        std::string text;
    };
    for (const Rate& r : {Rate{0, 5, ""}, Rate{3, 0.01, ""}, Rate{4000000, 0.05, ""}, Rate{500, 1, "500 B/s"},
                          Rate{12300, 1, "12.3 kB/s"}, Rate{2500000, 1, "2.50 MB/s"}, Rate{123456789, 1, "123.5 MB/s"},
                          Rate{3000000000, 2, "1.50 GB/s"}}) {
        EXPECT_EQ(FormatRate(r.bytes, r.seconds), r.text) << r.bytes << " B in " << r.seconds << " s";
    }
    EXPECT_EQ(FormatDuration(0), "0:00");
    EXPECT_EQ(FormatDuration(7.4), "0:07");
    EXPECT_EQ(FormatDuration(754), "12:34");
    EXPECT_EQ(FormatDuration(3723), "1:02:03");
    EXPECT_EQ(FormatSize(1536), "1.50 KiB");
}

// The line as a terminal of each width receives it: the most that fits,
// the percentage always; a name's end is kept, its control characters
// escaped.
TEST_F(ProgressText, LineForEachWidth) {
    ProgressState s;
    s.Percent = 25;
    s.DoneBytes = 25000000;
    s.TotalBytes = 100000000;
    s.Seconds = 10;
    s.Name = "/home/me/videos/holiday.iso";
    struct Case {
        int width;
        std::string line;
    };
    const Case cases[] = {
        {100, "[#####...............]   25%  0:10 elapsed, 0:30 left  2.50 MB/s  /home/me/videos/holiday.iso"},
        {80, "[#####...............]   25%  0:10 elapsed, 0:30 left  2.50 MB/s  ...oliday.iso"},
        {60, " 25%  0:10 elapsed, 0:30 left  2.50 MB/s  ...os/holiday.iso"},
        {40, " 25%  0:30 left  .../videos/holiday.iso"},
        {20, " 25%  0:30 left"},
        {6, " 25%"},
        {3, " 2"},
    };
    for (const Case& c : cases) EXPECT_EQ(ProgressLine(s, c.width), c.line) << c.width;

    // The first moments of a small run: no rate and no estimate yet.
    ProgressState small;
    small.Percent = 100;
    small.DoneBytes = small.TotalBytes = 3;
    small.Seconds = 0.004;
    small.Name = "/tmp/a\nb";
    EXPECT_EQ(ProgressLine(small, 80), "[####################]  100%  0:00 elapsed  /tmp/a\\nb");

    // Names of wide characters: every line fits whatever the width.
    s.Name = "/home/me/\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e/\xe5\x86\x99\xe7\x9c\x9f-\xe3\x81\x82.jpg\xff";
    for (int width = 1; width <= 120; ++width) {
        const std::string line = ProgressLine(s, width);
        EXPECT_LE(DisplayWidth(line), static_cast<std::size_t>(width > 1 ? width - 1 : 0)) << width << ": " << line;
        if (width > 5) {
            EXPECT_NE(line.find(" 25%"), std::string::npos) << line;
        }
    }
}

// On a terminal whose width changes while the volume question waits: the
// question is shown whole, the line drawn after the answer takes the new
// width, and nothing moves the cursor up over what was printed.
TEST(ProgressOnTerminal, FollowsTheWidthAndKeepsTheQuestion) {
    ASSERT_TRUE(Env::Default()->FileExists(STOWPAK_TOOL)) << "the stowpak tool is not built: " << STOWPAK_TOOL;
    TempDir dir;
    ASSERT_EQ(::mkdir((dir / "src").c_str(), 0755), 0);
    WriteFile(dir / "src/r.bin", RandomData(600000, 3));
    TerminalSession t(STOWPAK_TOOL, dir.path(), "backup t.bck src --volume-size 400K >/dev/null", 30);
    const std::string question = "insert its medium and press Enter (n to cancel): ";
    ASSERT_TRUE(t.WaitFor(question)) << t.Screen();
    const std::size_t asked = t.Screen().size();
    t.Resize(72);
    t.Type("\n");
    EXPECT_EQ(t.Finish(), 0) << t.Screen();

    const std::string& screen = t.Screen();
    EXPECT_NE(screen.find("stowpak: volume 2 will be written to " + (dir / "t.002") + ": " + question),
              std::string::npos)
        << screen;
    EXPECT_EQ(screen.find("\033[A"), std::string::npos) << "the cursor went up";
    // Each drawing of the line, before and after the answer.
    std::size_t widest = 0, narrowBefore = 0;
    for (std::size_t p = 0; (p = screen.find("\r\033[K", p)) != std::string::npos;) {
        p += 4;
        const std::size_t end = screen.find_first_of("\r\n", p);
        if (screen.substr(p, end - p).find('%') == std::string::npos) continue;  // the question, say
        const std::size_t columns = DisplayWidth(screen.substr(p, end - p));
        if (p < asked) {
            EXPECT_LE(columns, 29u) << screen.substr(p, end - p);
            narrowBefore = std::max(narrowBefore, columns);
        } else {
            EXPECT_LE(columns, 71u) << screen.substr(p, end - p);
            widest = std::max(widest, columns);
        }
    }
    EXPECT_GT(narrowBefore, 0u) << "drawn before the question";
    EXPECT_GT(widest, 29u) << "drawn at the new width after it\n" << screen;
}

}  // namespace
