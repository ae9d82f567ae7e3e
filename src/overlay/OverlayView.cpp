/*
 * Builds the overlay's widgets and feeds its list from the view model. OverlayRows turns the
 * model's filtered history into item roles, and RowDelegate paints each row from them by hand: the
 * icon or thumbnail, the title with matched characters highlighted, the pin and the Ctrl+digit
 * shortcut. OverlayView lays out a search band, a left column with the header and list, a stacked
 * preview pane and a status line. It then connects model signals to slots that copy state into
 * widgets, and routes edits, clicks and the undo button back to model calls. Icons are looked up
 * once per app and kind, then kept for as long as the rows object lives.
 */
#include "overlay/OverlayView.h"

#include "display/ByteCount.h"
#include "overlay/OverlayViewModel.h"
#include "platform/AppDirectory.h"

#include <QFile>
#include <QFontDatabase>
#include <QKeySequence>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QTextLayout>
#include <QTimer>
#include <QVBoxLayout>

namespace tesmor {

namespace {

// Header bar colour; the undo button's style sheet spells out the same teal as rgb(94, 156, 163).
const QColor teal = QColor::fromRgbF(0.37f, 0.61f, 0.64f);
// Rounded fill behind the row whose index equals the model's selectedIndex, not Qt's own
// selection.
const QColor rowSelected = QColor::fromRgbF(0.18f, 0.32f, 0.34f);
const QColor muted = QColor::fromRgbF(0.45f, 0.45f, 0.45f);
// Serves as both the search placeholder and the status line's resting text, which showUndo
// restores.
const QString hintText = QStringLiteral("Type to filter clipboard history");
// Matched characters of a row's title: bright teal on a teal ground.
const QColor highlightText = QColor::fromRgbF(0.62f, 0.93f, 0.96f);
const QColor highlightGround = QColor::fromRgbF(0.37f, 0.61f, 0.64f, 0.35f);
// Fill of the pin's round head, drawn only for rows whose pinnedRole is true.
const QColor pinColor = QColor::fromRgbF(0.89f, 0.35f, 0.33f);
// The preview shows a long text's beginning: laying out a megabyte would hold the window up.
constexpr qsizetype previewBytes = 64 * 1024;

// Shorthand for a neutral colour: one level for red, green and blue, plus an optional opacity.
QColor grey(float level, float opacity = 1)
{
    return QColor::fromRgbF(level, level, level, opacity);
}

// Passing option.font or a fixed-pitch font as the base keeps its family and sets only size and
// weight; fractional sizes such as 13.5 round to whole pixels (14).
QFont fontOf(qreal pixels, QFont::Weight weight = QFont::Normal, QFont font = QFont())
{
    font.setPixelSize(qRound(pixels));
    font.setWeight(weight);
    return font;
}

// The colour goes through the palette's WindowText so that each label keeps its own colour inside
// the dark view.
QLabel *label(const QString &text, const QFont &font, const QColor &color)
{
    auto *made = new QLabel(text);
    made->setFont(font);
    QPalette palette = made->palette();
    palette.setColor(QPalette::WindowText, color);
    made->setPalette(palette);
    return made;
}

// A theme icon, else the bundled one.
QIcon symbol(const char *themeName, const char *bundled)
{
    return QIcon::fromTheme(QLatin1String(themeName), QIcon(QStringLiteral(":/overlay/") + QLatin1String(bundled)));
}

// The stand-in for an unknown application: a picture or terminal symbol on a dark tile.
QIcon fallbackTile(bool image)
{
    // 44 device pixels at ratio 2 give a 22x22 logical tile, the same size as the row's icon
    // rectangle; every drawing coordinate below is in logical pixels.
    QPixmap tile(44, 44);
    tile.setDevicePixelRatio(2);
    tile.fill(Qt::transparent);
    QPainter painter(&tile);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(grey(0.16f));
    painter.drawRoundedRect(QRectF(0, 0, 22, 22), 4, 4);
    const QIcon glyph = image ? symbol("image-x-generic", "photo.svg") : symbol("utilities-terminal", "terminal.svg");
    // A 12-pixel glyph at offset 5 leaves 5 pixels of tile on each side (5 + 12 + 5 = 22).
    glyph.paint(&painter, QRect(5, 5, 12, 12));
    return QIcon(tile);
}

// Thin scroll indicators that belong on the black panel instead of the desktop theme's.
const QString darkScrollBars = QStringLiteral(
    "QScrollBar:vertical { background: black; width: 7px; margin: 0; }"
    "QScrollBar::handle:vertical { background: rgba(255, 255, 255, 70); border-radius: 3px; min-height: 24px; }"
    "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
    "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }");

// Paints rows entirely from OverlayRows roles, because the list view's own selection is switched
// off.
class RowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Rows take the list's width, whatever it is; only the height is theirs.
    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const override { return {1, 32}; }

