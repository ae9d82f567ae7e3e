/*
 * Builds a tabbed settings window over a SettingsModel. Each page's controls are created once, and
 * each control's user-action signal calls one model setter and then reload(), which refills every
 * control from the model. A refused value therefore snaps back to the stored one while the model's
 * refusal text shows under the tabs. Focus on a hot key field tells the model to let go of the
 * global hot keys for recording, and taking focus away takes them back; the destructor cuts that
 * link first. present() reloads before showing, so the window opens on stored values.
 */
#include "app/SettingsWindow.h"

#include "app/SettingsModel.h"
#include "capture/CaptureTarget.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QEvent>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeySequenceEdit>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

namespace tesmor {

namespace {

// Every control is named for screen readers by the text a sighted person reads beside it.
template<typename Widget>
Widget *named(Widget *widget, const QString &name, const QString &description = {})
{
    // The accessible name is always set; a description, when given, is also shown as the tooltip.
    widget->setAccessibleName(name);
    if (!description.isEmpty()) {
        widget->setAccessibleDescription(description);
        widget->setToolTip(description);
    }
    return widget;
}

QLabel *hint(const QString &text)
{
    auto *label = new QLabel(text);
    label->setWordWrap(true);
    // The placeholder text colour sets hints apart from the values they explain.
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

// A number field as wide as its longest text, not the page.
QSpinBox *numberField(QSpinBox *field)
{
    // A fixed width of at least 180 keeps the spin box from stretching across the form.
    field->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    field->setMinimumWidth(180);
    return field;
}

QFormLayout *formOn(QWidget *page)
{
    auto *form = new QFormLayout(page);
    // Fields that can grow fill the row, while those with a fixed policy, such as the number
    // fields, keep their size.
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    form->setRowWrapPolicy(QFormLayout::DontWrapRows);
    form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return form;
}

} // namespace

SettingsWindow::SettingsWindow(SettingsModel &model, QWidget *parent)
    : QWidget(parent, Qt::Window)
    , m_model(model)
    , m_tabs(new QTabWidget)
    , m_refusal(new QLabel)
{
    // The window's accessible name follows its title.
    setWindowTitle(QStringLiteral("Tesmor \u2014 Settings"));
    setAccessibleName(windowTitle());
    // The & marks give each tab an Alt shortcut.
    m_tabs->addTab(generalPage(), QStringLiteral("&General"));
    m_tabs->addTab(clipboardPage(), QStringLiteral("C&lipboard"));
    m_tabs->addTab(capturePage(), QStringLiteral("Cap&ture"));
    m_tabs->addTab(filesPage(), QStringLiteral("&Files"));
    m_tabs->addTab(securityPage(), QStringLiteral("&Security"));
    m_tabs->setAccessibleName(QStringLiteral("Settings pages"));

    m_refusal->setWordWrap(true);
    m_refusal->setAccessibleName(QStringLiteral("Problem"));
    // Applied through a style sheet so that the refusal stands out from the hints.
    m_refusal->setStyleSheet(QStringLiteral("QLabel { color: #b3261e; font-weight: 600; }"));
    // Its line stays reserved, so that the pages do not jump when a reason comes and goes.
    m_refusal->setMinimumHeight(m_refusal->fontMetrics().lineSpacing());
    // The model emits only when the text changes, and an empty text clears the line while its
    // height stays reserved.
    connect(&m_model, &SettingsModel::refusalChanged, this, [this](const QString &refusal) {
        m_refusal->setText(refusal);
        m_refusal->setAccessibleDescription(refusal);
    });

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close);
    buttons->button(QDialogButtonBox::Close)->setAccessibleName(QStringLiteral("Close"));
    // The Close button sends rejected, which closes the window.
    connect(buttons, &QDialogButtonBox::rejected, this, &QWidget::close);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_tabs);
    layout->addWidget(m_refusal);
    layout->addWidget(buttons);
    // Only the starting size; the user may resize.
    resize(620, 460);
}

SettingsWindow::~SettingsWindow()
{
    // Closing moves the keyboard away from a field, which must no longer reach this window.
    for (const auto &[id, edit] : std::as_const(m_hotkeys)) {
        // Detached first so that the focus change caused by closing cannot call recordHotkeys
        // through eventFilter.
        edit->removeEventFilter(this);
        edit->disconnect(this);
    }
    // Takes the hot keys back if a field was still recording; when nothing was recording, the
    // model ignores the call.
    m_model.recordHotkeys(false);
}

