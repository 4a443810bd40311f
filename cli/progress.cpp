#include "cli/progress.h"

#include "cli/command.h"
#include "cli/common.h"
#include "stowpak/names_and_times.h"
#include "stowpak/ui.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <iostream>
#include <utility>
#include <sys/ioctl.h>
#include <unistd.h>

namespace stowpak::cli {
namespace {

using Clock = std::chrono::steady_clock;

// Columns of the terminal on standard error; 80 when it cannot be told.
int TerminalWidth() {
    winsize ws{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
    return 80;
}

// Keeps the end of a long name, where the file's own name is.
std::string FitLeft(const std::string& text, std::size_t width) {
    if (text.size() <= width) return text;
    if (width <= 3) return std::string(width, '.');
    return "..." + text.substr(text.size() - (width - 3));
}

}  // namespace

TerminalProgress::TerminalProgress(bool enabled) : TerminalProgress(enabled, ::isatty(STDERR_FILENO) == 1, std::cerr) {}

TerminalProgress::TerminalProgress(bool enabled, bool isTerminal, std::ostream& out)
    : active_(enabled && isTerminal), out_(out), start_(Clock::now()) {}

TerminalProgress::~TerminalProgress() {
    try {
        Clear();
    } catch (...) {
        // A destructor cannot report a broken terminal.
    }
}

double TerminalProgress::Elapsed() const { return std::chrono::duration<double>(Clock::now() - start_).count(); }

void TerminalProgress::Show(const std::string& filename, TPercentage percent, std::int64_t doneBytes) {
    if (!active_) return;
    auto now = Clock::now();
    if (!started_) {
        started_ = true;
        start_ = now;
    }
    // One event per 32 KiB chunk: drawing each would cost more than the
    // backup itself on a fast disk.
    if (drawn_ && percent == lastPercent_ && now - lastDraw_ < std::chrono::milliseconds(100)) return;
    lastDraw_ = now;
    lastPercent_ = percent;

    constexpr int kBarWidth = 20;
    int filled = std::min<int>(percent, 100) * kBarWidth / 100;
    char head[64];
    std::snprintf(head, sizeof head, "[%s%s] %3u%% ", std::string(static_cast<std::size_t>(filled), '#').c_str(),
                  std::string(static_cast<std::size_t>(kBarWidth - filled), '.').c_str(), static_cast<unsigned>(percent));
    std::string line = head;
    line += FormatRate(doneBytes, std::chrono::duration<double>(now - start_).count());
    line += "  ";
    int width = TerminalWidth() - 1;  // the last column would wrap on some terminals
    if (static_cast<int>(line.size()) < width) line += FitLeft(filename, static_cast<std::size_t>(width) - line.size());
    else line.resize(static_cast<std::size_t>(std::max(width, 0)));
    out_ << "\r\033[K" << line << std::flush;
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
        Show(filename, percent, component ? component->DoneBytes() : 0);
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

std::string FormatSize(std::int64_t bytes) {
    static const char* const kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
    if (bytes < 1024) return std::to_string(bytes) + " B";
    double v = static_cast<double>(bytes);
    int unit = -1;
    while (v >= 1024.0 && unit < 3) {
        v /= 1024.0;
        ++unit;
    }
    char buf[32];
    std::snprintf(buf, sizeof buf, v < 10.0 ? "%.2f %s" : "%.1f %s", v, kUnits[unit]);
    return buf;
}

std::string FormatRate(std::int64_t bytes, double seconds) {
    char buf[32];
    double mbps = seconds > 0.0 ? static_cast<double>(bytes) / 1e6 / seconds : 0.0;
    std::snprintf(buf, sizeof buf, "%.1f MB/s", mbps);
    return buf;
}

}  // namespace stowpak::cli
