#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QObject>

#include <qcoro/qcorotask.h>

namespace tesmor {

// Tesmor's GNOME Shell extension as a service on the session bus. It answers only the process
// that owns Tesmor's bus name, which this object claims; whether the extension is there (and
// speaks this version of the interface) is followed as it comes and goes, without waiting.
class GnomeShell final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isAvailable READ isAvailable NOTIFY availableChanged)

public:
    static constexpr const char *serviceName = "com.vorlake.Tesmor.Shell";
    static constexpr const char *objectPath = "/com/vorlake/Tesmor/Shell";
    static constexpr const char *interfaceName = "com.vorlake.Tesmor.Shell";
    static constexpr const char *tesmorName = "com.vorlake.Tesmor";
    static constexpr uint interfaceVersion = 1;
    // Longer than the extension gives a program to hand its clip over.
    static constexpr int callTimeoutMs = 10'000;

    // Whether the desktop is GNOME Shell (XDG_CURRENT_DESKTOP names it).
    static bool sessionIsGnome();
    // Asks the bus once, waiting for the answer: for the command line, which has no event loop.
    static bool answers(const QDBusConnection &bus);

    explicit GnomeShell(QDBusConnection bus, QObject *parent = nullptr);

    bool isAvailable() const { return m_available; }
    // Calls a method of the extension; the reply is an error message when it refused or is gone.
    QCoro::Task<QDBusMessage> call(const QString &method, const QVariantList &arguments = {}) const;
    // Calls a method without waiting for the answer.
    void send(const QString &method, const QVariantList &arguments = {}) const;
    // Tells the extension whether Tesmor's vault is locked (it refuses clipboard reads while so),
    // now and each time it appears again.
    void setLocked(bool locked);

    // The extension's signals, taken from the bus (it delivers only to public slots).
public Q_SLOTS:
    void takeClipboardChanged(const QString &selection);
    void takeAction(const QString &name);
    void takeFrontWindowChanged(const QString &appId, qulonglong windowId);

Q_SIGNALS:
    void availableChanged(bool available);
    void clipboardChanged(const QString &selection);
    void actionRequested(const QString &name);
    void frontWindowChanged(const QString &appId, quint64 windowId);

private:
    QDBusMessage methodCall(const QString &method, const QVariantList &arguments) const;
    QCoro::Task<> probe();
    void setAvailable(bool available);

    QDBusConnection m_bus;
    QDBusServiceWatcher m_watcher;
    bool m_available = false;
    bool m_locked = true;
    quint64 m_probes = 0; // a newer probe, or the service gone, makes an older answer stale
};

} // namespace tesmor
