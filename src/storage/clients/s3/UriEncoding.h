#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

// Percent-encoding by the rule both object stores sign with: the unreserved characters
// A-Z a-z 0-9 - . _ ~ stay, every other UTF-8 byte becomes %XX with upper-case hex digits.
namespace tesmor::UriEncoding {

QByteArray encode(QByteArrayView bytes);
inline QByteArray encodeText(const QString &text) { return encode(QByteArrayView(text.toUtf8())); }

// Each "/"-separated segment encoded on its own, so "/" stays a separator.
QByteArray encodePath(const QString &path);

// Nothing when a "%" is not followed by two hexadecimal digits. "+" stays "+".
std::optional<QByteArray> decode(QByteArrayView encoded);

// A host name or address with an optional port ("minio.lan:9000", "[::1]:9000"): the only
// characters allowed where a host goes into a URL, so a setting cannot reach the path or query.
bool isHostWithOptionalPort(const QString &text);

} // namespace tesmor::UriEncoding
