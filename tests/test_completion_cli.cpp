// The bash completion script as bash loads it: registered for stowpak, and
// completing a command, a --mode value, an option and the stored names of
// an archive for restore.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "stowpak/env.h"
#include "support/temp_dir.h"
#include "support/tool_run.h"

using namespace stowpak;
using namespace stowpak::testing;

namespace {

// What bash offers for the words typed so far (the last one being
// completed), one a line.
ToolRun Complete(const std::string& dir, const std::string& words) {
    const std::string tool = STOWPAK_TOOL;
    const std::string script = "PATH=" + ShellQuote(tool.substr(0, tool.rfind('/'))) + ":$PATH; source " +
                               ShellQuote(std::string(STOWPAK_SOURCE_DIR) + "/cli/completion/stowpak.bash") +
                               "; COMP_WORDS=(" + words +
                               "); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); "
                               "_stowpak; printf '%s\\n' \"${COMPREPLY[@]}\"";
    return RunTool("bash", dir, "-c " + ShellQuote(script));
}

TEST(Completion, BashLoadsAndCompletes) {
    ASSERT_TRUE(Env::Default()->FileExists(STOWPAK_TOOL)) << "the stowpak tool is not built: " << STOWPAK_TOOL;
    TempDir dir;
    ToolRun r = RunTool(
        "bash", dir.path(),
        "-c " + ShellQuote("source " + ShellQuote(std::string(STOWPAK_SOURCE_DIR) + "/cli/completion/stowpak.bash") +
                           " && complete -p stowpak"));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "complete -F _stowpak stowpak\n");

    ASSERT_EQ(::mkdir((dir / "src").c_str(), 0755), 0);
    WriteFile(dir / "src/a.txt", "a");
    WriteFile(dir / "src/b c.txt", "b");
    ASSERT_EQ(RunTool(STOWPAK_TOOL, dir.path(), "backup w.bck src -q").status, 0);
    struct Case {
        std::string words, offered;
    };
    const Case cases[] = {
        {"stowpak rest", "restore\n"},
        {"stowpak restore w.bck --mode ex", "existing\nexisting-newer\n"},
        {"stowpak backup w.bck src --exclude-c", "--exclude-caches\n"},
        {"stowpak restore w.bck ''", dir / "src/a.txt\n" + dir / "src/b\\ c.txt\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words);
        r = Complete(dir.path(), c.words);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.offered);
    }
}

}  // namespace
