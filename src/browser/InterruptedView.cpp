/*
 * Lists the interrupted transfers the FileBrowserModel holds, one row each, and passes Resume or
 * Remove for the current row back to it by the transfer's id. Each row keeps its transfer's id
 * under idRole, so act() reads the id from the row rather than from the model's list. The model's
 * change signal rebuilds the whole list, and the view hides itself while the list is empty.
 */
#include "browser/InterruptedView.h"

#include "browser/BrowserWidgets.h"
#include "browser/FileBrowserModel.h"
#include "display/ByteCount.h"
#include "storage/DisplayName.h"

#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace tesmor {

namespace {

constexpr int idRole = Qt::UserRole + 1;

QString rowText(const InterruptedTransfer &transfer)
{
    const bool upload = transfer.kind == TransferKind::upload;
    QString text = (upload ? QStringLiteral("Upload of ") : QStringLiteral("Download of ")) + displayName(transfer.name())
        + (upload ? QStringLiteral(" to ") : QStringLiteral(" from ")) + transfer.siteName;
    // A negative size leaves the byte count out of the row.
    if (transfer.size >= 0)
        text += QStringLiteral(" (") + formatByteCount(transfer.size) + QLatin1Char(')');
    return text + QStringLiteral(" — Interrupted");
}

} // namespace

InterruptedView::InterruptedView(FileBrowserModel &model, QWidget *parent) : QWidget(parent), m_model(model)
{
    setObjectName(QStringLiteral("interruptedTransfers"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(8, 6, 8, 6);
    column->setSpacing(4);
    auto *header = new QHBoxLayout;
    header->addWidget(BrowserWidgets::headline(QStringLiteral("Interrupted transfers")));
    header->addStretch();
    m_resume = new QPushButton(QStringLiteral("Resume"));
    m_resume->setObjectName(QStringLiteral("resumeInterrupted"));
    m_resume->setAccessibleDescription(QStringLiteral("Runs the selected transfer again, continuing where it stopped"));
    m_remove = new QPushButton(QStringLiteral("Remove"));
    m_remove->setObjectName(QStringLiteral("removeInterrupted"));
    m_remove->setAccessibleDescription(QStringLiteral("Forgets the selected transfer and what it had moved"));
    header->addWidget(m_resume);
    header->addWidget(m_remove);
    column->addLayout(header);
    m_list = new QListWidget;
    m_list->setObjectName(QStringLiteral("interruptedList"));
    m_list->setAccessibleName(QStringLiteral("Interrupted transfers"));
    // The list is at most five lines of its own font high; more rows scroll.
    m_list->setMaximumHeight(m_list->fontMetrics().height() * 5);
    column->addWidget(m_list);

    connect(m_resume, &QPushButton::clicked, this, [this] { act(true); });
    connect(m_remove, &QPushButton::clicked, this, [this] { act(false); });
    connect(m_list, &QListWidget::itemActivated, this, [this] { act(true); });
    // With no current row (the list just cleared, or empty) both buttons stay disabled until a row
    // is current again.
    connect(m_list, &QListWidget::currentRowChanged, this, [this](int row) {
        m_resume->setEnabled(row >= 0);
        m_remove->setEnabled(row >= 0);
    });
    connect(&m_model, &FileBrowserModel::interruptedTransfersChanged, this, &InterruptedView::showTransfers);
    showTransfers();
}

void InterruptedView::showTransfers()
{
    // The current row is kept by position, not by id: with row 3 of 4 current and that transfer
    // gone, min(3, 2) makes the new last row current. No current row (-1) becomes row 0, and an
    // empty list gives -1.
    const int row = std::max(m_list->currentRow(), 0);
    m_list->clear();
    for (const InterruptedTransfer &transfer : m_model.interruptedTransfers()) {
        auto *item = new QListWidgetItem(rowText(transfer), m_list);
        item->setData(idRole, transfer.id);
    }
    m_list->setCurrentRow(std::min(row, m_list->count() - 1));
    setVisible(m_list->count() > 0);
}

void InterruptedView::act(bool resume)
{
    // With nothing current (an empty list), nothing is done.
    const QListWidgetItem *item = m_list->currentItem();
    if (!item)
        return;
    const QUuid id = item->data(idRole).toUuid();
    if (resume)
        m_model.resumeInterrupted(id);
    else
        m_model.removeInterrupted(id);
}

} // namespace tesmor
