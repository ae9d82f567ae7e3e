#pragma once

// Fakes of the desktop's platform interfaces (clipboard, active window, hot keys, autostart), for
// unit tests of the logic above them.

#include "platform/ActiveWindow.h"
#include "platform/Autostart.h"
#include "platform/Clipboard.h"
#include "platform/GlobalHotkeys.h"

#include <QMimeData>

#include <memory>

// A clipboard another program writes to: each put() is one change of owner.
class FakeClipboard final : public tesmor::Clipboard {
public:
    quint64 changeCount() const override { return m_count; }
    const QMimeData *contents() const override
    {
        ++m_reads;
        return m_data.get();
    }
    void write(QMimeData *data) override { put(data); }
    void writeSelection(QMimeData *data) override { m_selection.reset(data); }
    const QMimeData *selection() const { return m_selection.get(); }
    void setChangeListener(std::function<void()> listener) override { m_listener = std::move(listener); }
    void setReadGate(std::function<bool()> mayRead) override { m_mayRead = std::move(mayRead); }
    // What the gate set by the reader says of reading a clip offered now; true without a gate.
    bool mayRead() const { return !m_mayRead || m_mayRead(); }
    bool hasReadGate() const { return bool(m_mayRead); }

    void put(QMimeData *data)
    {
        m_data.reset(data);
        ++m_count;
        if (m_listener)
            m_listener();
    }
    // One change with the given formats and bytes.
    void put(const QList<std::pair<QString, QByteArray>> &formats)
    {
        auto *data = new QMimeData;
        for (const auto &[format, bytes] : formats)
            data->setData(format, bytes);
        put(data);
    }
    int reads() const { return m_reads; }

    // Another program's primary selection, settled: one selection change.
    quint64 selectionChangeCount() const override { return m_selectionCount; }
    const QMimeData *selectionContents() const override
    {
        ++m_selectionReads;
        return m_offeredSelection.get();
    }
    void setSelectionReadGate(std::function<bool()> mayRead) override { m_mayReadSelection = std::move(mayRead); }
    bool mayReadSelection() const { return !m_mayReadSelection || m_mayReadSelection(); }
    bool hasSelectionReadGate() const { return bool(m_mayReadSelection); }
    void putSelection(const QList<std::pair<QString, QByteArray>> &formats)
    {
        auto *data = new QMimeData;
        for (const auto &[format, bytes] : formats)
            data->setData(format, bytes);
        m_offeredSelection.reset(data);
        ++m_selectionCount;
        if (m_listener)
            m_listener();
    }
    int selectionReads() const { return m_selectionReads; }

private:
    std::unique_ptr<QMimeData> m_offeredSelection;
    quint64 m_selectionCount = 0;
    mutable int m_selectionReads = 0;
    std::function<bool()> m_mayReadSelection;
    std::unique_ptr<QMimeData> m_data;
    std::unique_ptr<QMimeData> m_selection;
    quint64 m_count = 0;
    mutable int m_reads = 0;
    std::function<void()> m_listener;
    std::function<bool()> m_mayRead;
};

class FakeActiveWindow final : public tesmor::ActiveWindow {
public:
    std::optional<tesmor::FrontWindow> window;
    QList<quint64> activated;

    std::optional<tesmor::FrontWindow> front() const override { return window; }
    bool activate(quint64 windowId) override
    {
        activated.append(windowId);
        return true;
    }
};

// Hot keys pressed by the test: press(id) delivers the id like the desktop would while grabbed.
class FakeGlobalHotkeys final : public tesmor::GlobalHotkeys {
public:
    QList<int> heldElsewhere; // ids another program holds
    QList<Binding> grabbed;
    int grabs = 0;

    QList<int> grab(const QList<Binding> &bindings, std::function<void(int)> pressed) override
    {
        ++grabs;
        release();
        QList<int> refused;
        for (const Binding &binding : bindings) {
            if (heldElsewhere.contains(binding.id))
                refused.append(binding.id);
            else
                grabbed.append(binding);
        }
        m_pressed = std::move(pressed);
        return refused;
    }
    void release() override
    {
        grabbed.clear();
        m_pressed = nullptr;
    }
    void press(int id)
    {
        if (m_pressed)
            m_pressed(id);
    }

private:
    std::function<void(int)> m_pressed;
};

class FakeAutostart final : public tesmor::Autostart {
public:
    bool installed = true;
    bool registered = false;
    bool refuses = false; // the desktop ignores every change
    int registrations = 0;
    int legacyRemovals = 0;

    bool runsInstalled() const override { return installed; }
    bool isRegistered() const override { return registered; }
    void setRegistered(bool on) override
    {
        ++registrations;
        if (!refuses)
            registered = on;
    }
    QCoro::Task<> removeLegacyEntries() override
    {
        ++legacyRemovals;
        co_return;
    }
};
