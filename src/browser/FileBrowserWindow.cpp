#include "browser/FileBrowserWindow.h"

#include "browser/BrowserItemModels.h"
#include "storage/DisplayName.h"
#include "history/HistoryItem.h"
#include "storage/SiteStore.h"

#include <QAbstractButton>
#include <QAction>
#include <QAccessible>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QFrame>
#include <QHash>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSet>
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

namespace {

const char geometryKey[] = "fileBrowser/geometry";

QFrame *divider(Qt::Orientation orientation)
{
    auto *line = new QFrame;
    line->setFrameShape(orientation == Qt::Horizontal ? QFrame::HLine : QFrame::VLine);
    line->setFrameShadow(QFrame::Plain);
    line->setForegroundRole(QPalette::Mid);
    return line;
}

void useSecondaryColour(QWidget *widget)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, palette.color(QPalette::PlaceholderText));
    widget->setPalette(palette);
}

QLabel *headline(const QString &text)
{
    auto *label = new QLabel(text);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
}

QToolButton *toolButton(const QString &text, const QIcon &icon)
{
    auto *button = new QToolButton;
    button->setText(text);
    button->setIcon(icon);
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setAutoRaise(true);
    button->setAccessibleName(text);
    return button;
}

void nameForAssistiveTools(QLineEdit *field)
{
    field->setAccessibleName(field->placeholderText());
}

// A line of text whose content is what a screen reader reads; `role` says what it is ("Status"),
// as its description, so that it never replaces the text.
void describeForAssistiveTools(QLabel *label, const QString &role)
{
    label->setAccessibleDescription(role);
}

// Tells assistive tools that a line's text changed, so that they can say the new one.
void announceTextChange(QLabel *label)
{
    QAccessibleEvent event(label, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&event);
}

} // namespace

// One line of text that may be longer than its place: the middle gives way ("Upload of “a…z”
// failed — 550 …"), the whole text is its tooltip and what assistive tools read.
class ElidingLabel : public QLabel {
public:
    using QLabel::QLabel;

    void setFullText(const QString &text)
    {
        setText(text);
        setToolTip(text);
        announceTextChange(this);
    }

    QSize minimumSizeHint() const override { return QSize(0, QLabel::minimumSizeHint().height()); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        const QRect area = contentsRect();
        painter.setPen(palette().color(foregroundRole()));
        painter.setFont(font());
        painter.drawText(area, int(alignment()), fontMetrics().elidedText(text(), Qt::ElideMiddle, area.width()));
    }
};

namespace {

QString portText(qint64 port)
{
    // A port reads best without a group separator ("8080", not "8,080").
    QLocale locale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    return port == 0 ? QString() : locale.toString(port);
}

QString usernamePlaceholder(StorageKind kind)
{
    switch (kind) {
    case StorageKind::wasabi:
    case StorageKind::s3:
        return QStringLiteral("Access key");
    case StorageKind::azure:
        return QStringLiteral("Account name");
    case StorageKind::ftp:
    case StorageKind::sftp:
        break;
    }
    return QStringLiteral("Username");
}

QString secretPlaceholder(StorageKind kind)
{
    switch (kind) {
    case StorageKind::wasabi:
    case StorageKind::s3:
        return QStringLiteral("Secret key");
    case StorageKind::azure:
        return QStringLiteral("Account key");
    case StorageKind::ftp:
    case StorageKind::sftp:
        break;
    }
    return QStringLiteral("Password");
}

// A site row: the kind's icon, the name and, under it, the kind's label in a smaller, paler font.
class SiteRowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QStyleOptionViewItem background = option;
        initStyleOption(&background, index);
        background.text.clear();
        background.icon = QIcon();
        const QWidget *widget = option.widget;
        QStyle *style = widget ? widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &background, painter, widget);

        const QRect area = option.rect.adjusted(8, 4, -8, -4);
        const int iconSize = 20;
        const QIcon icon = index.data(Qt::DecorationRole).value<QIcon>();
        icon.paint(painter, QRect(area.left(), area.center().y() - iconSize / 2, iconSize, iconSize));
        const bool selected = option.state & QStyle::State_Selected;
        const QPalette::ColorGroup group = option.state & QStyle::State_Active ? QPalette::Active : QPalette::Inactive;
        QRect text = area.adjusted(iconSize + 8, 0, 0, 0);
        painter->save();
        painter->setPen(option.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text));
        const QFontMetrics nameMetrics(option.font);
        painter->setFont(option.font);
        painter->drawText(text.adjusted(0, 0, 0, -text.height() / 2), Qt::AlignLeft | Qt::AlignBottom,
                          nameMetrics.elidedText(index.data().toString(), Qt::ElideRight, text.width()));
        QFont caption = option.font;
        caption.setPointSizeF(caption.pointSizeF() * 0.85);
        painter->setFont(caption);
        painter->setPen(option.palette.color(group, selected ? QPalette::HighlightedText : QPalette::PlaceholderText));
        painter->drawText(text.adjusted(0, text.height() / 2 + 1, 0, 0), Qt::AlignLeft | Qt::AlignTop,
                          index.data(SiteListModel::kindLabelRole).toString());
        painter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const override
    {
        return QSize(180, QFontMetrics(option.font).height() * 2 + 12);
    }
};

