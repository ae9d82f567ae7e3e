/*
 * Builds and runs the file browser's window and owns it together with its model. The constructor
 * stacks a connection bar, then a row holding the site list and two file panes, then a transfer
 * list that starts hidden, and finally the interrupted-transfer view and the transfer bar. It then
 * wires model signals to dialogs and to button state. Site-list clicks go through settleDraftThen,
 * so unsaved site edits are saved or dropped before the form changes. showSelection writes the
 * model's selection back into the list, and while it does, m_showingSelection keeps the list's own
 * handler quiet. FileBrowser makes the model at once and the window only on first show, and
 * destroys the window first.
 */
#include "browser/FileBrowserWindow.h"

#include "browser/BrowserDialogs.h"
#include "browser/BrowserItemModels.h"
#include "browser/BrowserWidgets.h"
#include "browser/ConnectionBar.h"
#include "browser/FilePane.h"
#include "browser/InterruptedView.h"
#include "browser/PermissionsDialog.h"
#include "browser/TransferViews.h"
#include "browser/BrowserTexts.h"
#include "platform/Notifier.h"
#include "storage/SiteStore.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QScreen>
#include <QSettings>
#include <QShortcut>
#include <QSplitter>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>

namespace tesmor {

using namespace BrowserWidgets;

namespace {

// QSettings key holding the bytes from saveGeometry. The constructor reads them back, and the
// destructor and closeEvent write them.
const char geometryKey[] = "fileBrowser/geometry";

// A site row: the kind's icon, the name and, under it, the kind's label in a smaller, paler font.
class SiteRowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Lets the style paint only the row's background and selection, then draws the icon, a
    // one-line name in the upper half and the kind label in the lower half.
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        // A filled copy of the option carries the selection and hover state. Clearing its text and
        // icon makes the style draw the background alone, so nothing is painted twice under the
        // custom text.
        QStyleOptionViewItem background = option;
        initStyleOption(&background, index);
        background.text.clear();
        background.icon = QIcon();
        const QWidget *widget = option.widget;
        // Falls back to the application style when the view passes no widget in the option.
        QStyle *style = widget ? widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &background, painter, widget);

        // Content area with 8 px of side padding and 4 px of vertical padding inside the row
        // rectangle.
        const QRect area = option.rect.adjusted(8, 4, -8, -4);
        const int iconSize = 20;
        const QIcon icon = index.data(Qt::DecorationRole).value<QIcon>();
        // The icon is centred vertically. For example, an area whose centre is at y = 30 gets the
        // 20 px icon from y = 20 to y = 40.
        icon.paint(painter, QRect(area.left(), area.center().y() - iconSize / 2, iconSize, iconSize));
        const bool selected = option.state & QStyle::State_Selected;
        // Uses the inactive colour group when the window lacks focus, so the text dims like other
        // item views.
        const QPalette::ColorGroup group = option.state & QStyle::State_Active ? QPalette::Active : QPalette::Inactive;
        // Text starts 28 px into the area: the 20 px icon plus an 8 px gap.
        QRect text = area.adjusted(iconSize + 8, 0, 0, 0);
        painter->save();
        painter->setPen(option.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text));
        const QFontMetrics nameMetrics(option.font);
        painter->setFont(option.font);
        // Both lines split at the middle of the area. For a 40 px tall area, the name fills the
        // top 20 px and hugs its bottom, elided at the right to the width. The caption starts 1 px
        // below the middle and hugs its top.
        painter->drawText(text.adjusted(0, 0, 0, -text.height() / 2), Qt::AlignLeft | Qt::AlignBottom,
                          nameMetrics.elidedText(index.data().toString(), Qt::ElideRight, text.width()));
        QFont caption = option.font;
        // The caption is 85% of the row font, so a 10 pt font gives 8.5 pt.
        caption.setPointSizeF(caption.pointSizeF() * 0.85);
        painter->setFont(caption);
        // PlaceholderText gives the paler caption colour, except on a selected row, where both
        // lines use HighlightedText.
        painter->setPen(option.palette.color(group, selected ? QPalette::HighlightedText : QPalette::PlaceholderText));
        painter->drawText(text.adjusted(0, text.height() / 2 + 1, 0, 0), Qt::AlignLeft | Qt::AlignTop,
                          index.data(SiteListModel::kindLabelRole).toString());
        // Restores the pen and font changed above, so later rows start from the caller's painter
        // state.
        painter->restore();
    }

    // Every row is two lines of the base font plus 12 px. With a 16 px font height that is 44 px.
    // This matches setUniformItemSizes in buildSiteList.
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const override
    {
        return QSize(180, QFontMetrics(option.font).height() * 2 + 12);
    }
};

} // namespace

