/*
 * Turns the tesmor.captureTarget setting into a CaptureTarget, finds a site target among the saved
 * sites, builds a capture's path on a site and its file name, and lists the menu's choices with
 * the current setting marked. parse is the one reader of the setting. siteTarget and
 * captureTargetChoices feed values back through it, so a site is offered by name and a choice
 * counts as chosen only when parse reads the value back to the same target. Every unusable setting
 * or name surfaces as CaptureSettingError.
 */
#include "capture/CaptureTarget.h"

#include "storage/StorageModel.h"

#include <QDir>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QUuid>

namespace tesmor {

namespace {

// The prefixes are shared by parse, siteTarget and captureTargetChoices, so a value the menu
// writes reads back through parse unchanged.
const QString sitePrefix = QStringLiteral("site:");
const QString uploaderPrefix = QStringLiteral("uploader:");
const QString folderPrefix = QStringLiteral("folder:");

// Strips every leading and trailing slash but keeps the inner ones: "//a/b/" becomes "a/b", and
// "///" becomes empty.
QString trimmedSlashes(QString text)
{
    while (text.startsWith(QLatin1Char('/')))
        text.remove(0, 1);
    while (text.endsWith(QLatin1Char('/')))
        text.chop(1);
    return text;
}

} // namespace

// Only a lone "~" or a leading "~/" is expanded; "~user/x" and "a/~" come back as given.
// "~/Pictures" gives the home path plus "/Pictures", since mid(1) keeps the slash.
QString expandedHome(const QString &path)
{
    if (path == QLatin1String("~"))
        return QDir::homePath();
    if (path.startsWith(QLatin1String("~/")))
        return QDir::homePath() + path.mid(1);
    return path;
}

CaptureTarget CaptureTarget::parse(const QString &setting)
{
    // Keywords and prefixes are compared case-sensitively after trimming, so " clipboard " is
    // taken but "Clipboard" or "Site:x" falls through to the final throw.
    const QString value = setting.trimmed();
    if (value.isEmpty() || value == QLatin1String("endpoint"))
        return {};
    if (value == QLatin1String("clipboard"))
        return {Kind::clipboard, {}, {}};
    // Both "site:" and "uploader:   " throw here, because the name is trimmed before the emptiness
    // check.
    const auto named = [&value](const QString &prefix, const char *what) {
        const QString name = value.mid(prefix.size()).trimmed();
        if (name.isEmpty())
            throw CaptureSettingError(QStringLiteral("tesmor.captureTarget \"%1\" names no %2").arg(value, QLatin1String(what)));
        return name;
    };
    if (value.startsWith(sitePrefix)) {
        // Traced: "site: /Backup/shots/new/ " gives rest "Backup/shots/new", slash 6, name
        // "Backup", folder "shots/new". A site name can therefore never hold "/", and such a site
        // must be named by its id.
        const QString rest = trimmedSlashes(named(sitePrefix, "site"));
        const qsizetype slash = rest.indexOf(QLatin1Char('/'));
        const QString folder = slash < 0 ? QString() : trimmedSlashes(rest.mid(slash + 1));
        // Each path component is tested, so "a/../b" throws but "a..b" passes; an empty folder
        // splits into one empty part and passes.
        if (folder.split(QLatin1Char('/')).contains(QStringLiteral("..")))
            throw CaptureSettingError(QStringLiteral("tesmor.captureTarget \"%1\": the folder may not climb out with \"..\"").arg(value));
        return {Kind::site, slash < 0 ? rest : rest.left(slash), folder};
    }
    if (value.startsWith(uploaderPrefix))
        return {Kind::uploader, named(uploaderPrefix, "uploader"), {}};
    // Home expansion applies here only; the folder path keeps its slashes, unlike a site's folder.
    if (value.startsWith(folderPrefix))
        return {Kind::folder, expandedHome(named(folderPrefix, "folder")), {}};
    throw CaptureSettingError(
        QStringLiteral("tesmor.captureTarget \"%1\" is none of endpoint, site:NAME/FOLDER, uploader:NAME, clipboard, folder:PATH")
            .arg(value));
}

// Two passes, so a match by id wins over a match by name anywhere in the list. A text that is no
// UUID gives a null id and skips the first pass. With duplicate names, the first in list order
// wins. The pointer refers into `sites` and holds only while that list lives unchanged.
const StorageSite *findSite(const QList<StorageSite> &sites, const QString &nameOrId)
{
    const QUuid id = QUuid::fromString(nameOrId);
    for (const StorageSite &site : sites) {
        if (!id.isNull() && site.id == id)
            return &site;
    }
    for (const StorageSite &site : sites) {
        if (site.name.compare(nameOrId, Qt::CaseInsensitive) == 0)
            return &site;
    }
    return nullptr;
}

// Traced: an FTP site with initialPath "/pub", folder "shots" and file "a.png" gives
// "/pub/shots/a.png". With "/pub/" there is no doubled slash. An SFTP site with no initialPath
// gives the relative "shots/a.png".
QString sitePathOf(const StorageSite &site, const QString &folder, const QString &fileName)
{
    const QString below = folder.isEmpty() ? fileName : folder + QLatin1Char('/') + fileName;
    switch (site.kind) {
    case StorageKind::ftp:
    case StorageKind::sftp: {
        // FTP starts at "/" and SFTP at the login folder, where a relative path begins.
        QString start = site.initialPath;
        if (start.isEmpty() && site.kind == StorageKind::ftp)
            start = QStringLiteral("/");
        if (start.isEmpty())
            return below;
        return start.endsWith(QLatin1Char('/')) ? start + below : start + QLatin1Char('/') + below;
    }
    case StorageKind::s3:
    case StorageKind::wasabi:
    case StorageKind::azure:
        break;
    }
    return below; // a key below the bucket or container
}

// Four characters are drawn on each call, even when the template has no {random}.
QString captureFileName(const QString &nameTemplate, const QDateTime &localTime, const QString &extension)
{
    return captureFileName(nameTemplate, localTime, extension, randomBase32(4));
}

QString captureFileName(const QString &nameTemplate, const QDateTime &localTime, const QString &extension,
                        const QString &random)
{
    // Matches braces with no brace inside: "{{date}}" replaces only the inner "{date}" and keeps
    // the outer braces as text, while "{}" yields an empty key and throws.
    static const QRegularExpression placeholder(QStringLiteral("\\{([^{}]*)\\}"));
    QString name;
    qsizetype from = 0;
    for (QRegularExpressionMatchIterator it = placeholder.globalMatch(nameTemplate); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        // Copies the literal text between the previous match's end and this match.
        name += nameTemplate.mid(from, match.capturedStart() - from);
        const QString key = match.captured(1);
        if (key == QLatin1String("date"))
            name += localTime.toString(QStringLiteral("yyyyMMdd"));
        else if (key == QLatin1String("time"))
            name += localTime.toString(QStringLiteral("HHmmss"));
        else if (key == QLatin1String("random"))
            name += random;
        else if (key == QLatin1String("ext"))
            name += extension;
        else
            throw CaptureSettingError(QStringLiteral("tesmor.captureName \"%1\": unknown placeholder {%2} (use {date}, {time}, {random}, {ext})")
                                          .arg(nameTemplate, key));
        // For example, {time} at 14:05:09 gives "140509".
        from = match.capturedEnd();
    }
    // Appends the text after the last placeholder, or the whole template when there is none.
    name += nameTemplate.mid(from);
    // The checks run on the finished name, so a "/" in the literal text or in the extension throws
    // too, as does a name of blanks only.
    const bool control = std::any_of(name.cbegin(), name.cend(), [](QChar c) { return c.category() == QChar::Other_Control; });
    if (name.trimmed().isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") || name.contains(QLatin1Char('/'))
        || control)
        throw CaptureSettingError(
            QStringLiteral("tesmor.captureName \"%1\" gives \"%2\", which is not a file name").arg(nameTemplate, name));
    return name;
}

QString randomBase32(int count)
{
    // bounded(32) gives 0 to 31 and so never reaches the string's terminating byte; a count of
    // zero or less gives an empty text.
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyz234567";
    QString text;
    for (int i = 0; i < count; ++i)
        text += QLatin1Char(alphabet[QRandomGenerator::system()->bounded(32)]);
    return text;
}

namespace {

// A site matches by identity after lookup, so "site:Backup", "site:backup/shots" and the site's id
// all choose the same site, and an unknown site chooses nothing. For endpoint and clipboard, equal
// kinds suffice.
bool isChosenTarget(const CaptureTargetChoice &choice, const CaptureTarget &chosen, const QList<StorageSite> &sites)
{
    const CaptureTarget offered = CaptureTarget::parse(choice.target);
    if (chosen.kind != offered.kind)
        return false;
    switch (chosen.kind) {
    case CaptureTarget::Kind::site: {
        const StorageSite *site = findSite(sites, chosen.name);
        return site && site == findSite(sites, offered.name);
    }
    case CaptureTarget::Kind::uploader:
        return chosen.name.compare(offered.name, Qt::CaseInsensitive) == 0;
    case CaptureTarget::Kind::folder:
        return chosen.name == offered.name;
    case CaptureTarget::Kind::endpoint:
    case CaptureTarget::Kind::clipboard:
        break;
    }
    return true;
}

// The value that names `site`: by its name where that reads back as this site and no folder,
// else by its id (a name with "/", blanks at its ends, or shared with another site).
QString siteTarget(const StorageSite &site, const QList<StorageSite> &sites)
{
    const QString byName = sitePrefix + site.name;
    try {
        const CaptureTarget read = CaptureTarget::parse(byName);
        // The pointer comparison needs `site` to be an element of `sites` itself, as in
        // captureTargetChoices; with a copy, it would never hold.
        if (read.kind == CaptureTarget::Kind::site && read.folder.isEmpty() && findSite(sites, read.name) == &site)
            return byName;
    } catch (const CaptureSettingError &) {
        // an empty name: the id it is
    }
    // The form without braces is one that QUuid::fromString in findSite reads back.
    return sitePrefix + site.id.toString(QUuid::WithoutBraces);
}

} // namespace

QList<CaptureTargetChoice> captureTargetChoices(const QList<StorageSite> &sites, const QStringList &uploaderNames,
                                                const QString &current)
{
    // No folder target is ever offered, so a folder setting leaves every choice unchosen.
    QList<CaptureTargetChoice> choices{{QStringLiteral("HTTPS endpoint"), QStringLiteral("endpoint")}};
    for (const StorageSite &site : sites)
        choices.append({site.name, siteTarget(site, sites)});
    for (const QString &name : uploaderNames)
        choices.append({name, uploaderPrefix + name});
    choices.append({QStringLiteral("Clipboard only"), QStringLiteral("clipboard")});
    std::optional<CaptureTarget> chosen;
    try {
        chosen = CaptureTarget::parse(current);
    } catch (const CaptureSettingError &) {
        return choices; // a setting that names nothing checks nothing
    }
    // Only the first matching choice is marked, so two uploader names that differ only in case
    // mark just the first.
    for (CaptureTargetChoice &choice : choices) {
        if (isChosenTarget(choice, *chosen, sites)) {
            choice.chosen = true;
            if (chosen->kind == CaptureTarget::Kind::site)
                choice.target = current.trimmed(); // chosen again, it keeps a folder set by hand
            break;
        }
    }
    return choices;
}

} // namespace tesmor