// The transfer list: a progress bar in the progress cell and a button in the cancel cell.
class TransferRowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const QWidget *widget = option.widget;
        QStyle *style = widget ? widget->style() : QApplication::style();
        if (index.column() == TransferListModel::progressColumn) {
            if (index.data().toString().isEmpty()) // failed: nothing moved worth showing
                return;
            const double share = index.data(TransferListModel::fractionRole).toDouble();
            QStyleOptionProgressBar bar;
            bar.rect = option.rect.adjusted(4, 5, -4, -5);
            bar.state = option.state | QStyle::State_Horizontal;
            bar.minimum = 0;
            bar.maximum = share < 0 ? 0 : 1000;
            bar.progress = share < 0 ? 0 : int(share * 1000);
            bar.text = index.data().toString();
            bar.textVisible = true;
            bar.textAlignment = Qt::AlignCenter;
            style->drawControl(QStyle::CE_ProgressBar, &bar, painter, widget);
            return;
        }
        if (index.column() == TransferListModel::cancelColumn) {
            if (!index.data(TransferListModel::runningRole).toBool())
                return;
            QStyleOptionButton button;
            button.rect = option.rect.adjusted(4, 2, -4, -2);
            button.text = index.data().toString();
            button.state = QStyle::State_Enabled | QStyle::State_Raised;
            style->drawControl(QStyle::CE_PushButton, &button, painter, widget);
            return;
        }
        QStyledItemDelegate::paint(painter, option, index);
    }
};

// A list that is read again keeps the rows that are still there selected (by their key). The keys
// are noted as the selection changes: when the reset is announced the rows already show the new
// list.
void keepSelectionAcrossReloads(QTableView *view)
{
    struct Kept {
        QSet<QString> keys;
        bool resetting = false;
    };
    auto kept = std::make_shared<Kept>();
    QAbstractItemModel *model = view->model();
    const auto note = [view, kept] {
        kept->keys.clear();
        for (const QModelIndex &index : view->selectionModel()->selectedRows())
            kept->keys.insert(index.data(FileTableModel::keyRole).toString());
    };
    QObject::connect(view->selectionModel(), &QItemSelectionModel::selectionChanged, view, [kept, note] {
        if (!kept->resetting)
            note();
    });
    QObject::connect(model, &QAbstractItemModel::modelAboutToBeReset, view, [kept] { kept->resetting = true; });
    QObject::connect(model, &QAbstractItemModel::modelReset, view, [view, model, kept, note] {
        QItemSelection selection;
        for (int row = 0; row < model->rowCount() && !kept->keys.isEmpty(); ++row) {
            const QModelIndex index = model->index(row, 0);
            if (kept->keys.contains(index.data(FileTableModel::keyRole).toString()))
                selection.select(index, index);
        }
        view->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        kept->resetting = false;
        note();
    });
}

QTableView *fileTable(QAbstractItemModel *model, const QString &accessibleName)
{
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
    view->verticalHeader()->setDefaultSectionSize(view->fontMetrics().height() + 10);
    QHeaderView *header = view->horizontalHeader();
    header->setHighlightSections(false);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->setSectionResizeMode(FileTableModel::nameColumn, QHeaderView::Stretch);
    header->resizeSection(FileTableModel::sizeColumn, 80);
    header->resizeSection(FileTableModel::modifiedColumn, view->fontMetrics().horizontalAdvance(QStringLiteral("0000-00-00 00:00")) + 24);
    view->setDragEnabled(true);
    view->setAcceptDrops(true);
    view->setDragDropMode(QAbstractItemView::DragDrop);
    view->setDefaultDropAction(Qt::CopyAction);
    view->setDropIndicatorShown(false);
    return view;
}

} // namespace

