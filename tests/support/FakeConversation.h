#pragma once

#include "platform/PresenceCheck.h"

#include <QList>
#include <QStringList>

// The person at the keyboard, scripted: each question takes the next answer (nullopt = the person
// cancels); when the script runs out the person cancels. Records what was asked and told.
class FakeConversation final : public tesmor::PresenceConversation {
public:
    struct Question {
        QString reason;
        QString prompt;
        QString problem;
        bool secret = true;
    };

    explicit FakeConversation(QList<std::optional<QString>> answers = {}, bool canAsk = true)
        : m_answers(std::move(answers)), m_canAsk(canAsk)
    {
    }

    bool canAsk() const override { return m_canAsk; }
    std::optional<QString> askSecret(const QString &reason, const QString &prompt, const QString &problem) override
    {
        return answer({reason, prompt, problem, true});
    }
    std::optional<QString> askVisible(const QString &reason, const QString &prompt, const QString &problem) override
    {
        return answer({reason, prompt, problem, false});
    }
    void tell(const QString &message) override { messages.append(message); }
    void finish() override { ++finishes; }

    QList<Question> questions;
    QStringList messages;
    int finishes = 0;

private:
    std::optional<QString> answer(Question question)
    {
        questions.append(std::move(question));
        return m_answers.isEmpty() ? std::nullopt : m_answers.takeFirst();
    }

    QList<std::optional<QString>> m_answers;
    bool m_canAsk;
};
