// stowpak: the command-line front end over the archive component.
#include <algorithm>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <iterator>
#include <thread>
#include <vector>

#include "cli/command.h"
#include "cli/common.h"
#include "stowpak/backup.h"
#include "stowpak/env.h"
#include "stowpak/exception.h"

namespace stowpak::cli {
namespace {
std::vector<std::pair<int, CommandSetup>>& Registry() {
    static std::vector<std::pair<int, CommandSetup>> registry;
    return registry;
}
int g_exitStatus = kExitOk;
// The first signal that cancelled the command; 0 while none came.
volatile std::sig_atomic_t g_signal = 0;

constexpr int kCancellingSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction g_saved[std::size(kCancellingSignals)];

extern "C" void OnCancellingSignal(int signal) {
    if (g_signal == 0) g_signal = signal;
}

// A SIGTERM or SIGHUP that cancelled the command ends the process by the
// same signal, once the command has cleaned up; what was written to the
// standard streams goes out first.
void EndBySignalCaught() {
    const int signal = g_signal;
    if (signal != SIGTERM && signal != SIGHUP) return;
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    std::signal(signal, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
    std::raise(signal);
}

// Edits (insertions, deletions, substitutions, swaps of neighbours)
// between a and b.
std::size_t EditDistance(const std::string& a, const std::string& b) {
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] != b[j - 1])});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d[a.size()][b.size()];
}

// The command a mistyped word most likely meant: the one within two edits
// (one for a short word), or the only one it begins; "" when none or
// several are as near.
std::string NearestCommand(const std::string& word, const std::vector<CLI::App*>& commands) {
    const std::size_t limit = word.size() <= 3 ? 1 : 2;
    std::string best;
    std::size_t bestDistance = limit + 1;
    bool tie = false;
    for (const CLI::App* c : commands) {
        const std::string& name = c->get_name();
        std::size_t distance = EditDistance(word, name);
        if (word.size() >= 3 && name.compare(0, word.size(), word) == 0) distance = std::min<std::size_t>(distance, 1);
        if (distance < bestDistance) {
            best = name;
            bestDistance = distance;
            tie = false;
        } else if (distance == bestDistance) {
            tie = true;
        }
    }
    return bestDistance <= limit && !tie ? best : std::string();
}

// The command a parse error belongs to, for pointing at its --help.
std::string HelpCommand(const CLI::App* app) {
    std::string command = "stowpak";
    for (const CLI::App* sub : app->get_subcommands()) command += " " + sub->get_name();
    return command + " --help";
}
}  // namespace

const char* const kExitStatusHelp =
    "Exit status: 0 done; 1 done, but something was left out (files not stored, entries passed over,\n"
    "members not found); 2 failed, cancelled, or a usage error.";

CLI::App* AddCommand(CLI::App& app, const std::string& name, const std::string& description,
                     const std::string& footer) {
    CLI::App* cmd = app.add_subcommand(name, description);
    cmd->footer(footer.empty() ? std::string(kExitStatusHelp) : footer + "\n" + kExitStatusHelp);
    return cmd;
}

void AddThreadsOption(CLI::App* cmd, unsigned& threads, const std::string& work) {
    threads = std::clamp(std::thread::hardware_concurrency(), 1u, TStowpak::kMaxThreads);
    cmd->add_option("--threads", threads, "Threads that " + work + " (1: all on one thread)")
        ->capture_default_str()
        ->check(CLI::Range(1u, TStowpak::kMaxThreads));
}

bool InterruptRequested() { return g_signal != 0; }

// Without SA_RESTART, so that a signal ends a wait for the terminal (the
// volume question) at once instead of after the next line; the stream
// layer repeats its reads and writes after an interruption. SA_RESETHAND
// makes a second signal of the same kind end the process.
CancelOnSignals::CancelOnSignals() {
    for (std::size_t i = 0; i < std::size(kCancellingSignals); ++i) {
        ::sigaction(kCancellingSignals[i], nullptr, &g_saved[i]);
        if (g_saved[i].sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_handler = OnCancellingSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESETHAND;
        ::sigaction(kCancellingSignals[i], &action, nullptr);
    }
}

CancelOnSignals::~CancelOnSignals() {
    for (std::size_t i = 0; i < std::size(kCancellingSignals); ++i)
        ::sigaction(kCancellingSignals[i], &g_saved[i], nullptr);
}

CommandRegistration::CommandRegistration(int rank, CommandSetup setup) {
    Registry().emplace_back(rank, std::move(setup));
}

void SetExitStatus(int status) { g_exitStatus = status; }

void ReportError(const std::string& message) { std::cerr << "stowpak: " << EscapeName(message) << '\n' << std::flush; }

int Guarded(const std::function<int()>& body) {
    try {
        return body();
    } catch (const std::exception& e) {
        ReportError(DescribeWithCauses(e));
        return kExitFailure;
    }
}

}  // namespace stowpak::cli

int main(int argc, char** argv) {
    using namespace stowpak::cli;
    using stowpak::EscapeName;
    std::setlocale(LC_ALL, "");
    // A restore holds open the directories of the files that wait for one
    // sync, as many as a share of this limit allows: the higher it is, the
    // fewer the syncs.
    stowpak::RaiseOpenFilesLimit();
    CLI::App app{
        "stowpak - back up files and directory trees into compressed, optionally multi-volume\n"
        "archives, and restore them"};
    app.name("stowpak");
    app.set_version_flag("--version", "stowpak 1.30");
    app.require_subcommand(1);
    app.footer(
        "A command that reads an archive names a file that is not the first volume of one, and why, before\n"
        "anything else. SIGTERM and SIGHUP stop backup and restore as Ctrl-C does: the run is cancelled and\n"
        "removes its temporary files (.NAME.stowpak-XXXXXX), then ends by that signal. The other commands\n"
        "end at once, leaving nothing behind.\n" +
        std::string(kExitStatusHelp));
    app.failure_message([](const CLI::App* failed, const CLI::Error& e) {
        return "stowpak: " + EscapeName(e.what()) + " (see '" + HelpCommand(failed) + "')\n";
    });
    auto& registry = Registry();
    std::stable_sort(registry.begin(), registry.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [rank, setup] : registry) setup(app);

    // A word where the command belongs that names no command: say so in
    // words a person recognises rather than as an unexpected argument.
    if (argc < 2) {
        ReportError("no command given (see 'stowpak --help')");
        return kExitUsage;
    }
    if (argv[1][0] != '-') {
        const auto commands = app.get_subcommands([](const CLI::App*) { return true; });
        const bool known =
            std::any_of(commands.begin(), commands.end(), [&](const CLI::App* c) { return c->get_name() == argv[1]; });
        if (!known) {
            const std::string guess = NearestCommand(argv[1], commands);
            ReportError(std::string("'") + argv[1] + "' is not a stowpak command" +
                        (guess.empty() ? "" : "; did you mean '" + guess + "'?") + " (see 'stowpak --help')");
            return kExitUsage;
        }
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        app.exit(e);
        return kExitUsage;
    }
    EndBySignalCaught();
    return g_exitStatus;
}