// Builds every part at once. Each build* call stores its widgets in members, which updateButtons
// and the key handlers use later.
FileBrowserWindow::FileBrowserWindow(FileBrowserModel &model, QWidget *parent)
    : QWidget(parent, Qt::Window)
    , m_model(model)
{
    setWindowTitle(QStringLiteral("Tesmor — Files"));
    setObjectName(QStringLiteral("fileBrowserWindow"));

    // The outer column has no margins or spacing; thin dividers separate the parts instead.
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(new ConnectionBar(m_model));
    column->addWidget(divider(Qt::Horizontal));

    // Middle row: the site list fixed at 200 px, a vertical divider, then the splitter with both
    // panes, which takes all remaining width.
    auto *main = new QWidget;
    auto *row = new QHBoxLayout(main);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    QWidget *sites = buildSiteList();
    sites->setFixedWidth(200);
    row->addWidget(sites);
    row->addWidget(divider(Qt::Vertical));
    auto *panes = new QSplitter(Qt::Horizontal);
    // Neither pane can be dragged down to zero width.
    panes->setChildrenCollapsible(false);
    panes->setHandleWidth(1);
    panes->addWidget(buildLocalPane());
    panes->addWidget(buildRemotePane());
    // Equal halves: the splitter shares the space in proportion to these sizes.
    panes->setSizes({1, 1});
    row->addWidget(panes, 1);

    // The browser sits above the transfer list. Stretch factor 1 on the browser gives it any extra
    // height when the window grows.
    auto *vertical = new QSplitter(Qt::Vertical);
    vertical->setChildrenCollapsible(false);
    vertical->addWidget(main);
    QWidget *transferList = makeTransferList(new TransferListModel(m_model, this));
    vertical->addWidget(transferList);
    vertical->setStretchFactor(0, 1);
    // Starts hidden. The TransferBar is given this widget.
    transferList->hide();
    column->addWidget(vertical, 1);
    column->addWidget(divider(Qt::Horizontal));
    column->addWidget(new InterruptedView(m_model));
    column->addWidget(new TransferBar(m_model, transferList));

    // Both signals refresh the list's current row: a new selected id moves it, and a changed site
    // list can shift that site's row.
    connect(&m_model, &FileBrowserModel::connectedChanged, this, &FileBrowserWindow::updateButtons);
    connect(&m_model, &FileBrowserModel::selectedSiteIdChanged, this, &FileBrowserWindow::showSelection);
    connect(&m_model.sites(), &SiteStore::sitesChanged, this, &FileBrowserWindow::showSelection);
    // Each follow* call gets the window's QPointer for its dialog, so the same dialog can be found
    // again when the question changes.
    connect(&m_model, &FileBrowserModel::hostKeyQuestionChanged, this,
            [this] { BrowserDialogs::followHostKeyQuestion(this, m_model, m_hostKeyDialog); });
    connect(&m_model, &FileBrowserModel::loginQuestionChanged, this,
            [this] { BrowserDialogs::followLoginQuestion(this, m_model, m_loginDialog); });
    connect(&m_model, &FileBrowserModel::replaceQuestionChanged, this,
            [this] { BrowserDialogs::followReplaceQuestion(this, m_model, m_replaceDialog); });
    // The items are captured by value, so the deletion confirmed is the one asked about, whatever
    // the selection becomes while the dialog is open.
    connect(&m_model, &FileBrowserModel::deleteConfirmationAsked, this, [this](const QString &question, const QList<RemoteItem> &items) {
        BrowserDialogs::confirm(this, QStringLiteral("deleteDialog"), question, QStringLiteral("Delete"),
                                [this, items] { m_model.deleteRemote(items); });
    });
    connect(&m_model, &FileBrowserModel::openFileRequested, this,
            [](const QString &path) { QDesktopServices::openUrl(QUrl::fromLocalFile(path)); });

    // Signals fire only on changes, so the list selection, buttons and shortcuts are set once by
    // hand here.
    showSelection();
    updateButtons();
    addWindowKeys();

    // No saved bytes, or bytes restoreGeometry rejects, give 1180 × 680 centred on the primary
    // screen. On a 1920 × 1080 available area at the origin, the centres (959, 539) and (589, 339)
    // put the window at (370, 200).
    const QByteArray geometry = QSettings().value(QLatin1String(geometryKey)).toByteArray();
    if (geometry.isEmpty() || !restoreGeometry(geometry)) {
        resize(1180, 680);
        if (const QScreen *screen = QGuiApplication::primaryScreen())
            move(screen->availableGeometry().center() - rect().center());
    }
    // Questions already pending before the window existed get their dialogs now; later ones arrive
    // through the signals above.
    BrowserDialogs::followHostKeyQuestion(this, m_model, m_hostKeyDialog);
    BrowserDialogs::followReplaceQuestion(this, m_model, m_replaceDialog);
    BrowserDialogs::followLoginQuestion(this, m_model, m_loginDialog);
}

