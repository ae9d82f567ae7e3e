/*
 * Builds the two-row bar where the user edits the connection draft, connects or disconnects, saves
 * or deletes a site and reads the status line. The browser's model owns the draft. Each field's
 * edit copies the draft, changes one member and hands the copy back through setDraft. The model's
 * draftChanged then calls showDraft, which writes the draft into the fields and shows only the
 * fields the draft's kind uses. connectedChanged, statusChanged, busyChanged and the store's
 * sitesChanged update the button, the status line, the bar's enabled state and the delete button.
 * The constructor runs each update once, because the signals only report later changes.
 */
#include "browser/ConnectionBar.h"

#include "browser/BrowserDialogs.h"
#include "browser/BrowserItemModels.h"
#include "browser/BrowserWidgets.h"
#include "storage/SiteStore.h"
#include "storage/clients/sftp/SftpClient.h"

#include <QAction>
#include <QComboBox>
#include <QCompleter>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>

namespace tesmor {

using namespace BrowserWidgets;

namespace {

QString portText(qint64 port)
{
    // A port reads best without a group separator ("8080", not "8,080").
    QLocale locale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    // Port 0 stands for "no port given" and shows as an empty field.
    return port == 0 ? QString() : locale.toString(port);
}

QString usernamePlaceholder(StorageKind kind)
{
    switch (kind) {
    case StorageKind::wasabi:
    case StorageKind::s3:
        return QStringLiteral("Access key");
    case StorageKind::azure:
        return QStringLiteral("Account name");
    case StorageKind::ftp:
    case StorageKind::sftp:
        break;
    }
    // FTP and SFTP leave the switch and get the plain "Username" label.
    return QStringLiteral("Username");
}

QString secretPlaceholder(StorageKind kind)
{
    switch (kind) {
    case StorageKind::wasabi:
    case StorageKind::s3:
        return QStringLiteral("Secret key");
    case StorageKind::azure:
        return QStringLiteral("Account key");
    case StorageKind::sftp:
        return QStringLiteral("Password (optional with a key)");
    case StorageKind::ftp:
        break;
    }
    // FTP leaves the switch and gets the plain "Password" label.
    return QStringLiteral("Password");
}

} // namespace

ConnectionBar::ConnectionBar(FileBrowserModel &model, QWidget *parent) : QWidget(parent), m_model(model)
{
    auto *lines = new QVBoxLayout(this);
    lines->setContentsMargins(10, 10, 10, 10);
    lines->setSpacing(8);

    auto *first = new QHBoxLayout;
    first->setSpacing(8);
    m_kind = new QComboBox;
    m_kind->setFixedWidth(150);
    m_kind->setAccessibleName(QStringLiteral("Protocol"));
    m_kind->setToolTip(QStringLiteral("Protocol"));
    for (StorageKind kind : StorageKinds::all)
        m_kind->addItem(BrowserIcons::ofKind(kind), StorageKinds::title(kind), int(kind));
    // activated fires only on the user's choice, not on showDraft's setCurrentIndex, so showing
    // the draft does not write it back to the model.
    connect(m_kind, &QComboBox::activated, this,
            [this](int index) { m_model.changeDraftKind(StorageKind(m_kind->itemData(index).toInt())); });
    first->addWidget(m_kind);
    m_host = addDraftField(QStringLiteral("Host / endpoint"), 0, [](StorageSite &s, const QString &t) { s.host = t; });
    // Host names come from SftpClient::configuredHosts with the standard options. showDraft
    // attaches this completer to the host field only while the draft is SFTP.
    m_hostAliases = new QCompleter(SftpClient::configuredHosts(SftpOptions::standard(QString())), m_host);
    m_hostAliases->setCaseSensitivity(Qt::CaseInsensitive);
    // A chosen completion is typed text like any other: it goes to the draft.
    connect(m_hostAliases, qOverload<const QString &>(&QCompleter::activated), this, [this](const QString &host) {
        StorageSite draft = m_model.draft();
        draft.host = host;
        m_model.setDraft(draft);
    });
    first->addWidget(m_host, 1);
    m_port = addDraftField(QStringLiteral("Port"), 60, [](StorageSite &s, const QString &t) {
        bool ok = false;
        // The port text is read with the locale's rules. Text that does not parse, such as an
        // empty field, stores 0, and the validator keeps typed values within 0 to 65535.
        const qint64 port = QLocale().toLongLong(t, &ok);
        s.port = ok ? port : 0;
    });
    m_port->setValidator(new QIntValidator(0, 65535, m_port));
    first->addWidget(m_port);
    m_tls = new QComboBox;
    m_tls->setAccessibleName(QStringLiteral("Encryption"));
    m_tls->setToolTip(QStringLiteral("Encryption"));
    // Each entry stores its TlsMode as item data, for the same findData lookup in showDraft.
    m_tls->addItem(QStringLiteral("Explicit TLS"), int(TlsMode::explicitTls));
    m_tls->addItem(QStringLiteral("Implicit TLS"), int(TlsMode::implicitTls));
    m_tls->addItem(QStringLiteral("None"), int(TlsMode::none));
    connect(m_tls, &QComboBox::activated, this,
            [this](int index) { m_model.changeDraftTls(TlsMode(m_tls->itemData(index).toInt())); });
    first->addWidget(m_tls);
    // The username and secret fields start without placeholders, because showDraft sets them
    // according to the kind.
    m_username = addDraftField(QString(), 160, [](StorageSite &s, const QString &t) { s.username = t; });
    first->addWidget(m_username);
    m_secret = addDraftField(QString(), 160, [](StorageSite &s, const QString &t) { s.secret = t; });
    m_secret->setEchoMode(QLineEdit::Password);
    first->addWidget(m_secret);
    m_unencrypted = new QLabel(QStringLiteral("Not encrypted"));
    m_unencrypted->setObjectName(QStringLiteral("notEncrypted"));
    m_unencrypted->setToolTip(QStringLiteral("The password and the files travel in the clear"));
    // Stays hidden until showConnection finds that the connection is unencrypted.
    m_unencrypted->setVisible(false);
    first->addWidget(m_unencrypted);
    m_connect = new QPushButton;
    m_connect->setObjectName(QStringLiteral("connectButton"));
    connect(m_connect, &QPushButton::clicked, this, [this] {
        // The one button toggles: it disconnects while connected and connects otherwise.
        if (m_model.isConnected())
            m_model.disconnectSite();
        else
            m_model.connectSite();
    });
    first->addWidget(m_connect);
    lines->addLayout(first);

    auto *second = new QHBoxLayout;
    second->setSpacing(8);
    m_name = addDraftField(QStringLiteral("Site name"), 180, [](StorageSite &s, const QString &t) { s.name = t; });
    second->addWidget(m_name);
    m_region = addDraftField(QStringLiteral("Region"), 120, [](StorageSite &s, const QString &t) { s.region = t; });
    second->addWidget(m_region);
    m_bucket = addDraftField(QString(), 0, [](StorageSite &s, const QString &t) { s.bucket = t; });
    second->addWidget(m_bucket, 1);
    m_initialPath = addDraftField(QStringLiteral("Remote path"), 0, [](StorageSite &s, const QString &t) { s.initialPath = t; });
    second->addWidget(m_initialPath, 1);
    m_keyFile = addDraftField(QStringLiteral("Key file (optional)"), 0, [](StorageSite &s, const QString &t) { s.keyFile = t.trimmed(); });
    QAction *browseKeys = m_keyFile->addAction(BrowserIcons::named("document-open", "folder"), QLineEdit::TrailingPosition);
    browseKeys->setText(QStringLiteral("Choose key file"));
    browseKeys->setToolTip(browseKeys->text());
    connect(browseKeys, &QAction::triggered, this, &ConnectionBar::pickKeyFile);
    second->addWidget(m_keyFile, 1);
    m_publicUrl = addDraftField(QStringLiteral("Public URL (optional)"), 0,
                                [](StorageSite &s, const QString &t) { s.publicURL = t.trimmed(); });
    m_publicUrl->setToolTip(QStringLiteral("Public URL: where the site's files can be opened in a browser, such as https://cdn.example.com/files/"));
    m_publicUrl->setAccessibleName(QStringLiteral("Public URL (optional)"));
    second->addWidget(m_publicUrl, 1);
    auto *save = new QPushButton(BrowserIcons::named("document-save", "save"), QStringLiteral("Save site"));
    connect(save, &QPushButton::clicked, this, [this] { m_model.saveDraft(); });
    second->addWidget(save);
    m_deleteSite = new QPushButton(BrowserIcons::named("edit-delete", "delete"), QStringLiteral("Delete site"));
    connect(m_deleteSite, &QPushButton::clicked, this, &ConnectionBar::confirmDeleteSite);
    second->addWidget(m_deleteSite);
    m_status = new ElidingLabel;
    m_status->setObjectName(QStringLiteral("statusText"));
    describeForAssistiveTools(m_status, QStringLiteral("Status"));
    // The Ignored horizontal policy lets the status line take leftover width without its text
    // widening the bar.
    m_status->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_status->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_status->setMinimumWidth(120);
    useSecondaryColour(m_status);
    second->addWidget(m_status, 1);
    lines->addLayout(second);

    connect(&m_model, &FileBrowserModel::draftChanged, this, &ConnectionBar::showDraft);
    connect(&m_model, &FileBrowserModel::connectedChanged, this, &ConnectionBar::showConnection);
    connect(&m_model, &FileBrowserModel::statusChanged, this, [this] { m_status->setFullText(m_model.status()); });
    // The whole bar, with its fields and buttons, is disabled while the model is busy.
    connect(&m_model, &FileBrowserModel::busyChanged, this, [this] { setEnabled(!m_model.isBusy()); });
    connect(&m_model.sites(), &SiteStore::sitesChanged, this,
            [this] { m_deleteSite->setEnabled(!m_model.sites().sites().isEmpty()); });
    showDraft();
    showConnection();
    m_status->setFullText(m_model.status());
    m_deleteSite->setEnabled(!m_model.sites().sites().isEmpty());
    setEnabled(!m_model.isBusy());
}

QLineEdit *ConnectionBar::addDraftField(const QString &placeholder, int width,
                                            void (*write)(StorageSite &, const QString &))
{
    auto *field = new QLineEdit;
    field->setPlaceholderText(placeholder);
    nameForAssistiveTools(field);
    // A width of 0 leaves the field free to stretch with its layout factor.
    if (width > 0)
        field->setFixedWidth(width);
    // textEdited fires only when the user types, not on setText. This keeps showDraft's refill of
    // a field from sending the draft back to the model.
    connect(field, &QLineEdit::textEdited, this, [this, write](const QString &text) {
        StorageSite draft = m_model.draft();
        write(draft, text);
        m_model.setDraft(draft);
    });
    // Return in a field of the bar presses the default button, "Connect", while disconnected.
    connect(field, &QLineEdit::returnPressed, this, [this] {
        if (!m_model.isConnected())
            m_connect->click();
    });
    return field;
}

void ConnectionBar::showDraft()
{
    const StorageSite &draft = m_model.draft();
    // findData maps the draft's kind and TLS mode to their entries in the two combo boxes.
    m_kind->setCurrentIndex(m_kind->findData(int(draft.kind)));
    m_tls->setCurrentIndex(m_tls->findData(int(draft.tls)));
    m_tls->setVisible(draft.kind == StorageKind::ftp);
    const auto fill = [](QLineEdit *field, const QString &text) {
        if (field->text() != text) // keeps the cursor where the user types
            field->setText(text);
    };
    fill(m_host, draft.host);
    bool portOk = false;
    // The port field is rewritten only when its number differs from the draft. With an empty field
    // and a draft port of 0, toLongLong gives 0 and fails, and both tests are false, so the field
    // stays empty. A loaded site with port 21 next to a field reading "22" rewrites the field to
    // "21".
    if (QLocale().toLongLong(m_port->text(), &portOk) != draft.port || (!portOk && draft.port != 0))
        m_port->setText(portText(draft.port));
    fill(m_username, draft.username);
    fill(m_secret, draft.secret);
    fill(m_name, draft.name);
    fill(m_region, draft.region);
    fill(m_bucket, draft.bucket);
    fill(m_initialPath, draft.initialPath);
    fill(m_publicUrl, draft.publicURL);
    fill(m_keyFile, draft.keyFile);

    // The username and secret placeholders depend on the kind, and their accessible names are
    // renewed because nameForAssistiveTools copies the placeholder.
    m_username->setPlaceholderText(usernamePlaceholder(draft.kind));
    m_secret->setPlaceholderText(secretPlaceholder(draft.kind));
    nameForAssistiveTools(m_username);
    nameForAssistiveTools(m_secret);
    // Region shows only for Wasabi and S3, and the bucket field also shows for Azure, where it
    // names a container. The remote path shows for FTP and SFTP, and the key file only for SFTP.
    const bool objectStore = draft.kind == StorageKind::wasabi || draft.kind == StorageKind::s3;
    m_region->setVisible(objectStore);
    m_bucket->setVisible(objectStore || draft.kind == StorageKind::azure);
    m_bucket->setPlaceholderText(draft.kind == StorageKind::azure ? QStringLiteral("Container (optional)")
                                                                  : QStringLiteral("Bucket (optional)"));
    nameForAssistiveTools(m_bucket);
    m_initialPath->setVisible(draft.kind == StorageKind::ftp || draft.kind == StorageKind::sftp);
    m_keyFile->setVisible(draft.kind == StorageKind::sftp);
    m_host->setCompleter(draft.kind == StorageKind::sftp ? m_hostAliases : nullptr);
}

void ConnectionBar::showConnection()
{
    const bool connected = m_model.isConnected();
    m_unencrypted->setVisible(m_model.isConnectionUnencrypted());
    m_connect->setText(connected ? QStringLiteral("Disconnect") : QStringLiteral("Connect"));
    m_connect->setIcon(connected ? BrowserIcons::named("network-disconnect", "disconnect")
                                 : BrowserIcons::named("network-connect", "connect"));
    m_connect->setAccessibleName(m_connect->text());
    // The button is the default only while disconnected, which supports Return in a field. Turning
    // off autoDefault keeps keyboard focus from making it the default while connected.
    m_connect->setDefault(!connected);
    m_connect->setAutoDefault(false);
}

void ConnectionBar::pickKeyFile()
{
    // Opens in ~/.ssh with hidden files listed. The dialog deletes itself on close, and open()
    // does not block, so the chosen path reaches the draft through fileSelected.
    auto *dialog = new QFileDialog(this, QStringLiteral("Choose key file"), QDir::homePath() + QStringLiteral("/.ssh"));
    dialog->setObjectName(QStringLiteral("keyFileDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setFilter(QDir::Files | QDir::Hidden);
    connect(dialog, &QFileDialog::fileSelected, this, [this](const QString &path) {
        StorageSite draft = m_model.draft();
        draft.keyFile = path;
        m_model.setDraft(draft);
    });
    dialog->open();
}

void ConnectionBar::confirmDeleteSite()
{
    // Asks the model's own question, and only a confirmation calls deleteDraft.
    BrowserDialogs::confirm(this, QStringLiteral("deleteSiteDialog"), m_model.deleteSiteQuestion(), QStringLiteral("Delete site"),
                            [this] { m_model.deleteDraft(); });
}

} // namespace tesmor
