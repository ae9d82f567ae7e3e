#pragma once

#include "platform/RegionCapture.h"

#include <QString>
#include <QStringList>

#include <optional>

class QSettings;

namespace tesmor {

// The endpoint nobody can own: ".invalid" never resolves, so until the person names their own
// server no screenshot can reach a stranger's.
inline constexpr char placeholderUploadUrl[] = "https://upload.tesmor.invalid/ScreenCaptures/upload.php";

// The names of the capture's settings in Tesmor.conf.
namespace captureSettings {
inline constexpr char uploadUrl[] = "tesmor.uploadURL";
inline constexpr char uploadKey[] = "tesmor.uploadKey";
inline constexpr char caFile[] = "tesmor.caFile";
inline constexpr char captureCommand[] = "tesmor.captureCommand";
inline constexpr char captureTarget[] = "tesmor.captureTarget";
inline constexpr char captureName[] = "tesmor.captureName";
inline constexpr char captureFormat[] = "tesmor.captureFormat";
inline constexpr char jpegQuality[] = "tesmor.jpegQuality";
inline constexpr char captureSaveFolder[] = "tesmor.captureSaveFolder";
inline constexpr char linkExpiry[] = "tesmor.linkExpiry";
} // namespace captureSettings

// Splits a command line into words the way a POSIX shell does, without expanding anything:
// blanks separate words; '…' keeps every character; "…" keeps every character but a backslash
// before " \ $ ` (which it escapes); elsewhere a backslash keeps the next character as it is.
// None for an unterminated quote or a final lone backslash.
std::optional<QStringList> splitCommandLine(const QString &line);

// The settings of region capture and upload, read anew on every use so that a change applies to
// the next capture: tesmor.uploadURL, tesmor.uploadKey, tesmor.caFile, tesmor.captureCommand.
// The default upload key comes from the defaults file installed with Tesmor.
class CaptureConfig {
public:
    CaptureConfig(const QSettings &settings, QString defaultsFile);

    // Where the installed defaults file is: beside the installed executable, else in the XDG data
    // folders. Empty when there is none.
    static QString installedDefaultsFile();

    QString uploadUrl() const; // the placeholder while the setting is absent or blank
    bool hasPlaceholderUrl() const { return uploadUrl() == QLatin1String(placeholderUploadUrl); }
    // The setting without surrounding white space; when absent or blank, the shipped default
    // (empty only when no defaults file is installed).
    QString uploadKey() const;
    QString caFile() const;

    // The command line of tesmor.captureCommand split into words; none when absent or blank.
    // Throws RegionCaptureError when it cannot be split.
    std::optional<QStringList> captureCommand() const;
    // The screenshot tool to run: the configured command, else the first of the known tools
    // installed on PATH; none when neither exists.
    std::optional<QStringList> regionToolCommand() const;
    // The screenshot tool for `mode`: for a region, regionToolCommand(); for the whole screen or
    // the active window (`windowId`, 0 when unknown), the first known tool on PATH that takes it
    // without asking. tesmor.captureCommand drags out regions only, so it is not used for these.
    std::optional<QStringList> toolCommand(CaptureMode mode, quint64 windowId) const;

    // tesmor.captureTarget as written (parse with CaptureTarget::parse).
    QString captureTarget() const;
    // tesmor.captureName, else the default template.
    QString captureNameTemplate() const;
    // tesmor.captureFormat: "jpeg" (also when unset) or "png". Throws CaptureSettingError otherwise.
    QString captureFormat() const;
    // tesmor.jpegQuality when it is a whole number from 1 to 100, else the default 82.
    int jpegQuality() const;
    // tesmor.captureSaveFolder with "~" expanded: where a copy of every capture is kept. Empty: none.
    QString captureSaveFolder() const;
    // Where a capture that could not be delivered is kept: the save folder, else Pictures/Tesmor.
    QString keptCaptureFolder() const;
    // tesmor.linkExpiry, else the default.
    QString linkExpiry() const;

private:
    QString setting(const char *key) const;

    const QSettings &m_settings;
    QString m_defaultsFile;
};

} // namespace tesmor
