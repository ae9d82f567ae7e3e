/*
 * Provides small factories and helpers for the browser's widgets, along with ElidingLabel's
 * behaviour. The factories return new widgets with no parent, so the layout that receives each one
 * owns it. ElidingLabel keeps its whole text as QLabel's text and tooltip and shortens it only
 * when painting. Assistive tools are told of each change, so they still read the full line.
 */
#include "browser/BrowserWidgets.h"

#include <QAccessible>
#include <QFrame>
#include <QLineEdit>
#include <QPainter>
#include <QToolButton>

namespace tesmor {

QFrame *BrowserWidgets::divider(Qt::Orientation orientation)
{
    auto *line = new QFrame;
    line->setFrameShape(orientation == Qt::Horizontal ? QFrame::HLine : QFrame::VLine);
    line->setFrameShadow(QFrame::Plain);
    line->setForegroundRole(QPalette::Mid);
    return line;
}

void BrowserWidgets::useSecondaryColour(QWidget *widget)
{
    QPalette palette = widget->palette();
    // Secondary text takes the palette's placeholder colour as its window-text colour.
    palette.setColor(QPalette::WindowText, palette.color(QPalette::PlaceholderText));
    widget->setPalette(palette);
}

QLabel *BrowserWidgets::headline(const QString &text)
{
    auto *label = new QLabel(text);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
}

QToolButton *BrowserWidgets::toolButton(const QString &text, const QIcon &icon)
{
    auto *button = new QToolButton;
    button->setText(text);
    button->setIcon(icon);
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setAutoRaise(true);
    button->setAccessibleName(text);
    return button;
}

void BrowserWidgets::nameForAssistiveTools(QLineEdit *field)
{
    // The placeholder becomes the accessible name, so this must run again whenever the placeholder
    // changes, as ConnectionBar::showDraft does.
    field->setAccessibleName(field->placeholderText());
}

void BrowserWidgets::describeForAssistiveTools(QLabel *label, const QString &role)
{
    label->setAccessibleDescription(role);
}

void BrowserWidgets::announceTextChange(QLabel *label)
{
    // Raises a name-changed event for the label so that a screen reader reads its new text.
    QAccessibleEvent event(label, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&event);
}

void ElidingLabel::setFullText(const QString &text)
{
    setText(text);
    setToolTip(text);
    BrowserWidgets::announceTextChange(this);
}

QSize ElidingLabel::minimumSizeHint() const
{
    // A minimum width of 0 lets a layout squeeze the label as far as it needs, because the painted
    // text is elided to fit.
    return QSize(0, QLabel::minimumSizeHint().height());
}

void ElidingLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QRect area = contentsRect();
    painter.setPen(palette().color(foregroundRole()));
    painter.setFont(font());
    // Elides in the middle to fit the contents width, so a long line keeps both its start and its
    // end.
    painter.drawText(area, int(alignment()), fontMetrics().elidedText(text(), Qt::ElideMiddle, area.width()));
}

} // namespace tesmor