FileBrowserWindow::FileBrowserWindow(FileBrowserModel &model, QWidget *parent)
    : QWidget(parent, Qt::Window)
    , m_model(model)
{
    setWindowTitle(QStringLiteral("Tesmor — Files"));
    setObjectName(QStringLiteral("fileBrowserWindow"));

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_connectionBar = buildConnectionBar();
    column->addWidget(m_connectionBar);
    column->addWidget(divider(Qt::Horizontal));

    auto *main = new QWidget;
    auto *row = new QHBoxLayout(main);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    QWidget *sites = buildSiteList();
    sites->setFixedWidth(200);
    row->addWidget(sites);
    row->addWidget(divider(Qt::Vertical));
    auto *panes = new QSplitter(Qt::Horizontal);
    panes->setChildrenCollapsible(false);
    panes->setHandleWidth(1);
    panes->addWidget(buildPane(true));
    panes->addWidget(buildPane(false));
    panes->setSizes({1, 1});
    row->addWidget(panes, 1);

    auto *vertical = new QSplitter(Qt::Vertical);
    vertical->setChildrenCollapsible(false);
    vertical->addWidget(main);
    m_transferList = buildTransferList();
    vertical->addWidget(m_transferList);
    vertical->setStretchFactor(0, 1);
    m_transferList->hide();
    column->addWidget(vertical, 1);
    column->addWidget(divider(Qt::Horizontal));
    column->addWidget(buildTransferBar());

    connect(&m_model, &FileBrowserModel::draftChanged, this, &FileBrowserWindow::showDraft);
    connect(&m_model, &FileBrowserModel::connectedChanged, this, &FileBrowserWindow::showConnection);
    connect(&m_model, &FileBrowserModel::remotePathChanged, this, &FileBrowserWindow::showConnection);
    connect(&m_model, &FileBrowserModel::localPathChanged, this, [this] {
        m_localPath->setText(m_model.localPath());
        announceTextChange(m_localPath);
    });
    connect(&m_model, &FileBrowserModel::statusChanged, this, [this] { m_status->setFullText(m_model.status()); });
    connect(&m_model, &FileBrowserModel::busyChanged, this, [this] {
        m_connectionBar->setEnabled(!m_model.isBusy());
        m_busy->setVisible(m_model.isBusy());
    });
    connect(&m_model, &FileBrowserModel::selectedSiteIdChanged, this, &FileBrowserWindow::showSelection);
    connect(&m_model.sites(), &SiteStore::sitesChanged, this, [this] {
        showSelection();
        updateButtons();
    });
    connect(&m_model, &FileBrowserModel::jobAdded, this, &FileBrowserWindow::showTransferBar);
    connect(&m_model, &FileBrowserModel::jobChanged, this, &FileBrowserWindow::showTransferBar);
    connect(&m_model, &FileBrowserModel::hostKeyQuestionChanged, this, &FileBrowserWindow::askAboutHostKey);
    connect(&m_model, &FileBrowserModel::replaceQuestionChanged, this, &FileBrowserWindow::askAboutReplacing);
    connect(&m_model, &FileBrowserModel::openFileRequested, this,
            [](const QString &path) { QDesktopServices::openUrl(QUrl::fromLocalFile(path)); });

    showDraft();
    showConnection();
    showSelection();
    showTransferBar();
    m_localPath->setText(m_model.localPath());
    m_status->setFullText(m_model.status());
    m_busy->setVisible(m_model.isBusy());
    m_connectionBar->setEnabled(!m_model.isBusy());

    const QByteArray geometry = QSettings().value(QLatin1String(geometryKey)).toByteArray();
    if (geometry.isEmpty() || !restoreGeometry(geometry)) {
        resize(1180, 680);
        if (const QScreen *screen = QGuiApplication::primaryScreen())
            move(screen->availableGeometry().center() - rect().center());
    }
    askAboutHostKey();
    askAboutReplacing();
}

FileBrowserWindow::~FileBrowserWindow()
{
    saveGeometrySetting();
}

