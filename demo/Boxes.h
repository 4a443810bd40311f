// The modal boxes of the demonstration program, the default report of an
// exception that escapes a handler, and the UI services the component calls
// from inside a long operation. Every box is centred on the screen and
// carries an object name, so that a person reading a test (or the test
// itself) knows which box it is looking at.
#pragma once

#include <QString>
#include <exception>
#include <functional>
#include <string>
#include <utility>

#include "stowpak/ui.h"

class QWidget;

namespace stowpak::demo {

// The title boxes show: the application's own (the program sets none, so
// the executable's name).
QString ApplicationTitle();

// Keeps a top-level widget centred on the screen it is shown on, also when
// it settles its size only as it appears.
void KeepCentredOnScreen(QWidget* widget);

// The width a box needs for the window manager to show its title whole:
// the title in the desktop's title font, set bold as most title bars set
// it, plus room for the bar's icon and buttons. A box that says what it
// asks only in its title ("Do you want to restore this file?") is no use
// with the title cut.
int TitleBarWidth(const QString& title);

// "InformationBox": the application's title, the text, no icon, one "OK".
void ShowInformation(QWidget* parent, const QString& text);

// "ConfirmBox": "Confirm", a question icon, "&Yes" (default) and "&No"
// (Escape and the close box answer No). True for Yes.
bool Confirm(QWidget* parent, const QString& text);

// What a user may type into the input box.
constexpr int kTypedLength = 255;

// "InputBox": the caption, a prompt line over a one-line edit that holds
// value fully selected, "OK" (default) and "Cancel" (Escape). On OK value
// becomes the edited text and the result is true; on Cancel value is left
// alone. The text holds at most kTypedLength characters, or as many as a
// longer value had (a stored path can be longer): such a value is shown
// whole, comes back unchanged on OK, and can be edited but not lengthened.
// A keystroke refused beeps and says so in "InputBoxMessage" under the
// edit. refusal, when given, is asked on OK: a text it gives a reason for
// is not taken, and the reason is shown there.
bool InputQuery(QWidget* parent, const QString& caption, const QString& prompt, QString& value,
                const std::function<QString(const QString&)>& refusal = {});

// The input box over a name: it shows the name as ShownName does. OK with
// the text as shown gives back the very bytes; an edited text is the name
// as typed, and one that holds an escape is refused, for the window cannot
// tell whether "\n" there means a newline or the two characters.
bool InputName(QWidget* parent, const QString& caption, const QString& prompt, std::string& name);

// The text of the default report: the message, with a full stop appended
// when it does not end with one.
QString ReportText(const QString& message);
// The report of an exception: its own message so, as the first line; then
// its causes as the command line words them (which file, and the system's
// reason); then, for an archive that ends too soon, the command line's
// hint. Names in it are shown as ShownName shows them.
QString ReportText(const std::exception& e);

// "ErrorBox": the default report of an exception, a modal error box titled
// with the application's title. Call it inside a catch block: it reports
// the exception being handled.
void ReportCurrentException(QWidget* parent);

// Runs a handler so that an exception escaping it is reported and the
// program goes on. Qt does not carry exceptions through its event loop, so
// every handler the window system calls runs inside this.
template <typename F>
void Guarded(QWidget* parent, F&& handler) {
    try {
        std::forward<F>(handler)();
    } catch (...) {
        ReportCurrentException(parent);
    }
}

// The component's UI services in Qt: pending messages are delivered by
// processEvents, and its disk prompt is "DiskPromptBox", a box with an
// information icon, "OK" (default) and "Cancel" (Escape and the close box).
class QtUiServices : public UiServices {
public:
    void ProcessMessages() override;
    bool InformationOkCancel(const std::string& title, const std::string& text) override;
};

}  // namespace stowpak::demo
