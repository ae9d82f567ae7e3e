#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <xcb/xcb.h>

#include <functional>
#include <memory>
#include <utility>

class QSocketNotifier;
class QThread;

namespace tesmor {

// The desktop's clipboard manager on X11: owns the CLIPBOARD_MANAGER selection over a connection
// of its own (unless another program does) and answers the SAVE_TARGETS request a program makes
// as it quits, while it still owns the clipboard: the formats worth keeping of the targets it
// lists (or of all it offers when it lists none) are read on a worker thread, handed to `keep`,
// which takes the clipboard over, and only then is the program told it may go. A request is
// refused (the program keeps nothing) when `mayRead` says no, when another program owns the
// clipboard, when a password manager marks the clip secret, or when nothing could be read.
class X11ClipboardManager : public QObject {
    Q_OBJECT

public:
    using Formats = QList<std::pair<QString, QByteArray>>; // type, bytes

    X11ClipboardManager(std::function<bool()> mayRead, std::function<void(const Formats &)> keep, QObject *parent = nullptr);
    ~X11ClipboardManager() override;

    // Whether Tesmor is the manager: false when another one ran first, or took over since.
    bool isManaging() const { return m_managing; }
    // The most bytes of one format that are read: `imageBytes` for image types, `otherBytes` else.
    void setReadLimits(qsizetype otherBytes, qsizetype imageBytes);

    // How long a quitting program may stay silent while it hands a format over.
    static constexpr int transferIdleTimeoutMs = 2000;

private:
    struct HandOver;

    void readEvents();
    void answer(const xcb_selection_request_event_t &request);
    void startHandOver(const xcb_selection_request_event_t &request);
    void finishHandOver();
    void notify(const xcb_selection_request_event_t &request, xcb_atom_t property);
    bool sameClient(xcb_window_t first, xcb_window_t second) const;
    xcb_atom_t atom(const char *name) const;

    std::function<bool()> m_mayRead;
    std::function<void(const Formats &)> m_keep;
    std::unique_ptr<xcb_connection_t, void (*)(xcb_connection_t *)> m_connection;
    xcb_window_t m_window = XCB_WINDOW_NONE;
    xcb_timestamp_t m_since = XCB_CURRENT_TIME;
    xcb_atom_t m_manager = XCB_ATOM_NONE;
    xcb_atom_t m_clipboard = XCB_ATOM_NONE;
    xcb_atom_t m_saveTargets = XCB_ATOM_NONE;
    xcb_atom_t m_targets = XCB_ATOM_NONE;
    xcb_atom_t m_timestamp = XCB_ATOM_NONE;
    xcb_atom_t m_null = XCB_ATOM_NONE;
    bool m_managing = false;
    qsizetype m_otherLimit;
    qsizetype m_imageLimit;
    QSocketNotifier *m_notifier = nullptr;
    std::unique_ptr<HandOver> m_handOver; // the one under way
};

} // namespace tesmor
