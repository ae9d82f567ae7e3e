#pragma once

#include <QKeyCombination>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>

class QSettings;

namespace tesmor {

class GlobalHotkeys;

// Tesmor's three global hot keys: Super+Shift+C (clipboard overlay), Super+Shift+2 (capture),
// Super+Shift+F (file browser) unless the settings name others. Each press calls its callback
// once, on a later turn of the event loop, so a callback never runs inside the key event's delivery.
class HotkeyManager : public QObject {
    Q_OBJECT

public:
    enum Id { clipboardId = 1, captureId = 2, filesId = 3 };

    // `settings`, when given, may name other keys (settingOf); they are read at each registration.
    explicit HotkeyManager(GlobalHotkeys &keys, const QSettings *settings = nullptr, QObject *parent = nullptr);
    ~HotkeyManager() override;

    // The built-in keys of a hot key.
    static QKeyCombination keysOf(Id id);
    // Their name as the desktop says it ("Super+Shift+C").
    static QString labelOf(Id id);
    // The keys in use: the setting when it names one combination, else the built-in keys.
    QKeyCombination keys(Id id) const;
    // The setting that holds a hot key's keys, in QKeySequence's portable text ("Meta+Shift+C").
    static QString settingOf(Id id);
    // The name of keys as the desktop says it ("Super+Alt+K").
    static QString labelOf(QKeyCombination keys);

    // Read when a press is delivered: the callback set at that moment is the one called.
    std::function<void()> onClipboard;
    std::function<void()> onCapture;
    std::function<void()> onFiles;

    // Takes the three keys (twice in a row still gives one call per press). A key another program
    // holds is reported once on stderr and otherwise ignored. Answers the ids of those not taken.
    QList<int> registerHotkeys();
    void unregisterHotkeys();

    // For desktops that give no hot keys to programs: the commands to bind to keys instead.
    static QString bindingHint();

private:
    void deliver(int id);

    GlobalHotkeys &m_keys;
    const QSettings *m_settings;
    bool m_registered = false;
    QSet<int> m_reported;
};

} // namespace tesmor
