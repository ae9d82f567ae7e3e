#pragma once

#include <QString>

namespace tesmor {

// The desktop's notifications: a short message that shows beside the tray's own status texts.
class Notifier {
public:
    virtual ~Notifier() = default;
    // Shows `summary` with `body`. A non-empty `openLink` gets an "Open" action that opens it in
    // the person's browser. Where no notification service runs, nothing shows and nothing fails.
    virtual void notify(const QString &summary, const QString &body, const QString &openLink = {}) = 0;
};

} // namespace tesmor
