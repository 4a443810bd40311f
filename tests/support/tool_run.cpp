/*
 * Builds shell command lines and runs them to their end with std::system, or starts a program
 * directly with posix_spawn when the caller needs its process id. RunToolOnTerminal passes script
 * to RunTool as the program, so both read their results back from capture files.
 */
#include "support/tool_run.h"

#include <csignal>
#include <cstdlib>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/temp_dir.h"

extern char** environ;

namespace stowpak::testing {

std::string ShellQuote(const std::string& text) {
    std::string quoted = "'";
    // Nothing can be escaped inside single quotes, so a quote closes the string, adds \' and opens
    // it again: it's becomes 'it'\''s'.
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

pid_t SpawnTool(const std::string& tool, const std::vector<std::string>& args) {
    std::vector<std::string> words{tool};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // These pointers lead into words, which must not grow or go away before the spawn.
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t set;
    sigemptyset(&set);
    posix_spawnattr_setsigmask(&attr, &set);
    // The empty set has already been copied as the signal mask, so it can be filled here for the
    // defaults.
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, s);
    posix_spawnattr_setsigdefault(&attr, &set);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    if (::posix_spawn(&pid, tool.c_str(), nullptr, &attr, argv.data(), environ) != 0) pid = 0;
    posix_spawnattr_destroy(&attr);
    return pid;
}

bool TerminalAvailable() { return std::system("command -v script >/dev/null 2>&1") == 0; }

ToolRun RunToolOnTerminal(const std::string& tool, const std::string& dir, const std::string& args,
                          const std::string& typed) {
    // Quoted twice: the inner quotes are for the shell that script starts, the outer for
    // RunTool's.
    const std::string script = "-qec " + ShellQuote(ShellQuote(tool) + " " + args) + " /dev/null";
    if (typed.empty()) return RunTool("script", dir, script);
    // The redirect is empty because the default </dev/null would take the place of the pipe.
    return RunTool("script", dir, script, "", "printf %s " + ShellQuote(typed) + " |");
}

}  // namespace stowpak::testing