    // Paints from left to right, except that the title's width depends on the shortcut and the pin
    // on the right, so those are measured and drawn first.
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        const QRect row = option.rect;
        // The selection comes from the model's index through selectedRole, so the highlight
        // follows keyboard moves made by the controller.
        if (index.data(OverlayRows::selectedRole).toBool()) {
            QPainterPath shape;
            shape.addRoundedRect(row, 3, 3);
            painter->fillPath(shape, rowSelected);
        }
        // Icon box: 22x22, 8 px from the left and 5 px from the top, which centres it in the
        // 32-pixel row.
        const QRect icon(row.left() + 8, row.top() + 5, 22, 22);
        const QImage thumbnail = index.data(OverlayRows::thumbnailRole).value<QImage>();
        // While a thumbnail is missing or still being decoded, the app icon or fallback tile
        // stands in; once thumbnailsChanged arrives, the row repaints with the picture.
        if (thumbnail.isNull()) {
            index.data(Qt::DecorationRole).value<QIcon>().paint(painter, icon);
        } else {
            // The thumbnail is scaled to fit the box and centred in it. QRect::center of a 22-wide
            // box lies at left + 10, so the +1 puts a full-width image at exactly left + 0. For
            // example, a 200x100 picture fits as 22x11 and starts 6 px below the box's top edge.
            QSize fitted = thumbnail.size().scaled(icon.size(), Qt::KeepAspectRatio);
            painter->drawImage(QRect(QPoint(icon.center().x() - fitted.width() / 2 + 1, icon.center().y() - fitted.height() / 2 + 1), fitted),
                               thumbnail);
        }

        const QString shortcut = index.data(OverlayRows::shortcutRole).toString();
        const QFont shortcutFont = fontOf(11, QFont::Medium, option.font);
        const int shortcutWidth = QFontMetrics(shortcutFont).horizontalAdvance(shortcut);
        // The shortcut text sits right-aligned 8 px from the row's right edge; rows past the ninth
        // have an empty shortcut of width 0.
        const QRect shortcutRect(row.right() - 8 - shortcutWidth, row.top(), shortcutWidth, row.height());
        painter->setFont(shortcutFont);
        painter->setPen(grey(0.42f));
        painter->drawText(shortcutRect, Qt::AlignVCenter | Qt::AlignRight, shortcut);

