// Runs the built stowpak tool as a person runs it from a shell: in a
// directory, with arguments as typed, and with its exit status, standard
// output and standard error kept apart.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace stowpak::testing {

struct ToolRun {
    int status = -1;  // the exit status; -1 when it did not exit normally
    std::string out, err;
};

// `cd dir && [prefix] 'tool' args redirect` through /bin/sh. args are shell
// words as typed (quote what the shell must leave alone); redirect gives
// standard input and defaults to /dev/null, so a run never waits.
ToolRun RunTool(const std::string& tool, const std::string& dir, const std::string& args,
                const std::string& redirect = "</dev/null", const std::string& prefix = "");

// Whether script(1) is installed to give the tool a terminal.
bool TerminalAvailable();
// The tool run on a terminal that script(1) makes, so that it asks and
// shows as it does for a person: out holds the screen. typed, when given,
// is what the person types; otherwise standard input is /dev/null.
ToolRun RunToolOnTerminal(const std::string& tool, const std::string& dir, const std::string& args,
                          const std::string& typed = "");

// Starts the tool with args, without waiting, for a test that signals it;
// returns its process id, 0 when it could not be started. SIGINT, SIGTERM
// and SIGHUP reach it as they reach a command typed in a shell, whatever
// the test runner inherited (nohup ignores SIGHUP, a background job
// SIGINT; the tool keeps an ignored signal ignored).
pid_t SpawnTool(const std::string& tool, const std::vector<std::string>& args);

// text in single quotes for the shell.
std::string ShellQuote(const std::string& text);

}  // namespace stowpak::testing
