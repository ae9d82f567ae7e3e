/*
 * One side of the browser: a header with title, Up, Refresh, New folder and any buttons the window
 * adds, a path line, a filter row with a hidden-files toggle, and a table over a FileTableModel
 * for that side. User actions become model calls for this side's pane. Model signals for path,
 * sort, filter, hidden files and connection update the widgets, and each write is skipped when the
 * value is already shown, which stops signal loops. Selected rows are mapped to LocalItem or
 * RemoteItem by their index in the model's item lists. keepSelectionAcrossReloads restores the
 * selection by key after each model reset.
 */
#include "browser/FilePane.h"

#include "browser/BrowserDialogs.h"
#include "browser/BrowserWidgets.h"
#include "storage/DisplayName.h"

#include <QAction>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QSet>
#include <QShortcut>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

namespace tesmor {

using namespace BrowserWidgets;

namespace {

// A list that is read again keeps the rows that are still there selected (by their key). The keys
// are noted as the selection changes: when the reset is announced the rows already show the new
// list.
void keepSelectionAcrossReloads(QTableView *view)
{
    // State shared by the three handlers below; shared_ptr ownership keeps it alive as long as any
    // connection lives.
    struct Kept {
        QSet<QString> keys;
        bool resetting = false;
    };
    auto kept = std::make_shared<Kept>();
    QAbstractItemModel *model = view->model();
    // Records the keys of all currently selected rows, replacing the previous set.
    const auto note = [view, kept] {
        kept->keys.clear();
        for (const QModelIndex &index : view->selectionModel()->selectedRows())
            kept->keys.insert(index.data(FileTableModel::keyRole).toString());
    };
    // During a reset the selection model clears the selection; skipping notes then keeps the keys
    // from before the reset.
    QObject::connect(view->selectionModel(), &QItemSelectionModel::selectionChanged, view, [kept, note] {
        if (!kept->resetting)
            note();
    });
    QObject::connect(model, &QAbstractItemModel::modelAboutToBeReset, view, [kept] { kept->resetting = true; });
    // Selects each new row whose key was kept, so a file that stays selected keeps its place even
    // if its row changes. Kept {a, c} with new rows b, c, d selects only c. The loop stops early
    // when nothing was kept.
    QObject::connect(model, &QAbstractItemModel::modelReset, view, [view, model, kept, note] {
        QItemSelection selection;
        for (int row = 0; row < model->rowCount() && !kept->keys.isEmpty(); ++row) {
            const QModelIndex index = model->index(row, 0);
            if (kept->keys.contains(index.data(FileTableModel::keyRole).toString()))
                selection.select(index, index);
        }
        // An empty selection here clears everything, so no stale rows stay selected.
        view->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        // The flag is lowered before noting, so the keys now match what is selected after the
        // reload.
        kept->resetting = false;
        note();
    });
}

QTableView *fileTable(QAbstractItemModel *model, const QString &accessibleName)
{
    // A plain row-selecting table with extended selection, alternating colours and middle elision,
    // styled by the stylesheet set later.
    auto *view = new QTableView;
    view->setModel(model);
    view->setAccessibleName(accessibleName);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view->setShowGrid(false);
    view->setAlternatingRowColors(true);
    view->setWordWrap(false);
    view->setTextElideMode(Qt::ElideMiddle);
    view->setFrameShape(QFrame::NoFrame);
    view->setIconSize(QSize(18, 18));
    view->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    view->verticalHeader()->hide();
    // Fixed row heights: a view of 10,000 rows never measures them.
    view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Rows are one font height plus 10 px, for example 26 px with a 16 px font.
    view->verticalHeader()->setDefaultSectionSize(view->fontMetrics().height() + 10);
    QHeaderView *header = view->horizontalHeader();
    header->setHighlightSections(false);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    header->setSectionResizeMode(QHeaderView::Interactive);
    // Name takes any spare width; the other columns keep the widths set here and can be resized by
    // hand.
    header->setSectionResizeMode(FileTableModel::nameColumn, QHeaderView::Stretch);
    header->resizeSection(FileTableModel::sizeColumn, 80);
    // Wide enough for a "0000-00-00 00:00" sample plus 24 px of padding.
    header->resizeSection(FileTableModel::modifiedColumn, view->fontMetrics().horizontalAdvance(QStringLiteral("0000-00-00 00:00")) + 24);
    // Only a model that has a permissions column gets it sized.
    if (model->columnCount() > FileTableModel::permissionsColumn)
        header->resizeSection(FileTableModel::permissionsColumn, view->fontMetrics().horizontalAdvance(QStringLiteral("rwxrwxrwx")) + 24);
    // Drags out and drops in, copying by default, with no insertion line drawn.
    view->setDragEnabled(true);
    view->setAcceptDrops(true);
    view->setDragDropMode(QAbstractItemView::DragDrop);
    view->setDefaultDropAction(Qt::CopyAction);
    view->setDropIndicatorShown(false);
    // Tab leaves the list for the next control; arrows move between rows.
    view->setTabKeyNavigation(false);
    // Header clicks choose the sort, and the indicator shows it.
    header->setSortIndicatorShown(true);
    header->setSectionsClickable(true);
    return view;
}

} // namespace

FilePane::FilePane(FileBrowserModel &model, Side side, QWidget *parent) : QWidget(parent), m_model(model), m_side(side)
{
    // The side decides the title, object names, and which model calls the buttons and rows make.
    const bool local = side == Side::local;
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_header = new QHBoxLayout;
    m_header->setContentsMargins(8, 6, 8, 6);
    m_header->setSpacing(2);
    const QString title = local ? QStringLiteral("Local") : QStringLiteral("Remote");
    m_header->addWidget(headline(title));
    m_header->addStretch();
    m_up = toolButton(QStringLiteral("Up"), BrowserIcons::named("go-up", "up"));
    m_refresh = toolButton(QStringLiteral("Refresh"), BrowserIcons::named("view-refresh", "refresh"));
    // Arrows everybody knows: their words are the tooltip, so that two panes fit half a screen.
    for (QToolButton *button : {m_up, m_refresh}) {
        // Icon only; the button's text, set by toolButton, becomes its tooltip.
        button->setToolButtonStyle(Qt::ToolButtonIconOnly);
        button->setToolTip(button->text());
        m_header->addWidget(button);
    }
    m_newFolder = toolButton(QStringLiteral("New folder"), BrowserIcons::named("folder-new", "folder-new"));
    m_newFolder->setObjectName(local ? QStringLiteral("localNewFolder") : QStringLiteral("remoteNewFolder"));
    m_header->addWidget(m_newFolder);

    m_path = new QLabel;
    // Path in an 11 pt fixed-width font. The Ignored horizontal policy keeps a long path from
    // widening the pane.
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSize(11);
    m_path->setFont(mono);
    m_path->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_path->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_path->setContentsMargins(8, 0, 8, 4);
    describeForAssistiveTools(m_path, title + QStringLiteral(" folder"));
    useSecondaryColour(m_path);

    auto *filterRow = new QHBoxLayout;
    filterRow->setContentsMargins(8, 0, 8, 4);
    filterRow->setSpacing(4);
    m_filter = new QLineEdit;
    m_filter->setObjectName(local ? QStringLiteral("localFilter") : QStringLiteral("remoteFilter"));
    m_filter->setPlaceholderText(QStringLiteral("Filter"));
    m_filter->setAccessibleName(title + QStringLiteral(" filter"));
    m_filter->setToolTip(QStringLiteral("Show only names that contain this text (Ctrl+F)"));
    m_filter->setClearButtonEnabled(true);
    // QLineEdit's clear button is a child QToolButton; naming it makes it findable by assistive
    // tools.
    for (QToolButton *clear : m_filter->findChildren<QToolButton *>())
        clear->setAccessibleName(QStringLiteral("Clear filter"));
    // Every edit sets this pane's filter in the model. m_rows is created further down, before any
    // user can type.
    connect(m_filter, &QLineEdit::textChanged, this, [this](const QString &text) { m_model.setFilter(m_rows->pane(), text); });
    filterRow->addWidget(m_filter, 1);
    m_hidden = toolButton(QStringLiteral("Hidden files"), BrowserIcons::named("view-hidden", "hidden"));
    m_hidden->setObjectName(local ? QStringLiteral("localHidden") : QStringLiteral("remoteHidden"));
    m_hidden->setToolButtonStyle(Qt::ToolButtonIconOnly);
    m_hidden->setToolTip(QStringLiteral("Show hidden files (Ctrl+H)"));
    m_hidden->setCheckable(true);
    // clicked fires only on user clicks, and setChecked in the next handler does not emit it, so
    // the two directions cannot loop.
    connect(m_hidden, &QToolButton::clicked, this, [this](bool checked) { m_model.setShowHidden(checked); });
    connect(&m_model, &FileBrowserModel::showHiddenChanged, this, [this] { m_hidden->setChecked(m_model.showsHidden()); });
    m_hidden->setChecked(m_model.showsHidden());
    filterRow->addWidget(m_hidden);

    // Rows for this side; m_rows->pane() is the key this pane uses in sort, filter and signal
    // checks.
    m_rows = new FileTableModel(m_model, side, this);
    m_view = fileTable(m_rows, title + QStringLiteral(" files"));
    m_view->setObjectName(local ? QStringLiteral("localFiles") : QStringLiteral("remoteFiles"));
    // Where the keyboard is, at a glance: a frame in the highlight colour while the list has it.
    m_view->setStyleSheet(QStringLiteral("QTableView { border: 2px solid transparent; }"
                                         "QTableView:focus { border: 2px solid palette(highlight); }"));
    // The indicator is set to the model's sort before sorting is enabled, because enabling sorting
    // sorts at once by whatever the indicator shows.
    showSort();
    m_view->setSortingEnabled(true);
    // A click on a header that orders nothing leaves the indicator where the order is.
    connect(m_view->horizontalHeader(), &QHeaderView::sortIndicatorChanged, this, [this](int section) {
        // The permissions column orders nothing. After the header has finished its change, a
        // queued showSort moves the indicator back: with a size sort, a click on Permissions ends
        // with the arrow on Size again.
        if (section == FileTableModel::permissionsColumn)
            QMetaObject::invokeMethod(this, &FilePane::showSort, Qt::QueuedConnection);
    });
    // Only changes to this pane's sort or filter are shown here; the other pane has its own
    // handlers.
    connect(&m_model, &FileBrowserModel::sortChanged, this, [this](FileBrowserModel::Pane pane) {
        if (pane == m_rows->pane())
            showSort();
    });
    connect(&m_model, &FileBrowserModel::filterChanged, this, [this](FileBrowserModel::Pane pane) {
        if (pane == m_rows->pane())
            showFilter();
    });
    // Selection changes are forwarded so the window can update its buttons.
    connect(m_view->selectionModel(), &QItemSelectionModel::selectionChanged, this, &FilePane::selectionChanged);
    keepSelectionAcrossReloads(m_view);
    // Connected after keepSelectionAcrossReloads, so on a reset the kept rows are selected again
    // before this signal is sent.
    connect(m_rows, &QAbstractItemModel::modelReset, this, &FilePane::selectionChanged);

    if (local) {
        // Local side: Up, Refresh, activation and New folder all go to the model's local calls.
        connect(m_up, &QToolButton::clicked, this, [this] { m_model.localUp(); });
        connect(m_refresh, &QToolButton::clicked, this, [this] { m_model.refreshLocal(); });
        // A double click or Return opens the row's item; rows beyond the model's list are ignored.
        connect(m_view, &QTableView::activated, this, [this](const QModelIndex &index) {
            if (index.row() < m_model.localItems().size())
                m_model.openLocal(m_model.localItems()[index.row()]);
        });
        connect(m_newFolder, &QToolButton::clicked, this,
                [this] { BrowserDialogs::askFolderName(this, [this](const QString &name) { m_model.mkdirLocal(name); }); });
        connect(&m_model, &FileBrowserModel::localPathChanged, this, &FilePane::showPath);
    } else {
        // Remote side: the same controls go to the model's remote calls.
        connect(m_up, &QToolButton::clicked, this, [this] { m_model.remoteUp(); });
        connect(m_refresh, &QToolButton::clicked, this, [this] { m_model.refreshRemote(); });
        connect(m_view, &QTableView::activated, this, [this](const QModelIndex &index) {
            if (index.row() < m_model.remoteItems().size())
                m_model.openRemote(m_model.remoteItems()[index.row()]);
        });
        connect(m_newFolder, &QToolButton::clicked, this,
                [this] { BrowserDialogs::askFolderName(this, [this](const QString &name) { m_model.mkdirRemote(name); }); });
        connect(&m_model, &FileBrowserModel::remotePathChanged, this, &FilePane::showPath);
        // A change of connection state redraws the path, so the line switches to or from "Not
        // connected".
        connect(&m_model, &FileBrowserModel::connectedChanged, this, &FilePane::showPath);
    }

    // F2 or the context menu: a new name for the one selected entry.
    m_rename = new QAction(BrowserIcons::named("edit-rename", "rename"), QStringLiteral("Rename…"), m_view);
    // Rename action, named per side. F2 works only while the table has focus, and the action also
    // appears in the context menu.
    m_rename->setObjectName(local ? QStringLiteral("localRename") : QStringLiteral("remoteRename"));
    m_rename->setShortcut(QKeySequence(Qt::Key_F2));
    m_rename->setShortcutContext(Qt::WidgetShortcut);
    m_rename->setShortcutVisibleInContextMenu(true);
    connect(m_rename, &QAction::triggered, this, &FilePane::rename);
    m_view->addAction(m_rename);
    m_view->setContextMenuPolicy(Qt::ActionsContextMenu);
    // Rename availability follows the selection and, for the remote side, the connection.
    connect(this, &FilePane::selectionChanged, this, &FilePane::updateRename);
    connect(&m_model, &FileBrowserModel::connectedChanged, this, &FilePane::updateRename);
    updateRename();

    // Keys of a file manager: Backspace or Alt+Up for the parent folder, F5 to list again.
    for (const QKeySequence &keys : {QKeySequence(Qt::Key_Backspace), QKeySequence(Qt::ALT | Qt::Key_Up)}) {
        // Backspace or Alt+Up anywhere in the pane clicks Up. click() does nothing on a disabled
        // button, so the keys obey setFolderButtonsEnabled.
        auto *shortcut = new QShortcut(keys, this, nullptr, nullptr, Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, m_up, &QToolButton::click);
    }
    // The platform's Refresh key, F5 on most systems, clicks Refresh the same way.
    auto *reload = new QShortcut(QKeySequence::Refresh, this, nullptr, nullptr, Qt::WidgetWithChildrenShortcut);
    connect(reload, &QShortcut::activated, m_refresh, &QToolButton::click);

    column->addLayout(m_header);
    column->addWidget(m_path);
    column->addLayout(filterRow);
    column->addWidget(m_view, 1);
    // Shows the first path before any model signal arrives.
    showPath();
}

// Inserts before New folder, so buttons appear in call order between Refresh and New folder: the
// remote header ends with Download, Delete, New folder.
QToolButton *FilePane::addButton(const QString &text, const QIcon &icon)
{
    QToolButton *button = toolButton(text, icon);
    m_header->insertWidget(m_header->indexOf(m_newFolder), button);
    return button;
}

// Only these three switch; the filter, the hidden toggle and the added buttons are left alone.
void FilePane::setFolderButtonsEnabled(bool enabled)
{
    for (QToolButton *button : {m_up, m_refresh, m_newFolder})
        button->setEnabled(enabled);
}

// Local shows the path as is. Connected remote shows "/" for an empty path and otherwise
// displayName of it. Disconnected remote shows "Not connected". The change is then announced to
// assistive tools.
void FilePane::showPath()
{
    if (m_side == Side::local)
        m_path->setText(m_model.localPath());
    else if (m_model.isConnected())
        m_path->setText(m_model.remotePath().isEmpty() ? QStringLiteral("/") : displayName(m_model.remotePath()));
    else
        m_path->setText(QStringLiteral("Not connected"));
    announceTextChange(m_path);
}

void FilePane::updateRename()
{
    // Needs exactly one selected row; the remote side also needs a connection.
    m_rename->setEnabled(selectedRows().size() == 1 && (m_side == Side::local || m_model.isConnected()));
}

void FilePane::rename()
{
    // The guard makes sure first() below has one selected entry to take.
    if (!m_rename->isEnabled())
        return;
    if (m_side == Side::local) {
        const LocalItem item = selectedLocal().first();
        // The local rename dialog carries no note; the remote one shows the model's renameNote.
        BrowserDialogs::askNewName(this, item.name, QString(), [this, item](const QString &name) { m_model.renameLocal(item, name); });
    } else {
        const RemoteItem item = selectedRemote().first();
        BrowserDialogs::askNewName(this, item.name, m_model.renameNote(),
                                   [this, item](const QString &name) { m_model.renameRemote(item, name); });
    }
}

void FilePane::showSort()
{
    // Maps the model's sort column to a table column; any other choice shows on Name.
    const SortChoice sort = m_model.sortChoice(m_rows->pane());
    const int column = sort.column == SortColumn::size       ? FileTableModel::sizeColumn
                     : sort.column == SortColumn::modified ? FileTableModel::modifiedColumn
                                                           : FileTableModel::nameColumn;
    QHeaderView *header = m_view->horizontalHeader();
    // Only a real difference moves the indicator. The sort that follows comes back here as
    // sortChanged, finds nothing to change, and the loop ends.
    if (header->sortIndicatorSection() != column || header->sortIndicatorOrder() != sort.order)
        header->setSortIndicator(column, sort.order);
}

void FilePane::showFilter()
{
    // Text already shown is not written again, so a filter the user typed does not cycle through
    // textChanged and setFilter.
    const QString text = m_model.filter(m_rows->pane());
    if (m_filter->text() != text)
        m_filter->setText(text);
}

QList<int> FilePane::selectedRows() const
{
    QList<int> rows;
    for (const QModelIndex &index : m_view->selectionModel()->selectedRows())
        rows.append(index.row());
    // Sorted ascending, so items come in list order rather than in the order they were clicked.
    std::sort(rows.begin(), rows.end());
    return rows;
}

bool FilePane::hasSelection() const
{
    return m_view->selectionModel()->hasSelection();
}

QList<LocalItem> FilePane::selectedLocal() const
{
    QList<LocalItem> items;
    // Rows past the end of the model's local list are skipped rather than read.
    for (int row : selectedRows()) {
        if (row < m_model.localItems().size())
            items.append(m_model.localItems()[row]);
    }
    return items;
}

QList<RemoteItem> FilePane::selectedRemote() const
{
    QList<RemoteItem> items;
    // Likewise for the remote list, so the result can be shorter than the selection.
    for (int row : selectedRows()) {
        if (row < m_model.remoteItems().size())
            items.append(m_model.remoteItems()[row]);
    }
    return items;
}

} // namespace tesmor
