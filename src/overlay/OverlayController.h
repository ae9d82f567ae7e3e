#pragma once

#include "history/HistoryItem.h"
#include "platform/ActiveWindow.h"

#include <QObject>
#include <QWidget>

#include <memory>
#include <optional>

class QKeyEvent;

namespace tesmor {

class AppDirectory;
class DesktopPinning;
class HistoryStore;
class OverlayView;
class OverlayViewModel;
class PasteService;

// The overlay's window: frameless, above other windows, on every desktop; its background drags it.
class OverlayPanel : public QWidget {
    Q_OBJECT

public:
    static constexpr int panelWidth = 760;
    static constexpr int panelHeight = 520;
    static constexpr int borderWidth = 1;
    static constexpr int cornerRadius = 10;

    explicit OverlayPanel(QWidget *content);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
};

// Opens the overlay over the window the user is working in, takes its keyboard commands, and
// closes it on Escape, on a click elsewhere (the panel loses activation) or for a paste, giving the
// keyboard back to the window that had it. One instance lives as long as the application.
class OverlayController : public QObject {
    Q_OBJECT

public:
    // Points between the panel's centre and the centre of the screen's usable area, upwards.
    static constexpr int aboveCentre = 36;
    // Told when the paste keys cannot be sent here (no synthetic input on this desktop).
    static inline const QString copiedNotice = QStringLiteral("Copied \u2014 press Ctrl+V to paste");

    OverlayController(HistoryStore &store, PasteService &paste, ActiveWindow &activeWindow, DesktopPinning &pinning,
                      const AppDirectory &apps, QObject *parent = nullptr);
    ~OverlayController() override;

    // Opens the overlay with an empty search centred on the screen under the pointer; when it is
    // open already, starts it over.
    void show();
    // Closes without pasting and gives the keyboard back.
    void dismiss();
    bool isVisible() const;

    OverlayViewModel &model() const { return *m_model; }
    OverlayPanel &panel() const { return *m_panel; }
    OverlayView &view() const { return *m_view; }

Q_SIGNALS:
    // A short text for the status label: what the user has to do to finish a paste.
    void noticeRequested(const QString &text);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool handleKey(const QKeyEvent &event);
    void paste(const HistoryItem &item);
    void positionOnActiveScreen();
    void installMonitors();
    void removeMonitors();
    void hidePanel();

    HistoryStore &m_store;
    PasteService &m_paste;
    ActiveWindow &m_activeWindow;
    DesktopPinning &m_pinning;
    std::unique_ptr<OverlayViewModel> m_model;
    OverlayView *m_view = nullptr;
    std::unique_ptr<OverlayPanel> m_panel;
    std::optional<FrontWindow> m_previous;
    bool m_monitoring = false;
};

} // namespace tesmor