        // The title ends 8 px before the shortcut, and a pinned row gives up 20 more pixels for
        // the pin.
        int titleEnd = shortcutRect.left() - 8;
        if (index.data(OverlayRows::pinnedRole).toBool()) {
            // A pin: a round head on a short needle, left of the shortcut.
            const QPointF head(titleEnd - 6, row.top() + 12);
            painter->setPen(QPen(grey(0.62f), 1.6, Qt::SolidLine, Qt::RoundCap));
            painter->drawLine(head, head + QPointF(-4, 9));
            painter->setPen(Qt::NoPen);
            painter->setBrush(pinColor);
            painter->drawEllipse(head, 4, 4);
            titleEnd -= 20;
        }
        const QFont titleFont = fontOf(13.5, QFont::Normal, option.font);
        // The title spans from 9 px right of the icon to titleEnd.
        const QRect titleRect(icon.right() + 9, row.top(), titleEnd - icon.right() - 9, row.height());
        // Titles that are too long end in an ellipsis, so the highlight ranges, which count
        // characters in the full title, must be clipped against this shorter string.
        const QString title = QFontMetrics(titleFont).elidedText(index.data().toString(), Qt::ElideRight, titleRect.width());
        // The matched characters stand out; those elided away are simply not shown.
        QList<QTextLayout::FormatRange> formats;
        for (const QVariant &value : index.data(OverlayRows::highlightsRole).toList()) {
            const QPoint range = value.toPoint(); // x: start, y: length
            // Ranges are clamped to the visible characters, and the ellipsis is excluded when the
            // title was elided. For example, "Hello world" elided to "Hello…" with a match at (6,
            // 5) gives end = min(11, 6 − 1) = 5, so the range is skipped.
            const int end = std::min<int>(range.x() + range.y(), int(title.size()) - (title == index.data().toString() ? 0 : 1));
            if (range.x() >= end)
                continue;
            QTextLayout::FormatRange format;
            format.start = range.x();
            format.length = end - range.x();
            format.format.setForeground(highlightText);
            format.format.setBackground(highlightGround);
            formats.append(format);
        }
        // QTextLayout is used instead of drawText so that the format ranges can colour individual
        // characters; a single line at the rect's width holds the already elided title.
        QTextLayout layout(title, titleFont);
        layout.setFormats(formats);
        layout.beginLayout();
        QTextLine line = layout.createLine();
        line.setLineWidth(titleRect.width());
        layout.endLayout();
        painter->setPen(grey(0.92f));
        // Centres the one laid-out line vertically inside the 32-pixel row.
        layout.draw(painter, QPointF(titleRect.left(), titleRect.top() + (titleRect.height() - line.height()) / 2));
        painter->restore();
    }
};

} // namespace

// The model owns the data; this adapter keeps only the last selected row so that a selection
// change can repaint the old row as well as the new one.
OverlayRows::OverlayRows(OverlayViewModel &model, const AppDirectory &apps, QObject *parent)
    : QAbstractListModel(parent)
    , m_model(model)
    , m_apps(apps)
    , m_selected(model.selectedIndex())
{
    // A new filtered list replaces every row, so the model is reset; m_selected is updated inside
    // the reset so that it matches the new rows.
    connect(&m_model, &OverlayViewModel::filteredChanged, this, [this] {
        beginResetModel();
        m_selected = m_model.selectedIndex();
        endResetModel();
    });
    // Thumbnails arrive one decode at a time without saying which row they belong to, so every row
    // is told that only its thumbnail role changed.
    connect(&m_model, &OverlayViewModel::thumbnailsChanged, this, [this] {
        if (rowCount() > 0)
            Q_EMIT dataChanged(index(0), index(rowCount() - 1), {thumbnailRole});
    });
    // Repaints just the two rows whose selectedRole flipped; either one may fall outside the
    // current rows, for example after the list shrank, and is then skipped.
    connect(&m_model, &OverlayViewModel::selectedIndexChanged, this, [this](int selected) {
        const int previous = std::exchange(m_selected, selected);
        for (int row : {previous, selected}) {
            if (row >= 0 && row < rowCount())
                Q_EMIT dataChanged(index(row), index(row), {selectedRole});
        }
    });
}

int OverlayRows::rowCount(const QModelIndex &parent) const
{
    // A flat list: only the invisible root has children.
    return parent.isValid() ? 0 : int(m_model.filtered().size());
}

