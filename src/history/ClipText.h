#pragma once

#include <QByteArray>
#include <QHashFunctions>
#include <QString>
#include <QStringView>

namespace tesmor {

// A clip's text, held as UTF-8: most text takes half the memory it would as a QString (the
// history may hold a hundred megabytes of it), and copies share the bytes. A QString of it is
// made only for a moment, where an interface wants one (the clipboard, a preview).
class ClipText {
public:
    ClipText() = default;
    // From UTF-16: an unpaired surrogate becomes "?".
    ClipText(QStringView text);
    ClipText(const QString &text) : ClipText(QStringView(text)) {}
    // Invalid sequences become U+FFFD, so what is held is always valid UTF-8.
    static ClipText fromUtf8(QByteArray utf8);

    const QByteArray &utf8() const { return m_utf8; }
    // Bytes of UTF-8.
    qsizetype size() const { return m_utf8.size(); }
    bool isEmpty() const { return m_utf8.isEmpty(); }
    // Its length as a QString's size() gives it (UTF-16 units), counted without converting.
    qsizetype utf16Size() const;
    QString toString() const { return QString::fromUtf8(m_utf8); }
    // The text's beginning: at most `bytes` bytes of it, no character cut in two.
    QString left(qsizetype bytes) const;

    friend bool operator==(const ClipText &, const ClipText &) = default;
    friend size_t qHash(const ClipText &text, size_t seed = 0) { return qHash(text.m_utf8, seed); }

private:
    explicit ClipText(QByteArray utf8, int) : m_utf8(std::move(utf8)) {}
    QByteArray m_utf8;
};

} // namespace tesmor
