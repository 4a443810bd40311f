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
#include <QVBoxLayout>
#include <QValidator>
#include <exception>
#include <initializer_list>

#include "Names.h"
#include "archive/archive_reader.h"
#include "archive/reports.h"
#include "stowpak/exception.h"
#include "stowpak/names_and_times.h"

namespace stowpak::demo {

namespace {

// Re-centres its widget whenever it is shown or changes size. A message box
// settles its size only in its own show handling, after the dialog code has
// placed it relative to its parent, so centring once before exec() is not
// enough.
class ScreenCentring : public QObject {
public:
    explicit ScreenCentring(QWidget* widget) : QObject(widget), widget_(widget) { widget->installEventFilter(this); }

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

// What the user may type into the input box: at most 255 characters, or,
// for a longer value (a stored path can be longer), as many as it had when
// the box opened. The ceiling is fixed for the life of the box, so a value
// can be edited freely below it. (QLineEdit::setMaxLength would cut a
// longer value itself, and OK would then hand back another name.) Typing
// or pasting past it keeps what fits, as a length limit does, and calls
// refused, so that the box can say what happened to the rest.
class TypedLength : public QValidator {
public:
    TypedLength(QObject* parent, qsizetype allowed, std::function<void()> refused)
        : QValidator(parent), allowed_(allowed), refused_(std::move(refused)) {}
    State validate(QString& input, int& cursor) const override {
        const qsizetype excess = input.size() - allowed_;
        if (excess <= 0) return Acceptable;
        refused_();
        // The characters just put in stand before the cursor.
        if (cursor < excess) return Invalid;
        input.remove(cursor - excess, excess);
        cursor -= static_cast<int>(excess);
        return Acceptable;
    }

private:
    qsizetype allowed_;
    std::function<void()> refused_;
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
        grid->addItem(
            new QSpacerItem(TitleBarWidth(title) - m.left() - m.right(), 0, QSizePolicy::Fixed, QSizePolicy::Fixed),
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

bool InputQuery(QWidget* parent, const QString& caption, const QString& prompt, QString& value,
                const std::function<QString(const QString&)>& refusal) {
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
    edit->selectAll();
    edit->setMinimumWidth(edit->fontMetrics().averageCharWidth() * 48);
    label->setBuddy(edit);
    // Says why a keystroke or an OK was refused; a beep alone is missed
    // (and many desktops make none).
    auto* message = new QLabel(&dialog);
    message->setObjectName(QStringLiteral("InputBoxMessage"));
    message->setTextFormat(Qt::PlainText);
    message->setWordWrap(true);
    message->hide();
    const auto refuse = [message](const QString& why) {
        QApplication::beep();
        message->setText(why);
        message->show();
    };
    const qsizetype allowed = qMax<qsizetype>(kTypedLength, value.size());
    const QString tooLong = allowed == kTypedLength
                                ? QStringLiteral("At most %1 characters").arg(allowed)
                                : QStringLiteral("At most %1 characters, as many as it had").arg(allowed);
    edit->setValidator(new TypedLength(edit, allowed, [refuse, tooLong] { refuse(tooLong); }));

    auto* ok = new QPushButton(QStringLiteral("OK"), &dialog);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), &dialog);
    ok->setDefault(true);
    QObject::connect(ok, &QPushButton::clicked, &dialog, [&] {
        const QString why = refusal ? refusal(edit->text()) : QString();
        if (why.isEmpty()) {
            dialog.accept();
        } else {
            refuse(why);
        }
    });
    QObject::connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(label);
    layout->addWidget(edit);
    layout->addWidget(message);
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

bool InputName(QWidget* parent, const QString& caption, const QString& prompt, std::string& name) {
    const QString shown = ShownName(name);
    QString text = shown;
    const auto refusal = [&shown](const QString& typed) {
        return typed != shown && HoldsEscape(LocalName(typed))
                   ? QStringLiteral(
                         "An escape (\\n, \\\\, \\ooo) is taken back only in the name as shown: "
                         "type a new name without one")
                   : QString();
    };
    if (!InputQuery(parent, caption, prompt, text, refusal)) return false;
    if (text != shown) name = LocalName(text);
    return true;
}

QString ReportText(const QString& message) {
    return message.endsWith(QLatin1Char('.')) ? message : message + QLatin1Char('.');
}

QString ReportText(const std::exception& e) {
    QStringList lines{ReportText(ShownName(std::string(e.what())))};
    try {
        std::rethrow_if_nested(e);
    } catch (const std::exception& cause) {
        if (const std::string why = DescribeWithCauses(cause); !why.empty()) lines << ShownName(why);
    } catch (...) {
        // A cause that is no std::exception has no message to add.
    }
    if (KindOf(e) == FailureKind::CutShort) lines << ShownName(CutShortHint(kSalvageLastEntry));
    return lines.join(QLatin1Char('\n'));
}

void ReportCurrentException(QWidget* parent) {
    QString text;
    try {
        throw;
    } catch (const std::exception& e) {
        text = ReportText(e);
    } catch (...) {
        text = ReportText(QStringLiteral("Unknown exception"));
    }
    Ask(parent, "ErrorBox", ApplicationTitle(), QMessageBox::Critical, text, {{"OK", QMessageBox::AcceptRole}});
}

void QtUiServices::ProcessMessages() { QCoreApplication::processEvents(); }

bool QtUiServices::InformationOkCancel(const std::string& title, const std::string& text) {
    return Ask(nullptr, "DiskPromptBox", QString::fromStdString(title), QMessageBox::Information,
               QString::fromStdString(text),
               {{"OK", QMessageBox::AcceptRole}, {"Cancel", QMessageBox::RejectRole}}) == 0;
}

}  // namespace stowpak::demo