QVariant OverlayRows::data(const QModelIndex &index, int role) const
{
    // Indices older than the latest filtered list can point past its end; they return an empty
    // value instead of reading out of range.
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const HistoryItem &item = m_model.filtered().at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return m_model.titleOf(item);
    case Qt::DecorationRole:
        // An item with no app id asks for an empty id, which iconFor answers with the fallback
        // tile.
        return iconFor(item.bundleId.value_or(QString()), item.kind == ClipKind::image);
    case shortcutRole:
        // The first nine rows answer to the paste shortcuts.
        return index.row() < 9 ? QKeySequence(Qt::CTRL | Qt::Key(Qt::Key_1 + index.row())).toString(QKeySequence::NativeText)
                               : QString();
    case selectedRole:
        return index.row() == m_model.selectedIndex();
    case pinnedRole:
        return item.pinned;
    case thumbnailRole:
        return m_model.thumbnailOf(item);
    case Qt::AccessibleTextRole:
        // What a screen reader says for the row: the pin too, which the row only draws.
        return item.pinned ? QStringLiteral("Pinned: ") + m_model.titleOf(item) : m_model.titleOf(item);
    case highlightsRole: {
        // Each range from matchedRanges over the title and the current query is packed as a
        // QPoint(start, length) so that it fits into a QVariantList.
        QVariantList ranges;
        for (const TextRange &range : matchedRanges(m_model.titleOf(item), m_model.query()))
            ranges.append(QPoint(int(range.start), int(range.length)));
        return ranges;
    }
    default:
        return {};
    }
}

// Looks an icon up once per app id and kind, and caches the result even when it is the fallback
// tile, so a missing icon is not looked up again on every paint.
QIcon OverlayRows::iconFor(const QString &appId, bool image) const
{
    // The key joins the app id and the image flag with a newline, so the same app gets separate
    // entries for image and text clips; items with no app share the keys "\n1" and "\n0".
    const QString key = appId + (image ? QStringLiteral("\n1") : QStringLiteral("\n0"));
    auto found = m_icons.constFind(key);
    if (found != m_icons.cend())
        return *found;
    QIcon icon;
    if (!appId.isEmpty()) {
        const QString name = m_apps.iconName(appId);
        // An icon name that is an absolute path is loaded as a file if that file exists; any other
        // name is looked up in the icon theme.
        if (!name.startsWith(u'/'))
            icon = QIcon::fromTheme(name);
        else if (QFile::exists(name))
            icon = QIcon(name);
    }
    if (icon.isNull())
        icon = fallbackTile(image);
    return *m_icons.insert(key, icon);
}