void FileBrowserWindow::present()
{
    if (isMinimized())
        setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

void FileBrowserWindow::closeEvent(QCloseEvent *event)
{
    saveGeometrySetting();
    m_model.disconnectSite();
    event->accept(); // hidden, kept for the next opening
}

void FileBrowserWindow::saveGeometrySetting()
{
    QSettings().setValue(QLatin1String(geometryKey), saveGeometry());
}

// ---------------------------------------------------------------- connection bar

QLineEdit *FileBrowserWindow::addDraftField(const QString &placeholder, int width,
                                            void (*write)(StorageSite &, const QString &))
{
    auto *field = new QLineEdit;
    field->setPlaceholderText(placeholder);
    nameForAssistiveTools(field);
    if (width > 0)
        field->setFixedWidth(width);
    connect(field, &QLineEdit::textEdited, this, [this, write](const QString &text) {
        StorageSite draft = m_model.draft();
        write(draft, text);
        m_model.setDraft(draft);
    });
    // Return in a field of the bar presses the default button, "Connect", while disconnected.
    connect(field, &QLineEdit::returnPressed, this, [this] {
        if (!m_model.isConnected())
            m_connect->click();
    });
    return field;
}

QWidget *FileBrowserWindow::buildConnectionBar()
{
    auto *bar = new QWidget;
    auto *lines = new QVBoxLayout(bar);
    lines->setContentsMargins(10, 10, 10, 10);
    lines->setSpacing(8);

    auto *first = new QHBoxLayout;
    first->setSpacing(8);
    m_kind = new QComboBox;
    m_kind->setFixedWidth(150);
    m_kind->setAccessibleName(QStringLiteral("Protocol"));
    m_kind->setToolTip(QStringLiteral("Protocol"));
    for (StorageKind kind : StorageKinds::all)
        m_kind->addItem(BrowserIcons::ofKind(kind), StorageKinds::title(kind), int(kind));
    connect(m_kind, &QComboBox::activated, this,
            [this](int index) { m_model.changeDraftKind(StorageKind(m_kind->itemData(index).toInt())); });
    first->addWidget(m_kind);
    m_host = addDraftField(QStringLiteral("Host / endpoint"), 0, [](StorageSite &s, const QString &t) { s.host = t; });
    first->addWidget(m_host, 1);
    m_port = addDraftField(QStringLiteral("Port"), 60, [](StorageSite &s, const QString &t) {
        bool ok = false;
        const qint64 port = QLocale().toLongLong(t, &ok);
        s.port = ok ? port : 0;
    });
    m_port->setValidator(new QIntValidator(0, 65535, m_port));
    first->addWidget(m_port);
    m_username = addDraftField(QString(), 160, [](StorageSite &s, const QString &t) { s.username = t; });
    first->addWidget(m_username);
    m_secret = addDraftField(QString(), 160, [](StorageSite &s, const QString &t) { s.secret = t; });
    m_secret->setEchoMode(QLineEdit::Password);
    first->addWidget(m_secret);
    m_connect = new QPushButton;
    m_connect->setObjectName(QStringLiteral("connectButton"));
    connect(m_connect, &QPushButton::clicked, this, [this] {
        if (m_model.isConnected())
            m_model.disconnectSite();
        else
            m_model.connectSite();
    });
    first->addWidget(m_connect);
    lines->addLayout(first);

    auto *second = new QHBoxLayout;
    second->setSpacing(8);
    m_name = addDraftField(QStringLiteral("Site name"), 180, [](StorageSite &s, const QString &t) { s.name = t; });
    second->addWidget(m_name);
    m_region = addDraftField(QStringLiteral("Region"), 120, [](StorageSite &s, const QString &t) { s.region = t; });
    second->addWidget(m_region);
    m_bucket = addDraftField(QString(), 0, [](StorageSite &s, const QString &t) { s.bucket = t; });
    second->addWidget(m_bucket, 1);
    m_initialPath = addDraftField(QStringLiteral("Remote path"), 0, [](StorageSite &s, const QString &t) { s.initialPath = t; });
    second->addWidget(m_initialPath, 1);
    m_publicUrl = addDraftField(QStringLiteral("Public URL (optional)"), 0,
                                [](StorageSite &s, const QString &t) { s.publicURL = t.trimmed(); });
    m_publicUrl->setToolTip(QStringLiteral("Public URL: where the site's files can be opened in a browser, such as https://cdn.example.com/files/"));
    m_publicUrl->setAccessibleName(QStringLiteral("Public URL (optional)"));
    second->addWidget(m_publicUrl, 1);
    auto *save = new QPushButton(BrowserIcons::named("document-save", "save"), QStringLiteral("Save site"));
    connect(save, &QPushButton::clicked, this, [this] { m_model.saveDraft(); });
    second->addWidget(save);
    m_deleteSite = new QPushButton(BrowserIcons::named("edit-delete", "delete"), QStringLiteral("Delete site"));
    connect(m_deleteSite, &QPushButton::clicked, this, &FileBrowserWindow::confirmDeleteSite);
    second->addWidget(m_deleteSite);
    m_status = new ElidingLabel;
    m_status->setObjectName(QStringLiteral("statusText"));
    describeForAssistiveTools(m_status, QStringLiteral("Status"));
    m_status->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_status->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_status->setMinimumWidth(120);
    useSecondaryColour(m_status);
    second->addWidget(m_status, 1);
    lines->addLayout(second);
    return bar;
}

void FileBrowserWindow::showDraft()
{
    const StorageSite &draft = m_model.draft();
    m_showingDraft = true;
    m_kind->setCurrentIndex(m_kind->findData(int(draft.kind)));
    const auto fill = [](QLineEdit *field, const QString &text) {
        if (field->text() != text) // keeps the cursor where the user types
            field->setText(text);
    };
    fill(m_host, draft.host);
    bool portOk = false;
    if (QLocale().toLongLong(m_port->text(), &portOk) != draft.port || (!portOk && draft.port != 0))
        m_port->setText(portText(draft.port));
    fill(m_username, draft.username);
    fill(m_secret, draft.secret);
    fill(m_name, draft.name);
    fill(m_region, draft.region);
    fill(m_bucket, draft.bucket);
    fill(m_initialPath, draft.initialPath);
    fill(m_publicUrl, draft.publicURL);

    m_username->setPlaceholderText(usernamePlaceholder(draft.kind));
    m_secret->setPlaceholderText(secretPlaceholder(draft.kind));
    nameForAssistiveTools(m_username);
    nameForAssistiveTools(m_secret);
    const bool objectStore = draft.kind == StorageKind::wasabi || draft.kind == StorageKind::s3;
    m_region->setVisible(objectStore);
    m_bucket->setVisible(objectStore || draft.kind == StorageKind::azure);
    m_bucket->setPlaceholderText(draft.kind == StorageKind::azure ? QStringLiteral("Container (optional)")
                                                                  : QStringLiteral("Bucket (optional)"));
    nameForAssistiveTools(m_bucket);
    m_initialPath->setVisible(draft.kind == StorageKind::ftp || draft.kind == StorageKind::sftp);
    m_showingDraft = false;
}

void FileBrowserWindow::showConnection()
{
    const bool connected = m_model.isConnected();
    m_connect->setText(connected ? QStringLiteral("Disconnect") : QStringLiteral("Connect"));
    m_connect->setIcon(connected ? BrowserIcons::named("network-disconnect", "disconnect")
                                 : BrowserIcons::named("network-connect", "connect"));
    m_connect->setAccessibleName(m_connect->text());
    m_connect->setDefault(!connected);
    m_connect->setAutoDefault(false);
    m_remotePath->setText(connected ? (m_model.remotePath().isEmpty() ? QStringLiteral("/") : displayName(m_model.remotePath()))
                                    : QStringLiteral("Not connected"));
    announceTextChange(m_remotePath);
    updateButtons();
}

// ---------------------------------------------------------------- site list

QWidget *FileBrowserWindow::buildSiteList()
{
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
    add->setPopupMode(QToolButton::InstantPopup);
    add->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0; }"));
    auto *menu = new QMenu(add);
    for (StorageKind kind : StorageKinds::all)
        menu->addAction(BrowserIcons::ofKind(kind), StorageKinds::title(kind), this, [this, kind] { m_model.newSite(kind); });
    add->setMenu(menu);
    header->addWidget(add);
    column->addLayout(header);

    m_siteModel = new SiteListModel(m_model.sites(), this);
    m_siteView = new QListView;
    m_siteView->setObjectName(QStringLiteral("siteList"));
    m_siteView->setAccessibleName(QStringLiteral("Sites"));
    m_siteView->setModel(m_siteModel);
    m_siteView->setItemDelegate(new SiteRowDelegate(m_siteView));
    m_siteView->setFrameShape(QFrame::NoFrame);
    m_siteView->setSelectionMode(QAbstractItemView::SingleSelection);
    m_siteView->setUniformItemSizes(true);
    connect(m_siteView->selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex &current) {
        if (m_showingDraft || !current.isValid() || current.row() >= m_model.sites().sites().size())
            return;
        const StorageSite &site = m_model.sites().sites()[current.row()];
        if (site.id != m_model.selectedSiteId())
            m_model.selectSite(site);
    });
    connect(m_siteView, &QListView::clicked, this, [this](const QModelIndex &index) {
        if (index.row() < m_model.sites().sites().size())
            m_model.selectSite(m_model.sites().sites()[index.row()]);
    });
    column->addWidget(m_siteView, 1);
    return list;
}