bool SettingsWindow::eventFilter(QObject *watched, QEvent *event)
{
    // Only the hot key fields install this filter: gaining focus starts recording, losing it ends
    // it.
    if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)
        m_model.recordHotkeys(event->type() == QEvent::FocusIn);
    // The event is passed on, not consumed, so the field still gets its focus change.
    return QWidget::eventFilter(watched, event);
}

QWidget *SettingsWindow::generalPage()
{
    auto *page = new QWidget;
    QFormLayout *form = formOn(page);
    m_launchAtLogin = named(new QCheckBox(QStringLiteral("Launch Tesmor when I log in")), QStringLiteral("Launch at login"));
    // reload() afterwards shows what the login item reports, not what was clicked.
    connect(m_launchAtLogin, &QCheckBox::clicked, this, [this](bool on) {
        m_model.setLaunchAtLogin(on);
        reload();
    });
    form->addRow(QString(), m_launchAtLogin);
    // reload() shows this note only where launching at login cannot be registered.
    m_loginNote = hint(QStringLiteral("Only an installed Tesmor can launch at login."));
    form->addRow(QString(), m_loginNote);

    const std::pair<HotkeyManager::Id, QString> actions[] = {
        {HotkeyManager::clipboardId, QStringLiteral("Clipboard history")},
        {HotkeyManager::captureId, QStringLiteral("Capture region")},
        {HotkeyManager::filesId, QStringLiteral("File browser")},
    };
    for (const auto &[id, title] : actions) {
        auto *edit = named(new QKeySequenceEdit, title + QStringLiteral(" hot key"),
                           QStringLiteral("Focus it and press the new keys, with Ctrl, Alt or Super"));
        // Each connection copies its own edit and id, so every field reports for its own action.
        connect(edit, &QKeySequenceEdit::editingFinished, this, [this, edit, id = id] {
            const QKeySequence pressed = edit->keySequence();
            // Only the first combination of the sequence counts. An empty or unchanged field calls
            // no setter, so it raises no refusal, and reload() then puts the stored keys back,
            // replacing a refused combination.
            if (!pressed.isEmpty() && pressed[0] != m_model.hotkey(id))
                m_model.setHotkey(id, pressed[0]);
            reload();
        });
        // Focus events on this field reach eventFilter to start and end recording.
        edit->installEventFilter(this);
        form->addRow(title + QLatin1Char(':'), edit);
        m_hotkeys.append({id, edit});
    }
    // Its text is set by reload(), from the model's note or a standing instruction.
    m_hotkeyNote = hint(QString());
    form->addRow(QString(), m_hotkeyNote);
    return page;
}