// The widgets exist and are connected by the time the constructor returns, and the last two calls
// copy the model's current query and preview into them.
OverlayView::OverlayView(OverlayViewModel &model, const AppDirectory &apps, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_rows(model, apps)
{
    // Background auto-fill together with a black Window role paints the whole view black, and the
    // text roles are made white to match.
    setAutoFillBackground(true);
    QPalette dark = palette();
    dark.setColor(QPalette::Window, Qt::black);
    dark.setColor(QPalette::Base, Qt::black);
    dark.setColor(QPalette::Text, Qt::white);
    dark.setColor(QPalette::WindowText, Qt::white);
    setPalette(dark);

    m_search = new QLineEdit;
    m_search->setObjectName(QStringLiteral("search"));
    m_search->setFrame(false);
    m_search->setFixedHeight(34);
    m_search->setFont(fontOf(22));
    // A transparent, borderless style lets the field sit directly on the black band; the
    // placeholder's grey is set separately through the palette.
    m_search->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; color: white; border: none; }"));
    m_search->setPlaceholderText(hintText);
    QPalette searchPalette = m_search->palette();
    searchPalette.setColor(QPalette::PlaceholderText, grey(0.45f));
    m_search->setPalette(searchPalette);
    auto *searchBand = new QHBoxLayout;
    searchBand->setContentsMargins(18, 14, 18, 10);
    searchBand->addWidget(m_search);

    m_list = new QListView;
    m_list->setObjectName(QStringLiteral("rows"));
    // The list reads only from m_rows, whose selectedRole carries the model's selection.
    m_list->setModel(&m_rows);
    m_list->setItemDelegate(new RowDelegate(m_list));
    // Qt's own selection is switched off so that clicks and arrow keys do not set a second,
    // competing selection; the delegate draws the model's instead.
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setFocusPolicy(Qt::TabFocus); // Tab reaches it, where Delete deletes the selected clip
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Uniform sizes are valid because the delegate gives every row the same 32-pixel height.
    m_list->setUniformItemSizes(true);
    // A style sheet of its own would otherwise give the list the theme's light background.
    m_list->setStyleSheet(QStringLiteral("QListView { background: black; }") + darkScrollBars);
    auto *leftColumn = new QVBoxLayout;
    leftColumn->setSpacing(0);
    leftColumn->setContentsMargins(0, 0, 0, 0);
    leftColumn->addWidget(makeHeader());
    auto *listInsets = new QVBoxLayout;
    listInsets->setContentsMargins(10, 4, 10, 0);
    listInsets->addWidget(m_list);
    leftColumn->addLayout(listInsets, 1);
    auto *left = new QWidget;
    // The left column stays 360 px wide; the preview takes the remaining width of the panel.
    left->setFixedWidth(360);
    left->setLayout(leftColumn);

    auto *mainBand = new QHBoxLayout;
    mainBand->setSpacing(0);
    mainBand->addWidget(left);
    mainBand->addWidget(makePreview(), 1);
    left->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);

    // The status line: the hint, or for a few seconds after a deletion the offer to undo it.
    m_hint = label(hintText, fontOf(12), grey(0.38f));
    m_hint->setObjectName(QStringLiteral("status"));
    m_undo = new QPushButton(QStringLiteral("Undo"));
    m_undo->setObjectName(QStringLiteral("undo"));
    m_undo->setFocusPolicy(Qt::NoFocus); // the search field keeps the keyboard
    m_undo->setFlat(true);
    m_undo->setCursor(Qt::PointingHandCursor);
    m_undo->setFont(fontOf(12, QFont::DemiBold));
    m_undo->setStyleSheet(QStringLiteral("QPushButton { color: rgb(94, 156, 163); border: none; padding: 0 4px; }"));
    m_undo->setToolTip(QStringLiteral("Ctrl+Z"));
    m_undo->hide();
    auto *hintBand = new QHBoxLayout;
    hintBand->setContentsMargins(18, 10, 18, 10);
    hintBand->addStretch();
    hintBand->addWidget(m_hint);
    hintBand->addWidget(m_undo);

    auto *bands = new QVBoxLayout(this);
    bands->setContentsMargins(0, 0, 0, 0);
    bands->setSpacing(0);
    bands->addLayout(searchBand);
    bands->addLayout(mainBand, 1);
    bands->addLayout(hintBand);

    // textEdited fires only for the user's typing, not for setText, so showQuery writing the
    // model's query back does not call setQuery again.
    connect(m_search, &QLineEdit::textEdited, &m_model, &OverlayViewModel::setQuery);
    // A click pastes the clicked row directly, without selecting it first.
    connect(m_list, &QListView::clicked, this, [this](const QModelIndex &index) { m_model.pasteIndex(index.row()); });
    connect(&m_model, &OverlayViewModel::queryChanged, this, &OverlayView::showQuery);
    connect(&m_model, &OverlayViewModel::focusSearchChanged, this, &OverlayView::takeFocus);
    // The preview follows the filtered list, the decoded picture and the selection; showPreview
    // reads all three every time, so any one of these signals is enough to trigger it.
    connect(&m_model, &OverlayViewModel::filteredChanged, this, &OverlayView::showPreview);
    connect(&m_model, &OverlayViewModel::previewImageChanged, this, &OverlayView::showPreview);
    connect(&m_model, &OverlayViewModel::selectedIndexChanged, this, &OverlayView::showPreview);
    connect(&m_model, &OverlayViewModel::selectedIndexChanged, this, &OverlayView::scrollToSelection);
    connect(&m_model, &OverlayViewModel::undoTextChanged, this, &OverlayView::showUndo);
    // The button has no focus, so clicking it undoes the deletion while the keyboard stays with
    // the search field.
    connect(m_undo, &QPushButton::clicked, &m_model, &OverlayViewModel::undoDelete);
    showQuery(m_model.query());
    showPreview();
}

