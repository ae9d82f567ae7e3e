#pragma once

#include <QString>

// How the S3 and Azure clients read a browser path: the first segment names the bucket or
// container when the site leaves it empty (root mode), else the whole path is a key in the site's.
namespace tesmor::ObjectStorePaths {

struct Location {
    QString container; // bucket or container; empty for the account's top level
    QString key;       // object key or blob name, no leading "/"
};

// `containerSetting` is the site's bucket or container, trimmed; empty means root mode.
Location split(const QString &path, const QString &containerSetting);

// The prefix a folder listing asks for: "" for the top, else the folder with one final "/".
QString listingPrefix(const QString &folder);

// The last non-empty "/" segment of the normalised text, or the whole text when it has none.
QString lastSegment(const QString &text);

// Removes one leading "/".
QString withoutLeadingSlash(const QString &text);

} // namespace tesmor::ObjectStorePaths
