/*
 * Runs a shell command on a pseudo-terminal made by forkpty and gathers its output in screen_,
 * which only grows, so offsets into it stay valid. ReadFor makes at most one read; WaitFor, Settle
 * and Finish repeat it in short slices up to their own deadlines. Output is taken only inside
 * these calls, so a tool that shows more than the terminal buffers waits until one of them runs.
 * Finish sets pid_ to -1 once the child is reaped, which leaves the destructor nothing to kill.
 */
#include "support/terminal_session.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/tool_run.h"

namespace stowpak::testing {

namespace {

using Clock = std::chrono::steady_clock;

Clock::time_point After(double seconds) {
    return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

}  // namespace

TerminalSession::TerminalSession(const std::string& tool, const std::string& dir, const std::string& args,
                                 int columns) {
    // exec puts the tool in the shell's place, so pid_ is the tool itself: the kill reaches it and
    // waitpid gives its own status.
    const std::string command = "cd " + ShellQuote(dir) + " && exec " + ShellQuote(tool) + " " + args;
    winsize size{};
    size.ws_row = 24;
    size.ws_col = static_cast<unsigned short>(columns);
    pid_ = ::forkpty(&master_, nullptr, nullptr, columns > 0 ? &size : nullptr);
    if (pid_ == 0) {
        ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
}

TerminalSession::~TerminalSession() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) ::close(master_);
}

bool TerminalSession::ReadFor(double seconds) {
    const Clock::time_point end = After(seconds);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        pollfd p{master_, POLLIN, 0};
        // Past the deadline the timeout is 0, which still takes output already waiting; a negative
        // one would block without limit.
        const int ready = ::poll(&p, 1, static_cast<int>(left > 0 ? left : 0));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return true;
        char buffer[4096];
        const ssize_t got = ::read(master_, buffer, sizeof buffer);
        // The terminal gives EIO once the tool and its children closed it.
        if (got <= 0) return false;
        screen_.append(buffer, static_cast<std::size_t>(got));
        return true;
    }
}

bool TerminalSession::WaitFor(const std::string& text, std::size_t from, double seconds) {
    const Clock::time_point end = After(seconds);
    while (screen_.find(text, from) == std::string::npos) {
        if (Clock::now() >= end || master_ < 0) return false;
        if (!ReadFor(0.1)) return screen_.find(text, from) != std::string::npos;
    }
    return true;
}

void TerminalSession::Settle(double seconds) {
    const Clock::time_point end = After(seconds);
    while (Clock::now() < end && ReadFor(0.05)) {
    }
}

void TerminalSession::Resize(int columns) {
    winsize size{};
    size.ws_row = 24;
    size.ws_col = static_cast<unsigned short>(columns);
    ::ioctl(master_, TIOCSWINSZ, &size);
}

void TerminalSession::Type(const std::string& keys) {
    std::size_t done = 0;
    while (done < keys.size()) {
        const ssize_t n = ::write(master_, keys.data() + done, keys.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

int TerminalSession::Finish(double seconds) {
    const Clock::time_point end = After(seconds);
    // Output is drained before waiting, since a tool blocked on a full terminal would never exit.
    while (Clock::now() < end && ReadFor(0.1)) {
    }
    int status = 0;
    for (;;) {
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) break;
        // pid_ stays set here, so the destructor still kills and reaps the tool.
        if (Clock::now() >= end) return -1;
        ::usleep(10000);
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace stowpak::testing
