#pragma once

#include <QByteArray>
#include <QString>

namespace tesmor::Digest {

QByteArray sha256(const QByteArray &data);
QString sha256Hex(const QByteArray &data); // 64 lower-case hexadecimal digits
QByteArray hmacSha256(const QByteArray &key, const QByteArray &data);

// Incremental SHA-256 for data that does not fit in memory (streamed uploads).
class Sha256Stream {
public:
    Sha256Stream();
    ~Sha256Stream();
    Sha256Stream(const Sha256Stream &) = delete;
    Sha256Stream &operator=(const Sha256Stream &) = delete;
    void add(const char *data, qsizetype length);
    QByteArray finish();

private:
    struct State;
    State *m_state;
};

} // namespace tesmor::Digest
