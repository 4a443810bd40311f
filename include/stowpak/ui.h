// The user interface's services that the component calls from inside a
// long operation. A component is given its services as it is given its
// Env (TStowpak::SetUi); without them it uses UiServices::Default(), which
// delivers no messages and asks on the terminal, answering Cancel when
// standard input is no terminal so that an unattended run never hangs.
#pragma once

#include <string>

namespace stowpak {

class UiServices {
public:
    virtual ~UiServices() = default;
    // The library's default, shared by every component that is given none.
    static UiServices* Default();
    // Lets the window system deliver pending messages.
    virtual void ProcessMessages() {}
    // A modal information box with OK and Cancel; true for OK.
    virtual bool InformationOkCancel(const std::string& title, const std::string& text);
};

// Throws away what was typed on the terminal at standard input and not
// read yet, so that only what is typed after a question appears answers
// it (a second Enter pressed at one question must not answer the next).
// Nothing happens when standard input is no terminal: answers piped in
// are read as they come.
void DiscardTypedAhead();

// A typed answer to an OK/Cancel question: empty (Enter), "ok", "o", "y"
// or "yes" in any case, with blanks around it, means OK.
bool IsOkAnswer(const std::string& answer);

}  // namespace stowpak
