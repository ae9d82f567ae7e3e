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
    void setChangeListener(std::function<void()> listener) override { m_changeListener = std::move(listener); }

private:
    quint64 m_changeCount = 0;
    std::function<void()> m_changeListener;
};

} // namespace tesmor
