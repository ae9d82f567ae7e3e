/*
 * Shows one set of permission bits as nine check boxes and an octal field, and keeps them in step
 * through m_mode. A toggled box, or a typed number of three or four digits, changes m_mode.
 * showMode() then writes m_mode back into every box, the field and the symbolic label, with
 * m_showing stopping the boxes' own toggled signals from feeding back. Change is enabled only
 * while m_mode differs from the bits the dialog opened with.
 */
#include "browser/PermissionsDialog.h"

#include "browser/BrowserWidgets.h"
#include "storage/StorageModel.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

namespace tesmor {

namespace {

const char *const classNames[] = {"Owner", "Group", "Others"};
const char *const rightNames[] = {"Read", "Write", "Execute"};

// Box i (class i / 3, right i % 3) stands for this bit.
int bitOf(int box)
{
    // Box 0 (Owner Read) is 0400, box 4 (Group Write) is 0020 and box 8 (Others Execute) is 0001.
    return 0400 >> box;
}

QString octalText(int mode)
{
    // Four digits only when a set-id or sticky bit is set: 0644 gives "644", 04755 gives "4755",
    // and 0 gives "000".
    return QStringLiteral("%1").arg(mode, mode > 0777 ? 4 : 3, 8, QLatin1Char('0'));
}

} // namespace

PermissionsDialog::PermissionsDialog(const QString &what, int mode, QWidget *parent)
    : QDialog(parent)
    , m_current(mode)
    , m_mode(mode < 0 ? 0644 : mode)
{
    setObjectName(QStringLiteral("permissionsDialog"));
    setWindowTitle(QStringLiteral("Permissions"));
    setMinimumWidth(320);
    auto *column = new QVBoxLayout(this);
    column->addWidget(BrowserWidgets::headline(QStringLiteral("Permissions of ") + what));
    if (mode < 0) {
        auto *unknown = new QLabel(QStringLiteral("The server did not list the current permissions."));
        BrowserWidgets::useSecondaryColour(unknown);
        column->addWidget(unknown);
    }

    auto *grid = new QGridLayout;
    grid->setHorizontalSpacing(18);
    for (int right = 0; right < 3; ++right)
        grid->addWidget(new QLabel(QString::fromLatin1(rightNames[right])), 0, right + 1, Qt::AlignHCenter);
    for (int box = 0; box < 9; ++box) {
        const int group = box / 3;
        const int right = box % 3;
        if (right == 0)
            grid->addWidget(new QLabel(QString::fromLatin1(classNames[group])), group + 1, 0);
        auto *check = new QCheckBox;
        // What a screen reader says of a box without text of its own: "Owner: Read".
        check->setAccessibleName(QStringLiteral("%1: %2").arg(QLatin1String(classNames[group]), QLatin1String(rightNames[right])));
        check->setObjectName(QStringLiteral("permission%1%2").arg(QLatin1String(classNames[group]), QLatin1String(rightNames[right])));
        connect(check, &QCheckBox::toggled, this, [this, box](bool on) {
            if (m_showing)
                return;
            // Only this box's bit changes; the other boxes' bits and the set-id and sticky bits
            // are kept.
            m_mode = on ? m_mode | bitOf(box) : m_mode & ~bitOf(box);
            showMode();
        });
        m_boxes[box] = check;
        grid->addWidget(check, group + 1, right + 1, Qt::AlignHCenter);
    }
    column->addLayout(grid);

    auto *form = new QFormLayout;
    m_octal = new QLineEdit;
    m_octal->setObjectName(QStringLiteral("permissionsOctal"));
    m_octal->setAccessibleName(QStringLiteral("Octal"));
    // At most four octal digits, so a typed mode never exceeds 07777.
    m_octal->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-7]{0,4}")), m_octal));
    m_octal->setMaximumWidth(80);
    m_symbolic = new QLabel;
    m_symbolic->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    BrowserWidgets::useSecondaryColour(m_symbolic);
    auto *octalRow = new QHBoxLayout;
    octalRow->addWidget(m_octal);
    octalRow->addWidget(m_symbolic, 1);
    auto *octalLabel = new QLabel(QStringLiteral("&Octal"));
    octalLabel->setBuddy(m_octal);
    form->addRow(octalLabel, octalRow);
    column->addLayout(form);
    connect(m_octal, &QLineEdit::textEdited, this, [this](const QString &text) {
        // Three digits or more make a mode; fewer are still being typed.
        if (text.size() < 3)
            return;
        // textEdited comes only from typing, not from showMode's setText, so this does not loop
        // back.
        m_mode = text.toInt(nullptr, 8);
        showMode();
    });

    auto *buttons = new QDialogButtonBox;
    m_change = buttons->addButton(QStringLiteral("Change"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    m_change->setDefault(true);
    column->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    showMode();
}

void PermissionsDialog::showMode()
{
    m_showing = true;
    for (int box = 0; box < 9; ++box)
        m_boxes[box]->setChecked(m_mode & bitOf(box));
    // The field is rewritten only when its value differs or it holds fewer than three digits, so
    // typing "0644" keeps the leading zero: "064" already parses to the same m_mode and is left as
    // typed.
    if (m_octal->text().toInt(nullptr, 8) != m_mode || m_octal->text().size() < 3)
        m_octal->setText(octalText(m_mode));
    m_showing = false;
    m_symbolic->setText(permissionText(m_mode));
    m_change->setEnabled(m_mode != m_current);
}

} // namespace tesmor
