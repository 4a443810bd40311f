// Start-up and shut-down of the demonstration program, apart from main()
// so that tests can run them with a failing step.
#pragma once

#include <functional>

namespace stowpak::demo {

class TForm1;

// Runs the program: the units are initialised first (the codec's table
// must exist before any form or component), then the application object;
// Form1 is created, shown centred, and the message loop runs until it
// closes; then the form is destroyed. A failure while the units are
// initialised or while the form is created ends the program with the
// default report (also written to standard error, in case no box can be
// shown) and the result 1; otherwise the result is the message loop's.
// When no display can be opened the program ends with the line
// "stowpak demo: cannot open a display: <reason>" on standard error and
// the result 1. When an application object already exists it is used.
int RunProgram(int& argc, char** argv, const std::function<void()>& initialiseUnits,
               const std::function<TForm1*()>& createForm);

}  // namespace stowpak::demo
