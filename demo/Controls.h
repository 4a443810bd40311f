// Small controls of the window that behave as a user of a dialog expects
// where Qt's own widgets do not: a list box that shows it has the focus
// when no line can show it, a status text that keeps the end of a long
// path in view, and radio groups that Tab enters at the checked button.
#pragma once

#include <QLabel>
#include <QListWidget>
#include <QString>

class QGroupBox;

namespace stowpak::demo {

// A list box of names. Each line is drawn as ShownName shows it (a newline
// in a name as \n, not as a second line), while the item's text stays the
// name itself for everything done with it. Qt marks the focus on the
// current line only, so an empty list (or one without a current line) that
// has the focus looks the same as one that has not; this one then draws the
// focus mark where the first line would be.
class TListBox : public QListWidget {
    Q_OBJECT
public:
    explicit TListBox(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
};

// A text label of fixed size whose text, when it does not fit, is shown
// with its middle left out, so that a deep path still shows its file name.
// text() stays the whole text.
class TStatusLabel : public QLabel {
    Q_OBJECT
public:
    explicit TStatusLabel(QWidget* parent = nullptr);

    // The text as it is drawn.
    QString ShownText() const;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// Makes Tab stop once in a group of radio buttons, at the checked one, as
// it does in a dialog: Qt stops at the first button of a group on the way
// in, checked or not. The arrow keys still move between the buttons.
void OneTabStopPerGroup(QGroupBox* radioGroup);

}  // namespace stowpak::demo
