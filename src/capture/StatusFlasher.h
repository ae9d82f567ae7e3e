#pragma once

#include <QObject>
#include <QString>

namespace tesmor {

// The short progress and outcome texts of a capture, published as the status title (the tray
// shows it in its tooltip and its on-screen label). A flashed text is cleared 2.4 s later; a
// clear already scheduled is never called off, so it also clears a text shown after it.
class StatusFlasher : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString title READ title NOTIFY titleChanged)

public:
    static constexpr int flashDurationMs = 2400;

    using QObject::QObject;

    QString title() const { return m_title; }
    void setTitle(const QString &title);
    void flash(const QString &text);

Q_SIGNALS:
    void titleChanged(const QString &title);

private:
    QString m_title;
};

} // namespace tesmor