QWidget *SettingsWindow::clipboardPage()
{
    auto *page = new QWidget;
    QFormLayout *form = formOn(page);
    // Wider than the model allows, so that a value out of range is refused with its reason
    // instead of silently clamped.
    m_historyLimit = numberField(named(new QSpinBox, QStringLiteral("History size"),
                           QStringLiteral("How many clips the history keeps: %L1 to %L2")
                               .arg(SettingsModel::minHistoryLimit)
                               .arg(SettingsModel::maxHistoryLimit)));
    m_historyLimit->setRange(1, 99'999);
    m_historyLimit->setSuffix(QStringLiteral(" clips"));
    // Without keyboard tracking, typing sends no values until editing ends.
    m_historyLimit->setKeyboardTracking(false);
    connect(m_historyLimit, &QSpinBox::editingFinished, this, [this] {
        // Unchanged values skip the setter; example: typing 5 is refused by the model and reload()
        // shows the stored size again.
        if (m_historyLimit->value() != m_model.historyLimit())
            m_model.setHistoryLimit(m_historyLimit->value());
        reload();
    });
    form->addRow(QStringLiteral("History size:"), m_historyLimit);

    m_historyDays = numberField(named(new QSpinBox, QStringLiteral("Keep clips for"), QStringLiteral("Days a clip is kept; 0 keeps clips for good")));
    m_historyDays->setRange(0, 99'999);
    // 0 is shown as "Forever", which matches how the model reads 0 days.
    m_historyDays->setSpecialValueText(QStringLiteral("Forever"));
    m_historyDays->setSuffix(QStringLiteral(" days"));
    m_historyDays->setKeyboardTracking(false);
    connect(m_historyDays, &QSpinBox::editingFinished, this, [this] {
        if (m_historyDays->value() != m_model.historyDays())
            m_model.setHistoryDays(m_historyDays->value());
        reload();
    });
    form->addRow(QStringLiteral("Keep clips for:"), m_historyDays);

    m_recordImages = named(new QCheckBox(QStringLiteral("Record copied images")), QStringLiteral("Record images"));
    connect(m_recordImages, &QCheckBox::clicked, this, [this](bool on) {
        m_model.setRecordsImages(on);
        reload();
    });
    form->addRow(QString(), m_recordImages);

    m_recordSelection = named(new QCheckBox(QStringLiteral("Record selected text (the primary selection)")),
                              QStringLiteral("Record selected text"),
                              QStringLiteral("Text you select, which a middle click pastes, is recorded too"));
    connect(m_recordSelection, &QCheckBox::clicked, this, [this](bool on) {
        m_model.setRecordsPrimarySelection(on);
        reload();
    });
    form->addRow(QString(), m_recordSelection);

    m_ignoredApps = named(new QListWidget, QStringLiteral("Ignored applications"),
                          QStringLiteral("Nothing is read from the clipboard while one of these is in front"));
    m_ignoredApps->setMinimumHeight(110);
    m_newIgnoredApp = named(new QLineEdit, QStringLiteral("Application to ignore"));
    m_newIgnoredApp->setPlaceholderText(QStringLiteral("Desktop id, window class or app id"));
    auto *add = named(new QPushButton(QStringLiteral("&Add")), QStringLiteral("Add ignored application"));
    auto *remove = named(new QPushButton(QStringLiteral("&Remove")), QStringLiteral("Remove ignored application"));
    // Shared by the Add button and Return; the field is cleared only on success, so refused text
    // stays for correcting.
    const auto addApp = [this] {
        if (m_model.addIgnoredApp(m_newIgnoredApp->text()))
            m_newIgnoredApp->clear();
        reload();
    };
    connect(add, &QPushButton::clicked, this, addApp);
    connect(m_newIgnoredApp, &QLineEdit::returnPressed, this, addApp);
    connect(remove, &QPushButton::clicked, this, [this] {
        // With no row selected nothing is removed, and the list is just reloaded.
        if (const QListWidgetItem *item = m_ignoredApps->currentItem())
            m_model.removeIgnoredApp(item->text());
        reload();
    });
    auto *entry = new QHBoxLayout;
    entry->addWidget(m_newIgnoredApp, 1);
    entry->addWidget(add);
    entry->addWidget(remove);
    auto *ignored = new QVBoxLayout;
    ignored->addWidget(m_ignoredApps);
    ignored->addLayout(entry);
    form->addRow(QStringLiteral("Ignored applications:"), ignored);
    form->addRow(QString(), hint(QStringLiteral("Password managers are ignored from the start.")));
    return page;
}

QWidget *SettingsWindow::capturePage()
{
    auto *page = new QWidget;
    QFormLayout *form = formOn(page);
    m_target = named(new QComboBox, QStringLiteral("Upload captures to"));
    // activated comes only from the user, so reload() refilling this combo writes nothing back.
    connect(m_target, &QComboBox::activated, this, [this](int index) {
        // The item data is the target stored by fillTargets.
        m_model.setCaptureTarget(m_target->itemData(index).toString());
        reload();
    });
    form->addRow(QStringLiteral("Upload captures to:"), m_target);

    m_uploadUrl = named(new QLineEdit, QStringLiteral("Upload endpoint URL"));
    m_uploadUrl->setPlaceholderText(QStringLiteral("https://example.com/upload.php"));
    connect(m_uploadUrl, &QLineEdit::editingFinished, this, [this] {
        // editingFinished also fires on focus loss, and setText in reload() resets the modified
        // flag, so only text the user changed reaches the model.
        if (m_uploadUrl->isModified())
            m_model.setUploadUrl(m_uploadUrl->text());
        reload();
    });
    form->addRow(QStringLiteral("Endpoint URL:"), m_uploadUrl);

    m_uploadKey = named(new QLineEdit, QStringLiteral("Upload key"), QStringLiteral("Blank: the installed default key"));
    // The key is shown only while it is being edited.
    m_uploadKey->setEchoMode(QLineEdit::PasswordEchoOnEdit);
    connect(m_uploadKey, &QLineEdit::editingFinished, this, [this] {
        if (m_uploadKey->isModified())
            m_model.setUploadKey(m_uploadKey->text());
        reload();
    });
    form->addRow(QStringLiteral("Upload key:"), m_uploadKey);

    m_captureCommand = named(new QLineEdit, QStringLiteral("Region tool command"),
                             QStringLiteral("Blank: the desktop's own tool. {file} stands for the PNG the tool writes"));
    m_captureCommand->setPlaceholderText(QStringLiteral("maim -s -u -f png {file}"));
    connect(m_captureCommand, &QLineEdit::editingFinished, this, [this] {
        if (m_captureCommand->isModified())
            m_model.setCaptureCommand(m_captureCommand->text());
        reload();
    });
    form->addRow(QStringLiteral("Region tool:"), m_captureCommand);

    m_format = named(new QComboBox, QStringLiteral("Picture format"));
    // The item data matches the strings the model stores, so reload() can find the current format
    // by data.
    m_format->addItem(QStringLiteral("JPEG"), QStringLiteral("jpeg"));
    m_format->addItem(QStringLiteral("PNG"), QStringLiteral("png"));
    connect(m_format, &QComboBox::activated, this, [this](int index) {
        m_model.setCaptureFormat(m_format->itemData(index).toString());
        reload();
    });
    form->addRow(QStringLiteral("Format:"), m_format);

    m_quality = numberField(named(new QSpinBox, QStringLiteral("JPEG quality")));
    // The same range as the model, so the field clamps instead of letting a refusal happen.
    m_quality->setRange(1, 100);
    m_quality->setKeyboardTracking(false);
    connect(m_quality, &QSpinBox::editingFinished, this, [this] {
        if (m_quality->value() != m_model.jpegQuality())
            m_model.setJpegQuality(m_quality->value());
        reload();
    });
    form->addRow(QStringLiteral("JPEG quality:"), m_quality);
    form->addRow(QString(), hint(QStringLiteral("The upload endpoint always receives JPEG.")));
    return page;
}

QWidget *SettingsWindow::filesPage()
{
    auto *page = new QWidget;
    QFormLayout *form = formOn(page);
    m_askBeforeDeleting = named(new QCheckBox(QStringLiteral("Ask before deleting files")), QStringLiteral("Ask before deleting"));
    connect(m_askBeforeDeleting, &QCheckBox::clicked, this, [this](bool on) {
        m_model.setAsksBeforeDeleting(on);
        reload();
    });
    form->addRow(QString(), m_askBeforeDeleting);

    m_localFolder = named(new QLineEdit, QStringLiteral("Default local folder"), QStringLiteral("Blank: your home folder"));
    m_localFolder->setPlaceholderText(QStringLiteral("~"));
    connect(m_localFolder, &QLineEdit::editingFinished, this, [this] {
        if (m_localFolder->isModified())
            m_model.setLocalFolder(m_localFolder->text());
        reload();
    });
    auto *browse = named(new QPushButton(QStringLiteral("&Browse\u2026")), QStringLiteral("Choose the default local folder"));
    connect(browse, &QPushButton::clicked, this, [this] {
        // Starts at the folder text as typed; a cancelled dialog returns empty text and nothing is
        // written.
        const QString chosen = QFileDialog::getExistingDirectory(this, QStringLiteral("Default local folder"), m_localFolder->text());
        if (!chosen.isEmpty())
            m_model.setLocalFolder(chosen);
        reload();
    });
    auto *folder = new QHBoxLayout;
    folder->addWidget(m_localFolder, 1);
    folder->addWidget(browse);
    form->addRow(QStringLiteral("Default local folder:"), folder);
    return page;
}

QWidget *SettingsWindow::securityPage()
{
    auto *page = new QWidget;
    QFormLayout *form = formOn(page);
    auto *lock = named(new QPushButton(QStringLiteral("Lock &now")), QStringLiteral("Lock now"),
                       QStringLiteral("Forget the decrypted history until you unlock again"));
    lock->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // No setting changes, so this is wired straight to the model without a reload.
    connect(lock, &QPushButton::clicked, &m_model, &SettingsModel::lockNow);
    form->addRow(QString(), lock);

    m_relockMinutes = numberField(named(new QSpinBox, QStringLiteral("Relock after idle minutes"),
                            QStringLiteral("Minutes without using the history before it locks; 0 never")));
    m_relockMinutes->setRange(0, 99'999);
    // 0 is shown as "Never", matching the model's meaning of 0.
    m_relockMinutes->setSpecialValueText(QStringLiteral("Never"));
    m_relockMinutes->setSuffix(QStringLiteral(" minutes idle"));
    m_relockMinutes->setKeyboardTracking(false);
    connect(m_relockMinutes, &QSpinBox::editingFinished, this, [this] {
        if (m_relockMinutes->value() != m_model.relockMinutes())
            m_model.setRelockMinutes(m_relockMinutes->value());
        reload();
    });
    form->addRow(QStringLiteral("Relock after:"), m_relockMinutes);

    m_relockOnSessionLock = named(new QCheckBox(QStringLiteral("Relock when the session locks")),
                                  QStringLiteral("Relock when the session locks"));
    connect(m_relockOnSessionLock, &QCheckBox::clicked, this, [this](bool on) {
        m_model.setRelocksOnSessionLock(on);
        reload();
    });
    form->addRow(QString(), m_relockOnSessionLock);
    m_relockOnSuspend = named(new QCheckBox(QStringLiteral("Relock when the computer suspends")), QStringLiteral("Relock on suspend"));
    connect(m_relockOnSuspend, &QCheckBox::clicked, this, [this](bool on) {
        m_model.setRelocksOnSuspend(on);
        reload();
    });
    form->addRow(QString(), m_relockOnSuspend);
    return page;
}

void SettingsWindow::fillTargets()
{
    // Clearing sends no activated signal, so refilling writes nothing; an empty combo selects its
    // first added item, and a chosen entry then takes the selection.
    m_target->clear();
    for (const CaptureTargetChoice &choice : m_model.captureTargets()) {
        m_target->addItem(choice.label, choice.target);
        if (choice.chosen)
            m_target->setCurrentIndex(m_target->count() - 1);
    }
}

void SettingsWindow::reload()
{
    // Shows what is stored. The controls write on user actions only (clicked, activated,
    // editingFinished), which setting a value here never sends.
    m_launchAtLogin->setChecked(m_model.launchAtLogin());
    // Disabled where registration is not possible, with the note explaining why.
    m_launchAtLogin->setEnabled(m_model.canLaunchAtLogin());
    m_loginNote->setVisible(!m_model.canLaunchAtLogin());
    const QString decided = m_model.hotkeysDecidedBy();
    for (const auto &[id, edit] : std::as_const(m_hotkeys)) {
        edit->setKeySequence(QKeySequence(m_model.hotkey(id)));
        // The fields are locked while the desktop decides the keys, and its note replaces the
        // instruction.
        edit->setEnabled(decided.isEmpty());
    }
    m_hotkeyNote->setText(decided.isEmpty()
                              ? QStringLiteral("Focus a field and press the new keys (Meta is the Super or Windows key).")
                              : decided);
    m_historyLimit->setValue(m_model.historyLimit());
    m_historyDays->setValue(m_model.historyDays());
    m_recordImages->setChecked(m_model.recordsImages());
    m_recordSelection->setChecked(m_model.recordsPrimarySelection());
    // The selected name is kept by text across the refill, so a row chosen for removal stays
    // selected if it is still listed.
    const QString current = m_ignoredApps->currentItem() ? m_ignoredApps->currentItem()->text() : QString();
    m_ignoredApps->clear();
    m_ignoredApps->addItems(m_model.ignoredApps());
    const QList<QListWidgetItem *> again = m_ignoredApps->findItems(current, Qt::MatchExactly);
    if (!again.isEmpty())
        m_ignoredApps->setCurrentItem(again.first());
    fillTargets();
    m_uploadUrl->setText(m_model.uploadUrl());
    m_uploadKey->setText(m_model.uploadKey());
    m_captureCommand->setText(m_model.captureCommand());
    // captureFormat() returns only "jpeg" or "png", both of which are in the combo.
    m_format->setCurrentIndex(m_format->findData(m_model.captureFormat()));
    m_quality->setValue(m_model.jpegQuality());
    m_askBeforeDeleting->setChecked(m_model.asksBeforeDeleting());
    m_localFolder->setText(m_model.localFolder());
    m_relockMinutes->setValue(m_model.relockMinutes());
    m_relockOnSessionLock->setChecked(m_model.relocksOnSessionLock());
    m_relockOnSuspend->setChecked(m_model.relocksOnSuspend());
}

void SettingsWindow::present()
{
    // Reloading first means values changed elsewhere since the last showing are current; raise and
    // activateWindow bring an already open window to the front.
    reload();
    show();
    raise();
    activateWindow();
}

} // namespace tesmor
