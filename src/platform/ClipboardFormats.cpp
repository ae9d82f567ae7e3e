/*
 * Chooses, from the types another program offers, which formats to read and under which type to
 * keep each, and recognises the password manager's mark of a secret.
 */
#include "platform/ClipboardFormats.h"

namespace tesmor {

namespace {

const QString passwordManagerHint = QStringLiteral("x-kde-passwordManagerHint");

} // namespace

const QStringList &clipboardTextTypes()
{
    static const QStringList types = {QStringLiteral("text/plain;charset=utf-8"), QStringLiteral("text/plain"),
                                      QStringLiteral("UTF8_STRING"), QStringLiteral("TEXT"), QStringLiteral("STRING")};
    return types;
}

QList<std::pair<QString, QString>> clipboardFormatsToRead(const QStringList &offered)
{
    QList<std::pair<QString, QString>> formats;
    // Listed first so that a secret is recognised before any image or text is read.
    if (offered.contains(passwordManagerHint))
        formats.append({passwordManagerHint, passwordManagerHint});
    const QString png = QStringLiteral("image/png");
    // PNG wins; otherwise only the first offered image type is read.
    if (offered.contains(png)) {
        formats.append({png, png});
    } else {
        for (const QString &type : offered) {
            if (type.startsWith(QLatin1String("image/"))) {
                formats.append({type, type});
                break;
            }
        }
    }
    for (const QString &type : clipboardTextTypes()) {
        if (offered.contains(type)) {
            // Only the most preferred offered text type is read, and it is kept as text/plain
            // whatever type it was offered as.
            formats.append({type, QStringLiteral("text/plain")});
            break;
        }
    }
    const QString uriList = QStringLiteral("text/uri-list");
    if (offered.contains(uriList))
        formats.append({uriList, uriList});
    return formats;
}

bool marksSecret(const QString &keptAs, const QByteArray &bytes)
{
    // Whitespace around the mark is ignored.
    return keptAs == passwordManagerHint && bytes.trimmed() == "secret";
}

} // namespace tesmor
