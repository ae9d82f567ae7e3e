#pragma once

#include "platform/Clipboard.h"

#include <QObject>

#include <qcoro/qcorotask.h>

#include <memory>

namespace tesmor {

class GnomeShell;

// The clipboard as GNOME Shell holds it, through Tesmor's extension: each change of another
// program's clip is read at once, format by format, and counted when its contents are in. Tesmor's
// own writes are counted when made; the extension does not report them back. While the extension
// is missing nothing of other programs is seen.
class GnomeClipboard final : public QObject, public Clipboard {
    Q_OBJECT

public:
    // What one clip may take in memory per format until limits are set.
    static constexpr qsizetype maxFormatBytes = 64 * 1024 * 1024;

    explicit GnomeClipboard(GnomeShell &shell, QObject *parent = nullptr);

    quint64 changeCount() const override { return m_changeCount; }
    const QMimeData *contents() const override { return m_contents.get(); }
    void write(QMimeData *data) override;
    void writeSelection(QMimeData *data) override;
    void setChangeListener(std::function<void()> listener) override { m_changeListener = std::move(listener); }
    void setReadLimits(qsizetype otherBytes, qsizetype imageBytes) override;

Q_SIGNALS:
    // The change count grew.
    void changed();

private:
    QCoro::Task<> read(quint64 generation);
    void offer(const QString &selection, const QMimeData &data);
    void publish(std::shared_ptr<const QMimeData> contents);

    GnomeShell &m_shell;
    std::shared_ptr<const QMimeData> m_contents;
    qsizetype m_otherLimit = maxFormatBytes;
    qsizetype m_imageLimit = maxFormatBytes;
    quint64 m_changeCount = 0;
    quint64 m_generation = 0; // a newer change makes a read still under way stale
    std::function<void()> m_changeListener;
};

} // namespace tesmor
