/*
 * Drives TerminalConversation over a pseudo-terminal: each question runs on a thread of its own,
 * since it blocks on the terminal. Meanwhile the test thread types into the master side and reads
 * what the terminal showed. The tests check the answers and cancelling by control keys or hang-up.
 * They also check that a secret is never shown, that echo, line editing and signals are back
 * afterwards, and when the reason line is printed again. Each test waits for the prompt on the
 * screen before typing, so the keys come only after the question has been put.
 */
#include "platform/pam/TerminalConversation.h"

#include <QTest>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <thread>

using tesmor::TerminalConversation;

namespace {

const QString reason = QStringLiteral("Unlock Tesmor clipboard history");
const QString prompt = QStringLiteral("Password: ");

// A pseudo-terminal: the conversation gets the terminal side, the test plays the keyboard and
// reads the screen on the other.
class PseudoTerminal {
public:
    // terminalPath stays empty unless opening, granting and unlocking the master all succeed.
    PseudoTerminal() : m_master(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC))
    {
        if (m_master >= 0 && grantpt(m_master) == 0 && unlockpt(m_master) == 0)
            m_terminalPath = QString::fromLocal8Bit(ptsname(m_master));
    }
    ~PseudoTerminal() { hangUp(); }

    QString terminalPath() const { return m_terminalPath; }
    // The keys go out in one write, and the whole count must be written.
    void type(QByteArrayView keys) const { QCOMPARE(::write(m_master, keys.data(), size_t(keys.size())), keys.size()); }
    // Closing the master hangs up the terminal side; hangUpCancels relies on that to end a pending
    // question. Setting -1 makes a second call, such as the destructor's, do nothing.
    void hangUp()
    {
        if (m_master >= 0)
            ::close(m_master);
        m_master = -1;
    }

