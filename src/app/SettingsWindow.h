#pragma once

#include "app/HotkeyManager.h"

#include <QWidget>

class QCheckBox;
class QComboBox;
class QKeySequenceEdit;
class QLabel;
class QLineEdit;
class QListWidget;
class QSpinBox;
class QTabWidget;

namespace tesmor {

class SettingsModel;

// "Tesmor — Settings": one page per area over SettingsModel. Each control hands its change to one
// model operation and shows the stored value again afterwards, so a refused value never stays.
class SettingsWindow : public QWidget {
    Q_OBJECT

public:
    explicit SettingsWindow(SettingsModel &model, QWidget *parent = nullptr);
    ~SettingsWindow() override;

    // Shows the window with the values the settings hold now, in front.
    void present();

protected:
    // A hot-key field with the keyboard lets keys through to itself (see SettingsModel::recordHotkeys).
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *generalPage();
    QWidget *clipboardPage();
    QWidget *capturePage();
    QWidget *filesPage();
    QWidget *securityPage();
    void reload();
    void fillTargets();

    SettingsModel &m_model;
    QTabWidget *m_tabs;
    QLabel *m_refusal;
    QCheckBox *m_launchAtLogin;
    QLabel *m_loginNote;
    QList<std::pair<HotkeyManager::Id, QKeySequenceEdit *>> m_hotkeys;
    QLabel *m_hotkeyNote;
    QSpinBox *m_historyLimit;
    QSpinBox *m_historyDays;
    QListWidget *m_ignoredApps;
    QLineEdit *m_newIgnoredApp;
    QCheckBox *m_recordImages;
    QCheckBox *m_recordSelection;
    QComboBox *m_target;
    QLineEdit *m_uploadUrl;
    QLineEdit *m_uploadKey;
    QLineEdit *m_captureCommand;
    QComboBox *m_format;
    QSpinBox *m_quality;
    QCheckBox *m_askBeforeDeleting;
    QLineEdit *m_localFolder;
    QSpinBox *m_relockMinutes;
    QCheckBox *m_relockOnSessionLock;
    QCheckBox *m_relockOnSuspend;
};

} // namespace tesmor
