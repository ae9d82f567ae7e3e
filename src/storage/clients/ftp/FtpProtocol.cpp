/*
 * Turns the control connection's bytes into lines and replies, and reads the numbers in them.
 * LineSplitter cuts CR LF lines out of the arriving bytes under a length limit. endsReply and
 * replyCode group those lines into replies, and parsePassiveReply turns a 227 reply into a data
 * endpoint. parseDecimal is the number reader under both the reply code and the passive numbers.
 * siteRoot and serverPath map browser paths onto server paths under the site's starting folder.
 */
#include "storage/clients/ftp/FtpProtocol.h"

#include "storage/StorageModel.h"

#include <QStringList>

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace tesmor::ftp {

std::optional<qint64> parseDecimal(QStringView text)
{
    // Only one leading sign is taken, so "+-5" fails when the second sign is read as a non-digit.
    bool negative = false;
    if (!text.isEmpty() && (text.front() == QLatin1Char('+') || text.front() == QLatin1Char('-'))) {
        negative = text.front() == QLatin1Char('-');
        text = text.mid(1);
    }
    if (text.isEmpty())
        return std::nullopt;
    qint64 value = 0;
    for (QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
        const int digit = c.unicode() - '0';
        // Checked before multiplying, so a number above the qint64 maximum gives nothing instead
        // of wrapping.
        if (value > (std::numeric_limits<qint64>::max() - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return negative ? -value : value;
}

void LineSplitter::append(QByteArrayView bytes)
{
    // Taken lines are dropped in one move once they make up half the buffer, not one by one.
    if (m_start > 0 && m_start >= m_buffer.size() / 2) {
        m_buffer.remove(0, m_start);
        // m_scanned counts from the buffer's start, so it moves back by exactly the number of
        // bytes removed.
        m_scanned -= m_start;
        m_start = 0;
    }
    m_buffer.append(bytes.data(), bytes.size());
}

std::optional<QByteArray> LineSplitter::takeLine()
{
    // A CR that ended the last search may be the first half of a pair the new bytes complete.
    const qsizetype from = std::max(m_start, m_scanned - 1);
    const qsizetype end = m_buffer.indexOf("\r\n", from);
    if (end < 0) {
        // With no pair found, every byte up to the end is known to hold none, so the next search
        // starts only at the last byte.
        m_scanned = m_buffer.size();
        // One byte of slack: a CR that may yet be followed by its LF.
        if (m_buffer.size() - m_start > m_maxLine + 1)
            throw ServerSentTooMuch("reply");
        return std::nullopt;
    }
    // A line whose end has arrived is still refused when it is over the limit; the limit counts
    // bytes without the CR LF.
    if (end - m_start > m_maxLine)
        throw ServerSentTooMuch("reply");
    QByteArray line = m_buffer.mid(m_start, end - m_start);
    // The line is only copied out; its bytes stay in the buffer until append drops the taken half
    // in one move.
    m_start = end + 2;
    m_scanned = m_start;
    return line;
}

void LineSplitter::clear()
{
    m_buffer.clear();
    m_start = 0;
    m_scanned = 0;
}

bool endsReply(const QString &first, const QString &line)
{
    // A line of three characters or fewer never ends a reply. Example: after "230-Hello", the line
    // "100 users online" has the final shape but another code, so only "230 Bye" ends the reply.
    const bool isFinalShape = line.size() > 3 && line.at(3) == QLatin1Char(' ');
    if (first.size() > 3 && first.at(3) == QLatin1Char('-'))
        return isFinalShape && QStringView(line).left(3) == QStringView(first).left(3);
    return isFinalShape;
}

int replyCode(const QString &line)
{
    // A line shorter than three characters, or one without a number there, also gives 0.
    return int(parseDecimal(QStringView(line).left(3)).value_or(0));
}

std::optional<PassiveEndpoint> parsePassiveReply(const QString &text)
{
    // The first "(" and the first ")" bound the numbers, and any text around them is ignored.
    const qsizetype open = text.indexOf(QLatin1Char('('));
    const qsizetype close = text.indexOf(QLatin1Char(')'));
    if (open < 0 || close < 0 || open > close)
        return std::nullopt;
    QList<qint64> numbers;
    for (const QString &piece : text.mid(open + 1, close - open - 1).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        QStringView trimmed(piece);
        while (!trimmed.isEmpty() && (trimmed.front() == QLatin1Char(' ') || trimmed.front() == QLatin1Char('\t')))
            trimmed = trimmed.mid(1);
        while (!trimmed.isEmpty() && (trimmed.back() == QLatin1Char(' ') || trimmed.back() == QLatin1Char('\t')))
            trimmed.chop(1);
        // Pieces that are not numbers are dropped rather than failing, so the count of six below
        // decides.
        if (const auto number = parseDecimal(trimmed))
            numbers.append(*number);
    }
    if (numbers.size() != 6)
        return std::nullopt;
    PassiveEndpoint endpoint;
    endpoint.host = QStringLiteral("%1.%2.%3.%4").arg(numbers[0]).arg(numbers[1]).arg(numbers[2]).arg(numbers[3]);
    // Numbers this large cannot make a valid port; keep the product from overflowing.
    constexpr qint64 bound = qint64(1) << 32;
    // Each number is at most 2^32 here, so the product stays far inside qint64; beyond that bound
    // the port is -1.
    endpoint.port = (std::llabs(numbers[4]) > bound || std::llabs(numbers[5]) > bound) ? -1 : numbers[4] * 256 + numbers[5];
    return endpoint;
}

QString siteRoot(const QString &initialPath)
{
    const QString root = initialPath.trimmed();
    return root.isEmpty() ? QStringLiteral("/") : root;
}

QString serverPath(const QString &path, const QString &root)
{
    const QString normalized = normalizeRemotePath(path);
    // An empty normalized path means the root itself. An absolute path is kept, and a relative one
    // is joined under the root and normalized again.
    if (normalized.isEmpty())
        return root;
    if (normalized.startsWith(QLatin1Char('/')))
        return normalized;
    return normalizeRemotePath(root + QLatin1Char('/') + normalized);
}

} // namespace tesmor::ftp
