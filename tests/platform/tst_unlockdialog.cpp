/*
 * Tests UnlockDialog on its own and DialogConversation, which shows that dialog for questions
 * asked on a worker thread. The worker blocks there until an answer or a cancel comes back. Dialog
 * tests call ask() and open() directly. Conversation tests start a WorkerQuestion and then find
 * the dialog among the visible top-level widgets. Widgets are reached by their object names,
 * "answer", "message", "reason" and "instruction", so the dialog must keep them. A real display is
 * needed, so the tests skip on the offscreen platform.
 */
#include "app/DialogConversation.h"
#include "app/UnlockDialog.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QCursor>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <thread>

using tesmor::DialogConversation;
using tesmor::UnlockDialog;

namespace {

const QString reason = QStringLiteral("Unlock Tesmor clipboard history");
const QString prompt = QStringLiteral("Password: ");

QLineEdit *answerField(QWidget *dialog)
{
    return dialog->findChild<QLineEdit *>(QStringLiteral("answer"));
}

QPushButton *button(QWidget *dialog, QDialogButtonBox::StandardButton which)
{
    return dialog->findChild<QDialogButtonBox *>()->button(which);
}

QString messageLine(QWidget *dialog)
{
    const auto *label = dialog->findChild<QLabel *>(QStringLiteral("message"));
    // A hidden message label reads as empty, so a message left over from an earlier question does
    // not count.
    return label->isVisible() ? label->text() : QString();
}

// Gives the first visible UnlockDialog, or null when the conversation has none open.
UnlockDialog *shownDialog()
{
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (auto *dialog = qobject_cast<UnlockDialog *>(widget); dialog && dialog->isVisible())
            return dialog;
    return nullptr;
}

// One question asked from a worker thread, as the PAM check does.
class WorkerQuestion {
public:
    explicit WorkerQuestion(DialogConversation &conversation, QString problem = {})
        : m_thread([this, &conversation, problem] {
              m_answer = conversation.askSecret(reason, prompt, problem);
              // m_done is atomic because the test thread polls it while the worker runs. m_answer
              // is read only after a join.
              m_done = true;
          })
    {
    }
    ~WorkerQuestion()
    {
        if (m_thread.joinable())
            m_thread.join();
    }
    bool done() const { return m_done; }
    // Joins only if still joinable, so it can be called more than once.
    std::optional<QString> answer()
    {
        if (m_thread.joinable())
            m_thread.join();
        return m_answer;
    }

private:
    std::optional<QString> m_answer;
    std::atomic<bool> m_done = false;
    std::thread m_thread;
};

} // namespace

class UnlockDialogTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        if (QGuiApplication::platformName() == QStringLiteral("offscreen"))
            QSKIP("needs the virtual display of scripts/test");
    }

    void okHandsOverTheTypedAnswer()
    {
        UnlockDialog dialog;
        QSignalSpy answered(&dialog, &UnlockDialog::answered);
        QSignalSpy rejected(&dialog, &QDialog::rejected);
        // The last argument marks the question as secret, which gives the field password echo
        // mode.
        dialog.ask(reason, prompt, QStringLiteral("Authentication failure"), true);
        dialog.open();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));

        QCOMPARE(dialog.findChild<QLabel *>(QStringLiteral("reason"))->text(), reason);
        QCOMPARE(messageLine(&dialog), QStringLiteral("Authentication failure"));
        QCOMPARE(answerField(&dialog)->echoMode(), QLineEdit::Password);
        QTest::keyClicks(answerField(&dialog), QStringLiteral("s3cret"));
        QTest::mouseClick(button(&dialog, QDialogButtonBox::Ok), Qt::LeftButton);

        QCOMPARE(answered.size(), 1);
        QCOMPARE(answered[0][0].toString(), QStringLiteral("s3cret"));
        QCOMPARE(rejected.size(), 0);
        // The answer is gone from the field, which waits for the stack's next question.
        QVERIFY(answerField(&dialog)->text().isEmpty());
        QVERIFY(!answerField(&dialog)->isEnabled());
        QVERIFY(dialog.isVisible());
        // With the field disabled, Return must not send the empty field as a second answer.
        QTest::keyClick(&dialog, Qt::Key_Return);
        QCOMPARE(answered.size(), 1);
    }

    // A password question says whose password it wants; other questions are shown as asked.
    void saysWhichPassword_data()
    {
        QTest::addColumn<QString>("asked");
        QTest::addColumn<bool>("secret");
        QTest::addColumn<bool>("explained");
        // Both password prompts get the instruction; the code prompt is secret but gets none, and
        // neither does the visible question.
        QTest::newRow("the login stack's password") << QStringLiteral("Password: ") << true << true;
        QTest::newRow("a directory's password") << QStringLiteral("LDAP Password: ") << true << true;
        QTest::newRow("a one-time code") << QStringLiteral("Verification code: ") << true << false;
        QTest::newRow("a visible question") << QStringLiteral("Login: ") << false << false;
    }

    void saysWhichPassword()
    {
        QFETCH(QString, asked);
        QFETCH(bool, secret);
        QFETCH(bool, explained);
        UnlockDialog dialog;
        dialog.ask(reason, asked, {}, secret);
        dialog.open();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        const QLabel *instruction = dialog.findChild<QLabel *>(QStringLiteral("instruction"));
        QVERIFY(instruction);
        QCOMPARE(instruction->isVisible(), explained);
        if (explained) {
            QCOMPARE(instruction->text(), QStringLiteral("Enter your login password to unlock the clipboard history"));
            // The instruction is also the field's accessible description, so assistive tools
            // announce it.
            QCOMPARE(answerField(&dialog)->accessibleDescription(), instruction->text());
        }
    }

    void returnKeyAnswersToo()
    {
        UnlockDialog dialog;
        QSignalSpy answered(&dialog, &UnlockDialog::answered);
        dialog.ask(reason, prompt, {}, true);
        dialog.open();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QTest::keyClicks(answerField(&dialog), QStringLiteral("s3cret"));
        QTest::keyClick(answerField(&dialog), Qt::Key_Return);
        QCOMPARE(answered.size(), 1);
        QCOMPARE(answered[0][0].toString(), QStringLiteral("s3cret"));
    }

    void cancelWays_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("Later") << "later";
        QTest::newRow("Escape") << "escape";
        QTest::newRow("closing the window") << "close";
    }

    void cancelWays()
    {
        QFETCH(QString, how);
        UnlockDialog dialog;
        QSignalSpy answered(&dialog, &UnlockDialog::answered);
        QSignalSpy rejected(&dialog, &QDialog::rejected);
        dialog.ask(reason, prompt, {}, true);
        dialog.open();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QTest::keyClicks(answerField(&dialog), QStringLiteral("typed"));

        // The Cancel button is labelled Later. All three ways must reject once and answer nothing,
        // even with text typed.
        QCOMPARE(button(&dialog, QDialogButtonBox::Cancel)->text(), QStringLiteral("Later"));
        if (how == QStringLiteral("later"))
            QTest::mouseClick(button(&dialog, QDialogButtonBox::Cancel), Qt::LeftButton);
        else if (how == QStringLiteral("escape"))
            QTest::keyClick(answerField(&dialog), Qt::Key_Escape);
        else
            dialog.close();

        QCOMPARE(rejected.size(), 1);
        QCOMPARE(answered.size(), 0);
        QVERIFY(!dialog.isVisible());
    }

    // The worker waits for the person while the UI thread goes on with its events.
    void workerGetsTheAnswerWhileTheUiRuns()
    {
        DialogConversation conversation;
        QVERIFY(conversation.canAsk());
        // The timer runs on the UI thread, so ticks keep rising only while that thread is not
        // blocked by the waiting worker.
        int ticks = 0;
        QTimer ticker;
        connect(&ticker, &QTimer::timeout, [&ticks] { ++ticks; });
        ticker.start(10);

        WorkerQuestion question(conversation, QStringLiteral("Authentication failure"));
        QTRY_VERIFY(shownDialog());
        UnlockDialog *dialog = shownDialog();
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        QCOMPARE(messageLine(dialog), QStringLiteral("Authentication failure"));
        const int ticksBefore = ticks;
        QTRY_VERIFY(ticks > ticksBefore + 2);
        // The worker is still blocked, since nobody has answered yet.
        QVERIFY(!question.done());

        QTest::keyClicks(answerField(dialog), QStringLiteral("s3cret"));
        QTest::mouseClick(button(dialog, QDialogButtonBox::Ok), Qt::LeftButton);
        QTRY_VERIFY(question.done());
        QCOMPARE(question.answer().value_or(QString()), QStringLiteral("s3cret"));
        QVERIFY(dialog->isVisible()); // until the check is over

        // finish ends the check and closes the dialog kept open for it.
        conversation.finish();
        QTRY_VERIFY(!dialog->isVisible());
    }

    // The first question of a fresh conversation opens the dialog whole, centred on the screen
    // that has the pointer, title bar included.
    void dialogOpensCentredOnThePointersScreen()
    {
        QScreen *screen = QGuiApplication::primaryScreen();
        // The pointer is set off the primary screen's centre, and the screen is then taken from
        // where the pointer is.
        QCursor::setPos(screen->geometry().center() + QPoint(100, 50));
        DialogConversation conversation;
        WorkerQuestion question(conversation);
        QTRY_VERIFY(shownDialog());
        UnlockDialog *dialog = shownDialog();
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        // The available geometry leaves out panels, so centring is checked against the usable
        // area.
        const QRect usable = QGuiApplication::screenAt(QCursor::pos())->availableGeometry();
        // Within half a title bar: the frame's size is known only once the window manager framed it.
        QTRY_VERIFY2(qAbs(dialog->frameGeometry().center().x() - usable.center().x()) <= 16
                         && qAbs(dialog->frameGeometry().center().y() - usable.center().y()) <= 16,
                     qPrintable(QStringLiteral("frame %1,%2 %3x%4")
                                    .arg(dialog->frameGeometry().x())
                                    .arg(dialog->frameGeometry().y())
                                    .arg(dialog->frameGeometry().width())
                                    .arg(dialog->frameGeometry().height())));
        // The whole frame, title bar included, must lie inside the usable area.
        QVERIFY(usable.contains(dialog->frameGeometry()));
        // Rejecting releases the worker, so the test ends with its thread done.
        dialog->reject();
        QTRY_VERIFY(question.done());
    }

    // "Later" ends the whole check: a question that follows in the same check is not shown.
    void laterCancelsTheRestOfTheCheck()
    {
        DialogConversation conversation;
        {
            WorkerQuestion first(conversation);
            QTRY_VERIFY(shownDialog());
            QTest::mouseClick(button(shownDialog(), QDialogButtonBox::Cancel), Qt::LeftButton);
            QTRY_VERIFY(first.done());
            // Later gives the worker no answer.
            QVERIFY(!first.answer());
        }
        {
            WorkerQuestion second(conversation);
            // The second question in the same check ends with no answer and without a dialog.
            QTRY_VERIFY(second.done());
            QVERIFY(!second.answer());
            conversation.tell(QStringLiteral("Authentication failure"));
            bool toldAlready = false; // queued after the message, so it runs after it
            QMetaObject::invokeMethod(&conversation, [&toldAlready] { toldAlready = true; }, Qt::QueuedConnection);
            QTRY_VERIFY(toldAlready);
            // A message that comes after Later in the same check does not open the dialog either.
            QVERIFY(!shownDialog());
        }
        // finish starts a fresh check, so the next question shows the dialog again.
        conversation.finish();
        WorkerQuestion nextCheck(conversation);
        QTRY_VERIFY(shownDialog());
        QTest::keyClicks(answerField(shownDialog()), QStringLiteral("again"));
        QTest::keyClick(answerField(shownDialog()), Qt::Key_Return);
        QTRY_VERIFY(nextCheck.done());
        QCOMPARE(nextCheck.answer().value_or(QString()), QStringLiteral("again"));
        conversation.finish();
    }

    void stackMessagesAreShown()
    {
        DialogConversation conversation;
        // A message told from another thread opens the dialog through the UI thread's event loop.
        std::thread worker([&conversation] { conversation.tell(QStringLiteral("Place your finger on the reader")); });
        worker.join();
        QTRY_VERIFY(shownDialog());
        QCOMPARE(messageLine(shownDialog()), QStringLiteral("Place your finger on the reader"));
        // The field stays disabled because nothing has been asked yet.
        QVERIFY(!answerField(shownDialog())->isEnabled()); // nothing asked yet
        conversation.finish();
        QTRY_VERIFY(!shownDialog());
    }

    // A worker left waiting when the conversation goes away is told "cancelled".
    void destroyedConversationReleasesTheWorker()
    {
        // The unique_ptr lets the conversation be destroyed while the worker still waits on it.
        auto conversation = std::make_unique<DialogConversation>();
        WorkerQuestion question(*conversation);
        QTRY_VERIFY(shownDialog());
        conversation.reset();
        QTRY_VERIFY(question.done());
        QVERIFY(!question.answer());
    }
};

// QTEST_MAIN makes the QApplication the widgets need.
QTEST_MAIN(UnlockDialogTest)
#include "tst_unlockdialog.moc"