// Saves the place even when the window is destroyed without a close event, for example by
// FileBrowser's destructor.
FileBrowserWindow::~FileBrowserWindow()
{
    saveGeometrySetting();
}

// show() alone leaves a minimized window minimized. Only the minimized bit is cleared, so a
// maximized window stays maximized.
void FileBrowserWindow::present()
{
    if (isMinimized())
        setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

// Close is a two-step process while files are watched for editing. The first close is ignored and
// the user is asked. A yes sets m_stopWatchingConfirmed and calls close() again, and that call
// gets through. std::exchange resets the flag on every check, so the next close asks again.
void FileBrowserWindow::closeEvent(QCloseEvent *event)
{
    const int watched = m_model.edits().count();
    if (watched > 0 && !std::exchange(m_stopWatchingConfirmed, false)) {
        event->ignore();
        const QString question = watched == 1 ? QStringLiteral("Stop watching the file opened for editing?")
                                              : QStringLiteral("Stop watching %1 files opened for editing?").arg(watched);
        BrowserDialogs::confirm(this, QStringLiteral("stopWatchingDialog"),
                                question + QStringLiteral(" Changes saved after this are not uploaded, and the local copies are removed."),
                                QStringLiteral("Stop watching"), [this] {
                                    m_stopWatchingConfirmed = true;
                                    close();
                                });
        return;
    }
    // Only reached with nothing watched or after the user's yes: editing stops, the place is saved
    // and the site is disconnected.
    m_model.stopEditing();
    saveGeometrySetting();
    m_model.disconnectSite();
    // Accepting the close without WA_DeleteOnClose only hides the widget; FileBrowser keeps the
    // object alive.
    event->accept(); // hidden, kept for the next opening
}

void FileBrowserWindow::saveGeometrySetting()
{
    QSettings().setValue(QLatin1String(geometryKey), saveGeometry());
}

// ---------------------------------------------------------------- site list

QWidget *FileBrowserWindow::buildSiteList()
{
    // Site column: a "Sites" header with a plus button for a new site, over the list of saved
    // sites.
    auto *list = new QWidget;
    auto *column = new QVBoxLayout(list);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto *header = new QHBoxLayout;
    header->setContentsMargins(8, 8, 8, 8);
    header->addWidget(headline(QStringLiteral("Sites")));
    header->addStretch();
    auto *add = new QToolButton;
    add->setIcon(BrowserIcons::named("list-add", "plus"));
    add->setAccessibleName(QStringLiteral("New site"));
    add->setToolTip(QStringLiteral("New site"));
    add->setObjectName(QStringLiteral("newSiteButton"));
    add->setAutoRaise(true);
    add->setFixedWidth(24);
    // The click opens the kind menu straight away. The stylesheet removes the menu arrow so the 24
    // px button shows just its icon.
    add->setPopupMode(QToolButton::InstantPopup);
    add->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0; }"));
    auto *menu = new QMenu(add);
    // One menu entry per kind in StorageKinds::all. Each new site waits until the current form's
    // edits are settled.
    for (StorageKind kind : StorageKinds::all)
        menu->addAction(BrowserIcons::ofKind(kind), StorageKinds::title(kind), this,
                        [this, kind] { settleDraftThen([this, kind] { m_model.newSite(kind); }); });
    add->setMenu(menu);
    header->addWidget(add);
    column->addLayout(header);

    // The list model reads the same SiteStore as the browser model, so row n is
    // m_model.sites().sites()[n], which the handlers below rely on.
    m_siteModel = new SiteListModel(m_model.sites(), this);
    m_siteView = new QListView;
    m_siteView->setObjectName(QStringLiteral("siteList"));
    m_siteView->setAccessibleName(QStringLiteral("Sites"));
    m_siteView->setModel(m_siteModel);
    m_siteView->setItemDelegate(new SiteRowDelegate(m_siteView));
    m_siteView->setFrameShape(QFrame::NoFrame);
    m_siteView->setSelectionMode(QAbstractItemView::SingleSelection);
    // Allowed because the delegate's sizeHint ignores the index, so every row has the same height.
    m_siteView->setUniformItemSizes(true);
    // A highlight-coloured frame appears while the list has keyboard focus; a transparent frame of
    // the same width keeps the layout from shifting.
    m_siteView->setStyleSheet(QStringLiteral("QListView { border: 2px solid transparent; }"
                                             "QListView:focus { border: 2px solid palette(highlight); }"));
    // Another site, by click or arrow key, replaces the form once its edits are settled; the
    // site the form shows keeps them.
    connect(m_siteView->selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex &current) {
        // Ignores changes made by showSelection, invalid indexes and rows beyond the store's list.
        if (m_showingSelection || !current.isValid() || current.row() >= m_model.sites().sites().size())
            return;
        // The site is copied so the deferred call keeps it even if the store changes while the
        // unsaved-edits dialog is open.
        const StorageSite site = m_model.sites().sites()[current.row()];
        // Moving back onto the site the form already shows does nothing.
        if (site.id != m_model.selectedSiteId())
            settleDraftThen([this, site] { m_model.selectSite(site); });
    });
    // Double click or Return: that site, connected.
    connect(m_siteView, &QListView::activated, this, [this](const QModelIndex &index) {
        // The same bounds check as for the current row, since the list and the store can differ
        // for a moment.
        if (index.row() >= m_model.sites().sites().size())
            return;
        const StorageSite site = m_model.sites().sites()[index.row()];
        // Activating the site already in the form needs no settling, since the form keeps showing
        // it. It only connects, and only when not already connected.
        if (site.id == m_model.selectedSiteId()) {
            if (!m_model.isConnected())
                m_model.connectSite();
            return;
        }
        // Any other site: settle the form's edits, then select and connect that saved site.
        settleDraftThen([this, site] { m_model.connectSavedSite(site); });
    });
    column->addWidget(m_siteView, 1);
    return list;
}

