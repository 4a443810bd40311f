#include "ModalScript.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QTest>

namespace stowpak::demo::testing {

namespace {

QString Describe(QWidget* w) {
    QString text;
    if (auto* box = qobject_cast<QMessageBox*>(w)) text = box->text();
    return QStringLiteral("%1 \"%2\" %3").arg(w->objectName(), w->windowTitle(), text);
}

SeenModal Record(QWidget* w) {
    SeenModal seen;
    seen.objectName = w->objectName();
    seen.title = w->windowTitle();
    if (QScreen* screen = w->screen()) {
        const QPoint off = w->frameGeometry().center() - screen->availableGeometry().center();
        seen.centred = qAbs(off.x()) <= 1 && qAbs(off.y()) <= 1;
    }
    if (auto* box = qobject_cast<QMessageBox*>(w)) {
        seen.text = box->text();
        seen.icon = box->icon();
        for (QAbstractButton* b : box->buttons()) seen.buttons << b->text();
        if (box->defaultButton()) seen.defaultButton = box->defaultButton()->text();
        if (box->escapeButton()) seen.escapeButton = box->escapeButton()->text();
    } else if (seen.objectName == QLatin1String("InputBox")) {
        if (auto* label = w->findChild<QLabel*>()) seen.text = label->text();
        auto* edit = w->findChild<QLineEdit*>(QStringLiteral("InputBoxEdit"));
        seen.value = edit->text();
        seen.valueSelected = edit->selectedText() == edit->text();
        for (QAbstractButton* b : w->findChildren<QAbstractButton*>()) {
            seen.buttons << b->text();
            if (auto* push = qobject_cast<QPushButton*>(b); push && push->isDefault()) seen.defaultButton = b->text();
        }
    }
    return seen;
}

QAbstractButton* ButtonNamed(QWidget* w, const QString& text) {
    for (QAbstractButton* b : w->findChildren<QAbstractButton*>()) {
        if (b->text() == text && b->isVisible()) return b;
    }
    return nullptr;
}

}  // namespace

ModalScript::ModalScript() {
    timer_.setInterval(5);
    connect(&timer_, &QTimer::timeout, this, &ModalScript::Poll);
    timer_.start();
}

ModalScript::~ModalScript() = default;

void ModalScript::Poll() {
    QWidget* w = QApplication::activeModalWidget();
    if (stepPending_ || !w || !w->isVisible() || workingOn_.contains(w)) return;
    if (steps_.empty()) {
        unexpected_ << Describe(w);
        w->close();
        return;
    }
    seen_ << Record(w);
    // The step runs from the event loop, not from this timer's slot: a
    // step may open a further box (a file dialog asking before it replaces
    // a file), and Qt does not fire a timer again while its slot runs. A
    // step may also wait for its box to show something; meanwhile the box
    // is its own, and no further step is run on it.
    stepPending_ = true;
    QTimer::singleShot(0, this, [this, target = QPointer<QWidget>(w), step = std::move(steps_.front())] {
        stepPending_ = false;
        if (!target) return;
        workingOn_.append(target);
        step(target);
        workingOn_.removeOne(target);
    });
    steps_.pop_front();
}

ModalScript::Step ModalScript::Press(const QString& buttonText) {
    return [buttonText](QWidget* w) {
        QAbstractButton* b = ButtonNamed(w, buttonText);
        if (b) {
            b->click();
        } else {
            qWarning("no button \"%s\" on %s", qPrintable(buttonText), qPrintable(Describe(w)));
            w->close();
        }
    };
}

ModalScript::Step ModalScript::Key(int key) {
    return [key](QWidget* w) { QTest::keyClick(w, static_cast<Qt::Key>(key)); };
}

ModalScript::Step ModalScript::CloseBox() {
    return [](QWidget* w) { w->close(); };
}

ModalScript::Step ModalScript::Type(const QString& text) {
    return [text](QWidget* w) {
        auto* edit = w->findChild<QLineEdit*>(QStringLiteral("InputBoxEdit"));
        edit->setText(text);
        ButtonNamed(w, QStringLiteral("OK"))->click();
    };
}

ModalScript::Step ModalScript::ChooseFiles(const QStringList& names) {
    return [names](QWidget* w) {
        auto* dialog = qobject_cast<QFileDialog*>(w);
        auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        QString typed;
        if (names.size() == 1) {
            typed = names.first();
        } else {
            QStringList quoted;
            for (const QString& n : names) quoted << QLatin1Char('"') + n + QLatin1Char('"');
            typed = quoted.join(QLatin1Char(' '));
        }
        // The dialog takes the rows selected in its list over the names
        // typed, and typing selects the rows its model has loaded so far:
        // on a busy machine that raced the typing. With the selection
        // cleared and the typing unseen, the names typed are the answer.
        if (auto* view = dialog->findChild<QAbstractItemView*>(QStringLiteral("listView"))) view->clearSelection();
        {
            const QSignalBlocker unseen(edit);
            edit->setText(typed);
        }
        static_cast<QDialog*>(dialog)->accept();  // QFileDialog::accept checks the names typed
    };
}

ModalScript::Step ModalScript::CancelDialog() {
    return [](QWidget* w) { qobject_cast<QDialog*>(w)->reject(); };
}

ModalScript::Step ModalScript::Do(std::function<void(QWidget*)> action, const QString& thenPress) {
    return [action = std::move(action), thenPress](QWidget* w) {
        action(w);
        Press(thenPress)(w);
    };
}

}  // namespace stowpak::demo::testing
