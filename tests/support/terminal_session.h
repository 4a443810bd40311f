// The built tool on a terminal of its own (a pseudo-terminal), driven as a
// person drives it: wait for what it shows, then type. Unlike answers piped
// in ahead (RunToolOnTerminal), each answer reaches the terminal only once
// the screen shows what it answers, so that a tool that throws away what
// was typed before its question is tested as a person meets it.
//
//     TerminalSession t(STOWPAK_TOOL, dir, "restore a.bck --to out");
//     ASSERT_TRUE(t.WaitFor("volume 2 is needed"));
//     t.Type("\n");
//     EXPECT_EQ(t.Finish(), 0);
#pragma once

#include <string>
#include <sys/types.h>

namespace stowpak::testing {

class TerminalSession {
public:
    // `cd dir && tool args` through /bin/sh, args as shell words; columns,
    // when given, is the terminal's width (24 rows).
    TerminalSession(const std::string& tool, const std::string& dir, const std::string& args, int columns = 0);
    // Kills the tool if it still runs.
    ~TerminalSession();
    TerminalSession(const TerminalSession&) = delete;
    TerminalSession& operator=(const TerminalSession&) = delete;

    // Reads the screen until text appears at or after from (an offset into
    // Screen()), for at most seconds; whether it did.
    bool WaitFor(const std::string& text, std::size_t from = 0, double seconds = 30);
    // Reads whatever the tool shows during seconds.
    void Settle(double seconds);
    void Type(const std::string& keys);
    // Gives the terminal another width, as a person dragging the window's
    // edge does: the tool receives SIGWINCH.
    void Resize(int columns);
    // Reads the screen to the tool's end and returns its exit status (-1
    // when it did not exit normally, or did not end within seconds).
    int Finish(double seconds = 60);

    // Everything shown so far.
    const std::string& Screen() const { return screen_; }

private:
    // Reads what is there within seconds; false once the terminal is closed.
    bool ReadFor(double seconds);

    int master_ = -1;
    pid_t pid_ = -1;
    std::string screen_;
};

}  // namespace stowpak::testing