    // What the terminal showed until `needle` appeared `times` times in all (or the time-out
    // passed, or nothing more came when the needle is empty).
    QByteArray screenUntil(QByteArrayView needle, qsizetype times = 1)
    {
        // m_screen keeps everything read so far, so counts include output from earlier calls. With
        // an empty needle, poll's zero time-out only drains what has already arrived.
        while (needle.isEmpty() || m_screen.count(needle) < times) {
            pollfd ready{m_master, POLLIN, 0};
            if (::poll(&ready, 1, needle.isEmpty() ? 0 : 10'000) <= 0)
                break;
            char buffer[256];
            const ssize_t count = ::read(m_master, buffer, sizeof buffer);
            if (count <= 0)
                break;
            m_screen.append(buffer, count);
        }
        return m_screen;
    }

private:
    int m_master;
    QString m_terminalPath;
    QByteArray m_screen;
};

// Runs one question on a thread of its own, as the PAM worker would.
class Question {
public:
    Question(TerminalConversation &conversation, bool secret, QString problem = {})
        : m_thread([this, &conversation, secret, problem] {
              m_answer = secret ? conversation.askSecret(reason, prompt, problem)
                                : conversation.askVisible(reason, prompt, problem);
          })
    {
    }
    // Joins, so m_answer is complete when returned; it is meant to be called once per question.
    std::optional<QString> answer()
    {
        m_thread.join();
        return m_answer;
    }
    // A question whose answer was never taken is still joined, so the thread never outlives the
    // object.
    ~Question()
    {
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    std::optional<QString> m_answer;
    std::thread m_thread;
};

// Opens the terminal separately to read its current local modes, which hold the ECHO, ICANON and
// ISIG flags.
tcflag_t localModes(const QString &terminalPath)
{
    const int fd = ::open(terminalPath.toLocal8Bit().constData(), O_RDWR | O_NOCTTY);
    termios modes{};
    tcgetattr(fd, &modes);
    ::close(fd);
    return modes.c_lflag;
}

} // namespace

class TerminalConversationTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void secretAnswer_data()
    {
        QTest::addColumn<QByteArray>("keys");
        // An empty string is a real answer, while a null string marks a cancelled question.
        QTest::addColumn<QString>("answer"); // null: cancelled

        QTest::newRow("typed and entered") << QByteArray("s3cret\r") << QStringLiteral("s3cret");
        QTest::newRow("erase corrects") << QByteArray("s3cx\x7fret\r") << QStringLiteral("s3cret");
        // Each ä is two bytes; one erase removes both, leaving p and ä, and then ss gives päss.
        QTest::newRow("erase takes a whole letter") << QByteArray("p\xc3\xa4\xc3\xa4\x7fss\r") << QStringLiteral("päss");
        QTest::newRow("kill starts over") << QByteArray("junk\x15s3cret\r") << QStringLiteral("s3cret");
        QTest::newRow("empty answer") << QByteArray("\r") << QStringLiteral("");
        QTest::newRow("ctrl-c cancels") << QByteArray("s3c\x03") << QString();
        QTest::newRow("ctrl-d on an empty line cancels") << QByteArray("\x04") << QString();
    }

    void secretAnswer()
    {
        QFETCH(QByteArray, keys);
        QFETCH(QString, answer);
        PseudoTerminal terminal;
        TerminalConversation conversation(terminal.terminalPath());
        QVERIFY(conversation.canAsk());

        Question question(conversation, true);
        QVERIFY(terminal.screenUntil(prompt.toUtf8()).contains(prompt.toUtf8()));
        terminal.type(keys);
        const std::optional<QString> given = question.answer();
        // An answer must be present exactly when the row expects a non-null one.
        QCOMPARE(given.has_value(), !answer.isNull());
        if (given)
            QCOMPARE(*given, answer);

        const QByteArray screen = terminal.screenUntil({});
        // Neither the typed secret nor the killed junk may have been echoed; "s3c" also covers the
        // cancelled rows.
        QVERIFY2(!screen.contains("s3c") && !screen.contains("junk"), screen.constData());
        QCOMPARE(screen.count(reason.toUtf8()), 1);
        // Echo and line editing are back for whatever the terminal is used for next.
        QVERIFY(localModes(terminal.terminalPath()) & ECHO);
        QVERIFY(localModes(terminal.terminalPath()) & ICANON);
        QVERIFY(localModes(terminal.terminalPath()) & ISIG);
    }

    void visibleAnswerIsEchoed()
    {
        PseudoTerminal terminal;
        TerminalConversation conversation(terminal.terminalPath());
        Question question(conversation, false);
        QVERIFY(terminal.screenUntil(prompt.toUtf8()).contains(prompt.toUtf8()));
        terminal.type("alice\r");
        QCOMPARE(question.answer().value_or(QString()), QStringLiteral("alice"));
        QVERIFY(terminal.screenUntil({}).contains("alice"));
    }

    // The reason once per check, the problem of a failed attempt before the next prompt, and the
    // stack's messages on lines of their own.
    void reasonOncePerCheckAndProblems()
    {
        PseudoTerminal terminal;
        TerminalConversation conversation(terminal.terminalPath());
        {
            Question first(conversation, true);
            QVERIFY(terminal.screenUntil(prompt.toUtf8()).contains(prompt.toUtf8()));
            terminal.type("wrong\r");
            // The conversation hands on any typed answer; judging it is left to the caller.
            QVERIFY(first.answer());
        }
        conversation.tell(QStringLiteral("Place your finger on the reader"));
        {
            Question second(conversation, true, QStringLiteral("Authentication failure"));
            // The problem must stand on the line right before the prompt.
            QVERIFY(terminal.screenUntil("Authentication failure\r\n" + prompt.toUtf8()).contains(prompt.toUtf8()));
            terminal.type("right\r");
            QVERIFY(second.answer());
        }
        QByteArray screen = terminal.screenUntil({});
        QCOMPARE(screen.count(reason.toUtf8()), 1);
        QVERIFY(screen.contains("Place your finger on the reader\r\n"));

        // After finish, the next question belongs to a new check and prints the reason again. The
        // screen keeps the earlier output, so the wait is for the second time the reason is
        // followed by the prompt.
        conversation.finish();
        Question afterFinish(conversation, true);
        QCOMPARE(terminal.screenUntil(reason.toUtf8() + "\r\n" + prompt.toUtf8(), 2).count(reason.toUtf8()), 2);
        terminal.type("again\r");
        QVERIFY(afterFinish.answer());
    }

    void hangUpCancels()
    {
        PseudoTerminal terminal;
        TerminalConversation conversation(terminal.terminalPath());
        Question question(conversation, true);
        QVERIFY(terminal.screenUntil(prompt.toUtf8()).contains(prompt.toUtf8()));
        terminal.hangUp();
        QVERIFY(!question.answer());
    }

    void nobodyToAskWithoutTerminal()
    {
        // With no terminal at the path, askSecret returns nothing at once rather than blocking.
        TerminalConversation conversation(QStringLiteral("/nonexistent/tty"));
        QVERIFY(!conversation.canAsk());
        QVERIFY(!conversation.askSecret(reason, prompt, {}));
    }
};

QTEST_GUILESS_MAIN(TerminalConversationTest)
#include "tst_terminalconversation.moc"
