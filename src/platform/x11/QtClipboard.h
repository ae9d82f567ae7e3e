#pragma once

#include "platform/Clipboard.h"

#include <QMimeData>
#include <QObject>

#include <memory>

namespace tesmor {

// The CLIPBOARD selection through Qt. On X11 Qt learns of every change of owner through XFixes
// (an owner that exits included) and reports Tesmor's own writes at once, so the counter is exact.
// Another program's data is read with the size limits over a connection of its own: Qt would read
// any size whole.
class QtClipboard final : public QObject, public Clipboard {
    Q_OBJECT

public:
    explicit QtClipboard(QObject *parent = nullptr);

    quint64 changeCount() const override { return m_changeCount; }
    const QMimeData *contents() const override;
    void write(QMimeData *data) override;
    void writeSelection(QMimeData *data) override;
    void setChangeListener(std::function<void()> listener) override { m_changeListener = std::move(listener); }
    void setReadLimits(qsizetype otherBytes, qsizetype imageBytes) override;

    // Until limits are set: what one format may take.
    static constexpr qsizetype defaultLimit = 64 * 1024 * 1024;
    // How long another program may stay silent while it hands its data over.
    static constexpr int transferIdleTimeoutMs = 5000;

private:
    quint64 m_changeCount = 0;
    std::function<void()> m_changeListener;
    qsizetype m_otherLimit = defaultLimit;
    qsizetype m_imageLimit = defaultLimit;
    // Another program's clip of the current count, read format by format as asked.
    mutable std::unique_ptr<QMimeData> m_foreign;
    mutable quint64 m_foreignCount = 0;
};

} // namespace tesmor
