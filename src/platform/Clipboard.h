#pragma once

#include <QtGlobal>

#include <functional>

class QMimeData;

namespace tesmor {

// The desktop's clipboard as a change counter plus its contents. The counter grows by one for every
// change of owner or contents, Tesmor's own writes included, so a reader can tell whether anything
// happened since its last look without reading the contents.
class Clipboard {
public:
    virtual ~Clipboard() = default;
    virtual quint64 changeCount() const = 0;
    // The current contents, read lazily format by format; null when nothing can be read.
    virtual const QMimeData *contents() const = 0;
    // Puts `data` on the clipboard (taking it over); changeCount() already counts it on return.
    virtual void write(QMimeData *data) = 0;
    // Puts `data` on the primary selection (what a middle click or Shift+Insert pastes), taking
    // it over; not a clipboard change.
    virtual void writeSelection(QMimeData *data) = 0;
    // Calls `listener` each time the counter grows (possibly from inside write()), replacing the
    // listener set before; an empty function stops the calls.
    virtual void setChangeListener(std::function<void()> listener) = 0;
    // The most bytes of one format of another program's clip that contents() gives: `imageBytes`
    // for image types, `otherBytes` for the rest. A larger format reads as absent, and no more
    // than the limit and a byte of it is ever held. A clipboard that holds nothing of other
    // programs ignores this.
    virtual void setReadLimits(qsizetype otherBytes, qsizetype imageBytes)
    {
        Q_UNUSED(otherBytes);
        Q_UNUSED(imageBytes);
    }
    // For a clipboard that reads another program's clip as soon as it is offered: `mayRead` is
    // asked first, and a clip it refuses is counted as a change but never read (contents() then
    // holds no format). A clipboard that reads only through contents() ignores this.
    virtual void setReadGate(std::function<bool()> mayRead) { Q_UNUSED(mayRead); }

    // The primary selection (what a middle click pastes), for a clipboard that follows it: a
    // counter of its own that grows, with a call to the change listener, once a selection of
    // another program has stayed unchanged for selectionSettleMs (dragging across text makes one
    // change, not one per step), and its contents, read like the clipboard's. Tesmor's own
    // selections are not counted. Without support the counter stays 0.
    static constexpr int selectionSettleMs = 400;
    virtual quint64 selectionChangeCount() const { return 0; }
    virtual const QMimeData *selectionContents() const { return nullptr; }
    // Like setReadGate, for a clipboard that reads each settled selection as soon as it is offered.
    virtual void setSelectionReadGate(std::function<bool()> mayRead) { Q_UNUSED(mayRead); }
};

} // namespace tesmor
