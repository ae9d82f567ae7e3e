#include "app/DialogConversation.h"

#include "app/UnlockDialog.h"

#include <QApplication>
#include <QCursor>
#include <QScreen>
#include <QThread>

namespace tesmor {

DialogConversation::DialogConversation(QObject *parent) : QObject(parent)
{
    // Only a widget application with a screen can show the dialog. Screens come and go on the UI
    // thread; the worker reads the flag.
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
        return;
    m_screenAvailable = !QGuiApplication::screens().isEmpty();
    connect(qApp, &QGuiApplication::screenAdded, this, [this] { m_screenAvailable = true; });
    connect(qApp, &QGuiApplication::screenRemoved, this, [this](QScreen *removed) {
        QList<QScreen *> screens = QGuiApplication::screens();
        screens.removeAll(removed);
        m_screenAvailable = !screens.isEmpty();
    });
}

DialogConversation::~DialogConversation()
{
    // A worker still waiting gets "cancelled" rather than waiting for ever.
    answer(std::nullopt);
}

std::optional<QString> DialogConversation::askSecret(const QString &reason, const QString &prompt,
                                                     const QString &problem)
{
    return ask(reason, prompt, problem, true);
}

std::optional<QString> DialogConversation::askVisible(const QString &reason, const QString &prompt,
                                                      const QString &problem)
{
    return ask(reason, prompt, problem, false);
}

std::optional<QString> DialogConversation::ask(const QString &reason, const QString &prompt, const QString &problem,
                                               bool secret)
{
    // Waiting here on the UI thread would block the very thread that has to show the question.
    if (QThread::currentThread() == thread())
        return std::nullopt;

    auto pending = std::make_shared<Answer>();
    std::future<std::optional<QString>> answer = pending->get_future();
    QMetaObject::invokeMethod(
        this,
        [this, pending, reason, prompt, problem, secret] {
            if (m_cancelled) {
                pending->set_value(std::nullopt);
                return;
            }
            m_pending = pending;
            dialog().ask(reason, prompt, problem, secret);
            present();
        },
        Qt::QueuedConnection);
    try {
        return answer.get();
    } catch (const std::future_error &) {
        return std::nullopt; // the conversation went away before the question was shown
    }
}

void DialogConversation::tell(const QString &message)
{
    QMetaObject::invokeMethod(
        this,
        [this, message] {
            if (m_cancelled) // the person has left; the stack's last words need no window
                return;
            dialog().showMessage(message);
            present();
        },
        Qt::QueuedConnection);
}

void DialogConversation::finish()
{
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_cancelled = false;
            if (m_dialog && m_dialog->isVisible())
                m_dialog->done(QDialog::Accepted);
        },
        Qt::QueuedConnection);
}

UnlockDialog &DialogConversation::dialog()
{
    if (!m_dialog) {
        m_dialog = std::make_unique<UnlockDialog>();
        connect(m_dialog.get(), &UnlockDialog::answered, this, [this](const QString &text) { answer(text); });
        connect(m_dialog.get(), &QDialog::rejected, this, [this] {
            m_cancelled = true;
            answer(std::nullopt);
        });
    }
    return *m_dialog;
}

void DialogConversation::present()
{
    if (!m_dialog->isVisible()) {
        // Centred on the screen the person is looking at (the pointer's), placed before it shows
        // with its texts and real size: left to itself it may land in the screen's corner with
        // its title bar off screen.
        m_dialog->adjustSize();
        QScreen *screen = QGuiApplication::screenAt(QCursor::pos());
        if (!screen)
            screen = QGuiApplication::primaryScreen();
        if (screen) {
            QRect frame = m_dialog->frameGeometry();
            frame.moveCenter(screen->availableGeometry().center());
            m_dialog->move(frame.topLeft());
        }
        m_dialog->open();
        m_dialog->raise();
        m_dialog->activateWindow();
    }
}

void DialogConversation::answer(std::optional<QString> answer)
{
    if (auto pending = std::exchange(m_pending, nullptr))
        pending->set_value(std::move(answer));
}

} // namespace tesmor
