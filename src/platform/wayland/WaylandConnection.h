#pragma once

#include <QObject>

#include <memory>

struct wl_display;
struct wl_registry;
struct wl_seat;
struct wl_proxy;
struct wl_interface;
class QSocketNotifier;

namespace tesmor {

// A connection of Tesmor's own to the compositor (beside Qt's, which Qt 6.4 does not share), with
// the seat and the list of globals the desktop services bind. Events are read on the UI thread when
// the socket becomes readable; nothing polls.
class WaylandConnection : public QObject {
    Q_OBJECT

public:
    // The globals the services use, as the registry announced them (name 0 = not offered).
    struct Offered {
        uint32_t seat = 0, seatVersion = 0;
        uint32_t extDataControl = 0, wlrDataControl = 0, wlrDataControlVersion = 0;
        uint32_t toplevels = 0, toplevelsVersion = 0;
        uint32_t virtualKeyboards = 0;
    };

    // Connects to $WAYLAND_DISPLAY; nullptr when no compositor answers.
    static std::unique_ptr<WaylandConnection> connectToSession();
    ~WaylandConnection() override;

    wl_display *display() const { return m_display; }
    wl_seat *seat() const { return m_seat; }
    const Offered &offered() const { return m_offered; }
    // Binds the global `name`; the caller owns the proxy.
    wl_proxy *bind(uint32_t name, const wl_interface *interface, uint32_t version);

    // Sends the requests made so far. Callers flush after each operation.
    void flush();
    // Waits until the compositor has handled every request sent so far and its answers are
    // dispatched. Only while setting up: the compositor answers at once.
    void roundtrip();
    bool isBroken() const { return m_broken; }

Q_SIGNALS:
    // The compositor closed the connection or refused a request: every object is dead.
    void broken();

private:
    explicit WaylandConnection(wl_display *display);
    void readEvents();
    void markBroken();

    wl_display *m_display = nullptr;
    Offered m_offered;
    wl_registry *m_registry = nullptr;
    wl_seat *m_seat = nullptr;
    QSocketNotifier *m_notifier = nullptr;
    bool m_broken = false;
};

} // namespace tesmor
