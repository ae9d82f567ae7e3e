#pragma once

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace tesmor {

// Puts `data` on the primary selection through Qt's clipboard (taking it over), where the
// platform has one; elsewhere the data is dropped. For the backends, which link Qt Gui.
inline void setPrimarySelection(QMimeData *data)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (clipboard->supportsSelection())
        clipboard->setMimeData(data, QClipboard::Selection);
    else
        delete data;
}

} // namespace tesmor
