#include "platform/x11/QtClipboard.h"

#include "platform/QtSelection.h"

#include <QClipboard>
#include <QGuiApplication>

namespace tesmor {

QtClipboard::QtClipboard(QObject *parent) : QObject(parent)
{
    connect(QGuiApplication::clipboard(), &QClipboard::changed, this, [this](QClipboard::Mode mode) {
        if (mode != QClipboard::Clipboard)
            return;
        ++m_changeCount;
        if (m_changeListener)
            m_changeListener();
    });
}

const QMimeData *QtClipboard::contents() const
{
    return QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
}

void QtClipboard::write(QMimeData *data)
{
    QGuiApplication::clipboard()->setMimeData(data, QClipboard::Clipboard);
}

void QtClipboard::writeSelection(QMimeData *data)
{
    setPrimarySelection(data);
}

} // namespace tesmor
