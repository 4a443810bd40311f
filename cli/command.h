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

// Exit statuses shared by all commands.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;   // the operation failed or was cancelled
constexpr int kExitUsage = 2;     // the command line was wrong

void SetExitStatus(int status);

// The first Ctrl-C (SIGINT) only sets this flag, which the progress handler
// turns into a cancel; a second one ends the process at once.
bool InterruptRequested();

// Prints "stowpak: message" on standard error.
void ReportError(const std::string& message);

// Runs body, turning a stowpak::Exception or std::exception into a
// message on standard error and kExitFailure.
int Guarded(const std::function<int()>& body);

}  // namespace stowpak::cli
