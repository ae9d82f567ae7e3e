#pragma once

#include "storage/StorageModel.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <stdexcept>

namespace tesmor {

// A setting of capture that cannot be used; what() is the text the user sees.
class CaptureSettingError : public std::runtime_error {
public:
    explicit CaptureSettingError(const QString &message) : std::runtime_error(message.toStdString()) {}
};

// Where a capture goes, as tesmor.captureTarget names it:
//   endpoint                   the HTTPS upload endpoint (tesmor.uploadURL); also when unset
//   site:NAME-OR-ID[/FOLDER]   a saved site, into FOLDER below its starting folder
//   uploader:NAME              a custom uploader
//   clipboard                  no upload: the picture itself on the clipboard
//   folder:PATH                no upload: the picture saved in PATH ("~" is the home folder)
struct CaptureTarget {
    enum class Kind { endpoint, site, uploader, clipboard, folder };
    Kind kind = Kind::endpoint;
    QString name;   // the site's name or id, the uploader's name, the folder's path
    QString folder; // site: the folder below the starting folder, without leading or trailing "/"

    // Throws CaptureSettingError for a value that names no kind of target or lacks its name.
    static CaptureTarget parse(const QString &setting);
    bool operator==(const CaptureTarget &) const = default;
};

// `path` with a leading "~" standing for the home folder.
QString expandedHome(const QString &path);

// The saved site a site target names: by id first, else by name (ignoring case). Null when none.
const StorageSite *findSite(const QList<StorageSite> &sites, const QString &nameOrId);

// Where on the site the capture `fileName` goes, as the site's client takes paths.
QString sitePathOf(const StorageSite &site, const QString &folder, const QString &fileName);

// The default name template: tesmor-YYYYMMDD-HHMMSS-XXXX.EXT.
inline constexpr char defaultCaptureName[] = "tesmor-{date}-{time}-{random}.{ext}";

// The file name of a capture from `nameTemplate` (tesmor.captureName): {date} is YYYYMMDD and
// {time} HHMMSS of `localTime`, {random} four random base-32 characters, {ext} the format's
// extension. Throws CaptureSettingError for an unknown placeholder or a name that is empty, "."
// or "..", holds "/" or a control character.
QString captureFileName(const QString &nameTemplate, const QDateTime &localTime, const QString &extension);
// As above with `random` in place of the random characters.
QString captureFileName(const QString &nameTemplate, const QDateTime &localTime, const QString &extension,
                        const QString &random);

// `count` characters of the base-32 alphabet (a-z, 2-7), from the system's random source.
QString randomBase32(int count);

// One entry of the tray's "Upload captures to" menu.
struct CaptureTargetChoice {
    QString label;
    QString target; // the value of tesmor.captureTarget it stands for
    bool chosen = false;
    bool operator==(const CaptureTargetChoice &) const = default;
};

// The choices: the HTTPS endpoint, each saved site, each custom uploader, the clipboard only; the
// one `current` (the setting's value) names is chosen: a site by name or id, whatever its folder.
// A site is offered by name, or by id where its name would read back as another site or a
// folder; the chosen site offers `current` itself, so choosing it again changes nothing.
QList<CaptureTargetChoice> captureTargetChoices(const QList<StorageSite> &sites, const QStringList &uploaderNames,
                                                const QString &current);

} // namespace tesmor
