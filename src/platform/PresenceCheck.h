#pragma once

#include <QString>

#include <optional>

namespace tesmor {

// Whoever can put questions to the person at the keyboard: a dialog of the app, or the terminal.
// Called from the worker that runs the check; implementations hop to their own thread and block
// the caller until the person answers.
class PresenceConversation {
public:
    virtual ~PresenceConversation() = default;
    // False when there is nobody to ask (no display, no terminal).
    virtual bool canAsk() const = 0;
    // A secret answer (echo off). `problem` carries the previous attempt's failure, empty at first.
    // nullopt means the person cancelled.
    virtual std::optional<QString> askSecret(const QString &reason, const QString &prompt, const QString &problem) = 0;
    virtual std::optional<QString> askVisible(const QString &reason, const QString &prompt, const QString &problem) = 0;
    // Messages of the authentication stack itself (for example "Place your finger on the reader").
    virtual void tell(const QString &message) = 0;
    // The check is over; a dialog closes.
    virtual void finish() = 0;
};

// Proof that the person at the keyboard is the user. Blocking: run it on a worker.
class PresenceCheck {
public:
    struct Result {
        enum class Outcome { verified, cancelled, unavailable, failed };
        Outcome outcome = Outcome::unavailable;
        QString message; // the authentication stack's own description when failed
    };

    virtual ~PresenceCheck() = default;
    virtual Result verify(const QString &reason) = 0;
};

} // namespace tesmor
