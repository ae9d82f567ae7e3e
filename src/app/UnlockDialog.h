#pragma once

#include <QDialog>

class QDialogButtonBox;
class QLabel;
class QLineEdit;

namespace tesmor {

// The questions of the unlock check: the reason, which password is wanted, a line for the
// authentication stack's own messages and the previous failure, the stack's prompt with an answer
// field, OK and "Later".
// "Later", Escape and closing the window reject the dialog (the person cancels).
class UnlockDialog final : public QDialog {
    Q_OBJECT

public:
    explicit UnlockDialog(QWidget *parent = nullptr);

    // Readies the field for the next answer; `problem` is the previous attempt's failure.
    void ask(const QString &reason, const QString &prompt, const QString &problem, bool secret);
    void showMessage(const QString &message);

    // OK hands the answer over and keeps the dialog open, with the field disabled, until the
    // stack asks again or the check ends.
    void accept() override;

Q_SIGNALS:
    void answered(const QString &answer);

private:
    QLabel *m_reason;
    QLabel *m_instruction;
    QLabel *m_message;
    QLabel *m_prompt;
    QLineEdit *m_answer;
    QDialogButtonBox *m_buttons;
};

} // namespace tesmor
