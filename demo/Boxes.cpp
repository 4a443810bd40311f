#include "Boxes.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <exception>
#include <initializer_list>

namespace stowpak::demo {

namespace {

// Re-centres its widget whenever it is shown or changes size. A message box
// settles its size only in its own show handling, after the dialog code has
// placed it relative to its parent, so centring once before exec() is not
// enough.
class ScreenCentring : public QObject {
public:
    explicit ScreenCentring(QWidget* widget) : QObject(widget), widget_(widget) {
        widget->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == widget_ && (event->type() == QEvent::Show || event->type() == QEvent::Resize)) Centre();
        return false;
    }

    void Centre() {
        QScreen* screen = widget_->screen() ? widget_->screen() : QGuiApplication::primaryScreen();
        if (!screen) return;
        QRect frame = widget_->frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        widget_->move(frame.topLeft());
    }

private:
    QWidget* widget_;
};

QWidget* DefaultParent(QWidget* parent) { return parent ? parent : QApplication::activeWindow(); }

// A message box of the program: plain text (names may hold '<' or '&'),
// the given title and icon, centred on the screen.
void Prepare(QMessageBox& box, const char* objectName, const QString& title, QMessageBox::Icon icon,
             const QString& text) {
    box.setObjectName(QString::fromLatin1(objectName));
    box.setWindowTitle(title);
    box.setIcon(icon);
    box.setTextFormat(Qt::PlainText);
    box.setText(text);
    KeepCentredOnScreen(&box);
}

struct BoxButton {
    const char* text;
    QMessageBox::ButtonRole role;
};

// Shows a modal box whose first button is the default and whose last one
// answers Escape and the close box; returns the index of the button chosen.
int Ask(QWidget* parent, const char* objectName, const QString& title, QMessageBox::Icon icon, const QString& text,
        std::initializer_list<BoxButton> buttons) {
    QMessageBox box(DefaultParent(parent));
    Prepare(box, objectName, title, icon, text);
    QList<QPushButton*> added;
    for (const BoxButton& b : buttons) added << box.addButton(QString::fromLatin1(b.text), b.role);
    box.setDefaultButton(added.first());
    box.setEscapeButton(added.last());
    box.exec();
    return static_cast<int>(added.indexOf(box.clickedButton()));
}

}  // namespace

QString ApplicationTitle() { return QGuiApplication::applicationDisplayName(); }

void KeepCentredOnScreen(QWidget* widget) {
    auto* centring = new ScreenCentring(widget);
    centring->Centre();
}

void ShowInformation(QWidget* parent, const QString& text) {
    Ask(parent, "InformationBox", ApplicationTitle(), QMessageBox::NoIcon, text, {{"OK", QMessageBox::AcceptRole}});
}

bool Confirm(QWidget* parent, const QString& text) {
    return Ask(parent, "ConfirmBox", QStringLiteral("Confirm"), QMessageBox::Question, text,
               {{"&Yes", QMessageBox::YesRole}, {"&No", QMessageBox::NoRole}}) == 0;
}

bool InputQuery(QWidget* parent, const QString& caption, const QString& prompt, QString& value) {
    QDialog dialog(DefaultParent(parent));
    dialog.setObjectName(QStringLiteral("InputBox"));
    dialog.setWindowTitle(caption);
    dialog.setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint);

    auto* label = new QLabel(prompt, &dialog);
    label->setTextFormat(Qt::PlainText);
    auto* edit = new QLineEdit(&dialog);
    edit->setObjectName(QStringLiteral("InputBoxEdit"));
    edit->setMaxLength(255);
    edit->setText(value);
    edit->selectAll();
    edit->setMinimumWidth(edit->fontMetrics().averageCharWidth() * 48);
    label->setBuddy(edit);

    auto* ok = new QPushButton(QStringLiteral("OK"), &dialog);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), &dialog);
    ok->setDefault(true);
    QObject::connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
    QObject::connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(label);
    layout->addWidget(edit);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    KeepCentredOnScreen(&dialog);
    if (dialog.exec() != QDialog::Accepted) return false;
    value = edit->text();
    return true;
}

QString ReportText(const QString& message) {
    return message.endsWith(QLatin1Char('.')) ? message : message + QLatin1Char('.');
}

void ReportCurrentException(QWidget* parent) {
    QString message;
    try {
        throw;
    } catch (const std::exception& e) {
        message = QString::fromStdString(e.what());
    } catch (...) {
        message = QStringLiteral("Unknown exception");
    }
    Ask(parent, "ErrorBox", ApplicationTitle(), QMessageBox::Critical, ReportText(message),
        {{"OK", QMessageBox::AcceptRole}});
}

void QtUiServices::ProcessMessages() { QCoreApplication::processEvents(); }

bool QtUiServices::InformationOkCancel(const std::string& title, const std::string& text) {
    return Ask(nullptr, "DiskPromptBox", QString::fromStdString(title), QMessageBox::Information,
               QString::fromStdString(text), {{"OK", QMessageBox::AcceptRole}, {"Cancel", QMessageBox::RejectRole}}) == 0;
}

}  // namespace stowpak::demo
