#pragma once

#include "storage/StorageError.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <optional>

namespace tesmor::ftp {

// Limits on what a server may send, so that none can make the client grow without end.
inline constexpr qsizetype maxReplyLineBytes = 64 * 1024;
inline constexpr int maxReplyLines = 1000;
inline constexpr qsizetype maxReplyBytes = 1024 * 1024;
inline constexpr qint64 maxListingBytes = 256LL * 1024 * 1024;
inline constexpr qint64 maxListingEntries = 1'000'000;
// One entry of a listing: no name or facts come near it, and one endless line must not fill the
// whole listing allowance before it is refused.
inline constexpr qsizetype maxListingLineBytes = maxReplyLineBytes;

// A reply or listing past those limits. The connection it came on is out of step and dropped.
class ServerSentTooMuch : public StorageError {
public:
    explicit ServerSentTooMuch(const char *what)
        : StorageError(QStringLiteral("The server sent a %1 that is too long").arg(QLatin1String(what)))
    {
    }
};

// Cuts CR LF-ended lines out of the bytes of a control connection as they arrive. Every byte is
// searched once, however the bytes are split into reads, so a long line costs linear time.
class LineSplitter {
public:
    explicit LineSplitter(qsizetype maxLineBytes = maxReplyLineBytes) : m_maxLine(maxLineBytes) {}

    void append(QByteArrayView bytes);
    // The next complete line without its CR LF; nothing until one has arrived. Throws
    // ServerSentTooMuch once a line is longer than the limit, whether or not it has ended.
    std::optional<QByteArray> takeLine();
    bool hasPendingBytes() const { return m_buffer.size() > m_start; }
    void clear();

private:
    QByteArray m_buffer;
    qsizetype m_start = 0;   // where the next line begins; the bytes before it are taken
    qsizetype m_scanned = 0; // bytes from m_start up to here hold no CR LF
    qsizetype m_maxLine;
};

// A decimal integer with an optional sign and nothing else around it; nothing when the text is
// not one or does not fit in 64 bits.
std::optional<qint64> parseDecimal(QStringView text);

// One server reply: the code of its last line and every line joined with LF.
struct Reply {
    int code = 0;
    QString text;

    bool isPositive() const { return code >= 200 && code <= 299; }
    bool isPreliminary() const { return code == 125 || code == 150; }
};

// Whether `line` ends the reply that began with `first`. A reply whose first line reads "230-"
// goes on until a line starting "230 " (RFC 959), so a continuation line that merely looks final
// ("100 users online") does not cut it short. Otherwise the first line whose fourth character is
// a space ends it.
bool endsReply(const QString &first, const QString &line);
// The first three characters as a number, 0 when they are not one.
int replyCode(const QString &line);

// The data endpoint named by a 227 reply "(h1,h2,h3,h4,p1,p2)". The port is not range-checked
// here: it is p1 * 256 + p2 as the server wrote it.
struct PassiveEndpoint {
    QString host;
    qint64 port = 0;
};
std::optional<PassiveEndpoint> parsePassiveReply(const QString &text);

// The folder the site starts in: `initialPath` trimmed, "/" when that is empty.
QString siteRoot(const QString &initialPath);
// The server path for a browser path: absolute paths as they are, relative ones under the root.
QString serverPath(const QString &path, const QString &root);

} // namespace tesmor::ftp
