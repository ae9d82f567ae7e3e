#pragma once

#include "app/HotkeyManager.h"

#include <QKeyCombination>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

class QSettings;

namespace tesmor {

struct CaptureTargetChoice;
class LoginItem;

// What the settings window shows and changes: every value is read from and written to the same
// Tesmor.conf keys the rest of Tesmor reads, so a change applies at once. A value that cannot be
// used is refused: nothing is written, and `refusal` says why until the next change succeeds.
class SettingsModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString refusal READ refusal NOTIFY refusalChanged)

public:
    static constexpr int minHistoryLimit = 10;
    static constexpr int maxHistoryLimit = 10'000;
    static constexpr int defaultHistoryLimit = 100;
    static constexpr int maxHistoryDays = 3650;
    static constexpr int maxRelockMinutes = 24 * 60;

    static const QString historyLimitKey;
    static const QString historyDaysKey;
    static const QString askBeforeDeletingKey;
    static const QString localFolderKey;
    static const QString relockMinutesKey;
    static const QString relockOnSessionLockKey;
    static const QString relockOnSuspendKey;

    using TargetChoices = std::function<QList<CaptureTargetChoice>()>;

    SettingsModel(QSettings &settings, LoginItem &loginItem, HotkeyManager &hotkeys, QObject *parent = nullptr);

    QString refusal() const { return m_refusal; }

    // --- General
    bool launchAtLogin() const;
    bool canLaunchAtLogin() const;
    void setLaunchAtLogin(bool on);
    QKeyCombination hotkey(HotkeyManager::Id id) const;
    // Takes the keys at once; refused when they lack Ctrl, Alt or Super, repeat another of
    // Tesmor's hot keys, or another program holds them (the former keys are taken back).
    bool setHotkey(HotkeyManager::Id id, QKeyCombination keys);
    // While a hot key is being recorded Tesmor's own keys are let go, so that pressing one reaches
    // the field instead of starting its action; they are taken again afterwards (or by setHotkey).
    void recordHotkeys(bool recording);
    // Non-empty where the desktop, not Tesmor, decides the keys (Wayland portal, GNOME): the
    // text says so and the keys cannot be recorded here.
    QString hotkeysDecidedBy() const { return m_hotkeysDecidedBy; }
    void setHotkeysDecidedBy(const QString &note) { m_hotkeysDecidedBy = note; }

    // --- Clipboard
    int historyLimit() const;
    bool setHistoryLimit(int clips);
    int historyDays() const; // 0: kept for good
    bool setHistoryDays(int days);
    QStringList ignoredApps() const;
    bool addIgnoredApp(const QString &app);
    void removeIgnoredApp(const QString &app);
    bool recordsImages() const;
    void setRecordsImages(bool on);
    // Text selected anywhere (the primary selection, pasted with a middle click); off by default.
    bool recordsPrimarySelection() const;
    void setRecordsPrimarySelection(bool on);

    // --- Capture
    QList<CaptureTargetChoice> captureTargets() const;
    void setTargetChoices(TargetChoices choices) { m_targetChoices = std::move(choices); }
    void setCaptureTarget(const QString &target);
    QString uploadUrl() const;
    bool setUploadUrl(const QString &url); // blank: unset
    QString uploadKey() const;
    void setUploadKey(const QString &key); // blank: the installed default
    QString captureCommand() const;
    bool setCaptureCommand(const QString &command); // blank: the desktop's own tool
    QString captureFormat() const;
    bool setCaptureFormat(const QString &format);
    int jpegQuality() const;
    bool setJpegQuality(int quality);

    // --- Files
    bool asksBeforeDeleting() const;
    void setAsksBeforeDeleting(bool on);
    QString localFolder() const; // as written; empty: the home folder
    // The folder it names, `~` expanded; empty when unset or not a folder (any more).
    QString localFolderPath() const;
    bool setLocalFolder(const QString &path);

    // --- Security
    void lockNow();
    int relockMinutes() const; // 0: never
    bool setRelockMinutes(int minutes);
    bool relocksOnSessionLock() const;
    void setRelocksOnSessionLock(bool on);
    bool relocksOnSuspend() const;
    void setRelocksOnSuspend(bool on);

Q_SIGNALS:
    void refusalChanged(const QString &refusal);
    // A key was written (its name).
    void changed(const QString &key);
    void lockRequested();

private:
    bool refuse(const QString &reason);
    void write(const QString &key, const QVariant &value);
    bool flag(const QString &key, bool fallback) const;

    QSettings &m_settings;
    LoginItem &m_loginItem;
    HotkeyManager &m_hotkeys;
    TargetChoices m_targetChoices;
    QString m_refusal;
    QString m_hotkeysDecidedBy;
    bool m_recording = false;
};

} // namespace tesmor
