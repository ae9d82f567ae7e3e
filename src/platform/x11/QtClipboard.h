#pragma once

#include "platform/Clipboard.h"

#include <QClipboard>
#include <QMimeData>
#include <QObject>
#include <QTimer>

#include <memory>

namespace tesmor {

class X11ClipboardManager;

// The CLIPBOARD and PRIMARY selections through Qt. On X11 Qt learns of every change of owner
// through XFixes (an owner that exits included) and reports Tesmor's own writes at once, so the
// counter is exact. Another program's data is read with the size limits over a connection of its
// own: Qt would read any size whole.
class QtClipboard final : public QObject, public Clipboard {
    Q_OBJECT

public:
    explicit QtClipboard(QObject *parent = nullptr);
    ~QtClipboard() override;

    quint64 changeCount() const override { return m_clipboard.count; }
    const QMimeData *contents() const override;
    void write(QMimeData *data) override;
    void writeSelection(QMimeData *data) override;
    void setChangeListener(std::function<void()> listener) override { m_changeListener = std::move(listener); }
    void setReadLimits(qsizetype otherBytes, qsizetype imageBytes) override;
    void setReadGate(std::function<bool()> mayRead) override { m_mayRead = std::move(mayRead); }
    quint64 selectionChangeCount() const override { return m_selection.count; }
    const QMimeData *selectionContents() const override;

    // Becomes the desktop's clipboard manager unless another program is: a program that hands
    // its clipboard over as it quits (CLIPBOARD_MANAGER, SAVE_TARGETS) leaves its clip with
    // Tesmor, which goes on offering it. A clip the read gate refuses or a password manager
    // marks as secret is not taken. Whether Tesmor is the manager now.
    bool manageHandOvers();
    bool managesHandOvers() const;

    // Until limits are set: what one format may take.
    static constexpr qsizetype defaultLimit = 64 * 1024 * 1024;
    // How long another program may stay silent while it hands its data over.
    static constexpr int transferIdleTimeoutMs = 5000;

private:
    // What is known of one selection: its change count, and another program's clip of that
    // count, read format by format as asked.
    struct Followed {
        quint64 count = 0;
        mutable std::unique_ptr<QMimeData> foreign;
        mutable quint64 foreignCount = 0;
    };
    const QMimeData *contentsOf(QClipboard::Mode mode, const Followed &followed) const;
    void selectionSettled();
    void keepHandedOver(QMimeData *handedOver);
    void countChange(Followed &followed);

    Followed m_clipboard;
    Followed m_selection;
    QTimer m_selectionSettle;
    std::function<void()> m_changeListener;
    std::function<bool()> m_mayRead;
    qsizetype m_otherLimit = defaultLimit;
    qsizetype m_imageLimit = defaultLimit;
    bool m_takingOver = false; // a handed-over clip is being put on the clipboard: no change
    std::unique_ptr<X11ClipboardManager> m_manager;
};

} // namespace tesmor