void FileBrowserWindow::showSelection()
{
    const QModelIndex index = m_siteModel->indexOf(m_model.selectedSiteId());
    m_showingDraft = true;
    if (index.isValid())
        m_siteView->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
    else
        m_siteView->selectionModel()->clear();
    m_showingDraft = false;
}

// ---------------------------------------------------------------- panes

QWidget *FileBrowserWindow::buildPane(bool local)
{
    auto *pane = new QWidget;
    auto *column = new QVBoxLayout(pane);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto *header = new QHBoxLayout;
    header->setContentsMargins(8, 6, 8, 6);
    header->setSpacing(2);
    const QString title = local ? QStringLiteral("Local") : QStringLiteral("Remote");
    header->addWidget(headline(title));
    header->addStretch();
    QToolButton *up = toolButton(QStringLiteral("Up"), BrowserIcons::named("go-up", "up"));
    QToolButton *refresh = toolButton(QStringLiteral("Refresh"), BrowserIcons::named("view-refresh", "refresh"));
    // Arrows everybody knows: their words are the tooltip, so that two panes fit half a screen.
    for (QToolButton *button : {up, refresh}) {
        button->setToolButtonStyle(Qt::ToolButtonIconOnly);
        button->setToolTip(button->text());
    }
    header->addWidget(up);
    header->addWidget(refresh);
    QToolButton *newFolder = toolButton(QStringLiteral("New folder"), BrowserIcons::named("folder-new", "folder-new"));
    auto *path = new QLabel;
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSize(11);
    path->setFont(mono);
    path->setTextInteractionFlags(Qt::TextSelectableByMouse);
    path->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    path->setContentsMargins(8, 0, 8, 4);
    describeForAssistiveTools(path, title + QStringLiteral(" folder"));
    useSecondaryColour(path);
    auto *model = new FileTableModel(m_model, local ? FileTableModel::Side::local : FileTableModel::Side::remote, this);
    QTableView *view = fileTable(model, title + QStringLiteral(" files"));
    view->setObjectName(local ? QStringLiteral("localFiles") : QStringLiteral("remoteFiles"));
    connect(view->selectionModel(), &QItemSelectionModel::selectionChanged, this, &FileBrowserWindow::updateButtons);
    keepSelectionAcrossReloads(view);
    connect(model, &QAbstractItemModel::modelReset, this, &FileBrowserWindow::updateButtons);

    if (local) {
        m_localModel = model;
        m_localView = view;
        m_localPath = path;
        m_upload = toolButton(QStringLiteral("Upload"), BrowserIcons::named("document-send", "upload"));
        header->addWidget(m_upload);
        connect(up, &QToolButton::clicked, this, [this] { m_model.localUp(); });
        connect(refresh, &QToolButton::clicked, this, [this] { m_model.refreshLocal(); });
        connect(m_upload, &QToolButton::clicked, this, [this] { m_model.upload(selectedLocal()); });
        connect(view, &QTableView::activated, this, [this](const QModelIndex &index) {
            if (index.row() < m_model.localItems().size())
                m_model.openLocal(m_model.localItems()[index.row()]);
        });
    } else {
        m_remoteModel = model;
        m_remoteView = view;
        m_remotePath = path;
        m_remoteUp = up;
        m_remoteRefresh = refresh;
        m_remoteNewFolder = newFolder;
        m_download = toolButton(QStringLiteral("Download"), BrowserIcons::named("document-open-remote", "download"));
        m_delete = toolButton(QStringLiteral("Delete"), BrowserIcons::named("edit-delete", "delete"));
        header->addWidget(m_download);
        header->addWidget(m_delete);
        connect(up, &QToolButton::clicked, this, [this] { m_model.remoteUp(); });
        connect(refresh, &QToolButton::clicked, this, [this] { m_model.refreshRemote(); });
        connect(m_download, &QToolButton::clicked, this, [this] { m_model.download(selectedRemote()); });
        connect(m_delete, &QToolButton::clicked, this, &FileBrowserWindow::confirmDelete);
        connect(view, &QTableView::activated, this, [this](const QModelIndex &index) {
            if (index.row() < m_model.remoteItems().size())
                m_model.openRemote(m_model.remoteItems()[index.row()]);
        });
        auto *remove = new QShortcut(QKeySequence::Delete, pane, nullptr, nullptr, Qt::WidgetWithChildrenShortcut);
        connect(remove, &QShortcut::activated, m_delete, &QToolButton::click);
        // The link of the file under the cursor: the context menu, or Ctrl+L in the list.
        m_copyLink = new QAction(QIcon::fromTheme(QStringLiteral("edit-copy")), QStringLiteral("Copy link"), view);
        m_copyLink->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));
        m_copyLink->setShortcutContext(Qt::WidgetShortcut);
        m_copyLink->setShortcutVisibleInContextMenu(true);
        connect(m_copyLink, &QAction::triggered, this, [this] {
            const QList<RemoteItem> items = selectedRemote();
            if (!items.isEmpty())
                m_model.copyLink(items.first());
        });
        view->addAction(m_copyLink);
        view->setContextMenuPolicy(Qt::ActionsContextMenu);
    }
    newFolder->setObjectName(local ? QStringLiteral("localNewFolder") : QStringLiteral("remoteNewFolder"));
    header->addWidget(newFolder);
    connect(newFolder, &QToolButton::clicked, this, [this, local] { askFolderName(local); });

    // Keys of a file manager: Backspace or Alt+Up for the parent folder, F5 to list again.
    for (const QKeySequence &keys : {QKeySequence(Qt::Key_Backspace), QKeySequence(Qt::ALT | Qt::Key_Up)}) {
        auto *shortcut = new QShortcut(keys, pane, nullptr, nullptr, Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, up, &QToolButton::click);
    }
    auto *reload = new QShortcut(QKeySequence::Refresh, pane, nullptr, nullptr, Qt::WidgetWithChildrenShortcut);
    connect(reload, &QShortcut::activated, refresh, &QToolButton::click);

    column->addLayout(header);
    column->addWidget(path);
    column->addWidget(view, 1);
    return pane;
}

