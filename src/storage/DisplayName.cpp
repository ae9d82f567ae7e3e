/*
 * Converts remote names between the server's bytes and text. Decoding keeps each run of
 * well-formed UTF-8 and turns every other byte into one lone low surrogate. Encoding turns those
 * surrogates back into their bytes, so a round trip gives the original bytes. displayName and
 * readableName write kept bytes (and, for display, control and direction characters) as backslash
 * escapes. nameFromTyped turns those escapes back into the characters they stand for.
 */
#include "storage/DisplayName.h"

#include <algorithm>

namespace tesmor {

namespace {

// Byte b is kept as keptByteBase + b. Bytes below 0x80 always decode, so only U+DC80…U+DCFF occur.
constexpr char16_t keptByteBase = 0xDC00;

bool isKeptByte(QChar c)
{
    return c.unicode() >= keptByteBase + 0x80 && c.unicode() <= keptByteBase + 0xFF;
}

// Past the end counts as no continuation, so a sequence cut off at the end of the bytes has length
// 0.
bool isContinuation(QByteArrayView bytes, qsizetype at, uchar low = 0x80, uchar high = 0xBF)
{
    if (at >= bytes.size())
        return false;
    const uchar byte = uchar(bytes[at]);
    return byte >= low && byte <= high;
}

// The length of the well-formed UTF-8 sequence at `at` (overlong forms, encoded surrogates and
// code points past U+10FFFF are not), or 0.
qsizetype sequenceLength(QByteArrayView bytes, qsizetype at)
{
    const uchar lead = uchar(bytes[at]);
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF)
        return isContinuation(bytes, at + 1) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        // E0 needs a second byte of at least A0, ruling out overlong forms: E0 80 80 gives 0. ED
        // allows at most 9F, ruling out encoded surrogates: ED A0 80 (U+D800) gives 0.
        const uchar low = lead == 0xE0 ? 0xA0 : 0x80;
        const uchar high = lead == 0xED ? 0x9F : 0xBF;
        return isContinuation(bytes, at + 1, low, high) && isContinuation(bytes, at + 2) ? 3 : 0;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        // F0 needs at least 90 (no overlong forms) and F4 at most 8F, so F4 90 80 80 (past
        // U+10FFFF) gives 0. Lead bytes C0, C1 and F5…FF are never valid.
        const uchar low = lead == 0xF0 ? 0x90 : 0x80;
        const uchar high = lead == 0xF4 ? 0x8F : 0xBF;
        return isContinuation(bytes, at + 1, low, high) && isContinuation(bytes, at + 2) && isContinuation(bytes, at + 3) ? 4 : 0;
    }
    return 0;
}

bool isHexDigit(QChar c)
{
    return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))
        || (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
}

bool isBidiControl(char32_t c)
{
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

QString hex(uint value, int digits, bool upper)
{
    QString text = QString::number(value, 16).rightJustified(digits, QLatin1Char('0'));
    return upper ? text.toUpper() : text;
}

QString keptByteEscape(QChar c)
{
    return QStringLiteral("\\x") + hex(c.unicode() - keptByteBase, 2, true);
}

} // namespace

QString nameFromServer(QByteArrayView bytes)
{
    QString name;
    name.reserve(bytes.size());
    qsizetype runStart = 0;
    qsizetype at = 0;
    while (at < bytes.size()) {
        const qsizetype length = sequenceLength(bytes, at);
        if (length > 0) {
            at += length;
            continue;
        }
        // The valid run before the bad byte is decoded, then that one byte is kept and decoding
        // starts again after it. For "ab" E9 "c", E9 has no continuation, giving "ab", U+DCE9,
        // "c".
        name += QString::fromUtf8(bytes.sliced(runStart, at - runStart));
        name += QChar(char16_t(keptByteBase + uchar(bytes[at])));
        runStart = ++at;
    }
    // Every run handed to fromUtf8 is well-formed, so no replacement character ever appears.
    name += QString::fromUtf8(bytes.sliced(runStart));
    return name;
}

QByteArray nameToServer(const QString &name)
{
    QByteArray bytes;
    bytes.reserve(name.size());
    qsizetype runStart = 0;
    for (qsizetype i = 0; i < name.size(); ++i) {
        // A low surrogate right after a high one is half of a pair, not a kept byte.
        if (!isKeptByte(name[i]) || (i > 0 && name[i - 1].isHighSurrogate()))
            continue;
        // The run before the kept byte is encoded as UTF-8.
        bytes += QStringView(name).sliced(runStart, i - runStart).toUtf8();
        // Subtracting the base gives the original byte back: U+DCE9 becomes 0xE9.
        bytes += char(name[i].unicode() - keptByteBase);
        runStart = i + 1;
    }
    bytes += QStringView(name).sliced(runStart).toUtf8();
    return bytes;
}

bool isEscapedForDisplay(QChar c)
{
    const QChar::Category category = c.category();
    return category == QChar::Other_Control || category == QChar::Separator_Line || category == QChar::Separator_Paragraph
        || isBidiControl(c.unicode());
}

QString displayName(const QString &name)
{
    QString shown;
    shown.reserve(name.size());
    for (qsizetype i = 0; i < name.size(); ++i) {
        const QChar c = name[i];
        // A valid pair is copied whole, so characters beyond U+FFFF are shown as they are, and a
        // low surrogate inside a pair is never taken for a kept byte.
        if (c.isHighSurrogate() && i + 1 < name.size() && name[i + 1].isLowSurrogate()) {
            shown += c;
            shown += name[++i];
            continue;
        }
        if (isKeptByte(c)) {
            shown += keptByteEscape(c);
            continue;
        }
        if (c.isSurrogate() || isEscapedForDisplay(c)) {
            shown += c.unicode() < 0x80 ? QStringLiteral("\\x") + hex(c.unicode(), 2, false)
                                        : QStringLiteral("\\u") + hex(c.unicode(), 4, false);
        } else {
            shown += c;
        }
    }
    return shown;
}

QString readableName(const QString &name)
{
    QString readable;
    readable.reserve(name.size());
    for (qsizetype i = 0; i < name.size(); ++i) {
        // Same pairing rule as nameToServer. Controls and direction characters are left as they
        // are.
        const bool paired = i > 0 && name[i - 1].isHighSurrogate();
        if (isKeptByte(name[i]) && !paired)
            readable += keptByteEscape(name[i]);
        else
            readable += name[i];
    }
    return readable;
}

QString nameFromTyped(const QString &typed)
{
    QString name;
    name.reserve(typed.size());
    for (qsizetype i = 0; i < typed.size(); ++i) {
        if (typed[i] == QLatin1Char('\\') && i + 1 < typed.size()) {
            const QChar kind = typed[i + 1];
            const int digits = kind == QLatin1Char('x') ? 2 : kind == QLatin1Char('u') ? 4 : 0;
            // Exactly that many hex digits: no sign or space, as a number parser would take.
            const QStringView digitText = QStringView(typed).mid(i + 2, digits);
            if (digits && digitText.size() == digits && std::all_of(digitText.begin(), digitText.end(), isHexDigit)) {
                const uint value = digitText.toUInt(nullptr, 16);
                name += QChar(char16_t(digits == 2 && value >= 0x80 ? keptByteBase + value : value));
                // Together with the loop's ++i, this skips the backslash, the letter and the
                // digits.
                i += 1 + digits;
                continue;
            }
        }
        // A backslash with no valid escape after it stays literal, as in "a\qb", a trailing "\" or
        // "\x4" with too few digits.
        name += typed[i];
    }
    return name;
}

} // namespace tesmor
