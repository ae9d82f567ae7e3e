/*
 * Builds the transfer list table and the bar that follows one transfer. makeTransferList puts a
 * TransferListModel into a QTableView whose delegate paints a progress bar in the progress column
 * and a push button in the cancel column, and routes clicks in the cancel column to the model's
 * cancel(row). TransferBar lays out a caption, a progress bar with a percent label, a busy
 * indicator and a toggle for the list. It rebuilds its whole display from the model's jobs on
 * every jobAdded or jobChanged signal.
 */
#include "browser/TransferViews.h"

#include "browser/BrowserItemModels.h"
#include "browser/BrowserWidgets.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLocale>
#include <QProgressBar>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QToolButton>

#include <algorithm>

namespace tesmor {

using namespace BrowserWidgets;

namespace {

// The transfer list: a progress bar in the progress cell and a button in the cancel cell.
class TransferRowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const QWidget *widget = option.widget;
        QStyle *style = widget ? widget->style() : QApplication::style();
        // The display text is the bar's label and fractionRole the share done. A negative share
        // means the size is unknown, and a maximum of 0 makes the style draw a busy bar. Example:
        // share 0.42 gives progress 420 of 1000.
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
        // The button is only painted, not a widget, so it gets no events of its own; clicks reach
        // the model through the view's clicked signal connected in makeTransferList. A row whose
        // runningRole is false gets an empty cell.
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

} // namespace

// The view is returned without a parent, so the caller must take ownership. The delegate is
// parented to the view and is deleted with it.
QTableView *makeTransferList(TransferListModel *rows)
{
    auto *view = new QTableView;
    view->setObjectName(QStringLiteral("transferList"));
    view->setAccessibleName(QStringLiteral("Transfers"));
    view->setModel(rows);
    view->setItemDelegate(new TransferRowDelegate(view));
    view->setSelectionMode(QAbstractItemView::NoSelection);
    view->setShowGrid(false);
    view->setAlternatingRowColors(true);
    view->setFrameShape(QFrame::NoFrame);
    view->verticalHeader()->hide();
    view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Fixed row height of font height plus 12 pixels, leaving room for the insets the delegate
    // uses: 5 pixels above and below the bar, 2 around the button.
    view->verticalHeader()->setDefaultSectionSize(view->fontMetrics().height() + 12);
    QHeaderView *header = view->horizontalHeader();
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    header->setSectionResizeMode(TransferListModel::nameColumn, QHeaderView::Stretch);
    header->resizeSection(TransferListModel::statusColumn, 260);
    header->resizeSection(TransferListModel::progressColumn, 160);
    header->resizeSection(TransferListModel::speedColumn, 100);
    header->resizeSection(TransferListModel::cancelColumn, 90);
    // clicked fires for any cell, so the column is checked here. Using rows as the context object
    // ends the connection when the model is destroyed.
    QObject::connect(view, &QTableView::clicked, rows, [rows](const QModelIndex &index) {
        if (index.column() == TransferListModel::cancelColumn)
            rows->cancel(index.row());
    });
    view->setMinimumHeight(120);
    return view;
}

// m_model is held by reference, so the model must outlive the bar.
TransferBar::TransferBar(FileBrowserModel &model, QWidget *transferList, QWidget *parent) : QWidget(parent), m_model(model)
{
    auto *line = new QHBoxLayout(this);
    line->setContentsMargins(8, 8, 8, 8);
    line->setSpacing(8);
    m_jobText = new ElidingLabel;
    m_jobText->setObjectName(QStringLiteral("transferText"));
    describeForAssistiveTools(m_jobText, QStringLiteral("Transfer"));
    // A caption font at 90% of the label's size, shared with the percent label.
    QFont caption = m_jobText->font();
    caption.setPointSizeF(caption.pointSizeF() * 0.9);
    m_jobText->setFont(caption);
    m_jobText->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    line->addWidget(m_jobText, 1);
    m_jobProgress = new QProgressBar;
    m_jobProgress->setAccessibleName(QStringLiteral("Transfer progress"));
    m_jobProgress->setTextVisible(false);
    m_jobProgress->setFixedSize(160, 10);
    // Range 0 to 1000 gives steps of a tenth of a percent, matching the scale the delegate uses.
    m_jobProgress->setRange(0, 1000);
    line->addWidget(m_jobProgress);
    m_jobPercent = new QLabel;
    m_jobPercent->setFont(caption);
    // Reserves the width of the widest text ("100 %") so the layout does not shift as the
    // percentage changes.
    m_jobPercent->setMinimumWidth(QFontMetrics(caption).horizontalAdvance(QStringLiteral("100 %")));
    useSecondaryColour(m_jobPercent);
    line->addWidget(m_jobPercent);
    m_busy = new QProgressBar;
    m_busy->setAccessibleName(QStringLiteral("Working"));
    // A range of 0 to 0 makes the bar an endless busy animation; only its visibility follows the
    // model.
    m_busy->setRange(0, 0);
    m_busy->setTextVisible(false);
    m_busy->setFixedSize(60, 8);
    line->addWidget(m_busy);
    QToolButton *toggle = toolButton(QStringLiteral("Transfers"), BrowserIcons::named("view-list-details", "transfers"));
    toggle->setCheckable(true);
    // The toggle starts unchecked and acts only when toggled, so the list's visibility at start is
    // whatever its owner set.
    connect(toggle, &QToolButton::toggled, transferList, &QWidget::setVisible);
    line->addWidget(toggle);

    connect(&m_model, &FileBrowserModel::jobAdded, this, &TransferBar::showJobs);
    connect(&m_model, &FileBrowserModel::jobChanged, this, &TransferBar::showJobs);
    connect(&m_model, &FileBrowserModel::busyChanged, this, [this] { m_busy->setVisible(m_model.isBusy()); });
    // Shows the current state at once, before any signal arrives.
    showJobs();
    m_busy->setVisible(m_model.isBusy());
}

void TransferBar::showJobs()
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
    // Example: jobs [A waiting, B running, C done] show B. When every job is waiting or done, the
    // first entry is shown.
    const TransferEntry &first = onItsWay != jobs.end() ? *onItsWay : jobs.first();
    m_jobText->setFullText(TransferListModel::title(first) + QStringLiteral(" — ") + TransferListModel::status(first));
    QPalette palette = m_jobText->palette();
    // A failed job's text gets a fixed colour, others the palette's placeholder colour. This
    // palette replaces the one set for "No transfers".
    palette.setColor(QPalette::WindowText, first.job.failed ? QColor(0xc6, 0x28, 0x28)
                                                            : palette.color(QPalette::PlaceholderText));
    m_jobText->setPalette(palette);
    const double share = TransferListModel::fraction(first);
    // A finished job keeps its text but hides the bar and percent.
    const bool running = !first.job.done;
    m_jobProgress->setVisible(running);
    m_jobPercent->setVisible(running);
    // Example: share 0.456 gives value 456 and qRound(45.6) = 46, shown as "46 %" in the locale's
    // digits. A negative share makes the bar busy and the percent empty.
    m_jobProgress->setRange(0, share < 0 ? 0 : 1000);
    m_jobProgress->setValue(share < 0 ? 0 : int(share * 1000));
    m_jobPercent->setText(share < 0 ? QString() : QLocale().toString(qRound(share * 100)) + QStringLiteral(" %"));
}

} // namespace tesmor
