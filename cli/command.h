// Sub-commands of the stowpak tool. Each cli/cmd_*.cpp registers its
// commands with a static CommandRegistration; main() adds them to the
// application in the order of their rank.
#pragma once

#include <functional>
#include <string>

#include <CLI/CLI.hpp>

namespace stowpak::cli {

// Builds the sub-command on the application. The callback stored with the
// sub-command returns the process's exit status through SetExitStatus().
using CommandSetup = std::function<void(CLI::App& app)>;

struct CommandRegistration {
    CommandRegistration(int rank, CommandSetup setup);
};

// Exit statuses, the same for every command (as tar has them).
constexpr int kExitOk = 0;
constexpr int kExitPartial = 1;  // done, but something was left out
constexpr int kExitFailure = 2;  // failed or cancelled
constexpr int kExitUsage = 2;    // the command line was wrong

// The paragraph on exit statuses that closes every --help.
extern const char* const kExitStatusHelp;

// Adds a sub-command whose help ends with footer and the exit statuses.
CLI::App* AddCommand(CLI::App& app, const std::string& name, const std::string& description,
                     const std::string& footer = {});

void SetExitStatus(int status);

// The first Ctrl-C (SIGINT) only sets this flag, which the progress handler
// turns into a cancel and which ends the volume question at once; a second
// one ends the process.
bool InterruptRequested();

// Prints "stowpak: message" on standard error, control characters and
// backslashes escaped: messages carry names, and a name must not be able
// to forge lines on the terminal.
void ReportError(const std::string& message);

// Runs body, turning an exception into its message with the chain of its
// causes on standard error and kExitFailure.
int Guarded(const std::function<int()>& body);

}  // namespace stowpak::cli