// With no unsaved edits, `then` runs immediately and synchronously. Otherwise it runs later from
// the dialog's answer, or never.
void FileBrowserWindow::settleDraftThen(std::function<void()> then)
{
    if (!m_model.draftHasUnsavedEdits()) {
        then();
        return;
    }
    BrowserDialogs::askAboutUnsavedSite(this, m_model.unsavedDraftQuestion(),
                                        [this, then = std::move(then)](BrowserDialogs::UnsavedAnswer answer) {
                                            switch (answer) {
                                            case BrowserDialogs::UnsavedAnswer::save:
                                                // Saves before `then` so switching sites cannot lose
                                                // the edits.
                                                m_model.saveDraft();
                                                then();
                                                break;
                                            case BrowserDialogs::UnsavedAnswer::discard:
                                                then();
                                                break;
                                            case BrowserDialogs::UnsavedAnswer::cancel:
                                                // Cancel leaves the model unchanged, but the list
                                                // already shows the clicked row; showSelection moves
                                                // it back.
                                                showSelection(); // the list shows the form's site again
                                                break;
                                            }
                                        });
}

// Moves the list's current row to the model's selected site, or clears it if that id has no row.
void FileBrowserWindow::showSelection()
{
    const QModelIndex index = m_siteModel->indexOf(m_model.selectedSiteId());
    // setCurrentIndex emits currentChanged synchronously; the raised flag makes the handler in
    // buildSiteList treat it as the model's doing.
    m_showingSelection = true;
    if (index.isValid())
        m_siteView->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
    else
        m_siteView->selectionModel()->clear();
    m_showingSelection = false;
}

