#pragma once

#include <QKeyCombination>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>

namespace tesmor {

class GlobalHotkeys;

// Tesmor's three global hot keys: Super+Shift+C (clipboard overlay), Super+Shift+2 (capture),
// Super+Shift+F (file browser). Each press calls its callback once, on a later turn of the event
// loop, so a callback never runs inside the key event's delivery.
class HotkeyManager : public QObject {
    Q_OBJECT

public:
    enum Id { clipboardId = 1, captureId = 2, filesId = 3 };

    explicit HotkeyManager(GlobalHotkeys &keys, QObject *parent = nullptr);
    ~HotkeyManager() override;

    // The keys of a hot key, for the hints that name them.
    static QKeyCombination keysOf(Id id);
    // Their name as the desktop says it ("Super+Shift+C").
    static QString labelOf(Id id);

    // Read when a press is delivered: the callback set at that moment is the one called.
    std::function<void()> onClipboard;
    std::function<void()> onCapture;
    std::function<void()> onFiles;

    // Takes the three keys (twice in a row still gives one call per press). A key another program
    // holds is reported once on stderr and otherwise ignored.
    void registerHotkeys();
    void unregisterHotkeys();

    // For desktops that give no hot keys to programs: the commands to bind to keys instead.
    static QString bindingHint();

private:
    void deliver(int id);

    GlobalHotkeys &m_keys;
    bool m_registered = false;
    QSet<int> m_reported;
};

} // namespace tesmor
