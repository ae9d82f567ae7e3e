#pragma once

#include "platform/Clipboard.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>

#include <memory>

struct wl_proxy;
struct wl_interface;

namespace tesmor {

class PipeReader;
class WaylandConnection;

// The regular selection of a Wayland seat through a data-control protocol (ext-data-control-v1
// where the compositor offers it, else wlr-data-control-unstable-v1), which lets a program without
// the keyboard focus see and set the clipboard. A new selection of another program is read at once,
// in the background, and counted when its contents are in; Tesmor's own writes are counted when
// made and their echo from the compositor is not counted again. The primary selection likewise,
// read once it has rested for selectionSettleMs.
//
// Without data-control (GNOME) nothing of other programs can be seen: the count grows only with
// Tesmor's own writes, which go through Qt's clipboard, and contents() is null.
class WaylandClipboard final : public QObject, public Clipboard {
    Q_OBJECT

public:
    // What one clip may take in memory per format until limits are set; a larger one is not kept.
    static constexpr qsizetype maxFormatBytes = 64 * 1024 * 1024;
    // How long a program may stay silent while it hands its data over.
    static constexpr int transferIdleTimeoutMs = 5000;

    // The formats read from another program's selection, in reading order, for the types it
    // offers: the password-manager hint first (a secret is not read any further), then one image
    // type, one text type and the URL list. `first` is the offered type, `second` the type it is
    // kept under.
    static QList<std::pair<QString, QString>> formatsToRead(const QStringList &offered);

    // `connection` may be null (no Wayland session): the clipboard then works as without
    // data-control.
    explicit WaylandClipboard(WaylandConnection *connection, QObject *parent = nullptr);
    ~WaylandClipboard() override;

    // Whether other programs' clipboard changes reach Tesmor.
    bool canMonitor() const { return m_device != nullptr; }
    // "ext-data-control" or "wlr-data-control"; empty without.
    QString protocolName() const { return m_protocolName; }

    quint64 changeCount() const override { return m_changeCount; }
    const QMimeData *contents() const override { return m_contents.get(); }
    void write(QMimeData *data) override;
    // The primary selection (what terminals paste with Shift+Insert): through data-control where
    // the compositor's version has it, else through Qt.
    void writeSelection(QMimeData *data) override;
    void setChangeListener(std::function<void()> listener) override { m_changeListener = std::move(listener); }
    void setReadLimits(qsizetype otherBytes, qsizetype imageBytes) override;
    void setReadGate(std::function<bool()> mayRead) override { m_mayRead = std::move(mayRead); }
    quint64 selectionChangeCount() const override { return m_selectionCount; }
    const QMimeData *selectionContents() const override { return m_selectionContents.get(); }
    void setSelectionReadGate(std::function<bool()> mayRead) override { m_mayReadSelection = std::move(mayRead); }
    // Whether the primary selection is set over data-control.
    bool writesPrimaryItself() const;

Q_SIGNALS:
    // The change count grew.
    void changed();

private:
    struct Interfaces {
        const wl_interface *manager, *device, *source, *offer;
    };
    struct Reading;

    static void onDataOffer(void *self, wl_proxy *device, wl_proxy *offer);
    static void onSelection(void *self, wl_proxy *device, wl_proxy *offer);
    static void onFinished(void *self, wl_proxy *device);
    static void onPrimarySelection(void *self, wl_proxy *device, wl_proxy *offer);
    static void onOfferType(void *self, wl_proxy *offer, const char *type);
    static void onSend(void *self, wl_proxy *source, const char *type, int32_t fd);
    static void onCancelled(void *self, wl_proxy *source);

    void takeSelection(wl_proxy *offer);
    void takePrimarySelection(wl_proxy *offer);
    void primarySettled();
    // Reads the next format of the selection `reading` holds, publishing it once all are in.
    void readNext(std::unique_ptr<Reading> &reading);
    void publish(std::shared_ptr<const QMimeData> contents, bool counts);
    void publishSelection(std::shared_ptr<const QMimeData> contents);
    // A private type that marks a source of Tesmor's own, so that its echo is known.
    QString nextOwnMarker();
    void countChange();
    // Makes a source of `data` offering `types` and makes it the selection `setRequest` sets.
    void offer(uint32_t setRequest, std::shared_ptr<const QMimeData> data, const QStringList &types);
    void destroyOffer(wl_proxy *offer);
    void dropDevice();

    WaylandConnection *m_connection;
    Interfaces m_interfaces{};
    QString m_protocolName;
    wl_proxy *m_manager = nullptr;
    wl_proxy *m_device = nullptr;
    QHash<wl_proxy *, QStringList> m_offers;      // offers announced, with their types
    wl_proxy *m_selection = nullptr;              // the offer of the current selection
    bool m_firstSelection = true;                 // the selection that was there before Tesmor
    std::unique_ptr<Reading> m_reading;
    wl_proxy *m_primary = nullptr;                // the offer of the current primary selection
    bool m_firstPrimary = true;
    QTimer m_primarySettle;
    std::unique_ptr<Reading> m_primaryReading;
    QString m_ownPrimaryMarker;
    std::shared_ptr<const QMimeData> m_selectionContents;
    quint64 m_selectionCount = 0;
    std::function<bool()> m_mayReadSelection;
    QHash<wl_proxy *, std::shared_ptr<const QMimeData>> m_sources; // own sources not yet replaced
    QString m_instanceToken;
    QString m_ownMarker;                          // the private type of the latest own source
    quint64 m_ownWrites = 0;
    std::shared_ptr<const QMimeData> m_contents;
    qsizetype m_otherLimit = maxFormatBytes;
    qsizetype m_imageLimit = maxFormatBytes;
    quint64 m_changeCount = 0;
    std::function<void()> m_changeListener;
    std::function<bool()> m_mayRead;
};

} // namespace tesmor