// Builds the teal title bar: a clipboard symbol, the title, and a return-arrow symbol pushed to
// the right.
QWidget *OverlayView::makeHeader()
{
    auto *bar = new QWidget;
    bar->setObjectName(QStringLiteral("header"));
    bar->setAutoFillBackground(true);
    QPalette palette = bar->palette();
    palette.setColor(QPalette::Window, teal);
    bar->setPalette(palette);
    auto *line = new QHBoxLayout(bar);
    line->setContentsMargins(10, 7, 10, 7);
    line->setSpacing(8);
    auto *clipboard = new QLabel;
    clipboard->setPixmap(symbol("edit-paste", "clipboard.svg").pixmap(16, 16));
    line->addWidget(clipboard);
    line->addWidget(label(QStringLiteral("Clipboard History"), fontOf(15, QFont::DemiBold), Qt::white));
    line->addStretch();
    // A 24-pixel pixmap at ratio 2 gives a 12-pixel logical image, matching the rectangle the
    // symbol is painted into.
    QPixmap arrow(24, 24);
    arrow.setDevicePixelRatio(2);
    arrow.fill(Qt::transparent);
    QPainter painter(&arrow);
    painter.setOpacity(0.85);
    symbol("edit-undo", "return.svg").paint(&painter, QRect(0, 0, 12, 12));
    painter.end();
    auto *back = new QLabel;
    back->setPixmap(arrow);
    line->addWidget(back);

    // The 10-pixel side inset lines the bar up with the list below it, which has the same insets.
    auto *inset = new QWidget;
    auto *insetLayout = new QHBoxLayout(inset);
    insetLayout->setContentsMargins(10, 0, 10, 0);
    insetLayout->addWidget(bar);
    return inset;
}

// Builds a stack of three pages: a label for an empty history or no matches, a blank page for no
// selection, and the selected clip's picture or text above its details.
QWidget *OverlayView::makePreview()
{
    m_emptyText = label(QString(), fontOf(13), muted);
    m_emptyText->setObjectName(QStringLiteral("emptyState"));
    m_emptyText->setAlignment(Qt::AlignCenter);
    // The label itself is the empty page; showPreview sets its text each time it switches to it.
    m_emptyPage = m_emptyText;
    m_nothingPage = new QWidget;

    m_picture = new QLabel;
    m_picture->setObjectName(QStringLiteral("picture"));
    m_picture->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_picture->setContentsMargins(0, 8, 0, 0);
    m_text = new QPlainTextEdit;
    m_text->setObjectName(QStringLiteral("text"));
    m_text->setReadOnly(true);
    // Mouse selection lets the user copy part of the preview, while NoFocus keeps the keyboard in
    // the search field.
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_text->setFocusPolicy(Qt::NoFocus);
    m_text->setFrameShape(QFrame::NoFrame);
    m_text->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_text->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff); // the text wraps
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    m_text->setFont(fontOf(13, QFont::Normal, mono));
    m_text->setStyleSheet(
        QStringLiteral("QPlainTextEdit { background: black; color: rgb(209, 209, 209); padding-top: 8px; }")
        + darkScrollBars);
    // Zero document margin with an 8-pixel top padding in the style sheet aligns the text's top
    // with the picture's top margin.
    m_text->document()->setDocumentMargin(0);
    m_details = label(QString(), fontOf(11), muted);
    m_details->setObjectName(QStringLiteral("details"));

    m_previewPage = new QWidget;
    auto *column = new QVBoxLayout(m_previewPage);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addWidget(m_picture, 1);
    column->addWidget(m_text, 1);
    column->addWidget(m_details);

    m_preview = new QStackedWidget;
    m_preview->addWidget(m_emptyPage);
    m_preview->addWidget(m_nothingPage);
    m_preview->addWidget(m_previewPage);
    auto *inset = new QWidget;
    auto *insetLayout = new QVBoxLayout(inset);
    insetLayout->setContentsMargins(22, 0, 22, 8);
    insetLayout->addWidget(m_preview);
    return inset;
}

