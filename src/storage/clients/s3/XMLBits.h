#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// Just enough reading of the object stores' XML replies: no parser, no namespaces, no
// attributes, no CDATA. Tags are matched case-insensitively.
namespace tesmor::XMLBits {

// The text of the first <tag ...>…</tag>, with &amp; &lt; &gt; decoded in one pass and outer white
// space removed. A longer tag name that begins with `tag` matches too; nested elements come back
// as raw text.
std::optional<QString> value(const QString &text, const QString &tag);

// Every whole <tag>…</tag> element in order, opening and closing tags included. Self-closed
// elements are skipped; same-named elements nested in each other are not supported.
QStringList blocks(const QString &text, const QString &tag);

} // namespace tesmor::XMLBits
