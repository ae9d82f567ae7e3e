#include "overlay/OverlayController.h"

#include "history/HistoryStore.h"
#include "history/PasteService.h"
#include "overlay/OverlayView.h"
#include "overlay/OverlayViewModel.h"
#include "platform/DesktopPinning.h"

#include <QApplication>
#include <QCursor>
#include <QKeyEvent>
#include <QListView>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <cmath>

namespace tesmor {

OverlayPanel::OverlayPanel(QWidget *content)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    setWindowTitle(QStringLiteral("Tesmor"));
    setFixedSize(panelWidth, panelHeight);
    // The panel draws the black ground itself, inside its rounded border.
    content->setAutoFillBackground(false);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(borderWidth, borderWidth, borderWidth, borderWidth);
    layout->addWidget(content);
    // Rounded without a compositor too: outside the corners the window is not there at all.
    QPainterPath outline;
    outline.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
    setMask(QRegion(outline.toFillPolygon().toPolygon()));
}

void OverlayPanel::paintEvent(QPaintEvent *)
{
    // A light edge sets the panel apart from dark windows under it.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor::fromRgbF(0.36f, 0.36f, 0.36f), borderWidth));
    painter.setBrush(Qt::black);
    const qreal half = borderWidth / 2.0;
    painter.drawRoundedRect(QRectF(rect()).adjusted(half, half, -half, -half), cornerRadius - half, cornerRadius - half);
}

void OverlayPanel::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && windowHandle())
        windowHandle()->startSystemMove();
}

OverlayController::OverlayController(HistoryStore &store, PasteService &paste, ActiveWindow &activeWindow,
                                     DesktopPinning &pinning, const AppDirectory &apps, QObject *parent)
    : QObject(parent)
    , m_store(store)
    , m_paste(paste)
    , m_activeWindow(activeWindow)
    , m_pinning(pinning)
    , m_model(std::make_unique<OverlayViewModel>(store))
    , m_view(new OverlayView(*m_model, apps))
    , m_panel(std::make_unique<OverlayPanel>(m_view))
{
    connect(m_model.get(), &OverlayViewModel::pasteRequested, this, &OverlayController::paste);
    connect(m_model.get(), &OverlayViewModel::deleteRequested, &m_store, &HistoryStore::remove);
    connect(m_model.get(), &OverlayViewModel::restoreRequested, &m_store, &HistoryStore::restore);
    connect(m_model.get(), &OverlayViewModel::pinRequested, &m_store, &HistoryStore::setPinned);
}

OverlayController::~OverlayController()
{
    removeMonitors();
}

bool OverlayController::isVisible() const
{
    return m_panel->isVisible();
}

void OverlayController::show()
{
    const std::optional<FrontWindow> front = m_activeWindow.front();
    // Opened again while open: the panel itself is in front, and the window to return to stays.
    if (!front || !isVisible() || front->windowId != m_panel->winId())
        m_previous = front;
    m_model->setQuery(QString());
    m_model->setSelectedIndex(0);
    m_model->refreshPreview();
    m_model->opened();
    positionOnActiveScreen();
    if (!isVisible())
        m_pinning.pinToAllDesktops(m_panel->winId());
    m_panel->show();
    m_panel->raise();
    m_panel->activateWindow();
    // Qt's own request may lose against focus-stealing prevention; a pager's request does not.
    m_activeWindow.activate(m_panel->winId());
    m_model->requestSearchFocus();
    removeMonitors();
    installMonitors();
}

void OverlayController::positionOnActiveScreen()
{
    // A Wayland client cannot place its windows, nor read the pointer outside them: the
    // compositor places the panel (centred, for a fixed-size window).
    if (QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
        return;
    const QPoint pointer = QCursor::pos();
    QScreen *screen = QGuiApplication::screenAt(pointer);
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return; // stays where it was
    const QRect usable = screen->availableGeometry();
    const double centreX = usable.x() + usable.width() / 2.0;
    const double centreY = usable.y() + usable.height() / 2.0;
    m_panel->move(int(std::round(centreX - m_panel->width() * 0.5)),
                  int(std::round(centreY - m_panel->height() * 0.5 - aboveCentre)));
}

void OverlayController::installMonitors()
{
    qApp->installEventFilter(this);
    m_monitoring = true;
}

void OverlayController::removeMonitors()
{
    qApp->removeEventFilter(this);
    m_monitoring = false;
}

void OverlayController::hidePanel()
{
    removeMonitors();
    m_panel->hide();
    m_model->closed();
}

void OverlayController::dismiss()
{
    hidePanel();
    if (m_previous)
        m_activeWindow.activate(m_previous->windowId);
}

void OverlayController::paste(const HistoryItem &item)
{
    hidePanel();
    m_paste.write(item, m_store, m_previous);
    m_store.touch(item);
    if (m_paste.canSendKeys()) {
        m_paste.pasteInto(m_previous);
        return;
    }
    // The record is on the clipboard; the user finishes the paste.
    if (m_previous)
        m_activeWindow.activate(m_previous->windowId);
    Q_EMIT noticeRequested(copiedNotice);
}

bool OverlayController::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::WindowDeactivate && watched == m_panel.get()) {
        // Another window took the keyboard: a click elsewhere. Closed once this event is through.
        QTimer::singleShot(0, this, [this] {
            if (m_monitoring)
                dismiss();
        });
        return false;
    }
    if (event->type() == QEvent::Expose && watched == m_panel->windowHandle() && !m_panel->isActiveWindow()) {
        // Mapped by the window manager only now: a request sent before the mapping is ignored.
        m_activeWindow.activate(m_panel->winId());
        return false;
    }
    if (event->type() != QEvent::KeyPress)
        return false;
    auto *widget = qobject_cast<QWidget *>(watched);
    if (!widget || widget->window() != m_panel.get())
        return false;
    return handleKey(*static_cast<QKeyEvent *>(event));
}

bool OverlayController::handleKey(const QKeyEvent &event)
{
    // Ctrl+1..9 paste a row directly; the rows show these shortcuts.
    const bool control = event.modifiers() & Qt::ControlModifier;
    const int key = event.key();
    if (control && key >= Qt::Key_1 && key <= Qt::Key_9) {
        m_model->pasteIndex(key - Qt::Key_1);
        return true;
    }
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        m_model->pasteSelection();
        return true;
    case Qt::Key_Delete:
        // In the search field Delete edits the text (and Ctrl+Backspace deletes a word there);
        // Shift+Delete, or Delete in the list, deletes the selected clip.
        if (!(event.modifiers() & Qt::ShiftModifier) && QApplication::focusWidget() != m_view->list())
            return false;
        m_model->deleteSelection();
        return true;
    case Qt::Key_Z:
        // Ctrl+Z takes a deletion back while the offer shows; otherwise it undoes an edit.
        if (!control || m_model->undoText().isEmpty())
            return false;
        m_model->undoDelete();
        return true;
    case Qt::Key_P:
        if (!control)
            return false;
        m_model->togglePinSelection();
        return true;
    case Qt::Key_Escape:
        dismiss();
        return true;
    case Qt::Key_Down:
        m_model->move(1);
        return true;
    case Qt::Key_Up:
        m_model->move(-1);
        return true;
    default:
        return false;
    }
}

} // namespace tesmor
