#pragma once

#include "platform/PresenceCheck.h"

#include <QObject>

#include <atomic>
#include <future>
#include <memory>

namespace tesmor {

class UnlockDialog;

// The unlock check's questions in a dialog of the app. The check runs on a worker: each question
// goes to the UI thread as a queued call and the worker waits for the person's answer there,
// while the UI thread stays free. Make it on the UI thread; the dialog is made on first use.
class DialogConversation final : public QObject, public PresenceConversation {
    Q_OBJECT

public:
    explicit DialogConversation(QObject *parent = nullptr);
    ~DialogConversation() override;

    bool canAsk() const override { return m_screenAvailable; }
    std::optional<QString> askSecret(const QString &reason, const QString &prompt, const QString &problem) override;
    std::optional<QString> askVisible(const QString &reason, const QString &prompt, const QString &problem) override;
    void tell(const QString &message) override;
    void finish() override;

private:
    using Answer = std::promise<std::optional<QString>>;

    std::optional<QString> ask(const QString &reason, const QString &prompt, const QString &problem, bool secret);
    // The rest runs on the UI thread.
    UnlockDialog &dialog(); // made on first use
    // Shows the dialog, with what it has to say, centred on the pointer's screen, unless it shows.
    void present();
    void answer(std::optional<QString> answer);

    std::atomic<bool> m_screenAvailable = false;
    std::unique_ptr<UnlockDialog> m_dialog;
    std::shared_ptr<Answer> m_pending;
    bool m_cancelled = false; // "Later" ends the whole check, whatever the stack asks next
};

} // namespace tesmor
