#pragma once

#include "platform/Clipboard.h"

#include <QObject>

namespace tesmor {

// The CLIPBOARD selection through Qt. On X11 Qt learns of every change of owner through XFixes
// (an owner that exits included) and reports Tesmor's own writes at once, so the counter is exact.
class QtClipboard final : public QObject, public Clipboard {
    Q_OBJECT

public:
    explicit QtClipboard(QObject *parent = nullptr);

    quint64 changeCount() const override { return m_changeCount; }
    const QMimeData *contents() const override;
    void write(QMimeData *data) override;
    void writeSelection(QMimeData *data) override;

private:
    quint64 m_changeCount = 0;
};

} // namespace tesmor
