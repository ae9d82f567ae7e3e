#include "app/UnlockDialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace tesmor {

UnlockDialog::UnlockDialog(QWidget *parent)
    : QDialog(parent),
      m_reason(new QLabel(this)),
      m_instruction(new QLabel(QStringLiteral("Enter your login password to unlock the clipboard history"), this)),
      m_message(new QLabel(this)),
      m_prompt(new QLabel(this)),
      m_answer(new QLineEdit(this)),
      m_buttons(new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this))
{
    setWindowTitle(QStringLiteral("Tesmor"));
    m_reason->setObjectName(QStringLiteral("reason"));
    m_message->setObjectName(QStringLiteral("message"));
    m_instruction->setObjectName(QStringLiteral("instruction"));
    m_instruction->hide();
    m_answer->setObjectName(QStringLiteral("answer"));
    m_message->setWordWrap(true);
    m_message->hide();
    m_prompt->setBuddy(m_answer);
    m_buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Later"));
    // Nothing to answer until the stack asks (it may speak first, e.g. for a fingerprint).
    m_answer->setEnabled(false);
    m_buttons->button(QDialogButtonBox::Ok)->setEnabled(false);

    auto *field = new QFormLayout;
    field->addRow(m_prompt, m_answer);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_reason);
    layout->addWidget(m_instruction);
    layout->addWidget(m_message);
    layout->addLayout(field);
    layout->addWidget(m_buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    connect(m_buttons, &QDialogButtonBox::accepted, this, &UnlockDialog::accept);
    connect(m_buttons, &QDialogButtonBox::rejected, this, &UnlockDialog::reject);
}

void UnlockDialog::ask(const QString &reason, const QString &prompt, const QString &problem, bool secret)
{
    m_reason->setText(reason);
    if (!problem.isEmpty())
        showMessage(problem);
    m_prompt->setText(prompt.trimmed());
    // The stack only says "Password:": the person is told it is their own login password (the
    // check runs the login's stack), not one of Tesmor's. Other questions speak for themselves.
    const bool loginPassword = secret && prompt.contains(QLatin1String("password"), Qt::CaseInsensitive);
    m_instruction->setVisible(loginPassword);
    m_answer->setAccessibleDescription(loginPassword ? m_instruction->text() : QString());
    m_answer->setEchoMode(secret ? QLineEdit::Password : QLineEdit::Normal);
    m_answer->clear();
    m_answer->setEnabled(true);
    // Return answers, even when "Later" kept the focus from an earlier check.
    QPushButton *ok = m_buttons->button(QDialogButtonBox::Ok);
    ok->setEnabled(true);
    ok->setDefault(true);
    m_answer->setFocus();
}

void UnlockDialog::showMessage(const QString &message)
{
    m_message->setText(message);
    m_message->setVisible(!message.isEmpty());
}

void UnlockDialog::accept()
{
    if (!m_answer->isEnabled())
        return;
    const QString answer = m_answer->text();
    m_answer->clear();
    m_answer->setEnabled(false);
    m_buttons->button(QDialogButtonBox::Ok)->setEnabled(false);
    showMessage({});
    Q_EMIT answered(answer);
}

} // namespace tesmor
