// Answers the modal boxes and dialogs a test provokes, the way a user
// would: it waits until a modal widget is active, records what it shows,
// and runs the next scripted step on it (press a button, type a name,
// choose files). A modal widget that appears with no step left is recorded
// as unexpected and closed, so a wrong guess fails the test instead of
// hanging it.
#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <deque>
#include <functional>

namespace stowpak::demo::testing {

// What a modal widget showed when the script met it.
struct SeenModal {
    QString objectName;  // "InformationBox", "ConfirmBox", "InputBox", "SaveDialog", ...
    QString title;
    QString text;         // message text or input prompt
    int icon = -1;        // QMessageBox::Icon of a message box
    QStringList buttons;  // button texts, in the box's order
    QString defaultButton;
    QString escapeButton;
    QString value;  // the input box's edit text as it opened
    bool valueSelected = false;
    bool centred = false;  // on the screen it is shown on
};

class ModalScript : public QObject {
public:
    using Step = std::function<void(QWidget*)>;

    ModalScript();
    ~ModalScript() override;

    ModalScript& Then(Step step) {
        steps_.push_back(std::move(step));
        return *this;
    }

    // Clicks the button with this text (message and input boxes).
    static Step Press(const QString& buttonText);
    // Sends one key to the box (Escape, Return).
    static Step Key(int key);
    // Closes the box through its frame.
    static Step CloseBox();
    // Types text into the input box, replacing its value, and presses OK.
    static Step Type(const QString& text);
    // Types the names into a file dialog's name field, as a user may, and
    // accepts: one name as it is, several quoted and separated by spaces.
    static Step ChooseFiles(const QStringList& names);
    // Cancels a file dialog.
    static Step CancelDialog();
    // Runs code while the box is open, then presses the named button.
    static Step Do(std::function<void(QWidget*)> action, const QString& thenPress);

    const QList<SeenModal>& Seen() const { return seen_; }
    const QStringList& Unexpected() const { return unexpected_; }
    bool Finished() const { return steps_.empty() && !stepPending_; }

private:
    void Poll();

    QTimer timer_;
    std::deque<Step> steps_;
    QList<SeenModal> seen_;
    QStringList unexpected_;
    bool stepPending_ = false;
    QList<QPointer<QWidget>> workingOn_;  // boxes whose step is running
};

}  // namespace stowpak::demo::testing
