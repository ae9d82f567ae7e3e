#pragma once

#include "platform/PresenceCheck.h"

namespace tesmor {

// Asks on the controlling terminal, like sudo: the reason once per check, the stack's prompt, the
// answer typed without echo for secrets. Ctrl-C or Ctrl-D on an empty line cancel.
class TerminalConversation final : public PresenceConversation {
public:
    explicit TerminalConversation(const QString &terminalPath = QStringLiteral("/dev/tty"));
    ~TerminalConversation() override;
    TerminalConversation(const TerminalConversation &) = delete;
    TerminalConversation &operator=(const TerminalConversation &) = delete;

    bool canAsk() const override { return m_fd >= 0; }
    std::optional<QString> askSecret(const QString &reason, const QString &prompt, const QString &problem) override;
    std::optional<QString> askVisible(const QString &reason, const QString &prompt, const QString &problem) override;
    void tell(const QString &message) override;
    void finish() override { m_reasonShown = false; }

private:
    std::optional<QString> ask(const QString &reason, const QString &prompt, const QString &problem, bool echo);
    std::optional<QByteArray> readAnswer(QByteArrayView prompt, bool echo);
    void write(QByteArrayView bytes);

    int m_fd = -1;
    bool m_reasonShown = false;
};

} // namespace tesmor
