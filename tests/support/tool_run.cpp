#include "support/tool_run.h"

#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

#include "support/temp_dir.h"

namespace stowpak::testing {

std::string ShellQuote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

ToolRun RunTool(const std::string& tool, const std::string& dir, const std::string& args, const std::string& redirect,
                const std::string& prefix) {
    TempDir capture;
    const std::string out = capture / "out", err = capture / "err";
    const std::string command = "cd " + ShellQuote(dir) + " && " + prefix + " " + ShellQuote(tool) + " " + args + " " +
                                redirect + " >" + ShellQuote(out) + " 2>" + ShellQuote(err);
    const int rc = std::system(command.c_str());
    ToolRun run;
    run.status = rc != -1 && WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    run.out = ReadFile(out);
    run.err = ReadFile(err);
    return run;
}

bool TerminalAvailable() { return std::system("command -v script >/dev/null 2>&1") == 0; }

ToolRun RunToolOnTerminal(const std::string& tool, const std::string& dir, const std::string& args,
                          const std::string& typed) {
    const std::string script = "-qec " + ShellQuote(ShellQuote(tool) + " " + args) + " /dev/null";
    if (typed.empty()) return RunTool("script", dir, script);
    return RunTool("script", dir, script, "", "printf %s " + ShellQuote(typed) + " |");
}

}  // namespace stowpak::testing