namespace {

// The selected rows of a view, in list order whatever order they were picked in.
QList<int> selectedRows(const QTableView *view)
{
    QList<int> rows;
    for (const QModelIndex &index : view->selectionModel()->selectedRows())
        rows.append(index.row());
    std::sort(rows.begin(), rows.end());
    return rows;
}

} // namespace

QList<LocalItem> FileBrowserWindow::selectedLocal() const
{
    QList<LocalItem> items;
    for (int row : selectedRows(m_localView)) {
        if (row < m_model.localItems().size())
            items.append(m_model.localItems()[row]);
    }
    return items;
}

QList<RemoteItem> FileBrowserWindow::selectedRemote() const
{
    QList<RemoteItem> items;
    for (int row : selectedRows(m_remoteView)) {
        if (row < m_model.remoteItems().size())
            items.append(m_model.remoteItems()[row]);
    }
    return items;
}

void FileBrowserWindow::updateButtons()
{
    if (!m_remoteView || !m_localView)
        return;
    const bool connected = m_model.isConnected();
    const bool remoteSelected = m_remoteView->selectionModel()->hasSelection();
    // Folders do not travel (yet): the transfer buttons want at least one file.
    const QList<LocalItem> local = selectedLocal();
    const QList<RemoteItem> remote = selectedRemote();
    m_upload->setEnabled(connected && std::any_of(local.begin(), local.end(), [](const LocalItem &item) { return !item.isDir; }));
    m_download->setEnabled(connected && std::any_of(remote.begin(), remote.end(), [](const RemoteItem &item) { return !item.isDir; }));
    m_delete->setEnabled(connected && remoteSelected);
    m_copyLink->setEnabled(connected && remote.size() == 1 && !remote.first().isDir);
    m_remoteNewFolder->setEnabled(connected);
    m_remoteUp->setEnabled(connected);
    m_remoteRefresh->setEnabled(connected);
    m_deleteSite->setEnabled(!m_model.sites().sites().isEmpty());
}