// Skips setText when the field already shows the query, as it does after the user's own typing, so
// the field is left untouched.
void OverlayView::showQuery(const QString &query)
{
    if (m_search->text() != query)
        m_search->setText(query);
}

// Each new token asks for focus once; a repeated token is ignored.
void OverlayView::takeFocus(int token)
{
    if (token == m_focusToken)
        return;
    m_focusToken = token;
    // After the window has been shown and activated in this turn of the event loop.
    QTimer::singleShot(0, m_search, [this] {
        if (m_search->window()->isVisible())
            m_search->setFocus(Qt::OtherFocusReason);
    });
}

// Chooses a page in a fixed order: with no rows the empty page, with a selection out of range the
// blank page, otherwise the selected clip's preview.
void OverlayView::showPreview()
{
    const QList<HistoryItem> &rows = m_model.filtered();
    const int selected = m_model.selectedIndex();
    if (rows.isEmpty()) {
        // An empty query means the history itself has nothing; with a query, the filter matched
        // nothing.
        m_emptyText->setText(m_model.query().isEmpty() ? QStringLiteral("Clipboard is empty") : QStringLiteral("No matches"));
        m_preview->setCurrentWidget(m_emptyPage);
        return;
    }
    if (selected < 0 || selected >= rows.size()) {
        m_preview->setCurrentWidget(m_nothingPage);
        return;
    }
    const HistoryItem &item = rows.at(selected);
    const QImage picture = m_model.previewImage();
    // An image clip whose picture is not decoded yet shows its text form until previewImageChanged
    // brings the picture.
    const bool showPicture = item.kind == ClipKind::image && !picture.isNull();
    m_picture->setVisible(showPicture);
    m_text->setVisible(!showPicture);
    if (showPicture) {
        // Only larger pictures are scaled down to fit 340x280; for example, 1000x500 becomes
        // 340x170, while 300x200 is shown as it is.
        m_picture->setPixmap(QPixmap::fromImage(picture.width() > 340 || picture.height() > 280
                                                    ? picture.scaled(340, 280, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                                                    : picture));
    } else if (m_text->property("itemId").toUuid() != item.id) {
        const bool cut = item.text && item.text->size() > previewBytes;
        // Text longer than previewBytes shows only its first previewBytes units plus an ellipsis.
        m_text->setPlainText(cut ? item.text->left(previewBytes) + QChar(0x2026) : item.textString());
        m_text->setProperty("itemId", item.id);
    }
    QStringList details;
    if (item.appName)
        details << *item.appName;
    // Details are one per line: the app if known, the local creation time in short form, the
    // formatted size and, if present, the deletion link.
    details << QLocale().toString(item.createdAt.toLocalTime(), QLocale::ShortFormat) << formatByteCount(item.byteSize);
    if (item.deletionUrl)
        details << QStringLiteral("Deletion link: %1").arg(*item.deletionUrl);
    m_details->setText(details.join(u'\n'));
    m_preview->setCurrentWidget(m_previewPage);
}

// An empty undo text means that no deletion can be undone: the hint returns and the button hides.
void OverlayView::showUndo(const QString &undoText)
{
    m_hint->setText(undoText.isEmpty() ? hintText : undoText);
    m_undo->setVisible(!undoText.isEmpty());
}

void OverlayView::scrollToSelection()
{
    const int selected = m_model.selectedIndex();
    // Keeps the selected row in the middle of the list, such as after the controller moves the
    // selection with the keyboard.
    if (selected >= 0 && selected < m_rows.rowCount())
        m_list->scrollTo(m_rows.index(selected), QAbstractItemView::PositionAtCenter);
}

} // namespace tesmor
