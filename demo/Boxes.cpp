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

void ShowOkBox(QWidget* parent, const char* objectName, QMessageBox::Icon icon, const QString& text) {
    QMessageBox box(DefaultParent(parent));
    Prepare(box, objectName, ApplicationTitle(), icon, text);
    QPushButton* ok = box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    box.setDefaultButton(ok);
    box.setEscapeButton(ok);
    box.exec();
}

}  // namespace

QString ApplicationTitle() { return QGuiApplication::applicationDisplayName(); }

void KeepCentredOnScreen(QWidget* widget) {
    auto* centring = new ScreenCentring(widget);
    centring->Centre();
}

void ShowInformation(QWidget* parent, const QString& text) {
    ShowOkBox(parent, "InformationBox", QMessageBox::NoIcon, text);
}

bool Confirm(QWidget* parent, const QString& text) {
    QMessageBox box(DefaultParent(parent));
    Prepare(box, "ConfirmBox", QStringLiteral("Confirm"), QMessageBox::Question, text);
    QPushButton* yes = box.addButton(QStringLiteral("&Yes"), QMessageBox::YesRole);
    QPushButton* no = box.addButton(QStringLiteral("&No"), QMessageBox::NoRole);
    box.setDefaultButton(yes);
    box.setEscapeButton(no);
    box.exec();
    return box.clickedButton() == yes;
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
    ShowOkBox(parent, "ErrorBox", QMessageBox::Critical, ReportText(message));
}

void QtUiServices::ProcessMessages() { QCoreApplication::processEvents(); }

bool QtUiServices::InformationOkCancel(const std::string& title, const std::string& text) {
    QMessageBox box(QApplication::activeWindow());
    Prepare(box, "DiskPromptBox", QString::fromStdString(title), QMessageBox::Information,
            QString::fromStdString(text));
    QPushButton* ok = box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    QPushButton* cancel = box.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    box.setDefaultButton(ok);
    box.setEscapeButton(cancel);
    box.exec();
    return box.clickedButton() == ok;
}

}  // namespace stowpak::demo
