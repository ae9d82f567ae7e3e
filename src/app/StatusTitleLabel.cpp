/*
 * Shows a title in a frameless tool-tip window near the top right of the primary screen's
 * available area, without taking focus; an empty title hides it.
 */
#include "app/StatusTitleLabel.h"

#include <QGuiApplication>
#include <QScreen>

namespace tesmor {

StatusTitleLabel::StatusTitleLabel(QWidget *parent)
    : QLabel(parent, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus)
{
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setMargin(6);
}

void StatusTitleLabel::setTitle(const QString &title)
{
    setText(title);
    if (title.isEmpty()) {
        hide();
        return;
    }
    // Sizing comes first, so that width() below is the width of the new text.
    adjustSize();
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        // With a 300-pixel label, the left edge sits 308 pixels left of the area's right edge,
        // leaving an 8-pixel margin.
        move(area.right() - width() - 8, area.top() + 8);
    }
    show();
}

} // namespace tesmor