// ---------------------------------------------------------------- panes

QWidget *FileBrowserWindow::buildLocalPane()
{
    // Local pane plus its Upload button. The button's enabled state comes from updateButtons,
    // which reruns on each selection change.
    m_local = new FilePane(m_model, FilePane::Side::local);
    m_upload = m_local->addButton(QStringLiteral("Upload"), BrowserIcons::named("document-send", "upload"));
    // Uploads the rows selected at the moment of the click.
    connect(m_upload, &QToolButton::clicked, this, [this] { m_model.upload(m_local->selectedLocal()); });
    connect(m_local, &FilePane::selectionChanged, this, &FileBrowserWindow::updateButtons);
    return m_local;
}

QWidget *FileBrowserWindow::buildRemotePane()
{
    // Remote pane plus Download and Delete. Both are inserted before New folder in this order.
    m_remote = new FilePane(m_model, FilePane::Side::remote);
    m_download = m_remote->addButton(QStringLiteral("Download"), BrowserIcons::named("document-open-remote", "download"));
    m_delete = m_remote->addButton(QStringLiteral("Delete"), BrowserIcons::named("edit-delete", "delete"));
    connect(m_download, &QToolButton::clicked, this, [this] { m_model.download(m_remote->selectedRemote()); });
    connect(m_delete, &QToolButton::clicked, this, &FileBrowserWindow::confirmDelete);
    // Delete works anywhere inside the remote pane. It goes through the button's click(), which
    // does nothing while the button is disabled, so the key follows the same rules as the button.
    auto *remove = new QShortcut(QKeySequence::Delete, m_remote, nullptr, nullptr, Qt::WidgetWithChildrenShortcut);
    connect(remove, &QShortcut::activated, m_delete, &QToolButton::click);
    // Actions on the rows under the cursor: the context menu, or their keys in the list.
    QTableView *view = m_remote->view();
    // Makes an action owned by the table. WidgetShortcut keeps its keys active only while the
    // table has focus, and the key is also shown in the context menu.
    const auto listAction = [view](const QIcon &icon, const QString &text, const QKeySequence &keys) {
        auto *action = new QAction(icon, text, view);
        action->setShortcut(keys);
        action->setShortcutContext(Qt::WidgetShortcut);
        action->setShortcutVisibleInContextMenu(true);
        return action;
    };
    // Open: a copy in the desktop's application, each save sent back. Return keeps downloading.
    m_open = listAction(QIcon::fromTheme(QStringLiteral("document-edit")), QStringLiteral("Open"), QKeySequence(Qt::CTRL | Qt::Key_O));
    // Opens for editing only when exactly one item is selected; updateButtons also keeps the
    // action off for folders.
    connect(m_open, &QAction::triggered, this, [this] {
        const QList<RemoteItem> items = m_remote->selectedRemote();
        if (items.size() == 1)
            m_model.editRemote(items.first());
    });
    m_copyLink = listAction(QIcon::fromTheme(QStringLiteral("edit-copy")), QStringLiteral("Copy link"), QKeySequence(Qt::CTRL | Qt::Key_L));
    // Uses the first selected item; updateButtons enables this only for one selected file that is
    // not a folder.
    connect(m_copyLink, &QAction::triggered, this, [this] {
        const QList<RemoteItem> items = m_remote->selectedRemote();
        if (!items.isEmpty())
            m_model.copyLink(items.first());
    });
    // Alt+Return with no icon opens the permissions dialog for the whole selection.
    m_permissions = listAction(QIcon(), QStringLiteral("Permissions…"), QKeySequence(Qt::ALT | Qt::Key_Return));
    connect(m_permissions, &QAction::triggered, this, &FileBrowserWindow::askPermissions);
    // With ActionsContextMenu, the table's actions also form its right-click menu.
    view->addActions({m_open, m_copyLink, m_permissions});
    view->setContextMenuPolicy(Qt::ActionsContextMenu);
    connect(m_remote, &FilePane::selectionChanged, this, &FileBrowserWindow::updateButtons);
    return m_remote;
}

