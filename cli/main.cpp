// stowpak: the command-line front end over the archive component.
#include <algorithm>
#include <csignal>
#include <clocale>
#include <iostream>
#include <vector>

#include "cli/command.h"
#include "platform/exception.h"

namespace stowpak::cli {
namespace {
std::vector<std::pair<int, CommandSetup>>& Registry() {
    static std::vector<std::pair<int, CommandSetup>> registry;
    return registry;
}
int g_exitStatus = kExitOk;
volatile std::sig_atomic_t g_interrupted = 0;

extern "C" void OnInterrupt(int) {
    g_interrupted = 1;
    std::signal(SIGINT, SIG_DFL);
}
}  // namespace

bool InterruptRequested() { return g_interrupted != 0; }

CommandRegistration::CommandRegistration(int rank, CommandSetup setup) {
    Registry().emplace_back(rank, std::move(setup));
}

void SetExitStatus(int status) { g_exitStatus = status; }

void ReportError(const std::string& message) { std::cerr << "stowpak: " << message << '\n'; }

int Guarded(const std::function<int()>& body) {
    try {
        return body();
    } catch (const std::exception& e) {
        ReportError(e.what());
        return kExitFailure;
    }
}

}  // namespace stowpak::cli

int main(int argc, char** argv) {
    using namespace stowpak::cli;
    std::setlocale(LC_ALL, "");
    std::signal(SIGINT, OnInterrupt);
    CLI::App app{"stowpak - back up files into compressed, optionally multi-volume archives and restore them"};
    app.name("stowpak");
    app.set_version_flag("--version", "stowpak 1.30");
    app.require_subcommand(1);
    auto& registry = Registry();
    std::stable_sort(registry.begin(), registry.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [rank, setup] : registry) setup(app);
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
    return g_exitStatus;
}