void FileBrowserWindow::askFolderName(bool local)
{
    auto *dialog = new QDialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setObjectName(QStringLiteral("newFolderDialog"));
    dialog->setWindowTitle(QStringLiteral("New folder"));
    auto *column = new QVBoxLayout(dialog);
    column->addWidget(headline(QStringLiteral("New folder")));
    auto *name = new QLineEdit;
    name->setPlaceholderText(QStringLiteral("Name"));
    nameForAssistiveTools(name);
    name->setMinimumWidth(280);
    column->addWidget(name);
    auto *buttons = new QDialogButtonBox;
    QPushButton *create = buttons->addButton(QStringLiteral("Create"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    create->setDefault(true);
    column->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    connect(dialog, &QDialog::accepted, this, [this, local, name] {
        if (local)
            m_model.mkdirLocal(name->text());
        else
            m_model.mkdirRemote(name->text());
    });
    dialog->open();
}

void FileBrowserWindow::askAboutHostKey()
{
    const std::optional<HostKeyQuestion> &question = m_model.hostKeyQuestion();
    if (!question) {
        if (m_hostKeyDialog)
            m_hostKeyDialog->close();
        return;
    }
    if (m_hostKeyDialog)
        return;
    auto *box = new QMessageBox(QMessageBox::Question, QStringLiteral("New server"), QStringLiteral("Trust this server?"),
                                QMessageBox::NoButton, this);
    box->setObjectName(QStringLiteral("hostKeyDialog"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setInformativeText(QStringLiteral("%1 has not been seen before. Check that its key is the one you expect.\n\n"
                                           "Key type: %2\nFingerprint: %3")
                                .arg(question->key.host, question->key.keyType, question->key.sha256Fingerprint));
    QPushButton *trust = box->addButton(QStringLiteral("Trust"), QMessageBox::AcceptRole);
    QPushButton *cancel = box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    connect(box, &QMessageBox::finished, this, [this, box, trust] { m_model.answerHostKey(box->clickedButton() == trust); });
    m_hostKeyDialog = box;
    box->open();
}

namespace {

QString sizeAndDate(qint64 size, const std::optional<QDateTime> &modified)
{
    return formatByteCount(size) + QStringLiteral(", ")
        + (modified ? QLocale().toString(modified->toLocalTime(), QLocale::ShortFormat) : QStringLiteral("date unknown"));
}

// Asks a yes-or-no question whose safe answer, Cancel, is the default and what Escape gives.
void confirm(QWidget *parent, const QString &objectName, const QString &question, const QString &action,
             std::function<void()> onYes)
{
    auto *box = new QMessageBox(QMessageBox::Warning, action, question, QMessageBox::NoButton, parent);
    box->setObjectName(objectName);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton *yes = box->addButton(action, QMessageBox::DestructiveRole);
    QPushButton *cancel = box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    QObject::connect(box, &QMessageBox::finished, parent, [box, yes, onYes = std::move(onYes)] {
        if (box->clickedButton() == yes)
            onYes();
    });
    box->open();
}

} // namespace

void FileBrowserWindow::confirmDelete()
{
    const QList<RemoteItem> items = selectedRemote();
    if (items.isEmpty() || !m_model.isConnected())
        return;
    if (!m_model.asksBeforeDeleting()) {
        m_model.deleteRemote(items);
        return;
    }
    confirm(this, QStringLiteral("deleteDialog"), m_model.deleteQuestion(items), QStringLiteral("Delete"),
            [this, items] { m_model.deleteRemote(items); });
}

void FileBrowserWindow::confirmDeleteSite()
{
    confirm(this, QStringLiteral("deleteSiteDialog"), m_model.deleteSiteQuestion(), QStringLiteral("Delete site"),
            [this] { m_model.deleteDraft(); });
}

void FileBrowserWindow::askAboutReplacing()
{
    const std::optional<ReplaceQuestion> &question = m_model.replaceQuestion();
    if (!question) {
        if (m_replaceDialog)
            m_replaceDialog->close();
        return;
    }
    if (m_replaceDialog)
        return;
    const bool upload = question->kind == TransferKind::upload;
    const QString name = QStringLiteral("“") + displayName(question->name) + QStringLiteral("”");
    auto *box = new QMessageBox(QMessageBox::Question, QStringLiteral("Replace"), QStringLiteral("Replace %1?").arg(name),
                                QMessageBox::NoButton, this);
    box->setObjectName(QStringLiteral("replaceDialog"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    const QString site = question->siteName;
    box->setInformativeText(
        (upload ? QStringLiteral("On %1: %2\nFrom this computer: %3") : QStringLiteral("On this computer: %2\nFrom %1: %3"))
            .arg(site, sizeAndDate(question->existingSize, question->existingModified),
                 sizeAndDate(question->incomingSize, question->incomingModified)));
    QHash<QAbstractButton *, ReplaceAnswer> answers;
    answers.insert(box->addButton(QStringLiteral("Replace"), QMessageBox::DestructiveRole), ReplaceAnswer::replace);
    if (question->moreInBatch)
        answers.insert(box->addButton(QStringLiteral("Replace all in this batch"), QMessageBox::DestructiveRole),
                       ReplaceAnswer::replaceAll);
    answers.insert(box->addButton(QStringLiteral("Keep both"), QMessageBox::AcceptRole), ReplaceAnswer::keepBoth);
    QPushButton *skip = box->addButton(QStringLiteral("Skip"), QMessageBox::RejectRole);
    answers.insert(skip, ReplaceAnswer::skip);
    box->setDefaultButton(skip);
    box->setEscapeButton(skip);
    connect(box, &QMessageBox::finished, this,
            [this, box, answers] { m_model.answerReplace(answers.value(box->clickedButton(), ReplaceAnswer::skip)); });
    m_replaceDialog = box;
    box->open();
}

// ---------------------------------------------------------------- transfers

QWidget *FileBrowserWindow::buildTransferBar()
{
    auto *bar = new QWidget;
    auto *line = new QHBoxLayout(bar);
    line->setContentsMargins(8, 8, 8, 8);
    line->setSpacing(8);
    m_jobText = new ElidingLabel;
    m_jobText->setObjectName(QStringLiteral("transferText"));
    describeForAssistiveTools(m_jobText, QStringLiteral("Transfer"));
    QFont caption = m_jobText->font();
    caption.setPointSizeF(caption.pointSizeF() * 0.9);
    m_jobText->setFont(caption);
    m_jobText->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    line->addWidget(m_jobText, 1);
    m_jobProgress = new QProgressBar;
    m_jobProgress->setAccessibleName(QStringLiteral("Transfer progress"));
    m_jobProgress->setTextVisible(false);
    m_jobProgress->setFixedSize(160, 10);
    m_jobProgress->setRange(0, 1000);
    line->addWidget(m_jobProgress);
    m_jobPercent = new QLabel;
    m_jobPercent->setFont(caption);
    m_jobPercent->setMinimumWidth(QFontMetrics(caption).horizontalAdvance(QStringLiteral("100 %")));
    useSecondaryColour(m_jobPercent);
    line->addWidget(m_jobPercent);
    m_busy = new QProgressBar;
    m_busy->setAccessibleName(QStringLiteral("Working"));
    m_busy->setRange(0, 0);
    m_busy->setTextVisible(false);
    m_busy->setFixedSize(60, 8);
    line->addWidget(m_busy);
    m_transfersToggle = toolButton(QStringLiteral("Transfers"), BrowserIcons::named("view-list-details", "transfers"));
    m_transfersToggle->setCheckable(true);
    connect(m_transfersToggle, &QToolButton::toggled, m_transferList, &QWidget::setVisible);
    line->addWidget(m_transfersToggle);
    return bar;
}

QWidget *FileBrowserWindow::buildTransferList()
{
    m_transferModel = new TransferListModel(m_model, this);
    auto *view = new QTableView;
    view->setObjectName(QStringLiteral("transferList"));
    view->setAccessibleName(QStringLiteral("Transfers"));
    view->setModel(m_transferModel);
    view->setItemDelegate(new TransferRowDelegate(view));
    view->setSelectionMode(QAbstractItemView::NoSelection);
    view->setShowGrid(false);
    view->setAlternatingRowColors(true);
    view->setFrameShape(QFrame::NoFrame);
    view->verticalHeader()->hide();
    view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view->verticalHeader()->setDefaultSectionSize(view->fontMetrics().height() + 12);
    QHeaderView *header = view->horizontalHeader();
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    header->setSectionResizeMode(TransferListModel::nameColumn, QHeaderView::Stretch);
    header->resizeSection(TransferListModel::statusColumn, 260);
    header->resizeSection(TransferListModel::progressColumn, 160);
    header->resizeSection(TransferListModel::speedColumn, 100);
    header->resizeSection(TransferListModel::cancelColumn, 90);
    connect(view, &QTableView::clicked, this, [this](const QModelIndex &index) {
        if (index.column() == TransferListModel::cancelColumn)
            m_transferModel->cancel(index.row());
    });
    view->setMinimumHeight(120);
    return view;
}

void FileBrowserWindow::showTransferBar()
{
    const QList<TransferEntry> &jobs = m_model.jobs();
    if (jobs.isEmpty()) {
        m_jobText->setFullText(QStringLiteral("No transfers"));
        useSecondaryColour(m_jobText);
        m_jobProgress->hide();
        m_jobPercent->hide();
        return;
    }
    // The job on its way is the one to follow; newer ones may still be waiting behind it.
    auto onItsWay = std::find_if(jobs.begin(), jobs.end(), [](const TransferEntry &entry) { return !entry.waiting && !entry.job.done; });
    const TransferEntry &first = onItsWay != jobs.end() ? *onItsWay : jobs.first();
    m_jobText->setFullText(TransferListModel::title(first.job) + QStringLiteral(" — ") + first.job.status);
    QPalette palette = m_jobText->palette();
    palette.setColor(QPalette::WindowText, first.job.failed ? QColor(0xc6, 0x28, 0x28)
                                                            : palette.color(QPalette::PlaceholderText));
    m_jobText->setPalette(palette);
    const double share = TransferListModel::fraction(first);
    const bool running = !first.job.done;
    m_jobProgress->setVisible(running);
    m_jobPercent->setVisible(running);
    m_jobProgress->setRange(0, share < 0 ? 0 : 1000);
    m_jobProgress->setValue(share < 0 ? 0 : int(share * 1000));
    m_jobPercent->setText(share < 0 ? QString() : QLocale().toString(qRound(share * 100)) + QStringLiteral(" %"));
}

// ---------------------------------------------------------------- FileBrowser

FileBrowserModel::ClientMaker factoryClients(StorageFactory::Environment environment)
{
    return [environment = std::move(environment)](const StorageSite &site, HostKeyApproval approve) {
        StorageFactory::Environment withApproval = environment;
        withApproval.approveNewHostKey = std::move(approve);
        return StorageFactory(withApproval).client(site);
    };
}

FileBrowser::FileBrowser(SiteStore &sites, FileBrowserModel::ClientMaker makeClient, const QString &homePath)
    : m_sites(sites)
    , m_model(std::make_unique<FileBrowserModel>(sites, std::move(makeClient), homePath))
{
}

FileBrowser::~FileBrowser()
{
    m_window.reset(); // before the model it shows
}

void FileBrowser::show()
{
    m_sites.load();
    m_model->selectFirstSiteIfNone();
    m_model->refreshLocal(); // the folder may have changed while the window was away
    if (!m_window)
        m_window = std::make_unique<FileBrowserWindow>(*m_model);
    m_window->present();
}

} // namespace tesmor
