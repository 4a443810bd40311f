// Terminal feedback shared by the commands that run a long operation
// (backup, restore): a one-line progress display for OnProgress and a
// question for OnNeedDisk when the next volume is needed.
//
// The display writes to standard error, and only when that is a terminal:
// piped or redirected output never receives carriage returns or escape
// sequences. Typical use:
//
//     OperationFeedback feedback(stowpak, quiet, assumeYes, question, mark);
//     ... run the operation ...
//     feedback.Progress().Clear();
//     if (feedback.Stalled()) ... report it ...
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>

#include "cli/progress_text.h"
#include "stowpak/backup.h"

namespace stowpak::cli {

class TerminalProgress {
public:
    // Shows nothing unless enabled and standard error is a terminal.
    explicit TerminalProgress(bool enabled);
    // Same, with the terminal test decided by the caller (for tests).
    TerminalProgress(bool enabled, bool isTerminal, std::ostream& out);
    ~TerminalProgress();
    TerminalProgress(const TerminalProgress&) = delete;
    TerminalProgress& operator=(const TerminalProgress&) = delete;

    bool Active() const { return active_; }

    // Draws the line ProgressLine makes (bar, percentage, elapsed time and
    // time left, rate since the first call, file name) within the
    // terminal's width. Redraws at most ten times a second unless the
    // percentage or the terminal's width changed. The cursor never moves
    // above the line: when the terminal narrows below the line drawn (which
    // some terminals then wrap), the next one starts on a line of its own,
    // so that nothing printed before it (a question, a name) is erased.
    void Show(const std::string& filename, TPercentage percent, std::int64_t doneBytes, std::int64_t totalBytes);
    // Erases the bar, so that what is printed next starts on a clean line.
    void Clear();

    // An OnProgress handler for the component that raises it: reads the
    // component's DoneBytes() for the throughput. Leaves Continue alone.
    TProgressEvent Handler();

    // Seconds since the first Show (or since construction when none).
    double Elapsed() const;

private:
    bool active_;
    std::ostream& out_;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point lastDraw_{};
    int lastPercent_ = -1;
    int lastWidth_ = 0;
    std::size_t drawnColumns_ = 0;
    bool drawn_ = false;
    bool started_ = false;
};

// What the question for the next volume names: the file of that volume,
// and whether it is to be written (backup) or read (restore).
struct VolumeQuestion {
    std::function<std::string(std::uint16_t volume)> File;
    bool Writing = false;
    // The text asked on the terminal.
    std::string Text(std::uint16_t volume) const;
};

// An OnNeedDisk handler. With assumeYes it answers OK at once (volumes that
// go to the same directory), and so it does for a volume to be read that
// is already in place. Otherwise it asks on the terminal; when
// standard input is no terminal it answers Cancel, so an unattended run
// never waits for an answer that cannot come. progress, when given, is
// cleared before the question.
TNeedDiskEvent NextVolumePrompt(bool assumeYes, VolumeQuestion question, TerminalProgress* progress = nullptr);

// The progress display and the next-volume question, installed as the
// component's OnProgress and OnNeedDisk for the life of this object (which
// must outlast the operation).
//
// With assumeYes nobody can change anything between two requests for a
// volume, so a request that finds nothing moved since the one before would
// be answered OK for ever: it is answered Cancel instead, and Stalled()
// turns true. What moving means is the command's to say: mark gives a value
// for each request (restore: the volume asked for; backup: the bytes stored
// so far), and a request whose mark equals the previous request's stalls.
class OperationFeedback {
public:
    using Mark = std::function<std::int64_t(std::uint16_t volume)>;

    OperationFeedback(TStowpak& component, bool quiet, bool assumeYes, VolumeQuestion question, Mark mark);

    TerminalProgress& Progress() { return progress_; }
    bool Stalled() const { return stalled_; }
    // The volume of the latest request; 0 when none came.
    std::uint16_t LastVolume() const { return lastVolume_; }
    // How many requests were answered OK.
    int Accepted() const { return accepted_; }

private:
    TerminalProgress progress_;
    TNeedDiskEvent ask_;
    Mark mark_;
    bool assumeYes_;
    std::optional<std::int64_t> lastMark_;
    std::uint16_t lastVolume_ = 0;
    int accepted_ = 0;
    bool stalled_ = false;
};

// The question itself, on any pair of streams: what was typed on the
// terminal before it appeared is thrown away (DiscardTypedAhead), then it
// asks until the answer is
// OK (an empty line, "y", "yes", "ok", any case), which gives true, or
// cancel ("n", "no", "q", "quit", "cancel"), which gives false; so does the
// end of input, and a Ctrl-C, which ends the wait at once. Any other answer
// asks again: a slip of the finger must not throw away a long backup.
bool AskNextVolume(const std::string& question, std::istream& in, std::ostream& out);

}  // namespace stowpak::cli
