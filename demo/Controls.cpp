#include "Controls.h"

#include <QGroupBox>
#include <QPainter>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionFocusRect>
#include <QStyledItemDelegate>

#include "Names.h"

namespace stowpak::demo {

// --- TListBox ---

namespace {

// Draws and measures each line with its text as ShownName gives it.
class ShownNames : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QString displayText(const QVariant& value, const QLocale&) const override { return ShownName(value.toString()); }
};

}  // namespace

TListBox::TListBox(QWidget* parent) : QListWidget(parent) { setItemDelegate(new ShownNames(this)); }

void TListBox::paintEvent(QPaintEvent* event) {
    QListWidget::paintEvent(event);
    if (!hasFocus() || currentItem()) return;
    QPainter painter(viewport());
    QStyleOptionFocusRect mark;
    mark.initFrom(this);
    // Drawn for the keyboard user whatever the style's habit of showing
    // focus only after a key was pressed.
    mark.state |= QStyle::State_HasFocus | QStyle::State_KeyboardFocusChange;
    mark.rect = QRect(0, 0, viewport()->width(), qMax(fontMetrics().height() + 2, sizeHintForRow(0)));
    mark.backgroundColor = palette().color(QPalette::Base);
    style()->drawPrimitive(QStyle::PE_FrameFocusRect, &mark, &painter, this);
}

// The mark depends on the focus; the view repaints only its current line.
void TListBox::focusInEvent(QFocusEvent* event) {
    QListWidget::focusInEvent(event);
    viewport()->update();
}

void TListBox::focusOutEvent(QFocusEvent* event) {
    QListWidget::focusOutEvent(event);
    viewport()->update();
}

// --- TStatusLabel ---

TStatusLabel::TStatusLabel(QWidget* parent) : QLabel(parent) {}

QString TStatusLabel::ShownText() const {
    return fontMetrics().elidedText(text(), Qt::ElideMiddle, contentsRect().width());
}

void TStatusLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    drawFrame(&painter);
    style()->drawItemText(&painter, contentsRect(), QStyle::visualAlignment(layoutDirection(), alignment()), palette(),
                          isEnabled(), ShownText(), foregroundRole());
}

// --- Radio groups ---

void OneTabStopPerGroup(QGroupBox* radioGroup) {
    const QList<QRadioButton*> items = radioGroup->findChildren<QRadioButton*>(Qt::FindDirectChildrenOnly);
    auto update = [items] {
        bool anyChecked = false;
        for (QRadioButton* b : items) anyChecked = anyChecked || b->isChecked();
        for (int i = 0; i < items.size(); ++i) {
            const bool stop = anyChecked ? items[i]->isChecked() : i == 0;
            items[i]->setFocusPolicy(stop ? Qt::StrongFocus : Qt::ClickFocus);
        }
    };
    for (QRadioButton* b : items) QObject::connect(b, &QAbstractButton::toggled, radioGroup, update);
    update();
}

}  // namespace stowpak::demo
