#pragma once

#include "launch/InstanceChannel.h"

#include <variant>

namespace tesmor::instanceWire {

// The bytes on the instance's socket, as the running instance writes and reads them.

// An answer that says `message` failed.
InstanceReply failure(const char *message);

// A line telling the waiting client `text` before the answer comes.
QByteArray noticeLine(const QString &text);

// The line an answer starts with; its stdout and then its stderr bytes follow.
QByteArray replyHeader(const InstanceReply &reply);

// A long answer goes out this much at a time.
constexpr qsizetype replyChunkBytes = 1024 * 1024;

extern const char notUnderstood[];

struct RequestHeader {
    QStringList arguments;
    qint64 inputBytes = 0;
};

// The request line's fields, or the reason it cannot be served.
std::variant<RequestHeader, const char *> decodeHeader(const QByteArray &line);

} // namespace tesmor::instanceWire
