#pragma once

#include "platform/PresenceCheck.h"

namespace tesmor {

// The user's presence proven through the system's PAM stack (password, fingerprint, ...), asking
// the person through a conversation: the app's dialog or the terminal.
class PamPresenceCheck final : public PresenceCheck {
public:
    // A wrong answer may be given this many times in a row before the check fails.
    static constexpr int maxAttempts = 3;

    explicit PamPresenceCheck(PresenceConversation &conversation, QString serviceName = QStringLiteral("tesmor"));
    Result verify(const QString &reason) override;

private:
    PresenceConversation &m_conversation;
    QString m_serviceName;
};

} // namespace tesmor