// Shortcuts for the whole window, made with QShortcut's default window context.
void FileBrowserWindow::addWindowKeys()
{
    const auto key = [this](const QKeySequence &keys, std::function<void()> act) {
        auto *shortcut = new QShortcut(keys, this);
        connect(shortcut, &QShortcut::activated, this, std::move(act));
    };
    // Escape and Ctrl+W run closeEvent, so the stop-watching question still applies.
    for (const QKeySequence &keys : {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)})
        key(keys, [this] { close(); });
    // The filter of the pane the keyboard is in; from elsewhere, the local one.
    key(QKeySequence(Qt::CTRL | Qt::Key_F), [this] {
        // The remote filter is used only when focus is inside the remote pane. With no focus
        // widget, isAncestorOf is false, so the local pane is chosen.
        FilePane *pane = m_remote->isAncestorOf(QApplication::focusWidget()) ? m_remote : m_local;
        pane->filterField()->setFocus(Qt::ShortcutFocusReason);
        pane->filterField()->selectAll();
    });
    // Toggles the model's single hidden-files flag. Both panes' buttons follow it through
    // showHiddenChanged.
    key(QKeySequence(Qt::CTRL | Qt::Key_H), [this] { m_model.setShowHidden(!m_model.showsHidden()); });
}

QTableView *FileBrowserWindow::localView() const
{
    return m_local->view();
}

QTableView *FileBrowserWindow::remoteView() const
{
    return m_remote->view();
}

// Returns until the panes and actions exist: the local pane's selection signal is connected before
// the remote pane is built.
void FileBrowserWindow::updateButtons()
{
    if (!m_remote || !m_local || !m_copyLink || !m_open || !m_permissions)
        return;
    const bool connected = m_model.isConnected();
    const QList<LocalItem> local = m_local->selectedLocal();
    const QList<RemoteItem> remote = m_remote->selectedRemote();
    m_upload->setEnabled(connected && !local.isEmpty());
    m_download->setEnabled(connected && !remote.isEmpty());
    // Delete goes by the view's own selection, while Download needs selected rows that map to
    // remote items.
    m_delete->setEnabled(connected && m_remote->hasSelection());
    // Copy link and Open need exactly one selected entry, and it must not be a folder.
    m_copyLink->setEnabled(connected && remote.size() == 1 && !remote.first().isDir);
    m_open->setEnabled(connected && remote.size() == 1 && !remote.first().isDir);
    // Permissions depend on the model's hasPermissions rather than the connection, and the same
    // flag hides or shows the permissions column.
    m_permissions->setEnabled(m_model.hasPermissions() && !remote.isEmpty());
    m_remote->view()->setColumnHidden(FileTableModel::permissionsColumn, !m_model.hasPermissions());
    // Only Up, Refresh and New folder are switched; the filter and hidden-files toggle stay
    // usable.
    m_remote->setFolderButtonsEnabled(connected);
}

