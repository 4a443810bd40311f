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

// Adds --threads N (1 to the component's most, TStowpak::kMaxThreads) to
// every command that runs its work on threads, all the same way: the help
// says "Threads that WORK (1: all on one thread)" and shows the default,
// the machine's cores up to that most.
void AddThreadsOption(CLI::App* cmd, unsigned& threads, const std::string& work);

void SetExitStatus(int status);

// While a CancelOnSignals lives, the first Ctrl-C (SIGINT), SIGTERM or
// SIGHUP only sets this flag, which the progress handler turns into a
// cancel and which ends the volume question at once; a second signal of
// the same kind ends the process.
bool InterruptRequested();

// The scope of a command that writes temporary files (backup, restore):
// the signals above cancel its operation, which then removes them, instead
// of ending the process where it stands. Once the command is over, a
// SIGTERM or SIGHUP that cancelled it ends the process by that same signal,
// so that whoever sent it (a service manager, timeout, a closed terminal)
// sees it; a Ctrl-C ends with exit status 2, as any cancel. Outside such a
// scope the signals end the process at once, as they do by default: the
// other commands leave nothing behind. A signal ignored when the process
// started (nohup) stays ignored.
class CancelOnSignals {
public:
    CancelOnSignals();
    ~CancelOnSignals();
    CancelOnSignals(const CancelOnSignals&) = delete;
    CancelOnSignals& operator=(const CancelOnSignals&) = delete;
};

// Prints "stowpak: message" on standard error, control characters and
// backslashes escaped: messages carry names, and a name must not be able
// to forge lines on the terminal.
void ReportError(const std::string& message);

// Runs body, turning an exception into its message with the chain of its
// causes on standard error and kExitFailure.
int Guarded(const std::function<int()>& body);

}  // namespace stowpak::cli
