/*
 * Publishes a status title, emitting titleChanged only on a real change; flash shows text, then a
 * single-shot timer clears it after flashDurationMs.
 */
#include "capture/StatusFlasher.h"

#include <QTimer>

namespace tesmor {

void StatusFlasher::setTitle(const QString &title)
{
    if (title == m_title)
        return;
    m_title = title;
    Q_EMIT titleChanged(m_title);
}

void StatusFlasher::flash(const QString &text)
{
    setTitle(text);
    QTimer::singleShot(flashDurationMs, Qt::PreciseTimer, this, [this] { setTitle(QString()); });
}

} // namespace tesmor
