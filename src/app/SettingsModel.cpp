/*
 * Validates and stores the settings window's values in a shared QSettings. Each setter checks its
 * input and either records a reason through refuse() and returns false, or goes through write(),
 * which stores or removes the key, syncs it to disk, clears any standing refusal and emits changed
 * with the key name. Getters read the keys again on every call and fall back to a default when a
 * value is missing or out of range, so the model keeps only the refusal text, the recording flag
 * and the hot key note. Launch at login is handed to LoginItem and hot keys to HotkeyManager,
 * whose registration decides whether a new key combination is kept.
 */
#include "app/SettingsModel.h"

#include "app/LoginItem.h"
#include "capture/CaptureConfig.h"
#include "capture/CaptureTarget.h"
#include "history/ClipboardMonitor.h"

#include <QDir>
#include <QFileInfo>
#include <QKeySequence>
#include <QSettings>
#include <QUrl>

namespace tesmor {

namespace {

// The capture settings the capture reads (CaptureConfig) at each use.
const QString uploadUrlKey = QLatin1String(captureSettings::uploadUrl);
const QString uploadKeyKey = QLatin1String(captureSettings::uploadKey);
const QString captureCommandKey = QLatin1String(captureSettings::captureCommand);
const QString captureTargetKey = QLatin1String(captureSettings::captureTarget);
const QString captureFormatKey = QLatin1String(captureSettings::captureFormat);
const QString jpegQualityKey = QLatin1String(captureSettings::jpegQuality);

// A whole-number setting, or `fallback` when it is absent or not a number in [low, high].
int number(const QSettings &settings, const QString &key, int fallback, int low, int high)
{
    // toInt reports through ok whether the stored value converted; a missing key gives an invalid
    // QVariant, so ok stays false and the fallback is used.
    bool ok = false;
    const int value = settings.value(key).toInt(&ok);
    // Example: jpegQuality() with a stored 150 fails the 1..100 test and returns 82; a stored
    // "abc" fails the conversion and also returns 82.
    return ok && value >= low && value <= high ? value : fallback;
}

} // namespace

const QString SettingsModel::historyLimitKey = QStringLiteral("tesmor.historyLimit");
const QString SettingsModel::historyDaysKey = QStringLiteral("tesmor.historyDays");
const QString SettingsModel::askBeforeDeletingKey = QStringLiteral("tesmor.askBeforeDeleting");
const QString SettingsModel::localFolderKey = QStringLiteral("tesmor.localFolder");
const QString SettingsModel::relockMinutesKey = QStringLiteral("tesmor.relockMinutes");
const QString SettingsModel::relockOnSessionLockKey = QStringLiteral("tesmor.relockOnSessionLock");
const QString SettingsModel::relockOnSuspendKey = QStringLiteral("tesmor.relockOnSuspend");

// Only references are kept, so the settings, login item and hot key manager must outlive the
// model.
SettingsModel::SettingsModel(QSettings &settings, LoginItem &loginItem, HotkeyManager &hotkeys, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_loginItem(loginItem)
    , m_hotkeys(hotkeys)
{
}

// The signal fires only when the text differs, so the same refusal twice in a row notifies once.
// Returning false lets every setter end with `return refuse(...)`.
bool SettingsModel::refuse(const QString &reason)
{
    if (m_refusal != reason) {
        m_refusal = reason;
        Q_EMIT refusalChanged(m_refusal);
    }
    return false;
}

void SettingsModel::write(const QString &key, const QVariant &value)
{
    // A null QVariant, such as the `{}` passed by the blank-input branches, removes the key so
    // that readers fall back to their defaults.
    if (value.isNull())
        m_settings.remove(key);
    else
        m_settings.setValue(key, value);
    m_settings.sync(); // on disk at once: a command or a second look at the file sees it
    // A refusal stands until the next successful write, which is why it is cleared here and not in
    // the setters.
    if (!m_refusal.isEmpty()) {
        m_refusal.clear();
        Q_EMIT refusalChanged(m_refusal);
    }
    // Sent last, after the value is on disk and the refusal is gone, so a listener reading the key
    // sees the new value.
    Q_EMIT changed(key);
}

bool SettingsModel::flag(const QString &key, bool fallback) const
{
    // The fallback is used as the default only when the key is absent; a stored value is converted
    // by QVariant::toBool.
    return m_settings.value(key, fallback).toBool();
}

bool SettingsModel::launchAtLogin() const
{
    return m_loginItem.isRegistered();
}

bool SettingsModel::canLaunchAtLogin() const
{
    return m_loginItem.canRegister();
}

void SettingsModel::setLaunchAtLogin(bool on)
{
    // Goes straight to the login item and not through write(), so no refusal is cleared and this
    // model syncs nothing itself.
    m_loginItem.setEnabled(on);
    Q_EMIT changed(QString::fromLatin1(LoginItem::choiceSetting));
}

QKeyCombination SettingsModel::hotkey(HotkeyManager::Id id) const
{
    return m_hotkeys.keys(id);
}

bool SettingsModel::setHotkey(HotkeyManager::Id id, QKeyCombination keys)
{
    // Where the desktop decides the keys, the refusal text is that same note.
    if (!m_hotkeysDecidedBy.isEmpty())
        return refuse(m_hotkeysDecidedBy);
    // A combination made only of a modifier has that modifier as its key, so a lone Ctrl or Shift
    // press is refused here.
    const Qt::Key key = keys.key();
    if (key == Qt::Key_unknown || key == 0 || key == Qt::Key_Shift || key == Qt::Key_Control || key == Qt::Key_Alt
        || key == Qt::Key_Meta || key == Qt::Key_Super_L || key == Qt::Key_Super_R)
        return refuse(QStringLiteral("Press a key together with Ctrl, Alt or Super"));
    // A plain letter (or one with Shift only) would be taken from every program's typing.
    if (!(keys.keyboardModifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)))
        return refuse(QStringLiteral("%1 needs Ctrl, Alt or Super: without one it would take the key from every program")
                          .arg(HotkeyManager::labelOf(keys)));
    for (const HotkeyManager::Id other : {HotkeyManager::clipboardId, HotkeyManager::captureId, HotkeyManager::filesId}) {
        // The action's own id is skipped, so setting an action to its current keys passes this
        // check.
        if (other != id && m_hotkeys.keys(other) == keys)
            return refuse(QStringLiteral("%1 is already Tesmor\u2019s key for another action").arg(HotkeyManager::labelOf(keys)));
    }
    const QString setting = HotkeyManager::settingOf(id);
    // Kept so the former value, or its absence, can be restored if registration fails.
    const QVariant before = m_settings.value(setting);
    // The new keys are in the settings before registerHotkeys runs and are rolled back below when
    // this action's id comes back from it.
    m_settings.setValue(setting, QKeySequence(keys).toString(QKeySequence::PortableText));
    if (m_hotkeys.registerHotkeys().contains(int(id))) {
        // Another program holds them: the former keys come back, and the file never names these.
        if (before.isNull())
            m_settings.remove(setting);
        else
            m_settings.setValue(setting, before);
        // Registers again with the restored value so the former keys are held once more.
        m_hotkeys.registerHotkeys();
        return refuse(QStringLiteral("%1 is held by another program; choose other keys").arg(HotkeyManager::labelOf(keys)));
    }
    // Rewrites the value just set so that write() syncs it, clears any refusal and emits changed.
    write(setting, m_settings.value(setting));
    return true;
}

void SettingsModel::recordHotkeys(bool recording)
{
    // Repeated calls with the same state do nothing, and none take effect while the desktop
    // decides the keys.
    if (recording == m_recording || !m_hotkeysDecidedBy.isEmpty())
        return;
    m_recording = recording;
    if (recording)
        m_hotkeys.unregisterHotkeys();
    else
        m_hotkeys.registerHotkeys();
}

int SettingsModel::historyLimit() const
{
    return number(m_settings, historyLimitKey, defaultHistoryLimit, minHistoryLimit, maxHistoryLimit);
}

bool SettingsModel::setHistoryLimit(int clips)
{
    // Example: 5 is refused with a message naming 10 and 10,000, digits grouped by the locale
    // through %L.
    if (clips < minHistoryLimit || clips > maxHistoryLimit)
        return refuse(QStringLiteral("The history keeps from %L1 to %L2 clips, not %L3")
                          .arg(minHistoryLimit)
                          .arg(maxHistoryLimit)
                          .arg(clips));
    write(historyLimitKey, clips);
    return true;
}

int SettingsModel::historyDays() const
{
    // The default 0 means clips are kept for good; a stored 4000, above 3650, also reads as 0.
    return number(m_settings, historyDaysKey, 0, 0, maxHistoryDays);
}

bool SettingsModel::setHistoryDays(int days)
{
    // 0 is accepted even though the message names 1 as the lowest count of days, since 0 stands
    // for keeping clips for good.
    if (days < 0 || days > maxHistoryDays)
        return refuse(QStringLiteral("Clips are kept from 1 to %L1 days, or for good").arg(maxHistoryDays));
    write(historyDaysKey, days);
    return true;
}

QStringList SettingsModel::ignoredApps() const
{
    // The ClipboardMonitor defaults apply only while the key is absent, which is why removals
    // write an empty list rather than removing the key.
    return m_settings.value(ClipboardMonitor::ignoreAppsKey, ClipboardMonitor::defaultIgnoredApps()).toStringList();
}

bool SettingsModel::addIgnoredApp(const QString &app)
{
    const QString name = app.trimmed();
    if (name.isEmpty())
        return refuse(QStringLiteral("Name the application by its desktop id, window class or app id"));
    if (name.contains(QLatin1Char(',')) || name.contains(QLatin1Char('\n')))
        return refuse(QStringLiteral("An application name holds no commas or line breaks"));
    QStringList apps = ignoredApps();
    // Duplicates are found ignoring case: "Foo" is refused while "foo" is listed.
    if (apps.contains(name, Qt::CaseInsensitive))
        return refuse(QStringLiteral("%1 is already ignored").arg(name));
    apps.append(name);
    write(ClipboardMonitor::ignoreAppsKey, apps);
    return true;
}

void SettingsModel::removeIgnoredApp(const QString &app)
{
    QStringList apps = ignoredApps();
    // removeAll matches exactly, with case, so a name that is not listed leaves the list
    // unchanged, yet it is still written.
    apps.removeAll(app);
    // An empty list is written as such: absent would bring the defaults back.
    write(ClipboardMonitor::ignoreAppsKey, apps.isEmpty() ? QVariant(QStringList()) : QVariant(apps));
}

bool SettingsModel::recordsImages() const
{
    // Images are recorded unless turned off.
    return flag(ClipboardMonitor::recordImagesKey, true);
}

void SettingsModel::setRecordsImages(bool on)
{
    write(ClipboardMonitor::recordImagesKey, on);
}

bool SettingsModel::recordsPrimarySelection() const
{
    return flag(ClipboardMonitor::recordPrimarySelectionKey, false);
}

void SettingsModel::setRecordsPrimarySelection(bool on)
{
    write(ClipboardMonitor::recordPrimarySelectionKey, on);
}

QList<CaptureTargetChoice> SettingsModel::captureTargets() const
{
    // A provider set through setTargetChoices takes over; otherwise the choices are built from the
    // stored target alone.
    if (m_targetChoices)
        return m_targetChoices();
    return captureTargetChoices({}, {}, m_settings.value(captureTargetKey).toString());
}

void SettingsModel::setCaptureTarget(const QString &target)
{
    // Stored as given, with no check against the choices.
    write(captureTargetKey, target);
}

QString SettingsModel::uploadUrl() const
{
    return m_settings.value(uploadUrlKey).toString();
}

bool SettingsModel::setUploadUrl(const QString &url)
{
    const QString trimmed = url.trimmed();
    // Blank input removes the key instead of storing an empty address.
    if (trimmed.isEmpty()) {
        write(uploadUrlKey, {});
        return true;
    }
    const QUrl parsed(trimmed, QUrl::StrictMode);
    if (!parsed.isValid() || parsed.scheme() != QLatin1String("https") || parsed.host().isEmpty())
        return refuse(QStringLiteral("The upload address must be an https:// address with a host"));
    write(uploadUrlKey, trimmed);
    return true;
}

QString SettingsModel::uploadKey() const
{
    return m_settings.value(uploadKeyKey).toString();
}

void SettingsModel::setUploadKey(const QString &key)
{
    const QString trimmed = key.trimmed();
    // Blank input removes the key, so the default key applies.
    write(uploadKeyKey, trimmed.isEmpty() ? QVariant() : QVariant(trimmed));
}

QString SettingsModel::captureCommand() const
{
    return m_settings.value(captureCommandKey).toString();
}

bool SettingsModel::setCaptureCommand(const QString &command)
{
    const QString trimmed = command.trimmed();
    if (trimmed.isEmpty()) {
        write(captureCommandKey, {});
        return true;
    }
    const std::optional<QStringList> words = splitCommandLine(trimmed);
    // An empty optional means the text could not be split into words.
    if (!words)
        return refuse(QStringLiteral("The command has a quote that is never closed, or ends in a lone backslash"));
    // The placeholder may sit inside a word, as in --out={file}; the trimmed text, not the split
    // words, is what gets stored.
    if (!words->join(QLatin1Char(' ')).contains(QLatin1String("{file}")))
        return refuse(QStringLiteral("The command must name {file}, the PNG file the tool writes"));
    write(captureCommandKey, trimmed);
    return true;
}

QString SettingsModel::captureFormat() const
{
    // Only "png", in any case, reads as png; an absent or unknown value reads as jpeg.
    return m_settings.value(captureFormatKey).toString().toLower() == QLatin1String("png") ? QStringLiteral("png")
                                                                                            : QStringLiteral("jpeg");
}

bool SettingsModel::setCaptureFormat(const QString &format)
{
    // The check is case-sensitive: "PNG" is refused even though the getter would accept it.
    if (format != QLatin1String("jpeg") && format != QLatin1String("png"))
        return refuse(QStringLiteral("Captures are saved as jpeg or png, not \u201C%1\u201D").arg(format));
    write(captureFormatKey, format);
    return true;
}

int SettingsModel::jpegQuality() const
{
    // 82 when absent or outside 1..100.
    return number(m_settings, jpegQualityKey, 82, 1, 100);
}

bool SettingsModel::setJpegQuality(int quality)
{
    if (quality < 1 || quality > 100)
        return refuse(QStringLiteral("JPEG quality goes from 1 to 100, not %1").arg(quality));
    write(jpegQualityKey, quality);
    return true;
}

bool SettingsModel::asksBeforeDeleting() const
{
    return flag(askBeforeDeletingKey, true);
}

void SettingsModel::setAsksBeforeDeleting(bool on)
{
    write(askBeforeDeletingKey, on);
}

QString SettingsModel::localFolder() const
{
    return m_settings.value(localFolderKey).toString();
}

QString SettingsModel::localFolderPath() const
{
    // A relative path, or a folder removed since it was set, yields an empty string, so callers
    // treat it as unset.
    const QFileInfo folder(expandedHome(localFolder()));
    return folder.isAbsolute() && folder.isDir() ? folder.absoluteFilePath() : QString();
}

bool SettingsModel::setLocalFolder(const QString &path)
{
    const QString trimmed = path.trimmed();
    if (trimmed.isEmpty()) {
        write(localFolderKey, {});
        return true;
    }
    // Checked after expanding ~, but the text as typed is what gets stored, so localFolder()
    // returns it unchanged.
    const QFileInfo folder(expandedHome(trimmed));
    if (!folder.isAbsolute())
        return refuse(QStringLiteral("Give the folder\u2019s full path (it may start with ~/)"));
    if (!folder.isDir())
        return refuse(QStringLiteral("%1 is not a folder").arg(trimmed));
    write(localFolderKey, trimmed);
    return true;
}

void SettingsModel::lockNow()
{
    // The model holds no lock state; it only passes the request on.
    Q_EMIT lockRequested();
}

int SettingsModel::relockMinutes() const
{
    // 0, the default, means never; the most is 1440 minutes, one day.
    return number(m_settings, relockMinutesKey, 0, 0, maxRelockMinutes);
}

bool SettingsModel::setRelockMinutes(int minutes)
{
    if (minutes < 0 || minutes > maxRelockMinutes)
        return refuse(QStringLiteral("Relock after 1 to %L1 minutes, or never").arg(maxRelockMinutes));
    write(relockMinutesKey, minutes);
    return true;
}

bool SettingsModel::relocksOnSessionLock() const
{
    // On unless turned off, as is relocking on suspend.
    return flag(relockOnSessionLockKey, true);
}

void SettingsModel::setRelocksOnSessionLock(bool on)
{
    write(relockOnSessionLockKey, on);
}

bool SettingsModel::relocksOnSuspend() const
{
    return flag(relockOnSuspendKey, true);
}

void SettingsModel::setRelocksOnSuspend(bool on)
{
    write(relockOnSuspendKey, on);
}

} // namespace tesmor
