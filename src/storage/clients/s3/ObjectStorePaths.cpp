/*
 * Turns a browser path into a bucket-or-container and key pair, and derives listing prefixes and
 * display names from paths; every key it returns has its leading "/" removed. The site's container
 * setting decides which of the two readings `split` applies.
 */
#include "storage/clients/s3/ObjectStorePaths.h"

#include "storage/StorageModel.h"

#include <QStringList>

namespace tesmor::ObjectStorePaths {

QString withoutLeadingSlash(const QString &text)
{
    return text.startsWith(QLatin1Char('/')) ? text.mid(1) : text;
}

Location split(const QString &path, const QString &containerSetting)
{
    const QString normalized = normalizeRemotePath(path);
    if (!containerSetting.isEmpty())
        return {containerSetting, withoutLeadingSlash(normalized)};
    // Root mode: "/photos/2020/a.jpg" gives {"photos", "2020/a.jpg"}, and "/photos" (no further
    // slash) gives {"photos", ""}.
    const qsizetype slash = withoutLeadingSlash(normalized).indexOf(QLatin1Char('/'));
    const QString rest = withoutLeadingSlash(normalized);
    if (slash < 0)
        return {rest, QString()};
    return {rest.left(slash), rest.mid(slash + 1)};
}

QString listingPrefix(const QString &folder)
{
    // The top asks for everything; "docs" and "/docs/" both become "docs/".
    if (folder == QLatin1String("/"))
        return {};
    QString prefix = withoutLeadingSlash(folder);
    if (!prefix.isEmpty() && !prefix.endsWith(QLatin1Char('/')))
        prefix += QLatin1Char('/');
    return prefix;
}

QString lastSegment(const QString &text)
{
    const QStringList segments = normalizeRemotePath(text).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // When no segment is left, the caller's text comes back as given, not its normalised form.
    return segments.isEmpty() ? text : segments.last();
}

} // namespace tesmor::ObjectStorePaths
