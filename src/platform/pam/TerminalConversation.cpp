/*
 * Asks questions on a terminal device that is opened read-write without becoming the process's
 * controlling terminal. ask() prints the reason only on the first question until finish() resets
 * it, then any earlier failure, and hands the prompt to readAnswer(). readAnswer() switches the
 * terminal through RawMode, reads byte by byte with its own line editing, and returns nullopt on
 * cancel or hang-up. Every buffer that held typed bytes is wiped before release, and write() loops
 * until all bytes are out.
 */
#include "platform/pam/TerminalConversation.h"

#include "platform/pam/Wipe.h"

#include <cerrno>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace tesmor {

namespace {

// Puts the terminal into character-at-a-time mode without echo or signals for one answer and
// restores it on every way out, so that an interrupted question never leaves echo off. Signals
// stay off so that Ctrl-C cancels the question instead of killing the process mid-way.
class RawMode {
public:
    // m_active is true only if the current settings could be read; otherwise the terminal is left
    // alone and is() matches nothing.
    explicit RawMode(int fd) : m_fd(fd), m_active(tcgetattr(fd, &m_saved) == 0)
    {
        if (!m_active)
            return;
        termios raw = m_saved;
        // With ICANON off, read() gets each byte as typed, so erase, kill and end-of-file must be
        // handled by readAnswer() itself; IEXTEN off stops extended input processing.
        raw.c_lflag &= ~tcflag_t(ICANON | ECHO | ISIG | IEXTEN);
        // VMIN 1 with VTIME 0 makes each read block until at least one byte arrives, with no
        // timeout.
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        // If raw mode cannot be applied, the destructor restores nothing and is() matches no
        // control character.
        m_active = tcsetattr(fd, TCSADRAIN, &raw) == 0;
    }
    ~RawMode()
    {
        // TCSADRAIN lets pending output, such as the closing newline, go out before the old
        // settings return.
        if (m_active)
            tcsetattr(m_fd, TCSADRAIN, &m_saved);
    }
    RawMode(const RawMode &) = delete;
    RawMode &operator=(const RawMode &) = delete;

    // Compares against the saved control characters, which the terminal no longer acts on in raw
    // mode; a slot set to _POSIX_VDISABLE never matches.
    bool is(unsigned char c, int controlIndex) const
    {
        return m_active && m_saved.c_cc[controlIndex] != _POSIX_VDISABLE && c == m_saved.c_cc[controlIndex];
    }

private:
    int m_fd;
    termios m_saved{};
    bool m_active;
};

// Drops the last character, with all the bytes of a UTF-8 sequence.
void eraseLastCharacter(QByteArray &line)
{
    // For "aé" (61 C3 A9): A9 is a continuation byte (10xxxxxx) so the loop goes on, C3 is a lead
    // byte so it stops, leaving "a"; each byte is zeroed before the chop.
    while (!line.isEmpty()) {
        const auto last = static_cast<unsigned char>(line.back());
        line.back() = '\0';
        line.chop(1);
        if ((last & 0xC0) != 0x80)
            return;
    }
}

} // namespace

// A failed open leaves m_fd at -1, which canAsk() and every method check.
TerminalConversation::TerminalConversation(const QString &terminalPath)
    : m_fd(::open(terminalPath.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_CLOEXEC))
{
}

TerminalConversation::~TerminalConversation()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

std::optional<QString> TerminalConversation::askSecret(const QString &reason, const QString &prompt,
                                                       const QString &problem)
{
    return ask(reason, prompt, problem, false);
}

std::optional<QString> TerminalConversation::askVisible(const QString &reason, const QString &prompt,
                                                        const QString &problem)
{
    return ask(reason, prompt, problem, true);
}

void TerminalConversation::tell(const QString &message)
{
    if (m_fd >= 0)
        write(message.toUtf8() + '\n');
}

std::optional<QString> TerminalConversation::ask(const QString &reason, const QString &prompt,
                                                 const QString &problem, bool echo)
{
    // Without a terminal the question counts as cancelled.
    if (m_fd < 0)
        return std::nullopt;
    if (!m_reasonShown) {
        write(reason.toUtf8() + '\n');
        m_reasonShown = true;
    }
    if (!problem.isEmpty())
        write(problem.toUtf8() + '\n');
    std::optional<QByteArray> answer = readAnswer(prompt.toUtf8(), echo);
    if (!answer)
        return std::nullopt;
    QString text = QString::fromUtf8(*answer);
    // The decoded text goes to the caller, who must wipe it.
    wipe(*answer);
    return text;
}

std::optional<QByteArray> TerminalConversation::readAnswer(QByteArrayView prompt, bool echo)
{
    const RawMode raw(m_fd);
    // The prompt goes out only once echo is off, so nothing typed after it can appear.
    write(prompt);
    QByteArray line;
    std::optional<QByteArray> answer;
    for (;;) {
        unsigned char c = 0;
        const ssize_t count = ::read(m_fd, &c, 1);
        // A signal interrupting the read is retried, not taken as a hang-up.
        if (count < 0 && errno == EINTR)
            continue;
        // A read of zero bytes is end of file; end-of-file on a non-empty line is ignored.
        if (count <= 0 || raw.is(c, VINTR) || raw.is(c, VQUIT) || (raw.is(c, VEOF) && line.isEmpty()))
            break; // hang-up or cancel
        if (c == '\n' || c == '\r') {
            answer = line;
            break;
        }
        // DEL and backspace erase whatever VERASE is; with echo off nothing is written, so the
        // length stays hidden.
        if (raw.is(c, VERASE) || c == 0x7F || c == '\b') {
            if (!line.isEmpty() && echo)
                write("\b \b");
            eraseLastCharacter(line);
        } else if (raw.is(c, VKILL)) {
            // With echo on, the line is erased on screen one character at a time before the buffer
            // is wiped.
            while (echo && !line.isEmpty()) {
                write("\b \b");
                eraseLastCharacter(line);
            }
            wipe(line);
        } else if (c >= 0x20 || c == '\t') {
            line.append(char(c));
            if (echo)
                write(QByteArrayView(reinterpret_cast<const char *>(&c), 1));
        }
    }
    // After an answer, line shares its buffer with answer, so this wipe detaches line and zeroes
    // its fresh copy, leaving the answer intact.
    wipe(line);
    // Ends the prompt's line, since Enter itself is never echoed.
    write("\n");
    return answer;
}

void TerminalConversation::write(QByteArrayView bytes)
{
    const char *data = bytes.data();
    qsizetype left = bytes.size();
    // Partial writes continue where they stopped; an error or a zero-byte write gives up silently.
    while (left > 0) {
        const ssize_t written = ::write(m_fd, data, std::size_t(left));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        data += written;
        left -= written;
    }
}

} // namespace tesmor