// Only asks the model. Its question comes back through deleteConfirmationAsked, and a yes there
// calls deleteRemote.
void FileBrowserWindow::confirmDelete()
{
    if (m_model.isConnected())
        m_model.requestDelete(m_remote->selectedRemote());
}

// Builds the permissions dialog for the selection and applies the chosen mode to every selected
// item.
void FileBrowserWindow::askPermissions()
{
    const QList<RemoteItem> items = m_remote->selectedRemote();
    if (items.isEmpty() || !m_model.hasPermissions())
        return;
    // Names a single item, quoted, or gives a count such as "3 items". The dialog starts from the
    // first item's mode.
    const QString what = items.size() == 1 ? quoted(items.first().name) : QStringLiteral("%1 items").arg(items.size());
    auto *dialog = new PermissionsDialog(what, items.first().mode, this);
    // open() shows the dialog window-modal and returns at once. WA_DeleteOnClose frees the dialog
    // after it closes, and the mode is read in the accepted handler before that.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QDialog::accepted, this, [this, dialog, items] { m_model.chmodRemote(items, dialog->mode()); });
    dialog->open();
}

// ---------------------------------------------------------------- FileBrowser

FileBrowserModel::ClientMaker factoryClients(StorageFactory::Environment environment)
{
    // Each call copies the environment and adds that site's host-key approval and login prompt.
    // The captured environment stays unchanged for the next site.
    return [environment = std::move(environment)](const StorageSite &site, HostKeyApproval approve, LoginPrompt askLogin) {
        StorageFactory::Environment withApproval = environment;
        withApproval.approveNewHostKey = std::move(approve);
        withApproval.askLogin = std::move(askLogin);
        return StorageFactory(withApproval).client(site);
    };
}

// The model exists before any window; the window is made in show().
FileBrowser::FileBrowser(SiteStore &sites, FileBrowserModel::ClientMaker makeClient, const QString &homePath)
    : m_sites(sites)
    , m_model(std::make_unique<FileBrowserModel>(sites, std::move(makeClient), homePath))
{
}

FileBrowser::~FileBrowser()
{
    // The window holds a reference to the model, so it must be gone before the model is.
    m_window.reset(); // before the model it shows
}

// Order: sites are read first, so interrupted transfers and the first-site choice see them. The
// local folder is listed again, and the window is created only once and then presented.
void FileBrowser::show()
{
    m_sites.load();
    m_model->restoreInterrupted();
    m_model->selectFirstSiteIfNone();
    m_model->refreshLocal(); // the folder may have changed while the window was away
    if (!m_window)
        m_window = std::make_unique<FileBrowserWindow>(*m_model);
    m_window->present();
}

void FileBrowser::notifyWhileHidden(Notifier &notifier)
{
    // The model is the connection context, so the handler ends with it. `notifier` is held by
    // reference and must outlive the model. With no window yet, a hidden window or a minimized
    // one, each finished batch is reported.
    QObject::connect(m_model.get(), &FileBrowserModel::batchFinished, m_model.get(), [this, &notifier](const TransferBatch &batch) {
        if (!m_window || !m_window->isVisible() || m_window->isMinimized())
            notifier.notify(batch.summary(), batch.body());
    });
}

} // namespace tesmor
