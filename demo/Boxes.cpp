#include "Boxes.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSpacerItem>
#include <QValidator>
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

// What the user may type into the input box: at most 255 characters. A
// longer value given to the box is shown whole; edits may shorten it but
// not make it longer. (QLineEdit::setMaxLength would cut the value itself,
// and OK would then hand back another name.)
class TypedLength : public QValidator {
public:
    TypedLength(QLineEdit* edit, int limit) : QValidator(edit), limit_(limit), accepted_(edit->text().size()) {
        QObject::connect(edit, &QLineEdit::textChanged, this, [this](const QString& t) { accepted_ = t.size(); });
    }
    // Typing or pasting past the limit keeps what fits, as a length limit
    // does: the characters just put in before the cursor are cut.
    State validate(QString& input, int& cursor) const override {
        const qsizetype allowed = qMax<qsizetype>(limit_, accepted_);
        const qsizetype excess = input.size() - allowed;
        if (excess <= 0) return Acceptable;
        if (cursor < excess) return Invalid;
        input.remove(cursor - excess, excess);
        cursor -= static_cast<int>(excess);
        return Acceptable;
    }

private:
    int limit_;
    qsizetype accepted_;
};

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
    // A message box sizes itself to its layout's minimum when shown: a row
    // as wide as the title needs makes room for it. The layout is complete
    // only once the buttons are in.
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
        const QMargins m = grid->contentsMargins();
        grid->addItem(new QSpacerItem(TitleBarWidth(title) - m.left() - m.right(), 0, QSizePolicy::Fixed,
                                      QSizePolicy::Fixed),
                      grid->rowCount(), 0, 1, grid->columnCount());
    }
    box.exec();
    return static_cast<int>(added.indexOf(box.clickedButton()));
}

}  // namespace

QString ApplicationTitle() { return QGuiApplication::applicationDisplayName(); }

int TitleBarWidth(const QString& title) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::TitleFont);
    font.setBold(true);
    // The bar's icon and its close, maximise and minimise buttons, and the
    // space around the title; window managers differ, this fits the usual.
    constexpr int kDecoration = 150;
    return QFontMetrics(font).horizontalAdvance(title) + kDecoration;
}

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
    edit->setText(value);
    edit->setValidator(new TypedLength(edit, 255));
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
    const QMargins m = layout->contentsMargins();
    layout->addSpacerItem(
        new QSpacerItem(TitleBarWidth(caption) - m.left() - m.right(), 0, QSizePolicy::Fixed, QSizePolicy::Fixed));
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
