#include "cli/progress.h"

#include "cli/command.h"
#include "cli/common.h"
#include "stowpak/names_and_times.h"
#include "stowpak/ui.h"

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <sys/ioctl.h>
#include <unistd.h>
#include <utility>

namespace stowpak::cli {
namespace {

using Clock = std::chrono::steady_clock;

// Columns of the terminal on standard error; 80 when it cannot be told.
int TerminalWidth() {
    winsize ws{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
    return 80;
}

// Set by SIGWINCH: the terminal changed its size, redraw at the next event.
volatile std::sig_atomic_t g_resized = 0;
extern "C" void OnWindowChange(int) { g_resized = 1; }

// Installs the handler once, with SA_RESTART so that a resize never cuts
// short a read of the volume question's answer.
void WatchWindowSize() {
    static const bool installed = [] {
        struct sigaction action {};
        action.sa_handler = OnWindowChange;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        return ::sigaction(SIGWINCH, &action, nullptr) == 0;
    }();
    (void)installed;
}

}  // namespace

TerminalProgress::TerminalProgress(bool enabled) : TerminalProgress(enabled, ::isatty(STDERR_FILENO) == 1, std::cerr) {}

TerminalProgress::TerminalProgress(bool enabled, bool isTerminal, std::ostream& out)
    : active_(enabled && isTerminal), out_(out), start_(Clock::now()) {
    if (active_) WatchWindowSize();
}

TerminalProgress::~TerminalProgress() {
    try {
        Clear();
    } catch (...) {
        // A destructor cannot report a broken terminal.
    }
}

double TerminalProgress::Elapsed() const { return std::chrono::duration<double>(Clock::now() - start_).count(); }

void TerminalProgress::Show(const std::string& filename, TPercentage percent, std::int64_t doneBytes,
                            std::int64_t totalBytes) {
    if (!active_) return;
    auto now = Clock::now();
    if (!started_) {
        started_ = true;
        start_ = now;
    }
    const bool resized = g_resized != 0;
    // One event per 32 KiB chunk: drawing each would cost more than the
    // backup itself on a fast disk.
    if (drawn_ && !resized && percent == lastPercent_ && now - lastDraw_ < std::chrono::milliseconds(100)) return;
    g_resized = 0;
    lastDraw_ = now;
    lastPercent_ = percent;

    const int width = TerminalWidth();
    ProgressState state;
    state.Percent = percent;
    state.DoneBytes = doneBytes;
    state.TotalBytes = totalBytes;
    state.Seconds = std::chrono::duration<double>(now - start_).count();
    state.Name = filename;
    const std::string line = ProgressLine(state, width);
    // A line drawn wider than the terminal now is may have been wrapped
    // onto two rows: erasing upwards could take a question or a name with
    // it, so the new line starts below instead.
    if (drawn_ && width != lastWidth_ && drawnColumns_ >= static_cast<std::size_t>(width)) out_ << '\n';
    out_ << "\r\033[K" << line << std::flush;
    lastWidth_ = width;
    drawnColumns_ = DisplayWidth(line);
    drawn_ = true;
}

void TerminalProgress::Clear() {
    if (!active_ || !drawn_) return;
    out_ << "\r\033[K" << std::flush;
    drawn_ = false;
}

TProgressEvent TerminalProgress::Handler() {
    return [this](TObject* sender, std::string filename, TPercentage percent, bool& Continue) {
        const auto* component = dynamic_cast<const TStowpak*>(sender);
        Show(filename, percent, component ? component->DoneBytes() : 0, component ? component->TotalBytes() : 0);
        // Ctrl-C asks the operation to stop at its next test, so that it
        // closes its files and leaves its listing behind like any cancel.
        if (InterruptRequested()) Continue = false;
    };
}

bool AskNextVolume(const std::string& question, std::istream& in, std::ostream& out) {
    DiscardTypedAhead();
    out << question << std::flush;
    for (;;) {
        std::string answer;
        // A Ctrl-C interrupts the read (the handler is installed without
        // SA_RESTART), which fails the stream like the end of input.
        if (!std::getline(in, answer) || InterruptRequested()) {
            out << '\n' << std::flush;
            return false;
        }
        if (IsOkAnswer(answer)) return true;
        std::string word;
        for (char c : Trim(answer)) word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (word == "n" || word == "no" || word == "q" || word == "quit" || word == "cancel") return false;
        DiscardTypedAhead();
        out << "stowpak: please answer y (or Enter) to go on, or n to cancel: " << std::flush;
    }
}

std::string VolumeQuestion::Text(std::uint16_t volume) const {
    const std::string name = EscapeName(File(volume));
    if (Writing) {
        return "stowpak: volume " + std::to_string(volume) + " will be written to " + name +
               ": insert its medium and press Enter (n to cancel): ";
    }
    return "stowpak: volume " + std::to_string(volume) + " is needed: put " + name +
           " in place and press Enter (n to cancel): ";
}

TNeedDiskEvent NextVolumePrompt(bool assumeYes, VolumeQuestion question, TerminalProgress* progress) {
    return [assumeYes, question, progress](TObject*, std::uint16_t volume, bool& cont) {
        // A volume to read that lies beside the one before is read without
        // a question, as list and test read it.
        if (assumeYes || (!question.Writing && Env::Default()->FileExists(question.File(volume)))) {
            cont = true;
            return;
        }
        if (progress) progress->Clear();
        if (InterruptRequested()) {
            cont = false;
            return;
        }
        if (::isatty(STDIN_FILENO) != 1) {
            ReportError("volume " + std::to_string(volume) + " (" + question.File(volume) +
                        (question.Writing ? ") is needed, but there is no terminal to ask on (--yes answers for you)"
                                          : ") is not there, and there is no terminal to ask for it on"));
            cont = false;
            return;
        }
        cont = AskNextVolume(question.Text(volume), std::cin, std::cerr);
    };
}

OperationFeedback::OperationFeedback(TStowpak& component, bool quiet, bool assumeYes, VolumeQuestion question,
                                     Mark mark)
    : progress_(!quiet),
      ask_(NextVolumePrompt(assumeYes, std::move(question), &progress_)),
      mark_(std::move(mark)),
      assumeYes_(assumeYes) {
    component.OnProgress = progress_.Handler();
    component.OnNeedDisk = [this, &component](TObject* sender, std::uint16_t volume, bool& cont) {
        lastVolume_ = volume;
        if (component.SegmentFull()) {
            // A file of 2 GiB or more goes on in the next volume, where
            // this one is: nothing to ask.
            cont = true;
            ++accepted_;
            return;
        }
        const std::int64_t mark = mark_(volume);
        if (assumeYes_ && lastMark_ == mark) {
            stalled_ = true;
            cont = false;
            return;
        }
        lastMark_ = mark;
        ask_(sender, volume, cont);
        if (cont) ++accepted_;
    };
}

}  // namespace stowpak::cli
