/*
 * Writes one RemoteItem as a compact JSON object straight into a byte array. appendString escapes
 * text by hand into a buffer sized for the worst case and then shrinks it to what was written;
 * appendTime writes a UTC time field by field and leaves other times to Qt's ISO text.
 */
#include "app/cli/ListingJson.h"

#include "storage/DisplayName.h"

#include <algorithm>
#include <iterator>

namespace tesmor {

namespace {

constexpr char lowerHex[] = "0123456789abcdef";
constexpr char upperHex[] = "0123456789ABCDEF";

char *unicodeEscape(char *to, char16_t unit)
{
    *to++ = '\\';
    *to++ = 'u';
    for (int shift = 12; shift >= 0; shift -= 4)
        *to++ = lowerHex[(unit >> shift) & 0xF];
    return to;
}

// Callers pass only code points of 0x80 and above, so the one-byte form is never needed; U+00E9
// gives C3 A9.
char *utf8(char *to, char32_t code)
{
    if (code < 0x800) {
        *to++ = char(0xC0 | (code >> 6));
    } else if (code < 0x10000) {
        *to++ = char(0xE0 | (code >> 12));
        *to++ = char(0x80 | ((code >> 6) & 0x3F));
    } else {
        *to++ = char(0xF0 | (code >> 18));
        *to++ = char(0x80 | ((code >> 12) & 0x3F));
        *to++ = char(0x80 | ((code >> 6) & 0x3F));
    }
    *to++ = char(0x80 | (code & 0x3F));
    return to;
}

void appendString(QByteArray &out, QStringView text)
{
    const qsizetype start = out.size();
    out.resize(start + 2 + 6 * text.size()); // the longest form of a unit is "\uXXXX"
    char *to = out.data() + start;
    *to++ = '"';
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < 0x80) {
            const char *escape = c == '"' ? "\\\"" : c == '\\' ? "\\\\" : c == '\b' ? "\\b" : c == '\f' ? "\\f"
                : c == '\n' ? "\\n" : c == '\r' ? "\\r" : c == '\t' ? "\\t" : nullptr;
            if (escape) {
                *to++ = escape[0];
                *to++ = escape[1];
            } else if (c < 0x20) {
                to = unicodeEscape(to, c);
            } else {
                *to++ = char(c);
            }
        } else if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            to = utf8(to, QChar::surrogateToUcs4(c, text[++i].unicode()));
        } else if (c >= 0xDC80 && c <= 0xDCFF) {
            // A byte kept from the server, as readableName writes it ("\xE9"), its backslash escaped.
            const char kept[] = {'\\', '\\', 'x', upperHex[(c >> 4) & 0xF], upperHex[c & 0xF]};
            to = std::copy(std::begin(kept), std::end(kept), to);
        } else if (QChar::isSurrogate(c) || isEscapedForDisplay(QChar(c))) {
            to = unicodeEscape(to, c);
        } else {
            to = utf8(to, c);
        }
    }
    *to++ = '"';
    // Shrinks to what was written: a surrogate pair uses 4 of its 12 reserved bytes, a kept byte 5
    // of 6.
    out.resize(to - out.constData());
}

void appendNumber(QByteArray &out, int value, int width)
{
    char digits[4];
    // Fills from the right with zero padding: 7 at width 2 gives 07; width is at most 4, the size
    // of digits.
    for (int i = width - 1; i >= 0; --i, value /= 10)
        digits[i] = char('0' + value % 10);
    out.append(digits, width);
}

// Qt::ISODate's text of a UTC time, made without a string per part: "2024-05-01T12:00:00Z".
void appendTime(QByteArray &out, const QDateTime &time)
{
    const QDate date = time.date();
    // Times not in UTC, or with a year four digits cannot hold, go through Qt's ISO text instead.
    if (time.timeSpec() != Qt::UTC || date.year() < 0 || date.year() > 9999) {
        out += '"' + time.toString(Qt::ISODate).toUtf8() + '"';
        return;
    }
    const QTime clock = time.time();
    out += '"';
    appendNumber(out, date.year(), 4);
    out += '-';
    appendNumber(out, date.month(), 2);
    out += '-';
    appendNumber(out, date.day(), 2);
    out += 'T';
    appendNumber(out, clock.hour(), 2);
    out += ':';
    appendNumber(out, clock.minute(), 2);
    out += ':';
    appendNumber(out, clock.second(), 2);
    out += "Z\"";
}

} // namespace

void appendItemJson(QByteArray &out, const RemoteItem &item)
{
    // The member order is fixed by the order of these appends.
    out += item.isDir ? "{\"isDir\":true,\"modified\":" : "{\"isDir\":false,\"modified\":";
    if (item.modified)
        appendTime(out, *item.modified);
    else
        out += "null";
    out += ",\"name\":";
    appendString(out, item.name);
    out += ",\"path\":";
    appendString(out, item.path);
    out += ",\"size\":";
    out += QByteArray::number(item.size);
    out += '}';
}

} // namespace tesmor
