// The browser window on the test display: its rules checked through its widgets over a service
// in memory, and one end-to-end run against the FTP server driven by real input events.
#include "FakeStorage.h"

#include "browser/BrowserItemModels.h"
#include "browser/FileBrowserWindow.h"
#include "browser/PermissionsDialog.h"
#include "crypto/VaultKey.h"
#include "platform/Notifier.h"
#include "storage/ShareLink.h"
#include "storage/SiteStore.h"
#include "support/Peers.h"

#include <QClipboard>
#include <QAbstractButton>
#include <QAccessible>
#include <QCheckBox>
#include <QDesktopServices>
#include <QApplication>
#include <QComboBox>
#include <QCompleter>
#include <QDialog>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QHash>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QInputDialog>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QMessageBox>
#include <QMimeData>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QSet>
#include <QSettings>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <qcoro/qcorotask.h>

using namespace tesmor;

namespace {

// Returns the first widget of type T under root whose text matches exactly and that would be
// visible whenever root is shown. A widget of the same label on a hidden page is therefore passed
// over. Returns nullptr when there is no match. Callers pick T = QPushButton where only a push
// button should match.
template<typename T = QAbstractButton>
T *withText(QWidget *root, const QString &text)
{
    // findChildren searches the whole subtree, dialogs parented to root included. With two visible
    // matches, the one earlier in Qt's child order wins, so a window button and a dialog button of
    // the same text can both be candidates while the dialog is up.
    for (T *widget : root->findChildren<T *>()) {
        if (widget->text() == text && widget->isVisibleTo(root))
            return widget;
    }
    return nullptr;
}

// Form fields carry no labels of their own to search by, so they are found by placeholder text
// under the same visibility rule. A nullptr result is meaningful too: secondLineFollowsTheKind
// uses it to assert that a field is absent for a kind.
QLineEdit *withPlaceholder(QWidget *root, const QString &placeholder)
{
    for (QLineEdit *field : root->findChildren<QLineEdit *>()) {
        if (field->placeholderText() == placeholder && field->isVisibleTo(root))
            return field;
    }
    return nullptr;
}

// Creates or truncates the file and writes content. The default "x" makes a one-byte file. A
// QVERIFY failure here returns only from this helper: QTest records the failure, but the calling
// test goes on to its next line.
void touch(const QString &path, const QByteArray &content = "x")
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

// The point is in the coordinates of the cell's viewport, which is why every caller passes
// view->viewport() along with it. Only column 0 is used, so the point lands on the name cell of a
// row that is already laid out.
QPoint centreOfRow(QTableView *view, int row)
{
    return view->visualRect(view->model()->index(row, 0)).center();
}

// Linear search of the display text in column 0, comparing whole names. Returns -1 when the name
// is absent, which endToEndOverFtp uses to prove that a deleted row is gone from the remote pane.
int rowNamed(QTableView *view, const QString &name)
{
    for (int row = 0; row < view->model()->rowCount(); ++row) {
        if (view->model()->index(row, 0).data().toString() == name)
            return row;
    }
    return -1;
}

// Real input through the X server, as a user's mouse and keyboard make it.
bool xdotool(const QStringList &arguments)
{
    // The wait spins the event loop (qWaitFor processes events between checks), so the window can
    // react to the synthesized input as it arrives. Ninety seconds is the ceiling; a blocking wait
    // for the process would freeze the very window the tool is typing into.
    QProcess process;
    process.start(QStringLiteral("xdotool"), arguments);
    // The window under test keeps handling events while the tool works; on a loaded machine
    // typing a long text takes a while.
    const bool ended = QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 90'000);
    // Success needs all three: the tool ended in time, did not crash, and exited with code 0.
    // Anything else logs the tool's stderr and returns false, so every caller wraps the call in
    // QVERIFY to turn that into a test failure.
    if (ended && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0)
        return true;
    qWarning() << "xdotool" << arguments << (ended ? "failed:" : "did not end:") << process.readAllStandardError();
    return false;
}

// A null point, the default, means the widget's centre, so this helper cannot click exactly at a
// widget's local (0,0). The point is mapped to global screen coordinates because the tool moves
// the real pointer. Example: clicks = 2 sends "click --repeat 2 --delay 120 1", a left double
// click with 120 ms between the presses. "--sync" waits until the pointer has arrived.
bool clickAt(QWidget *widget, QPoint point = {}, int clicks = 1)
{
    const QPoint global = widget->mapToGlobal(point.isNull() ? widget->rect().center() : point);
    return xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(global.x()),
                    QString::number(global.y()), QStringLiteral("click"), QStringLiteral("--repeat"),
                    QString::number(clicks), QStringLiteral("--delay"), QStringLiteral("120"), QStringLiteral("1")});
}

// Types with 15 ms between keystrokes. The "--" ends the tool's options, so a text that starts
// with a dash is typed rather than read as a flag.
bool typeText(const QString &text)
{
    return xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("15"), QStringLiteral("--"), text});
}

// Each entry is a key name or a chord such as "ctrl+a" or "alt+Return", sent in order with 60 ms
// between them. The keys go to whatever window has the focus on the X server, which is why callers
// first make sure the right window is active.
bool pressKeys(const QStringList &keys)
{
    return xdotool(QStringList{QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("60")} + keys);
}

// Once the remote pane shows its one row: a click on it, then the Delete key.
bool pressDeleteOnTheRemoteRow(QTableView *remote)
{
    // qWaitFor uses QTest's default timeout here. Because && short-circuits, nothing is clicked or
    // pressed if the single row never appears, and the whole call returns false.
    return QTest::qWaitFor([remote] { return remote->model()->rowCount() == 1; }) && clickAt(remote->viewport(), centreOfRow(remote, 0))
        && pressKeys({QStringLiteral("Delete")});
}

// A drag with the real mouse: press on `from`, move past the drag distance in steps (as a hand
// does), move over `to` and release there.
bool dragAt(QWidget *fromWidget, QPoint from, QWidget *toWidget, QPoint to)
{
    // Both ends are turned into global coordinates, since the drag may cross from one widget to
    // another and the tool works in screen positions.
    const QPoint start = fromWidget->mapToGlobal(from);
    const QPoint end = toWidget->mapToGlobal(to);
    QStringList arguments{QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(start.x()),
                          QString::number(start.y()), QStringLiteral("mousedown"), QStringLiteral("1")};
    // Eight intermediate moves, each 0.1 s apart. QPoint division rounds per component: from (0,0)
    // to (80,40), step 1 is at (10,5) and step 8 is exactly at the end. The final 0.3 s pause
    // before mouseup gives the target time to handle the enter and move events, so it has accepted
    // the drag before the release.
    for (int step = 1; step <= 8; ++step) {
        const QPoint at = start + (end - start) * step / 8;
        arguments << QStringLiteral("sleep") << QStringLiteral("0.1") << QStringLiteral("mousemove")
                  << QString::number(at.x()) << QString::number(at.y());
    }
    arguments << QStringLiteral("sleep") << QStringLiteral("0.3") << QStringLiteral("mouseup") << QStringLiteral("1");
    return xdotool(arguments);
}

// A drop as the desktop delivers it from another application: enter, move, drop; true when taken.
bool dropOn(QWidget *target, QPoint at, QMimeData *data)
{
    // Unlike dragAt, these events are delivered synchronously by sendEvent straight to the target,
    // without the window system. "at" is in the target's own coordinates. data is not owned here;
    // the caller keeps it alive through the call.
    QDragEnterEvent enter(at, Qt::CopyAction, data, Qt::LeftButton, {});
    QApplication::sendEvent(target, &enter);
    QDragMoveEvent move(at, Qt::CopyAction, data, Qt::LeftButton, {});
    QApplication::sendEvent(target, &move);
    // A drop is only delivered when the move event was accepted, the same gate a desktop drop
    // passes through. A target that refuses the move therefore reports false without ever seeing
    // the drop.
    if (!move.isAccepted())
        return false;
    QDropEvent drop(at, Qt::CopyAction, data, Qt::LeftButton, {});
    QApplication::sendEvent(target, &drop);
    return drop.isAccepted();
}

// What the desktop's notifications would show, as "summary: body".
struct RecordingNotifier final : Notifier {
    // Notifications collected in the order they came. Tests compare the whole list, so both the
    // count and the order matter. The third parameter of notify is ignored.
    QStringList shown;
    void notify(const QString &summary, const QString &body, const QString &) override { shown.append(summary + QStringLiteral(": ") + body); }
};

// A browser as the application makes it, over a site store and a local folder of its own.
struct Browser : BrowserWorkspace {
    // Held in a unique_ptr so a test can destroy the browser and build a new one over the same
    // workspace members (sites, storage, home, data). interruptedTransfersResumeAndRemove does
    // exactly that.
    std::unique_ptr<FileBrowser> browser;

    // Without a maker, clients come from the workspace storage's maker. Tests against real servers
    // pass factoryClients instead. home.path() is the folder the local pane starts in.
    explicit Browser(FileBrowserModel::ClientMaker maker = {})
    {
        browser = std::make_unique<FileBrowser>(sites, maker ? std::move(maker) : storage.maker(), home.path());
    }
    FileBrowserModel &model() { return browser->model(); }
    // The window is fetched after browser->show(). The result is nullptr when the window is not
    // exposed within QTest's timeout, so callers QVERIFY it.
    // closingDisconnectsAndReopeningKeepsSiteAndFolder calls this a second time and expects the
    // same window object back.
    FileBrowserWindow *show()
    {
        browser->show();
        FileBrowserWindow *window = browser->window();
        if (!QTest::qWaitForWindowExposed(window))
            return nullptr;
        return window;
    }
    // The window shown and active, then connected to the site of the form.
    FileBrowserWindow *showConnected()
    {
        // Waiting for activation gives the window keyboard focus, which the key-driven tests need.
        // QCoro::waitFor then runs a nested event loop until connectSite's task ends, so the
        // connection has finished or failed by the time this returns.
        FileBrowserWindow *window = show();
        if (!window || !QTest::qWaitForWindowActive(window))
            return nullptr;
        QCoro::waitFor(model().connectSite());
        return window;
    }
    // Starts from the kind's blank site, so only the name differs from the defaults. Sites are
    // upserted into the store in call order, and tests rely on that order: the first saved site is
    // the one selected on opening.
    void saveSite(StorageKind kind, const QString &name)
    {
        StorageSite site = StorageSite::blank(kind);
        site.name = name;
        sites.upsert(site);
    }
};

} // namespace

// The desktop's application for files, as the window's "Open" reaches it: an editor that saves
// as many do, by writing a new file beside the old one and renaming it over.
class ScriptedEditor : public QObject {
    Q_OBJECT

public:
    // Local paths of the files handed to open, in call order. The test reads the first one as the
    // working copy it later expects to be removed.
    QStringList opened;

public Q_SLOTS:
    // Called by QDesktopServices by slot name once this object is registered as the handler for
    // file URLs, which is why open is a public slot. Inside the shell, "sh" fills $0, so $1 is the
    // path. The script writes "$1.new" and renames it over "$1", replacing the file rather than
    // writing into it. startDetached returns at once, so the test waits for the upload with QTRY.
    void open(const QUrl &url)
    {
        opened.append(url.toLocalFile());
        QProcess::startDetached(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("printf 'edited by the script' > \"$1.new\" && mv \"$1.new\" \"$1\""),
                                                       QStringLiteral("sh"), url.toLocalFile()});
    }
};

// Each private slot is one test, run in declaration order by QTest::qExec. initTestCase runs once;
// init runs before every test function and before every data row.
class TestFileBrowserWindow : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // Every QSettings the window creates afterwards then reads and writes under the temporary
        // folder held in m_config, which lives as long as the test object, instead of the user's
        // own configuration.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config.path())); // before the first QSettings
    }
    // Without this, state stored by one test would leak into the next: remembersItsPlaceAcrossRuns
    // stores geometry, sortingByClickingHeaders stores a sort choice, and
    // deleteWithoutTheQuestionWhenSetOff turns the delete question off.
    void init()
    {
        // Place, order and hidden choice of earlier tests; the delete question's setting.
        QSettings().remove(QStringLiteral("fileBrowser"));
        QSettings().remove(QStringLiteral("tesmor.askBeforeDeleting"));
    }

    // With two saved sites, the one saved first is selected: row 0 of the site list, its name in
    // both the draft and the form, and "Delete site" enabled. 1180 by 680 is the size expected
    // when no stored geometry exists, which init guarantees.
    void opensWithTheFirstSavedSiteSelected()
    {
        Browser b;
        b.saveSite(StorageKind::ftp, QStringLiteral("First"));
        b.saveSite(StorageKind::s3, QStringLiteral("Second"));
        FileBrowserWindow *window = b.show();
        QVERIFY(window);
        QCOMPARE(window->windowTitle(), QStringLiteral("Tesmor — Files"));
        QCOMPARE(window->size(), QSize(1180, 680));
        QCOMPARE(b.model().draft().name, QStringLiteral("First"));
        QCOMPARE(window->siteView()->currentIndex().row(), 0);
        QVERIFY(withText(window, QStringLiteral("Delete site"))->isEnabled());
        QCOMPARE(withPlaceholder(window, QStringLiteral("Site name"))->text(), QStringLiteral("First"));
        // The window is in front with the keyboard.
        QVERIFY(QTest::qWaitForWindowActive(window));
    }

    // An empty store gives no selection at all: a null site id, no current row, and "Delete site"
    // disabled, since there is nothing to delete.
    void opensWithNothingSelectedWhenNoSiteIsSaved()
    {
        Browser b;
        FileBrowserWindow *window = b.show();
        QVERIFY(window);
        QVERIFY(b.model().selectedSiteId().isNull());
        QVERIFY(!window->siteView()->currentIndex().isValid());
        QVERIFY(!withText(window, QStringLiteral("Delete site"))->isEnabled());
    }

    // Each row types a host and a port into a new FTP form, then picks another protocol. A
    // default-looking port such as 21 becomes the new kind's port (22 for SFTP, 443 for S3), while
    // 2222 survives. An empty host is filled from the blank S3 site, while a typed host is kept.
    void protocolChangeFillsDefaults_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("protocol"); // picked from FTP
        QTest::addColumn<QString>("expectedHost");
        QTest::addColumn<QString>("expectedPort");
        QTest::newRow("ftp to sftp") << "h" << "21" << "SFTP / SSH" << "h" << "22";
        QTest::newRow("custom port kept") << "h" << "2222" << "SFTP / SSH" << "h" << "2222";
        QTest::newRow("empty host filled") << "" << "21" << "Amazon S3" << StorageSite::blank(StorageKind::s3).host << "443";
        QTest::newRow("typed host kept") << "files.example" << "21" << "Amazon S3" << "files.example" << "443";
    }
    void protocolChangeFillsDefaults()
    {
        QFETCH(QString, host);
        QFETCH(QString, port);
        QFETCH(QString, protocol);
        QFETCH(QString, expectedHost);
        QFETCH(QString, expectedPort);
        Browser b;
        // The form is set to FTP before showing, so every row starts from FTP, as the data's
        // protocol column notes.
        b.model().newSite(StorageKind::ftp);
        FileBrowserWindow *window = b.show();
        QVERIFY(window);
        QLineEdit *hostField = withPlaceholder(window, QStringLiteral("Host / endpoint"));
        QLineEdit *portField = withPlaceholder(window, QStringLiteral("Port"));
        // Fields are cleared and then typed into with key events, so the edits go through the same
        // signals as real typing. The final QCOMPARE on draft().port shows that the form writes
        // the change back into the model.
        hostField->clear();
        QTest::keyClicks(hostField, host);
        portField->clear();
        QTest::keyClicks(portField, port);
        // findChild returns the first QComboBox found, which is taken here to be the protocol
        // picker. endToEndOverFtp instead searches by accessible name for the encryption picker.
        auto *picker = window->findChild<QComboBox *>();
        picker->showPopup();
        QAbstractItemView *list = picker->view();
        QVERIFY(QTest::qWaitForWindowExposed(list->window()));
        // Chosen with the keyboard: a click computed from the item's place may land before the
        // popup has laid out its rows on a busy machine.
        list->setCurrentIndex(list->model()->index(picker->findText(protocol), 0));
        // Return in the popup's list commits the current item and closes the popup. The QTRY waits
        // for the popup to hide before the fields are read, because the defaults are filled in
        // when the choice is committed.
        QTest::keyClick(list, Qt::Key_Return);
        QTRY_VERIFY(!list->isVisible());
        QCOMPARE(hostField->text(), expectedHost);
        QCOMPARE(portField->text(), expectedPort);
        // The draft keeps the port as a number, so the expected text is converted for comparison.
        // For the "custom port kept" row, 2222 is expected in both the field and the model.
        QCOMPARE(b.model().draft().port, expectedPort.toLongLong());
    }

    // The kind travels as an int and is cast back with StorageKind(kind) in the test. The shown
    // and hidden lists hold placeholder texts. username and secret are the placeholders the kind
    // gives its two credential fields.
    void secondLineFollowsTheKind_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<QStringList>("hidden");
        QTest::addColumn<QString>("username");
        QTest::addColumn<QString>("secret");
        QTest::newRow("wasabi") << int(StorageKind::wasabi) << QStringList{"Region", "Bucket (optional)"}
                                << QStringList{"Remote path"} << "Access key" << "Secret key";
        QTest::newRow("s3") << int(StorageKind::s3) << QStringList{"Region", "Bucket (optional)"}
                            << QStringList{"Remote path"} << "Access key" << "Secret key";
        QTest::newRow("azure") << int(StorageKind::azure) << QStringList{"Container (optional)"}
                               << QStringList{"Region", "Remote path"} << "Account name" << "Account key";
        QTest::newRow("ftp") << int(StorageKind::ftp) << QStringList{"Remote path"}
                             << QStringList{"Region", "Bucket (optional)", "Key file (optional)"} << "Username" << "Password";
        QTest::newRow("sftp") << int(StorageKind::sftp) << QStringList{"Remote path", "Key file (optional)"}
                              << QStringList{"Region", "Container (optional)"} << "Username"
                              << "Password (optional with a key)";
    }
    // Each kind must show its own second-line fields and none of the hidden ones, name its
    // credential fields in its own words, and mask the secret field. QVERIFY2 reports the missing
    // or unexpected placeholder by name.
    void secondLineFollowsTheKind()
    {
        QFETCH(int, kind);
        QFETCH(QStringList, shown);
        QFETCH(QStringList, hidden);
        QFETCH(QString, username);
        QFETCH(QString, secret);
        Browser b;
        FileBrowserWindow *window = b.show();
        QVERIFY(window);
        // The kind changes after the window is shown, so the form has to rebuild its second line
        // live, not only when it is first built.
        b.model().newSite(StorageKind(kind));
        for (const QString &placeholder : shown)
            QVERIFY2(withPlaceholder(window, placeholder), qPrintable(placeholder));
        for (const QString &placeholder : hidden)
            QVERIFY2(!withPlaceholder(window, placeholder), qPrintable(placeholder));
        QVERIFY(withPlaceholder(window, username));
        QCOMPARE(withPlaceholder(window, secret)->echoMode(), QLineEdit::Password);
    }

    // A certificate that failed the check is shown with what the user needs to judge it, and the
    // safe answer is the default.
    void certificateQuestionShowsTheCertificate()
    {
        Browser b;
        // The storage is set to present a TLS certificate with these facts, so the connect started
        // below stops at the trust question. validFrom and validUntil are given in UTC.
        b.storage.newHostKeyType = QStringLiteral("TLS certificate");
        b.storage.newCertificate = CertificateFacts{QStringLiteral("CN=files.example"), QStringLiteral("CN=Files CA"),
                                                    QDateTime(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC),
                                                    QDateTime(QDate(2027, 1, 1), QTime(0, 0), Qt::UTC),
                                                    QStringLiteral("unable to get local issuer certificate")};
        b.model().newSite(StorageKind::ftp);
        FileBrowserWindow *window = b.show();
        QVERIFY(window);
        // Return in the Password field presses the default Connect button, which starts the
        // connect without a click.
        QTest::keyClick(withPlaceholder(window, QStringLiteral("Password")), Qt::Key_Return);
        QMessageBox *box = nullptr;
        // The extra parentheses mark the assignment inside the condition as intended. QTRY retries
        // until the box named hostKeyDialog exists.
        QTRY_VERIFY((box = window->findChild<QMessageBox *>(QStringLiteral("hostKeyDialog"))));
        QCOMPARE(box->text(), QStringLiteral("Trust this certificate?"));
        const QString details = box->informativeText();
        // The dates are expected in the locale's short format and in local time, so the check
        // holds in any time zone the test machine uses. Each text must appear somewhere in the
        // informative text, in any order.
        const QString shown[] = {
            QStringLiteral("could not be verified: unable to get local issuer certificate"),
            QStringLiteral("Subject: CN=files.example"),
            QStringLiteral("Issuer: CN=Files CA"),
            QLocale().toString(b.storage.newCertificate->validFrom.toLocalTime(), QLocale::ShortFormat),
            QLocale().toString(b.storage.newCertificate->validUntil.toLocalTime(), QLocale::ShortFormat),
            QStringLiteral("SHA-256 fingerprint: SHA256:abc"),
        };
        for (const QString &text : shown)
            QVERIFY2(details.contains(text), qPrintable(details));
        // Cancel is the default, so Return or Escape on this box never trusts the certificate;
        // only a click on Trust does.
        QCOMPARE(box->defaultButton()->text(), QStringLiteral("Cancel"));
        QAbstractButton *trust = nullptr;
        // Trust is looked up among the box's own buttons by its text. QVERIFY fails the test if no
        // such button exists.
        for (QAbstractButton *button : box->buttons()) {
            if (button->text() == QLatin1String("Trust"))
                trust = button;
        }
        QVERIFY(trust);
        trust->click();
        // The connection goes on asynchronously after the click, so QTRY waits for it.
        QTRY_VERIFY(b.model().isConnected());
        // An encrypted site says nothing about encryption.
        QVERIFY(!window->findChild<QLabel *>(QStringLiteral("notEncrypted"))->isVisible());
    }

    void remoteActionsWaitForAConnectionAndASelection()
    {
        Browser b;
        touch(b.home.filePath(QStringLiteral("a.txt")));
        touch(b.home.filePath(QStringLiteral("b.txt")));
        // Listings are keyed by the operation and path the client is asked for: "list /" answers
        // the listing of the root with one 5-byte file.
        b.storage.listings.insert(QStringLiteral("list /"), {RemoteItem{"r.txt", "/r.txt", false, 5, std::nullopt}});
        b.model().newSite(StorageKind::ftp);
        FileBrowserWindow *window = b.show();
        QVERIFY(window);
        QTRY_COMPARE(window->localView()->model()->rowCount(), 2);
        // The remote path label is found by its accessible description, the same "Remote folder"
        // description that aScreenReaderReadsTheWindowOverTheBus expects over the bus.
        QLabel *remotePath = nullptr;
        for (QLabel *label : window->findChildren<QLabel *>()) {
            if (label->accessibleDescription() == QLatin1String("Remote folder"))
                remotePath = label;
        }
        QVERIFY(remotePath);
        QCOMPARE(remotePath->text(), QStringLiteral("Not connected"));
        QAbstractButton *connect = withText(window, QStringLiteral("Connect"));
        // Connect is the default button while disconnected. That is what makes Return in any field
        // of the bar press it, as the next step shows.
        QVERIFY(qobject_cast<QPushButton *>(connect)->isDefault());
        const QStringList remoteButtons{"Download", "Delete"};
        // While disconnected, the remote actions are disabled. Here that is checked on the first
        // visible button of each text.
        for (const QString &text : remoteButtons)
            QVERIFY2(!withText(window, text)->isEnabled(), qPrintable(text));

        // Return in a field of the bar presses Connect.
        QTest::keyClick(withPlaceholder(window, QStringLiteral("Password")), Qt::Key_Return);
        QTRY_VERIFY(b.model().isConnected());
        QTRY_COMPARE(remotePath->text(), QStringLiteral("/"));
        QAbstractButton *disconnect = withText(window, QStringLiteral("Disconnect"));
        // Once connected, Disconnect is not the default button, so Return in a field does not tear
        // the connection down.
        QVERIFY(!qobject_cast<QPushButton *>(disconnect)->isDefault());
        // Connected but with nothing selected locally, Upload stays disabled: it needs both a
        // connection and a selection.
        QVERIFY(!withText(window, QStringLiteral("Upload"))->isEnabled());

        // One click selects one row; another click moves the selection; Ctrl adds.
        QTableView *local = window->localView();
        // A plain click replaces the selection and a Ctrl click adds to it. Clicking row 0 and
        // then row 1 leaves just {1}; a Ctrl click on row 0 then gives {0, 1}, and Upload becomes
        // enabled.
        QTest::mouseClick(local->viewport(), Qt::LeftButton, {}, centreOfRow(local, 0));
        QTest::mouseClick(local->viewport(), Qt::LeftButton, {}, centreOfRow(local, 1));
        QCOMPARE(local->selectionModel()->selectedRows().size(), 1);
        QCOMPARE(local->selectionModel()->selectedRows().first().row(), 1);
        QTest::mouseClick(local->viewport(), Qt::LeftButton, Qt::ControlModifier, centreOfRow(local, 0));
        QCOMPARE(local->selectionModel()->selectedRows().size(), 2);
        QVERIFY(withText(window, QStringLiteral("Upload"))->isEnabled());
        // Listing the folder again keeps the rows that are still there selected.
        QFile::remove(b.home.filePath(QStringLiteral("b.txt")));
        touch(b.home.filePath(QStringLiteral("c.txt")));
        QCoro::waitFor(b.model().refreshLocal());
        QCOMPARE(local->selectionModel()->selectedRows().size(), 1);
        QCOMPARE(local->selectionModel()->selectedRows().first().data().toString(), QStringLiteral("a.txt"));

        // Delete on the remote pane asks first, naming the site; Cancel is what Return and
        // Escape give.
        QTableView *remote = window->remoteView();
        // The remote row is selected by a click so Delete has a target, and Download becoming
        // enabled confirms the selection.
        QTRY_COMPARE(remote->model()->rowCount(), 1);
        QTest::mouseClick(remote->viewport(), Qt::LeftButton, {}, centreOfRow(remote, 0));
        QVERIFY(withText(window, QStringLiteral("Download"))->isEnabled());
        // Two rounds, first Escape and then Return, both of which must give Cancel. activateWindow
        // and a wait of up to 20 s put the keyboard back in the main window after the previous box
        // closed, so the Delete key reaches the remote view.
        for (const Qt::Key key : {Qt::Key_Escape, Qt::Key_Return}) {
            window->activateWindow(); // back from the last question: the key is the window's
            QVERIFY(QTest::qWaitForWindowActive(window, 20'000));
            QTest::keyClick(remote, Qt::Key_Delete);
            QMessageBox *ask = nullptr;
            // The delete question is looked up by object name and waited for, since it is not
            // there the moment the key is handled. Its text names the file and the site's kind.
            QTRY_VERIFY(ask = window->findChild<QMessageBox *>(QStringLiteral("deleteDialog")));
            QVERIFY(QTest::qWaitForWindowExposed(ask));
            QCOMPARE(ask->text(), QStringLiteral("Delete “r.txt” from FTP?"));
            QCOMPARE(ask->defaultButton()->text(), QStringLiteral("Cancel"));
            QTest::keyClick(ask, key);
            QTRY_VERIFY(!window->findChild<QMessageBox *>(QStringLiteral("deleteDialog")));
        }
        // After both cancelled rounds, no remove has reached the storage. The third round below
        // then clicks Delete, and only then does "remove /r.txt" appear.
        QVERIFY(!b.storage.calls().contains(QStringLiteral("remove /r.txt")));
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window, 20'000));
        QTest::keyClick(remote, Qt::Key_Delete);
        QMessageBox *ask = nullptr;
        QTRY_VERIFY(ask = window->findChild<QMessageBox *>(QStringLiteral("deleteDialog")));
        withText(ask, QStringLiteral("Delete"))->click();
        QTRY_VERIFY(b.storage.calls().contains(QStringLiteral("remove /r.txt")));
    }

    // Transfers take files and folders alike: any selection enables Upload and Download.
    void transferButtonsWantASelection()
    {
        Browser b;
        QDir(b.home.path()).mkdir(QStringLiteral("folder"));
        touch(b.home.filePath(QStringLiteral("file.txt")));
        // Both panes get one folder and one file. The folder sorts first in each pane, so row 0 is
        // the folder on both sides.
        b.storage.listings.insert(QStringLiteral("list /"), {RemoteItem{"docs", "/docs", true, 0, std::nullopt},
                                                            RemoteItem{"r.txt", "/r.txt", false, 3, std::nullopt}});
        b.model().newSite(StorageKind::ftp);
        FileBrowserWindow *window = b.show();
        QVERIFY(window);
        QCoro::waitFor(b.model().connectSite());
        QTRY_COMPARE(window->localView()->model()->rowCount(), 2);
        QTRY_COMPARE(window->remoteView()->model()->rowCount(), 2);
        QAbstractButton *upload = withText(window, QStringLiteral("Upload"));
        QAbstractButton *download = withText(window, QStringLiteral("Download"));
        QAbstractButton *remove = withText(window, QStringLiteral("Delete"));
        // Clicking row 0 in each pane selects a folder on both sides. Upload, Download and Delete
        // all become enabled, which shows that folders count as a selection.
        for (QTableView *view : {window->localView(), window->remoteView()}) {
            QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, centreOfRow(view, 0)); // the folder
        }
        QVERIFY(upload->isEnabled());
        QVERIFY(download->isEnabled());
        QVERIFY(remove->isEnabled());
        // A Ctrl click on the selected row toggles it off. Both panes are left empty, and all
        // three buttons go disabled again.
        for (QTableView *view : {window->localView(), window->remoteView()})
            QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::ControlModifier, centreOfRow(view, 0));
        QVERIFY(!upload->isEnabled());
        QVERIFY(!download->isEnabled());
        QVERIFY(!remove->isEnabled());
        // The file's size reads in bytes, the folder's not at all.
        QCOMPARE(window->remoteView()->model()->index(1, 1).data().toString(), QStringLiteral("3 bytes"));
    }

    // Downloading onto a file that is there asks, with both files' sizes; Skip is the default and
    // what Escape gives; Keep both writes beside it.
    void replacingAskedInAWindow()
    {
        Browser b;
        // The local r.txt holds "mine", 4 bytes, which is the size the question must show for this
        // computer.
        touch(b.home.filePath(QStringLiteral("r.txt")), "mine");
        // This name contains a character that reverses the direction of the text after it. With
        // r.txt it makes two remote rows, and the listing key "list /" matches the site's initial
        // path "/".
        const RemoteItem there{QStringLiteral("r") + QChar(0x202E) + QStringLiteral("txt.exe"), "/x", false, 100, std::nullopt};
        const RemoteItem same{"r.txt", "/r.txt", false, 100, std::nullopt};
        b.storage.listings.insert(QStringLiteral("list /"), {there, same});
        StorageSite site = StorageSite::blank(StorageKind::sftp);
        site.name = QStringLiteral("SFTP box");
        site.initialPath = QStringLiteral("/");
        b.model().selectSite(site);
        FileBrowserWindow *window = b.showConnected();
        QVERIFY(window);
        QTableView *remote = window->remoteView();
        QTRY_COMPARE(remote->model()->rowCount(), 2);
        // A name that would reorder itself shows what it is (after "r.txt" in the pane's order).
        QCOMPARE(remote->model()->index(1, 0).data().toString(), QStringLiteral("r\\u202etxt.exe"));

        // Each round double-clicks row 0, r.txt, which downloads it onto the local r.txt and
        // raises the replace question. The first round answers with Escape and the second with
        // "Keep both". The jobs list puts the newest job first, so after both rounds jobs[0] is
        // the kept copy and jobs[1] is the skipped one.
        for (const QString &answer : {QStringLiteral("Escape"), QStringLiteral("Keep both")}) {
            QVERIFY(clickAt(remote->viewport(), centreOfRow(remote, 0), 2));
            QMessageBox *ask = nullptr;
            QTRY_VERIFY(ask = window->findChild<QMessageBox *>(QStringLiteral("replaceDialog")));
            QVERIFY(QTest::qWaitForWindowExposed(ask));
            QCOMPARE(ask->text(), QStringLiteral("Replace “r.txt”?"));
            // 4 bytes from the local "mine" and 100 bytes from the remote listing. The site's
            // name, "SFTP box", is what the remote side is called in the question.
            QVERIFY2(ask->informativeText().contains(QStringLiteral("On this computer: 4 bytes")), qPrintable(ask->informativeText()));
            QVERIFY2(ask->informativeText().contains(QStringLiteral("From SFTP box: 100 bytes")), qPrintable(ask->informativeText()));
            QCOMPARE(ask->defaultButton()->text(), QStringLiteral("Skip"));
            // A batch of one file has no "Replace all in this batch" button;
            // foldersDeleteAndReplaceInTheWindow shows the button on a folder batch.
            QVERIFY(!withText(ask, QStringLiteral("Replace all in this batch"))); // a batch of one
            if (answer == QLatin1String("Escape"))
                QTest::keyClick(ask, Qt::Key_Escape);
            else
                withText(ask, answer)->click();
            // Each round waits until the newest job is done, so the next double click starts a new
            // job rather than joining the current one.
            QTRY_VERIFY(b.model().jobs().first().job.done);
        }
        QCOMPARE(b.model().jobs()[1].job.status, QStringLiteral("Skipped"));
        // "Keep both" writes beside the existing file: r.txt becomes "r (1).txt", while the
        // original keeps its 4 bytes, as the next lines read back.
        QCOMPARE(b.model().jobs()[0].job.name, QStringLiteral("r (1).txt"));
        QFile mine(b.home.filePath(QStringLiteral("r.txt")));
        QVERIFY(mine.open(QIODevice::ReadOnly));
        QCOMPARE(mine.readAll(), QByteArray("mine"));
        QVERIFY(QFile::exists(b.home.filePath(QStringLiteral("r (1).txt"))));
        // The transfer bar shows the direction arrow, the name written, and the final status of
        // the last transfer.
        QCOMPARE(window->findChild<QLabel *>(QStringLiteral("transferText"))->text(), QStringLiteral("↓ r (1).txt — Downloaded"));
    }

    // A saved site goes only after the user said so; Cancel is the default.
    void deletingASavedSiteAsks()
    {
        Browser b;
        b.saveSite(StorageKind::ftp, QStringLiteral("Kept"));
        FileBrowserWindow *window = b.show();
        QVERIFY(window);
        // Two rounds: Cancel must leave the store at one site, then "Delete site" removes it.
        // withText<QPushButton> restricts the search for the window's button to push buttons.
        for (const QString &answer : {QStringLiteral("Cancel"), QStringLiteral("Delete site")}) {
            withText<QPushButton>(window, QStringLiteral("Delete site"))->click();
            QMessageBox *ask = nullptr;
            QTRY_VERIFY(ask = window->findChild<QMessageBox *>(QStringLiteral("deleteSiteDialog")));
            QCOMPARE(ask->text(), QStringLiteral("Delete the saved site “Kept”?"));
            QCOMPARE(ask->defaultButton()->text(), QStringLiteral("Cancel"));
            // The count is checked while the question is still open, so nothing has been deleted
            // merely by asking.
            QCOMPARE(b.sites.sites().size(), 1);
            withText(ask, answer)->click();
            QTRY_VERIFY(!window->findChild<QMessageBox *>(QStringLiteral("deleteSiteDialog")));
        }
        QVERIFY(b.sites.sites().isEmpty());
    }

    // Half of a 1920-pixel screen holds the whole window: every control keeps at least the room
    // it needs, and a long status gives way in its middle.
    void fitsHalfAWideScreen()
    {
        Browser b;
        b.model().newSite(StorageKind::s3); // the kind with the most fields
        FileBrowserWindow *window = b.show();
        QVERIFY(window);
        // The window's minimum width must fit in 960 pixels, half of a 1920-pixel screen. QVERIFY2
        // prints the actual minimum when it does not.
        QVERIFY2(window->minimumSizeHint().width() <= 960, qPrintable(QString::number(window->minimumSizeHint().width())));
        window->resize(960, 680);
        QTRY_COMPARE(window->width(), 960);
        QStringList squeezed;
        // Every visible button, line edit and combo box must lie entirely inside the window and be
        // at least its minimumSizeHint wide. Offenders are listed by accessible name.
        for (QWidget *widget : window->findChildren<QWidget *>()) {
            const bool control = qobject_cast<QAbstractButton *>(widget) || qobject_cast<QLineEdit *>(widget)
                || qobject_cast<QComboBox *>(widget);
            // Widgets whose parent is an item view are skipped, such as buttons a table owns
            // itself. Their size is the view's concern, not the form layout's.
            if (!control || !widget->isVisibleTo(window) || qobject_cast<QAbstractItemView *>(widget->parentWidget()))
                continue;
            const QRect inWindow(widget->mapTo(window, QPoint(0, 0)), widget->size());
            if (!window->rect().contains(inWindow) || widget->width() < widget->minimumSizeHint().width())
                squeezed.append(widget->accessibleName());
        }
        QVERIFY2(squeezed.isEmpty(), qPrintable(squeezed.join(QStringLiteral(", "))));
        auto *status = window->findChild<QLabel *>(QStringLiteral("statusText"));
        // The connect failure message is the prefix, 200 x's and " the end", far wider than the
        // label. The label's text and tooltip must both equal the model's full status, so nothing
        // is cut from the text itself.
        b.storage.failures.insert(QStringLiteral("connect"), QStringLiteral("Could not connect to s3.example: ") + QString(200, QLatin1Char('x')) + QStringLiteral(" the end"));
        QCoro::waitFor(b.model().connectSite());
        QCOMPARE(status->text(), b.model().status());
        QCOMPARE(status->toolTip(), b.model().status());
        // Setting TESMOR_BROWSER_SCREENSHOT saves an image of the window at this point. Other
        // tests derive their own file names from the same variable by replacing ".png".
        const QByteArray shot = qgetenv("TESMOR_BROWSER_SCREENSHOT");
        if (!shot.isEmpty())
            QVERIFY(window->grab().save(QString::fromLocal8Bit(shot)));
    }

    // Rows dragged with the mouse from one pane to the other go the other way; files a file
    // manager drops on the remote pane go up.
    void dragAndDropBetweenThePanes()
    {
        Browser b;
        touch(b.home.filePath(QStringLiteral("up.txt")));
        b.storage.listings.insert(QStringLiteral("list /"), {RemoteItem{"down.txt", "/down.txt", false, 5, std::nullopt}});
        b.model().newSite(StorageKind::ftp);
        FileBrowserWindow *window = b.showConnected();
        QVERIFY(window);
        QTableView *local = window->localView();
        QTableView *remote = window->remoteView();
        QTRY_COMPARE(local->model()->rowCount(), 1);
        QTRY_COMPARE(remote->model()->rowCount(), 1);
        // A point 20 pixels above the bottom of the remote viewport, below its single row. The
        // same offsets are reused as drop points on the local viewport and for the synthetic drops
        // further down.
        const QPoint emptyPart(remote->viewport()->width() / 2, remote->viewport()->height() - 20);

        // A real drag of the local row onto the remote pane must start an upload of up.txt into
        // the remote root. The expected call text carries the full local path and the remote path.
        QVERIFY(dragAt(local->viewport(), centreOfRow(local, 0), remote->viewport(), emptyPart));
        QTRY_VERIFY(b.storage.calls().contains(QStringLiteral("upload ") + b.home.filePath(QStringLiteral("up.txt"))
                                               + QStringLiteral(" -> /up.txt")));
        // The remote pane is listed before the upload (what is there?) and again after it; a drag
        // from it starts on the new rows.
        QTRY_COMPARE(b.storage.calls().count(QStringLiteral("list /")), 3);
        QTRY_VERIFY(!b.model().isBusy());

        // The remote row, down.txt, is dragged onto the local pane. If the file never appears, the
        // storage call log is printed to show what happened.
        QVERIFY(dragAt(remote->viewport(), centreOfRow(remote, 0), local->viewport(), emptyPart));
        QTRY_VERIFY2(QFile::exists(b.home.filePath(QStringLiteral("down.txt"))), qPrintable(b.storage.calls().join(QLatin1Char('|'))));
        // A pane's own rows dropped back on it move nothing.
        std::unique_ptr<QMimeData> ownRows(local->model()->mimeData({local->model()->index(0, 0)}));
        QVERIFY(!dropOn(local->viewport(), emptyPart, ownRows.get()));
        QCOMPARE(b.model().jobs().size(), 2);

        QTemporaryDir desk;
        touch(desk.filePath(QStringLiteral("from files.txt")));
        touch(desk.filePath(QStringLiteral("second.txt")));
        QMimeData fromFileManager;
        // A text/uri-list of two local files with CRLF line ends, as a file manager sends it. Both
        // files must be uploaded under their own names into the remote root.
        fromFileManager.setData(QStringLiteral("text/uri-list"),
                                (QUrl::fromLocalFile(desk.filePath(QStringLiteral("from files.txt"))).toEncoded() + "\r\n"
                                 + QUrl::fromLocalFile(desk.filePath(QStringLiteral("second.txt"))).toEncoded() + "\r\n"));
        QVERIFY(dropOn(remote->viewport(), emptyPart, &fromFileManager));
        QTRY_VERIFY(b.storage.calls().contains(QStringLiteral("upload ") + desk.filePath(QStringLiteral("from files.txt"))
                                               + QStringLiteral(" -> /from files.txt")));
        QTRY_VERIFY(b.storage.calls().contains(QStringLiteral("upload ") + desk.filePath(QStringLiteral("second.txt"))
                                               + QStringLiteral(" -> /second.txt")));

        // Links that are not local files are not taken.
        QMimeData web;
        // An https URL is not a local file, so the drop is refused. The four jobs are the two from
        // the pane drags and the two from the file manager drop.
        web.setUrls({QUrl(QStringLiteral("https://example.com/a.txt"))});
        QVERIFY(!dropOn(remote->viewport(), emptyPart, &web));
        QCOMPARE(b.model().jobs().size(), 4);
    }

    void newFolderDialogCreatesTheTypedName()
    {
        Browser b;
        FileBrowserWindow *window = b.show();
        QVERIFY(window);
        auto *localNewFolder = window->findChild<QToolButton *>(QStringLiteral("localNewFolder"));
        auto *remoteNewFolder = window->findChild<QToolButton *>(QStringLiteral("remoteNewFolder"));
        QCOMPARE(localNewFolder->text(), QStringLiteral("New folder"));
        // Local New folder is enabled even without a connection; remote New folder is disabled
        // until connected.
        QVERIFY(localNewFolder->isEnabled());   // always
        QVERIFY(!remoteNewFolder->isEnabled()); // only when connected
        localNewFolder->click();
        // findChild runs right after click() without a wait, so the dialog already exists by the
        // time click returns.
        auto *dialog = window->findChild<QDialog *>(QStringLiteral("newFolderDialog"));
        QVERIFY(dialog);
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        QLineEdit *name = withPlaceholder(dialog, QStringLiteral("Name"));
        QTest::keyClicks(name, QStringLiteral("Projects"));
        withText(dialog, QStringLiteral("Create"))->click();
        // Create must make the typed folder on disk, and the local pane must then list it at row
        // 0.
        QTRY_VERIFY(QFileInfo(b.home.filePath(QStringLiteral("Projects"))).isDir());
        QTRY_COMPARE(rowNamed(window->localView(), QStringLiteral("Projects")), 0);
    }

    void closingDisconnectsAndReopeningKeepsSiteAndFolder()
    {
        Browser b;
        QDir(b.home.path()).mkdir(QStringLiteral("inner"));
        b.saveSite(StorageKind::ftp, QStringLiteral("Kept"));
        b.storage.listings.insert(QStringLiteral("list /"), {});
        FileBrowserWindow *window = b.show();
        QVERIFY(window);
        QTRY_COMPARE(window->localView()->model()->rowCount(), 1);
        // Down moves to the only row, "inner", and Return enters it. The local path then becomes
        // that folder, which must survive closing and reopening.
        QTest::keyClick(window->localView(), Qt::Key_Down);
        QTest::keyClick(window->localView(), Qt::Key_Return);
        QTRY_COMPARE(b.model().localPath(), b.home.filePath(QStringLiteral("inner")));
        QCoro::waitFor(b.model().connectSite());
        QVERIFY(b.model().isConnected());
        // Closing must drop the connection. The QTRY on the model comes first, and the client's
        // "disconnect" call is only awaited afterwards, since it follows on its own worker.
        window->close();
        QTRY_VERIFY(!b.model().isConnected());
        // The pane lets go at once; the client's goodbye follows on its own worker.
        QTRY_VERIFY(b.storage.calls().contains(QStringLiteral("disconnect")));
        // show() must return the same window object, so closing hides the window rather than
        // destroying it. The draft site and the local folder are kept across the close.
        QCOMPARE(b.show(), window);
        QVERIFY(window->isVisible());
        QCOMPARE(b.model().draft().name, QStringLiteral("Kept"));
        QCOMPARE(b.model().localPath(), b.home.filePath(QStringLiteral("inner")));
    }

    // How a transfer ended is notified only while the window is away, where the person would not
    // see the transfer list.
    void transfersAreNotifiedWhileTheWindowIsAway_data()
    {
        // The three rows: the window in front gives no notification; minimized or closed gives
        // exactly one. Its summary "Download finished" is joined to the body "1 file from Web"
        // with ": " by RecordingNotifier.
        QTest::addColumn<QString>("away"); // "", "minimized" or "closed" while the download runs
        QTest::addColumn<QStringList>("shown");
        QTest::newRow("in front") << QString() << QStringList{};
        QTest::newRow("minimized") << "minimized" << QStringList{"Download finished: 1 file from Web"};
        QTest::newRow("closed") << "closed" << QStringList{"Download finished: 1 file from Web"};
    }

    void transfersAreNotifiedWhileTheWindowIsAway()
    {
        QFETCH(QString, away);
        QFETCH(QStringList, shown);
        Browser b;
        RecordingNotifier notifier;
        // The notifier is registered before anything is shown, so any transfer that ends while the
        // window is away reaches it.
        b.browser->notifyWhileHidden(notifier);
        b.saveSite(StorageKind::ftp, QStringLiteral("Web"));
        b.storage.listings.insert(QStringLiteral("list /"), {RemoteItem{"r.txt", "/r.txt", false, 3, std::nullopt}});
        FileBrowserWindow *window = b.show();
        QVERIFY(window);
        QCoro::waitFor(b.model().connectSite());
        QVERIFY(b.model().isConnected());
        if (away == QLatin1String("minimized")) {
            window->showMinimized();
            QTRY_VERIFY(window->isMinimized());
        }
        // The download's first step is on its way when the window closes (which disconnects).
        QCoro::Task<> download = b.model().download(b.model().remoteItems());
        if (away == QLatin1String("closed"))
            window->close();
        QCoro::waitFor(std::move(download));
        // One job and done in every row, whether the window stayed, was minimized or was closed.
        // Only the notification list differs from row to row.
        QTRY_COMPARE(b.model().jobs().size(), 1);
        QTRY_VERIFY(b.model().jobs().first().job.done);
        QCOMPARE(notifier.shown, shown);
    }

    void remembersItsPlaceAcrossRuns()
    {
        QRect placed;
        {
            // The first browser lives only inside this block. Its window is resized, moved and
            // closed, which stores its geometry in the settings that init cleared. The browser is
            // then destroyed at the end of the block.
            Browser b;
            FileBrowserWindow *window = b.show();
            QVERIFY(window);
            window->resize(1200, 700);
            window->move(20, 30);
            QTRY_COMPARE(window->size(), QSize(1200, 700));
            placed = window->geometry();
            window->close();
        }
        // A new browser over new workspace members must open with exactly the stored geometry,
        // which only the first window could have written.
        Browser again;
        FileBrowserWindow *window = again.show();
        QVERIFY(window);
        QCOMPARE(window->geometry(), placed);
    }

    void everyControlHasANameForAssistiveTools()
    {
        Browser b;
        FileBrowserWindow *window = b.show();
        QVERIFY(window);
        QStringList unnamed;
        // Buttons, line edits, combo boxes and item views that are visible and not owned directly
        // by an item view must have a non-empty accessible name. Each unnamed one is reported by
        // class and object name.
        for (QWidget *widget : window->findChildren<QWidget *>()) {
            const bool control = qobject_cast<QAbstractButton *>(widget) || qobject_cast<QLineEdit *>(widget)
                || qobject_cast<QComboBox *>(widget) || qobject_cast<QAbstractItemView *>(widget);
            if (!control || widget->parent() == nullptr || !widget->isVisibleTo(window)
                || qobject_cast<QAbstractItemView *>(widget->parentWidget()))
                continue;
            QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(widget);
            if (!accessible || accessible->text(QAccessible::Name).isEmpty())
                unnamed.append(QString::fromLatin1(widget->metaObject()->className()) + QLatin1Char(' ') + widget->objectName());
        }
        QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join(QStringLiteral(", "))));
        // The button found by object name newSiteButton must be announced as "New site".
        auto *plus = window->findChild<QToolButton *>(QStringLiteral("newSiteButton"));
        QCOMPARE(QAccessible::queryAccessibleInterface(plus)->text(QAccessible::Name), QStringLiteral("New site"));
        // A row of a file list reads as its cells.
        touch(b.home.filePath(QStringLiteral("report.pdf")), QByteArray(2048, 'x'));
        b.model().refreshLocal();
        QTRY_COMPARE(window->localView()->model()->rowCount(), 1);
        QAccessibleInterface *table = QAccessible::queryAccessibleInterface(window->localView());
        // The accessible table must offer a table interface whose cells read as their text: the
        // name in column 0 and the size in column 1.
        QVERIFY(table->tableInterface());
        QAccessibleInterface *cell = table->tableInterface()->cellAt(0, 0);
        QVERIFY(cell);
        QCOMPARE(cell->text(QAccessible::Name), QStringLiteral("report.pdf"));
        QCOMPARE(table->tableInterface()->cellAt(0, 1)->text(QAccessible::Name), QStringLiteral("2 KB"));
    }

    // What a screen reader gets over the accessibility bus of the test desktop.
    void aScreenReaderReadsTheWindowOverTheBus()
    {
        Browser b;
        touch(b.home.filePath(QStringLiteral("notes.txt")), QByteArray(2048, 'x'));
        b.model().newSite(StorageKind::ftp);
        FileBrowserWindow *window = b.show();
        QVERIFY(window);
        QTRY_COMPARE(window->localView()->model()->rowCount(), 1);

        QJsonArray nodes;
        // Runs the dump program named by the build's TESMOR_ATSPI_DUMP with this process's pid and
        // the window title. It fails when the program does not finish within 30 s, exits with an
        // error, or prints an empty array. Its JSON nodes carry a role, a name, a description and,
        // for tables, rows, headers and a first row.
        const auto readOverTheBus = [&] {
            QProcess dump;
            dump.start(QStringLiteral(TESMOR_ATSPI_DUMP), {QString::number(QCoreApplication::applicationPid()), window->windowTitle()});
            if (!QTest::qWaitFor([&] { return dump.state() == QProcess::NotRunning; }, 30'000) || dump.exitCode() != 0)
                return false;
            nodes = QJsonDocument::fromJson(dump.readAllStandardOutput()).array();
            return !nodes.isEmpty();
        };
        // The lines of text read as what they say, their role as the description.
        const auto lineDescribedAs = [&](const QString &role) {
            for (const QJsonValue &value : nodes) {
                if (value[QLatin1String("description")].toString() == role)
                    return value[QLatin1String("name")].toString();
            }
            return QStringLiteral("(no line described as %1)").arg(role);
        };
        // The bridge registers the window shortly after it is shown: ask until it is there.
        QVERIFY(QTest::qWaitFor(readOverTheBus, 60'000));
        // Before connecting, these four lines must read Disconnected, Not connected, the local
        // folder's path and No transfers, each found by its description.
        QCOMPARE(lineDescribedAs(QStringLiteral("Status")), QStringLiteral("Disconnected"));
        QCOMPARE(lineDescribedAs(QStringLiteral("Remote folder")), QStringLiteral("Not connected"));
        QCOMPARE(lineDescribedAs(QStringLiteral("Local folder")), b.model().localPath());
        QCOMPARE(lineDescribedAs(QStringLiteral("Transfer")), QStringLiteral("No transfers"));

        QStringList unnamed;
        QSet<QString> names;
        QList<QJsonObject> tables;
        // Every node's name is collected for the checks below. A control of one of the listed
        // roles counts as unnamed only when both its name and its description are empty.
        for (const QJsonValue &value : nodes) {
            const QJsonObject node = value.toObject();
            const QString role = node[QLatin1String("role")].toString();
            const QString label = node[QLatin1String("name")].toString() + node[QLatin1String("description")].toString();
            names.insert(node[QLatin1String("name")].toString());
            if (role == QLatin1String("table"))
                tables.append(node);
            // A static local, built once on the first pass and reused for every node after that.
            static const QSet<QString> controls{"push button", "text", "password text", "combo box", "spin button",
                                                "toggle button", "check box"};
            if (controls.contains(role) && label.isEmpty())
                unnamed.append(role);
        }
        QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join(QStringLiteral(", "))));
        QVERIFY(names.contains(QStringLiteral("New site")));
        for (const char *control : {"Connect", "Upload", "Download", "Host / endpoint", "Password"})
            QVERIFY2(names.contains(QString::fromLatin1(control)), control);

        QHash<QString, QJsonObject> tableNamed;
        for (const QJsonObject &table : tables)
            tableNamed.insert(table[QLatin1String("name")].toString(), table);
        // The hash keys are table names, so two tables with the same name count once. Exactly
        // three names are expected: Local files, Remote files and Transfers.
        QCOMPARE(tableNamed.keys().size(), 3);
        QVERIFY(tableNamed.contains(QStringLiteral("Remote files")));
        QVERIFY(tableNamed.contains(QStringLiteral("Transfers")));
        const QJsonObject local = tableNamed.value(QStringLiteral("Local files"));
        // The local table must show one row with headers Name, Size and Modified, and its first
        // row must read notes.txt and 2 KB.
        QCOMPARE(local[QLatin1String("rows")].toInt(), 1);
        QCOMPARE(local[QLatin1String("headers")].toArray().toVariantList(), (QVariantList{"Name", "Size", "Modified"}));
        const QJsonArray firstRow = local[QLatin1String("firstRow")].toArray();
        QCOMPARE(firstRow[0].toString(), QStringLiteral("notes.txt"));
        QCOMPARE(firstRow[1].toString(), QStringLiteral("2 KB"));

        // A change of the status reads as the new text.
        b.storage.failures.insert(QStringLiteral("connect"), QStringLiteral("530 Login incorrect."));
        QCoro::waitFor(b.model().connectSite());
        // The failed connect changes the status. The bus is read again until the Status line says
        // the server's reply, for up to 30 s.
        QVERIFY(QTest::qWaitFor([&] { return readOverTheBus() && lineDescribedAs(QStringLiteral("Status")) == QLatin1String("530 Login incorrect."); }, 30'000));
    }

    // Connect, open a folder, download, upload and delete against pyftpdlib with the real mouse
    // and keyboard.
    void endToEndOverFtp()
    {
        TESMOR_REQUIRE_PEER("TESMOR_PYFTPDLIB_PORT", port);
        const QString root = qEnvironmentVariable("TESMOR_PYFTPDLIB_ROOT");
        // The Id128 form of a UUID is 32 hex digits without braces or dashes; the first 8 give
        // each run its own folder under the server's root, so runs never see each other's files.
        const QString folder = QStringLiteral("e2e-") + QUuid::createUuid().toString(QUuid::Id128).left(8);
        QVERIFY(QDir(root).mkdir(folder));
        touch(root + QLatin1Char('/') + folder + QStringLiteral("/remote.txt"), "from the server");

        QTemporaryDir data;
        // Clients come from factoryClients over a temporary data folder instead of the workspace
        // storage, so the connection goes to the real server.
        Browser b(factoryClients({data.path(), QString(), {}, {}, {}}));
        touch(b.home.filePath(QStringLiteral("local.txt")), "from the desk");
        FileBrowserWindow *window = b.show();
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowActive(window));

        // FTP is three steps down from Wasabi in the picker.
        auto *picker = window->findChild<QComboBox *>();
        QVERIFY(clickAt(picker));
        QVERIFY(pressKeys({"Down", "Down", "Down", "Return"}));
        QTRY_COMPARE(b.model().draft().kind, StorageKind::ftp);
        // pyftpdlib speaks no TLS: None is two steps down from Explicit TLS, where new FTP sites start.
        const QList<QComboBox *> pickers = window->findChildren<QComboBox *>();
        const auto encryption = std::find_if(pickers.begin(), pickers.end(),
                                             [](QComboBox *each) { return each->accessibleName() == QLatin1String("Encryption"); });
        QVERIFY(encryption != pickers.end() && (*encryption)->isVisible());
        QCOMPARE((*encryption)->currentText(), QStringLiteral("Explicit TLS"));
        QVERIFY(clickAt(*encryption));
        QVERIFY(pressKeys({"Down", "Down", "Return"}));
        QTRY_COMPARE(b.model().draft().tls, TlsMode::none);
        QVERIFY(clickAt(withPlaceholder(window, QStringLiteral("Host / endpoint"))));
        // Ctrl+A then BackSpace empties the field of its default text before typing, so the host
        // and port hold only what is typed.
        QVERIFY(pressKeys({"ctrl+a", "BackSpace"}));
        QVERIFY(typeText(QStringLiteral("127.0.0.1")));
        QVERIFY(clickAt(withPlaceholder(window, QStringLiteral("Port"))));
        QVERIFY(pressKeys({"ctrl+a", "BackSpace"}));
        QVERIFY(typeText(port));
        QVERIFY(clickAt(withPlaceholder(window, QStringLiteral("Username"))));
        QVERIFY(typeText(qEnvironmentVariable("TESMOR_PYFTPDLIB_USER")));
        QVERIFY(clickAt(withPlaceholder(window, QStringLiteral("Password"))));
        QVERIFY(typeText(qEnvironmentVariable("TESMOR_PYFTPDLIB_PASS")));
        // Return in the Password field presses Connect. The 15 s QTRY prints the status, host and
        // port on failure, so a garbled entry shows in the log.
        QVERIFY(pressKeys({"Return"}));
        // On failure, what was typed and what the connect said: typing under a loaded machine is the usual suspect.
        QTRY_VERIFY2_WITH_TIMEOUT(b.model().isConnected(),
                                  qPrintable(QStringLiteral("%1 (host \"%2\", port %3)")
                                                 .arg(b.model().status(), b.model().draft().host)
                                                 .arg(b.model().draft().port)),
                                  15000);
        // With encryption set to None, the "Not encrypted" label must be visible.
        // certificateQuestionShowsTheCertificate expects it hidden on a TLS site.
        auto *unencrypted = window->findChild<QLabel *>(QStringLiteral("notEncrypted"));
        QVERIFY(unencrypted && unencrypted->isVisible());
        QCOMPARE(unencrypted->text(), QStringLiteral("Not encrypted"));

        QTableView *remote = window->remoteView();
        QTRY_VERIFY(rowNamed(remote, folder) >= 0);
        // A double click on the folder's row enters it. The remote path becomes "/" plus the
        // folder name, and remote.txt is then its only row.
        QVERIFY(clickAt(remote->viewport(), centreOfRow(remote, rowNamed(remote, folder)), 2));
        QTRY_COMPARE(b.model().remotePath(), QLatin1Char('/') + folder);
        QTRY_COMPARE(rowNamed(remote, QStringLiteral("remote.txt")), 0);

        // Select, then the Download button. The local copy must hold exactly the bytes written on
        // the server.
        QVERIFY(clickAt(remote->viewport(), centreOfRow(remote, 0)));
        QVERIFY(clickAt(withText(window, QStringLiteral("Download"))));
        QTRY_COMPARE(b.model().jobs().size(), 1);
        QTRY_COMPARE(b.model().jobs().first().job.status, QStringLiteral("Downloaded"));
        QFile downloaded(b.home.filePath(QStringLiteral("remote.txt")));
        QVERIFY(downloaded.open(QIODevice::ReadOnly));
        QCOMPARE(downloaded.readAll(), QByteArray("from the server"));

        QTableView *local = window->localView();
        QTRY_VERIFY(rowNamed(local, QStringLiteral("local.txt")) >= 0);
        QVERIFY(clickAt(local->viewport(), centreOfRow(local, rowNamed(local, QStringLiteral("local.txt")))));
        QVERIFY(clickAt(withText(window, QStringLiteral("Upload"))));
        // jobs().first() is the newest job, here the upload. The file must then exist in the
        // server's folder.
        QTRY_COMPARE(b.model().jobs().first().job.status, QStringLiteral("Uploaded"));
        QTRY_VERIFY(QFile::exists(root + QLatin1Char('/') + folder + QStringLiteral("/local.txt")));
        auto *transferText = window->findChild<QLabel *>(QStringLiteral("transferText"));
        QCOMPARE(transferText->text(), QStringLiteral("↑ local.txt — Uploaded"));

        // The remote pane is first waited on to list local.txt, so remote.txt's row is looked up
        // in the refreshed listing and the click lands on the right row.
        QTRY_VERIFY(rowNamed(remote, QStringLiteral("local.txt")) >= 0);
        QVERIFY(clickAt(remote->viewport(), centreOfRow(remote, rowNamed(remote, QStringLiteral("remote.txt")))));
        QVERIFY(pressKeys({"Delete"}));
        QMessageBox *ask = nullptr;
        QTRY_VERIFY(ask = window->findChild<QMessageBox *>(QStringLiteral("deleteDialog")));
        QVERIFY(QTest::qWaitForWindowExposed(ask));
        // Delete through the question box with the real mouse. remote.txt must go from the server
        // and from the pane, while the uploaded local.txt stays.
        QVERIFY(clickAt(withText(ask, QStringLiteral("Delete"))));
        QTRY_VERIFY(!QFile::exists(root + QLatin1Char('/') + folder + QStringLiteral("/remote.txt")));
        QTRY_COMPARE(rowNamed(remote, QStringLiteral("remote.txt")), -1);
        QVERIFY(QFile::exists(root + QLatin1Char('/') + folder + QStringLiteral("/local.txt")));

        window->close();
        QTRY_VERIFY(!b.model().isConnected());
    }

    // Ctrl+L on a remote file: a signed link for an object store, which fetches the file's bytes;
    // an FTP site without a public URL says so in the status and leaves the clipboard alone.
    // For SFTP, the host field offers the host aliases of ~/.ssh/config (in $HOME).
    void hostFieldOffersTheConfigsAliases()
    {
        QTemporaryDir home;
        QVERIFY(QDir(home.path()).mkpath(QStringLiteral(".ssh")));
        // A ~/.ssh/config with two Host lines. Its concrete names, build-box, backup and bucket,
        // are the only ones expected to be offered; the wildcard pattern *.lan is not.
        touch(home.filePath(QStringLiteral(".ssh/config")), "Host build-box backup *.lan\n  HostName 10.0.0.2\nHost bucket\n");
        const QByteArray oldHome = qgetenv("HOME");
        qputenv("HOME", QFile::encodeName(home.path()));
        // The scope guard puts HOME back when the test leaves, including when a QVERIFY returns
        // early.
        const auto restore = qScopeGuard([&] { qputenv("HOME", oldHome); });
        Browser b;
        b.model().newSite(StorageKind::sftp);
        FileBrowserWindow *window = b.show();
        QVERIFY(window);
        QLineEdit *host = withPlaceholder(window, QStringLiteral("Host / endpoint"));
        QVERIFY(host->completer());
        // The prefix "B" matches names that start with lower-case b, so the completion ignores
        // case. setCurrentRow returns false past the last match, which ends the loop. The names
        // are expected in the order they appear in the config file.
        host->completer()->setCompletionPrefix(QStringLiteral("B"));
        QStringList offered;
        for (int row = 0; host->completer()->setCurrentRow(row); ++row)
            offered << host->completer()->currentCompletion();
        QCOMPARE(offered, (QStringList{"build-box", "backup", "bucket"}));
        // Switching the form to FTP removes the host completer altogether.
        b.model().newSite(StorageKind::ftp); // other kinds have no such hosts
        QVERIFY(!host->completer());
    }

    // An encrypted key's passphrase is typed into a password dialog of the window; the login
    // goes on with it.
    void asksForAKeysPassphraseInADialog()
    {
        TESMOR_REQUIRE_PEER("TESMOR_SSHD_KEYS_PORT", port);
        const QString key = qEnvironmentVariable("TESMOR_SSHD_KEY_RSA");
        QTemporaryDir data;
        Browser b(factoryClients({data.path(), QString(), {}, {}, {}}));
        StorageSite site = StorageSite::blank(StorageKind::sftp);
        site.name = QStringLiteral("Keys only");
        site.host = QStringLiteral("127.0.0.1");
        site.port = port.toLongLong();
        site.username = qEnvironmentVariable("TESMOR_SSHD_USER");
        site.keyFile = key;
        b.model().selectSite(site);
        // Any host key question is answered with trust as soon as it appears, so the passphrase
        // dialog is the only thing left to answer by hand. The connection is tied to this test
        // object, so it lives as long as the model does.
        connect(&b.model(), &FileBrowserModel::hostKeyQuestionChanged, this, [&] {
            if (b.model().hostKeyQuestion())
                b.model().answerHostKey(true);
        });
        FileBrowserWindow *window = b.show();
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowActive(window));

        // The connect is kept as a pending task while the dialog is answered. QTRY waits up to 30
        // s for the dialog named loginDialog.
        QCoro::Task<> connecting = b.model().connectSite();
        QInputDialog *ask = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT(ask = window->findChild<QInputDialog *>(QStringLiteral("loginDialog")), 30'000);
        QVERIFY(QTest::qWaitForWindowActive(ask));
        // The dialog's title names the key file's path, and its field masks what is typed.
        QCOMPARE(ask->windowTitle(), QStringLiteral("Passphrase for %1").arg(key));
        QCOMPARE(ask->labelText(), QStringLiteral("Passphrase:"));
        QCOMPARE(ask->textEchoMode(), QLineEdit::Password);
        auto *field = ask->findChild<QLineEdit *>();
        QVERIFY(field);
        QTest::keyClicks(field, qEnvironmentVariable("TESMOR_SSHD_KEY_RSA_PASSPHRASE"));
        QTest::keyClick(field, Qt::Key_Return);
        // The login goes on; a second question would mean the passphrase did not arrive whole.
        QTRY_VERIFY_WITH_TIMEOUT(b.model().isConnected() || b.model().loginQuestion(), 30'000);
        const QString askedAgain = b.model().loginQuestion() ? b.model().loginQuestion()->instruction : QString();
        b.model().answerLogin(std::nullopt); // lets a login that asks again end
        QCoro::waitFor(std::move(connecting));
        QVERIFY2(askedAgain.isEmpty(), qPrintable(askedAgain));
        QVERIFY2(b.model().isConnected(), qPrintable(b.model().status()));
    }

    void copyLinkWithCtrlL_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("s3") << QStringLiteral("s3");
        QTest::newRow("ftp") << QStringLiteral("ftp");
    }

    void copyLinkWithCtrlL()
    {
        QFETCH(QString, kind);
        TESMOR_REQUIRE_PEER("TESMOR_TEST_CA", caFile);
        StorageSite site;
        // S3 uses the endpoint, region, keys and bucket from the environment. FTP uses the local
        // server without TLS. Both rows require the test CA, which the S3 row also hands to curl.
        if (kind == QLatin1String("s3")) {
            TESMOR_REQUIRE_PEER("TESMOR_S3_ENDPOINT", endpoint);
            site = StorageSite::blank(StorageKind::s3);
            site.host = endpoint;
            site.region = QStringLiteral("us-east-1");
            site.username = qEnvironmentVariable("TESMOR_S3_ACCESS_KEY");
            site.secret = qEnvironmentVariable("TESMOR_S3_SECRET_KEY");
            site.bucket = qEnvironmentVariable("TESMOR_S3_BUCKET");
        } else {
            TESMOR_REQUIRE_PEER("TESMOR_PYFTPDLIB_PORT", port);
            site = StorageSite::blank(StorageKind::ftp);
            site.host = QStringLiteral("127.0.0.1");
            site.port = port.toInt();
            site.username = qEnvironmentVariable("TESMOR_PYFTPDLIB_USER");
            site.secret = qEnvironmentVariable("TESMOR_PYFTPDLIB_PASS");
            site.tls = TlsMode::none;
        }
        site.name = QStringLiteral("Links ") + kind;

        QTemporaryDir data;
        Browser b(factoryClients({data.path(), caFile, {}, {}, {}}));
        // Two handlers: one makes a link that lasts one hour with shareLink, the other writes the
        // link to the clipboard. Ctrl+L goes through them.
        b.model().setLinkHandling([](const StorageSite &s, const QString &path) { return shareLink(s, path, std::chrono::hours(1)); },
                                  [](const QString &link) { QGuiApplication::clipboard()->setText(link); });
        // A fresh name per run, so each run uploads its own object and the bytes that curl fetches
        // can only be this run's.
        const QString name = QStringLiteral("link-") + QUuid::createUuid().toString(QUuid::Id128).left(8) + QStringLiteral(".bin");
        const QByteArray bytes = "shared through a link " + name.toUtf8();
        touch(b.home.filePath(name), bytes);
        FileBrowserWindow *window = b.show();
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowActive(window));
        b.model().selectSite(site);
        QCoro::waitFor(b.model().connectSite());
        QVERIFY2(b.model().isConnected(), qPrintable(b.model().status()));
        QCoro::waitFor(b.model().upload(FileBrowserModel::localItemsAt({b.home.filePath(name)})));
        QCOMPARE(b.model().jobs().first().job.status, QStringLiteral("Uploaded"));
        // A known value in the clipboard, so the FTP row can show that Ctrl+L left it untouched.
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));

        QTableView *remote = window->remoteView();
        QTRY_VERIFY(rowNamed(remote, name) >= 0);
        QVERIFY(clickAt(remote->viewport(), centreOfRow(remote, rowNamed(remote, name))));
        QVERIFY(pressKeys({"ctrl+l"}));
        auto *status = window->findChild<QLabel *>(QStringLiteral("statusText"));
        // FTP has no public URL set for the site, so the status asks for one and the clipboard
        // still reads "before".
        if (kind == QLatin1String("ftp")) {
            QTRY_COMPARE(status->text(), QStringLiteral("Set a public URL for the site ") + site.name);
            QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
        } else {
            QTRY_COMPARE(status->text(), QStringLiteral("Link to “%1” copied").arg(name));
            const QString link = QGuiApplication::clipboard()->text();
            // The S3 link must be an https URL carrying a signature parameter. curl with --fail
            // treats an HTTP error as failure; --cacert trusts the test CA; the bytes fetched must
            // equal the upload.
            QVERIFY2(link.startsWith(QStringLiteral("https://")) && link.contains(QStringLiteral("X-Amz-Signature=")), qPrintable(link));
            QProcess curl;
            curl.start(QStringLiteral("curl"), {QStringLiteral("-sS"), QStringLiteral("--fail"), QStringLiteral("--cacert"), caFile, link});
            QVERIFY(curl.waitForFinished(30'000));
            QCOMPARE(curl.exitCode(), 0);
            QCOMPARE(curl.readAllStandardOutput(), bytes);
        }
        // The uploaded object is deleted from the server through the model, so repeated runs do
        // not leave files behind.
        for (const RemoteItem &item : b.model().remoteItems()) {
            if (item.name == name)
                QCoro::waitFor(b.model().deleteRemote({item}));
        }
        window->close();
    }

    // Open (Ctrl+O) hands a copy of the remote file to the desktop's application; its save by
    // rename reaches the server. Closing the window while the copy is watched asks first: Cancel
    // (the default) keeps watching, "Stop watching" closes and removes the copy.
    void openEditAndSaveThroughTheDesktopsEditor()
    {
        Browser b;
        b.storage.listings.insert(QStringLiteral("list /"), {RemoteItem{"notes.txt", "/notes.txt", false, 20, std::nullopt}});
        b.model().newSite(StorageKind::ftp);
        ScriptedEditor editor;
        // File URLs are routed to the editor's open slot for this test only; the guard unsets the
        // handler on exit.
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &editor, "open");
        const auto unset = qScopeGuard([] { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); });
        FileBrowserWindow *window = b.showConnected();
        QVERIFY(window);
        QTableView *remote = window->remoteView();
        QTRY_COMPARE(rowNamed(remote, QStringLiteral("notes.txt")), 0);
        QVERIFY(clickAt(remote->viewport(), centreOfRow(remote, 0)));
        // Ctrl+O on the selected remote file hands a local copy to the editor. Its rename-over
        // save must upload the new contents to /notes.txt and set the status.
        QVERIFY(pressKeys({"ctrl+o"}));
        QTRY_COMPARE(editor.opened.size(), 1);
        QTRY_COMPARE(b.storage.uploaded(QStringLiteral("/notes.txt")), QByteArray("edited by the script"));
        QTRY_COMPARE(b.model().status(), QStringLiteral("Saved “notes.txt” to FTP"));
        const QString copy = editor.opened.first();
        QVERIFY(QFileInfo::exists(copy));

        // Escape and Return must both give Cancel. After each, the window stays visible and one
        // edit is still watched.
        for (const Qt::Key answer : {Qt::Key_Escape, Qt::Key_Return}) { // both give Cancel
            QVERIFY(QTest::qWaitForWindowActive(window));
            QVERIFY(pressKeys({"ctrl+w"}));
            QMessageBox *ask = nullptr;
            QTRY_VERIFY(ask = window->findChild<QMessageBox *>(QStringLiteral("stopWatchingDialog")));
            QVERIFY(QTest::qWaitForWindowActive(ask));
            QVERIFY2(ask->text().startsWith(QStringLiteral("Stop watching the file opened for editing?")), qPrintable(ask->text()));
            QCOMPARE(ask->defaultButton()->text(), QStringLiteral("Cancel"));
            QTest::keyClick(ask, answer);
            QTRY_VERIFY(!window->findChild<QMessageBox *>(QStringLiteral("stopWatchingDialog")));
            QVERIFY(window->isVisible());
            QCOMPARE(b.model().edits().count(), 1);
        }
        QVERIFY(pressKeys({"ctrl+w"}));
        QMessageBox *ask = nullptr;
        QTRY_VERIFY(ask = window->findChild<QMessageBox *>(QStringLiteral("stopWatchingDialog")));
        // "Stop watching" closes the window, ends the watch, and removes the local copy the editor
        // was given.
        QVERIFY(clickAt(withText(ask, QStringLiteral("Stop watching"))));
        QTRY_VERIFY(!window->isVisible());
        QCOMPARE(b.model().edits().count(), 0);
        QVERIFY(!QFileInfo::exists(copy));
    }

    // Transfers an earlier run left unfinished are listed above the transfer bar: Return on a row
    // resumes it, Remove forgets it; the list goes once it is empty.
    void interruptedTransfersResumeAndRemove()
    {
        Browser b;
        b.saveSite(StorageKind::ftp, QStringLiteral("Files"));
        const StorageSite site = b.sites.sites().first();
        // The browser is destroyed before the journal is written. The new browser made afterwards
        // then finds both entries when it starts.
        b.browser.reset();
        {
            // The journal lives only in this block and is unlocked with the workspace key. It must
            // start empty; two downloads of 2048 bytes from /pub are then remembered, which the
            // list shows as "(2 KB)".
            TransferJournal earlier(b.data.path(), [&b] { return std::optional<VaultKey>(b.key); });
            QVERIFY(earlier.load().isEmpty());
            for (const char *name : {"a.bin", "b.bin"})
                earlier.remember({QUuid::createUuid(), TransferKind::download, site.id, site.name, QStringLiteral("/pub/") + QLatin1String(name),
                                  b.home.filePath(QLatin1String(name)), 2048});
        }
        b.browser = std::make_unique<FileBrowser>(b.sites, b.storage.maker(), b.home.path());
        FileBrowserWindow *window = b.show();
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowActive(window));
        auto *list = window->findChild<QListWidget *>(QStringLiteral("interruptedList"));
        QVERIFY(list && list->isVisible());
        QCOMPARE(list->accessibleName(), QStringLiteral("Interrupted transfers"));
        QCOMPARE(list->count(), 2);
        QCOMPARE(list->item(0)->text(), QStringLiteral("Download of a.bin from Files (2 KB) — Interrupted"));
        const QByteArray shot = qgetenv("TESMOR_BROWSER_SCREENSHOT");
        if (!shot.isEmpty())
            QVERIFY(window->grab().save(QString::fromLocal8Bit(shot).replace(QStringLiteral(".png"), QStringLiteral("-interrupted.png"))));

        // Return on the first row resumes it: a.bin appears, a "resume" call is made, and the list
        // drops to one row.
        QVERIFY(clickAt(list->viewport(), list->visualItemRect(list->item(0)).center()));
        QVERIFY(pressKeys({"Return"}));
        QTRY_VERIFY(QFileInfo::exists(b.home.filePath(QStringLiteral("a.bin"))));
        QVERIFY(b.storage.calls().contains(QStringLiteral("resume")));
        QTRY_COMPARE(list->count(), 1);
        // Remove forgets the remaining entry, b.bin, which was never written. The empty list then
        // hides itself.
        QVERIFY(clickAt(withText(window, QStringLiteral("Remove"))));
        QTRY_VERIFY(!list->isVisible());
        QVERIFY(!QFileInfo::exists(b.home.filePath(QStringLiteral("b.bin"))));
    }

    // The remote pane of a file server shows each entry's permission bits; Alt+Return opens the
    // dialog, whose boxes and octal field follow each other; Return changes them on the server.
    void permissionsFromTheKeyboard()
    {
        Browser b;
        RemoteItem notes{"notes.txt", "/notes.txt", false, 20, std::nullopt};
        // Mode 0644 must read as rw-r--r-- in the permissions column.
        notes.mode = 0644;
        b.storage.listings.insert(QStringLiteral("list /"), {notes});
        b.model().newSite(StorageKind::ftp);
        FileBrowserWindow *window = b.show();
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowActive(window));
        QTableView *remote = window->remoteView();
        // The permissions column is hidden before connecting and shown once a listing carries
        // modes.
        QVERIFY(remote->isColumnHidden(FileTableModel::permissionsColumn)); // nothing to show yet
        QCoro::waitFor(b.model().connectSite());
        QTRY_COMPARE(rowNamed(remote, QStringLiteral("notes.txt")), 0);
        QVERIFY(!remote->isColumnHidden(FileTableModel::permissionsColumn));
        QCOMPARE(remote->model()->headerData(FileTableModel::permissionsColumn, Qt::Horizontal).toString(), QStringLiteral("Permissions"));
        QCOMPARE(remote->model()->index(0, FileTableModel::permissionsColumn).data().toString(), QStringLiteral("rw-r--r--"));

        QVERIFY(clickAt(remote->viewport(), centreOfRow(remote, 0)));
        // Alt+Return on the selected row opens the permissions dialog. Its boxes and octal field
        // must start from 644.
        QVERIFY(pressKeys({"alt+Return"}));
        PermissionsDialog *dialog = nullptr;
        QTRY_VERIFY(dialog = window->findChild<PermissionsDialog *>());
        QVERIFY(QTest::qWaitForWindowActive(dialog));
        const auto checked = [dialog] {
            QStringList names;
            for (QCheckBox *box : dialog->findChildren<QCheckBox *>()) {
                if (box->isChecked())
                    names.append(box->accessibleName());
            }
            return names;
        };
        QCOMPARE(checked(), (QStringList{"Owner: Read", "Owner: Write", "Group: Read", "Others: Read"}));
        QCOMPARE(dialog->octalField()->text(), QStringLiteral("644"));
        QAbstractButton *change = withText(dialog, QStringLiteral("Change"));
        // Change stays disabled while the mode is unchanged, so Return on the untouched dialog
        // does nothing.
        QVERIFY(!change->isEnabled()); // Return on the unchanged dialog changes nothing
        const QByteArray shot = qgetenv("TESMOR_BROWSER_SCREENSHOT");
        if (!shot.isEmpty())
            QVERIFY(dialog->grab().save(QString::fromLocal8Bit(shot).replace(QStringLiteral(".png"), QStringLiteral("-permissions.png"))));

        QVERIFY(clickAt(dialog->octalField()));
        QVERIFY(pressKeys({"ctrl+a"}));
        // Ctrl+A selects the field's text and typing replaces it. 750 gives the owner 7 (read,
        // write, execute), the group 5 (read, execute) and others 0, which is what the boxes must
        // show.
        QVERIFY(typeText(QStringLiteral("750")));
        QTRY_COMPARE(checked(), (QStringList{"Owner: Read", "Owner: Write", "Owner: Execute", "Group: Read", "Group: Execute"}));
        QVERIFY(change->isEnabled());
        // A box changes the number.
        QCheckBox *othersRead = dialog->findChild<QCheckBox *>(QStringLiteral("permissionOthersRead"));
        // Others read is worth 4: checking it turns 750 into 754, and unchecking it brings back
        // 750.
        QVERIFY(clickAt(othersRead));
        QTRY_COMPARE(dialog->octalField()->text(), QStringLiteral("754"));
        QVERIFY(clickAt(othersRead));
        QTRY_COMPARE(dialog->octalField()->text(), QStringLiteral("750"));
        QVERIFY(clickAt(dialog->octalField()));
        // Return in the octal field applies the mode on the server ("chmod 750 /notes.txt"), and
        // the status spells it out as rwxr-x---.
        QVERIFY(pressKeys({"Return"}));
        QTRY_VERIFY(b.storage.calls().contains(QStringLiteral("chmod 750 /notes.txt")));
        QTRY_COMPARE(b.model().status(), QStringLiteral("Permissions of “notes.txt” set to rwxr-x---"));
    }

    // A click on a column's header sorts the pane by it, a second click the other way; folders
    // stay first; the choice outlives the window.
    void sortingByClickingHeaders()
    {
        // The names mix case and numbers. They list as zdir, File1.bin, file9.bin, file10.bin: the
        // folder first, then by name with 9 before 10, regardless of case.
        const QList<RemoteItem> listing{RemoteItem{"file10.bin", "/file10.bin", false, 300, std::nullopt},
                                        RemoteItem{"file9.bin", "/file9.bin", false, 4000, std::nullopt},
                                        RemoteItem{"zdir", "/zdir", true, 0, std::nullopt},
                                        RemoteItem{"File1.bin", "/File1.bin", false, 20, std::nullopt}};
        const auto namesShown = [](QTableView *view) {
            QStringList names;
            for (int row = 0; row < view->model()->rowCount(); ++row)
                names.append(view->model()->index(row, 0).data().toString());
            return names;
        };
        const auto clickHeader = [](QTableView *view, int column) {
            QHeaderView *header = view->horizontalHeader();
            const QPoint at(header->sectionViewportPosition(column) + header->sectionSize(column) / 2, header->height() / 2);
            return clickAt(header->viewport(), at);
        };
        {
            Browser b;
            b.storage.listings.insert(QStringLiteral("list /"), listing);
            b.model().newSite(StorageKind::ftp);
            FileBrowserWindow *window = b.show();
            QVERIFY(window);
            QCoro::waitFor(b.model().connectSite());
            QTableView *remote = window->remoteView();
            QTRY_COMPARE(remote->model()->rowCount(), 4);
            QCOMPARE(namesShown(remote), (QStringList{"zdir", "File1.bin", "file9.bin", "file10.bin"}));
            // The first click on the Size header sorts ascending, 20, 300, 4000: File1, file10,
            // file9. The second click sorts descending: file9, file10, File1. The folder stays
            // first both times.
            QVERIFY(clickHeader(remote, 1));
            QTRY_COMPARE(namesShown(remote), (QStringList{"zdir", "File1.bin", "file10.bin", "file9.bin"}));
            QVERIFY(clickHeader(remote, 1));
            QTRY_COMPARE(namesShown(remote), (QStringList{"zdir", "file9.bin", "file10.bin", "File1.bin"}));
            QCOMPARE(remote->horizontalHeader()->sortIndicatorSection(), 1);
            QCOMPARE(remote->horizontalHeader()->sortIndicatorOrder(), Qt::DescendingOrder);
            // To look at: a connected window, the keyboard in the sorted list.
            const QByteArray shot = qgetenv("TESMOR_BROWSER_SCREENSHOT");
            if (!shot.isEmpty()) {
                remote->setFocus();
                QVERIFY(window->grab().save(QString::fromLocal8Bit(shot).replace(QStringLiteral(".png"), QStringLiteral("-sorted.png"))));
            }
            // The local pane keeps its own order.
            QCOMPARE(b.model().sortChoice(FileBrowserModel::Pane::local), SortChoice{});
            window->close();
        }
        // A second browser must come back sorted by Size, descending, as the first window left it.
        Browser again;
        again.storage.listings.insert(QStringLiteral("list /"), listing);
        again.model().newSite(StorageKind::ftp);
        FileBrowserWindow *window = again.show();
        QVERIFY(window);
        QCoro::waitFor(again.model().connectSite());
        QTRY_COMPARE(namesShown(window->remoteView()), (QStringList{"zdir", "file9.bin", "file10.bin", "File1.bin"}));
        QCOMPARE(window->remoteView()->horizontalHeader()->sortIndicatorSection(), 1);
        window->close();
    }

    // Ctrl+F goes to the filter of the pane the keyboard is in and typing narrows its rows;
    // Ctrl+H shows the hidden files; another folder starts unfiltered.
    void filterAndHiddenFilesFromTheKeyboard()
    {
        Browser b;
        for (const char *name : {"report-2025.pdf", "Report-2026.pdf", "notes.txt", ".reportrc"})
            touch(b.home.filePath(QString::fromLatin1(name)));
        QDir(b.home.path()).mkdir(QStringLiteral("reports"));
        FileBrowserWindow *window = b.show();
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowActive(window));
        QTableView *local = window->localView();
        // The hidden .reportrc is not listed, which leaves 4 rows: three files and the reports
        // folder.
        QTRY_COMPARE(local->model()->rowCount(), 4);
        local->setFocus();
        QVERIFY(pressKeys({QStringLiteral("ctrl+f")}));
        auto *filter = window->findChild<QLineEdit *>(QStringLiteral("localFilter"));
        QTRY_VERIFY(filter->hasFocus());
        // The filter ignores case: "REPORT" keeps report-2025.pdf, Report-2026.pdf and the reports
        // folder, 3 rows with the folder first.
        QVERIFY(typeText(QStringLiteral("REPORT")));
        QTRY_COMPARE(local->model()->rowCount(), 3);
        QCOMPARE(local->model()->index(0, 0).data().toString(), QStringLiteral("reports"));
        // Ctrl+H shows hidden files, so .reportrc joins the 3 filtered rows. The remote pane's
        // hidden toggle is checked too, so one choice covers both panes. A second Ctrl+H hides it
        // again.
        QVERIFY(pressKeys({QStringLiteral("ctrl+h")}));
        QTRY_COMPARE(local->model()->rowCount(), 4);
        QVERIFY(b.model().showsHidden());
        QVERIFY(window->findChild<QToolButton *>(QStringLiteral("remoteHidden"))->isChecked());
        QVERIFY(pressKeys({QStringLiteral("ctrl+h")}));
        QTRY_COMPARE(local->model()->rowCount(), 3);
        // Into the folder: its own rows, the filter empty.
        local->setFocus();
        // Home moves to row 0, the reports folder, and Return enters it. The filter must then be
        // empty.
        QTest::keyClick(local, Qt::Key_Home);
        QTest::keyClick(local, Qt::Key_Return);
        QTRY_COMPARE(b.model().localPath(), b.home.filePath(QStringLiteral("reports")));
        QCOMPARE(filter->text(), QString());
    }

    // Tab walks the window's controls, not the cells of a list.
    void tabLeavesTheListsForTheNextControl()
    {
        Browser b;
        for (const char *name : {"a.txt", "b.txt", "c.txt"})
            touch(b.home.filePath(QString::fromLatin1(name)));
        FileBrowserWindow *window = b.show();
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowActive(window));
        QTRY_COMPARE(window->localView()->model()->rowCount(), 3);
        window->localView()->setFocus();
        // Tab must leave the list without moving its current row, though an item view moves
        // between cells on Tab by default.
        QTest::keyClick(window->localView(), Qt::Key_Down);
        const QModelIndex current = window->localView()->currentIndex();
        QVERIFY(pressKeys({QStringLiteral("Tab")}));
        QTRY_VERIFY(!window->localView()->hasFocus());
        QCOMPARE(window->localView()->currentIndex(), current);
        bool reachedRemote = false;
        // Up to 12 further Tabs, each waiting 300 ms for the focus, must reach the remote list.
        for (int press = 0; press < 12 && !reachedRemote; ++press) {
            QVERIFY(pressKeys({QStringLiteral("Tab")}));
            reachedRemote = QTest::qWaitFor([&] { return window->remoteView()->hasFocus(); }, 300);
        }
        QVERIFY(reachedRemote);
    }

    void escapeAndCtrlWClose_data()
    {
        // Key names as pressKeys sends them; either must hide the window.
        QTest::addColumn<QString>("keys");
        QTest::newRow("Escape") << "Escape";
        QTest::newRow("Ctrl+W") << "ctrl+w";
    }
    void escapeAndCtrlWClose()
    {
        QFETCH(QString, keys);
        Browser b;
        FileBrowserWindow *window = b.show();
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowActive(window));
        window->localView()->setFocus();
        QVERIFY(pressKeys({keys}));
        QTRY_VERIFY(!window->isVisible());
    }

    // Picking another site while the form has unsaved edits asks: Cancel keeps the form and its
    // site, Discard moves on. A double click on a saved site connects to it.
    void sitesAskAboutUnsavedEditsAndConnectOnDoubleClick()
    {
        Browser b;
        b.saveSite(StorageKind::ftp, QStringLiteral("First"));
        b.saveSite(StorageKind::sftp, QStringLiteral("Second"));
        b.storage.listings.insert(QStringLiteral("list /"), {});
        b.storage.listings.insert(QStringLiteral("list ."), {});
        FileBrowserWindow *window = b.show();
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowActive(window));
        QCOMPARE(b.model().draft().name, QStringLiteral("First"));
        QLineEdit *host = withPlaceholder(window, QStringLiteral("Host / endpoint"));
        // The host is typed into First's form, so First has unsaved edits.
        host->setFocus();
        QVERIFY(typeText(QStringLiteral("ftp.example")));
        QTRY_COMPARE(b.model().draft().host, QStringLiteral("ftp.example"));
        QListView *sites = window->siteView();
        const QPoint second = sites->visualRect(sites->model()->index(1, 0)).center();
        // Clicking Second raises the question with Save as its default. Cancel keeps the typed
        // host and row 0; Discard then moves to Second.
        for (const QString &answer : {QStringLiteral("Cancel"), QStringLiteral("Discard")}) {
            QVERIFY(clickAt(sites->viewport(), second));
            QMessageBox *ask = nullptr;
            QTRY_VERIFY(ask = window->findChild<QMessageBox *>(QStringLiteral("unsavedSiteDialog")));
            QVERIFY(QTest::qWaitForWindowExposed(ask));
            QCOMPARE(ask->text(), QStringLiteral("Save the changes to “First” first?"));
            QCOMPARE(ask->defaultButton()->text(), QStringLiteral("Save"));
            withText(ask, answer)->click();
            QTRY_VERIFY(!window->findChild<QMessageBox *>(QStringLiteral("unsavedSiteDialog")));
            if (answer == QLatin1String("Cancel")) {
                QCOMPARE(b.model().draft().host, QStringLiteral("ftp.example"));
                QCOMPARE(sites->currentIndex().row(), 0);
            }
        }
        QCOMPARE(b.model().draft().name, QStringLiteral("Second"));
        // Discarding did not save, so First's stored host is still empty.
        QCOMPARE(b.sites.sites().first().host, QString()); // discarded, not saved
        const QPoint first = sites->visualRect(sites->model()->index(0, 0)).center();
        // A double click on First connects to it without asking, since no edits are left unsaved.
        QVERIFY(clickAt(sites->viewport(), first, 2));
        QTRY_VERIFY(b.model().isConnected());
        QCOMPARE(b.model().draft().name, QStringLiteral("First"));
        QVERIFY(!window->findChild<QMessageBox *>(QStringLiteral("unsavedSiteDialog")));
    }

    // With tesmor.askBeforeDeleting off, Delete acts at once.
    // F2 in a pane opens the rename dialog with the name's stem selected; what is typed replaces
    // it, Return renames. On an object store the dialog says that a rename copies.
    void renameWithF2_data()
    {
        // Which kind the site is, and whether F2 is pressed in the remote or the local pane.
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("remote");
        QTest::newRow("ftp, remote pane") << int(StorageKind::ftp) << true;
        QTest::newRow("s3, remote pane") << int(StorageKind::s3) << true;
        QTest::newRow("local pane") << int(StorageKind::ftp) << false;
    }
    void renameWithF2()
    {
        QFETCH(int, kind);
        QFETCH(bool, remote);
        Browser b;
        touch(b.home.filePath(QStringLiteral("a.txt")));
        StorageSite site = StorageSite::blank(StorageKind(kind));
        site.name = QStringLiteral("Site");
        site.bucket = QStringLiteral("bk");
        // FTP lists from "/", while S3 lists the bucket "bk". The listing key and the paths are
        // built from that folder.
        const QString folder = kind == int(StorageKind::ftp) ? QStringLiteral("/") : QStringLiteral("bk");
        b.storage.listings.insert(QStringLiteral("list ") + folder, {RemoteItem{"a.txt", normalizeRemotePath(folder + "/a.txt"), false, 5, std::nullopt}});
        b.model().selectSite(site);
        FileBrowserWindow *window = b.showConnected();
        QVERIFY(window);
        QTableView *view = remote ? window->remoteView() : window->localView();
        QTRY_COMPARE(view->model()->rowCount(), 1);
        QVERIFY(clickAt(view->viewport(), centreOfRow(view, 0)));
        QVERIFY(pressKeys({QStringLiteral("F2")}));
        QDialog *dialog = nullptr;
        QTRY_VERIFY(dialog = window->findChild<QDialog *>(QStringLiteral("renameDialog")));
        QVERIFY(QTest::qWaitForWindowActive(dialog));
        auto *field = dialog->findChild<QLineEdit *>();
        QCOMPARE(field->text(), QStringLiteral("a.txt"));
        // F2 selects the stem "a" without ".txt", so typing "b" gives "b.txt". Return then renames
        // on the server or on disk.
        QCOMPARE(field->selectedText(), QStringLiteral("a"));
        const QList<QLabel *> labels = dialog->findChildren<QLabel *>();
        const bool noted = std::any_of(labels.begin(), labels.end(), [](QLabel *label) { return label->text().contains(QStringLiteral("copied to the new name")); });
        // Only S3 shows the note that a rename copies to the new name.
        QCOMPARE(noted, kind == int(StorageKind::s3));
        const QByteArray shot = qgetenv("TESMOR_BROWSER_SCREENSHOT");
        if (!shot.isEmpty() && noted)
            QVERIFY(dialog->grab().save(QString::fromLocal8Bit(shot).replace(QStringLiteral(".png"), QStringLiteral("-rename.png"))));
        QVERIFY(typeText(QStringLiteral("b")));
        QVERIFY(pressKeys({QStringLiteral("Return")}));
        if (remote)
            QTRY_VERIFY(b.storage.calls().contains(QStringLiteral("rename %1 -> %2").arg(normalizeRemotePath(folder + "/a.txt"), normalizeRemotePath(folder + "/b.txt"))));
        else
            QTRY_VERIFY(QFile::exists(b.home.filePath(QStringLiteral("b.txt"))));
        QTRY_COMPARE(b.model().status(), QStringLiteral("Renamed “a.txt” to “b.txt”"));
        // The action is in the list's context menu too, named by its text.
        const QList<QAction *> actions = view->actions();
        QVERIFY(std::any_of(actions.begin(), actions.end(), [](QAction *action) { return action->text() == QStringLiteral("Rename…"); }));
    }

    // Delete on a folder counts what it holds and names it; Cancel is the default. A folder
    // downloaded onto one that is there asks per file, and "Replace all in this batch" answers
    // for the rest.
    void foldersDeleteAndReplaceInTheWindow()
    {
        Browser b;
        QVERIFY(QDir(b.home.path()).mkpath(QStringLiteral("docs/sub")));
        touch(b.home.filePath(QStringLiteral("docs/x.txt")), "old");
        b.storage.listings.insert(QStringLiteral("list /"), {RemoteItem{"docs", "/docs", true, 0, std::nullopt}});
        b.storage.listings.insert(QStringLiteral("list /docs"), {RemoteItem{"sub", "/docs/sub", true, 0, std::nullopt},
                                                                RemoteItem{"x.txt", "/docs/x.txt", false, 9, std::nullopt}});
        b.storage.listings.insert(QStringLiteral("list /docs/sub"), {RemoteItem{"y.txt", "/docs/sub/y.txt", false, 9, std::nullopt}});
        b.model().newSite(StorageKind::ftp);
        FileBrowserWindow *window = b.showConnected();
        QVERIFY(window);
        QTableView *remote = window->remoteView();
        QVERIFY(pressDeleteOnTheRemoteRow(remote));
        QMessageBox *ask = nullptr;
        QTRY_VERIFY(ask = window->findChild<QMessageBox *>(QStringLiteral("deleteDialog")));
        QVERIFY(QTest::qWaitForWindowExposed(ask));
        // docs holds sub and x.txt, and sub holds y.txt, so deleting docs counts 2 files (x.txt,
        // y.txt) and 2 folders (docs, sub). Return gives Cancel, and no remove is called.
        QCOMPARE(ask->text(), QStringLiteral("Delete 2 files and 2 folders from FTP?"));
        QCOMPARE(ask->defaultButton()->text(), QStringLiteral("Cancel"));
        QVERIFY(pressKeys({QStringLiteral("Return")}));
        QTRY_VERIFY(!window->findChild<QMessageBox *>(QStringLiteral("deleteDialog")));
        QVERIFY(b.storage.calls().filter(QStringLiteral("remove ")).isEmpty());

        // The folder down onto the local one that holds x.txt (and, by then, sub/y.txt).
        touch(b.home.filePath(QStringLiteral("docs/sub/y.txt")), "old");
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window, 20'000));
        QVERIFY(clickAt(remote->viewport(), centreOfRow(remote, 0)));
        withText(window, QStringLiteral("Download"))->click();
        QTRY_VERIFY(ask = window->findChild<QMessageBox *>(QStringLiteral("replaceDialog")));
        QVERIFY(QTest::qWaitForWindowExposed(ask));
        // The first question is for y.txt in docs/sub. "Replace all in this batch" answers the
        // rest, so no further question appears and both files are downloaded.
        QCOMPARE(ask->text(), QStringLiteral("Replace “y.txt” in docs/sub?"));
        const QByteArray shot = qgetenv("TESMOR_BROWSER_SCREENSHOT");
        if (!shot.isEmpty())
            QVERIFY(ask->grab().save(QString::fromLocal8Bit(shot).replace(QStringLiteral(".png"), QStringLiteral("-replace.png"))));
        QCOMPARE(ask->defaultButton()->text(), QStringLiteral("Skip"));
        QVERIFY(clickAt(withText(ask, QStringLiteral("Replace all in this batch"))));
        QTRY_VERIFY(b.model().jobs().first().job.done);
        QCOMPARE(b.model().jobs().first().job.status, QStringLiteral("Downloaded 2 files"));
        QVERIFY(!window->findChild<QMessageBox *>(QStringLiteral("replaceDialog")));
        QCOMPARE(b.storage.calls().filter(QStringLiteral("download ")).size(), 2);
    }

    // A folder on its way shows as one row with its files and bytes; Cancel on it ends it all.
    void aFolderBatchShowsItsProgressAndCancels()
    {
        Browser b;
        QVERIFY(QDir(b.home.path()).mkdir(QStringLiteral("photos")));
        // Three files of 1500 bytes inside one folder, uploaded as one batch.
        for (const char *name : {"a.bin", "b.bin", "c.bin"})
            touch(b.home.filePath(QStringLiteral("photos/") + QLatin1String(name)), QByteArray(1500, 'x'));
        b.model().newSite(StorageKind::ftp);
        FileBrowserWindow *window = b.show();
        QVERIFY(window);
        QCoro::waitFor(b.model().connectSite());
        QTRY_COMPARE(window->localView()->model()->rowCount(), 1);
        // Transfers now wait on the storage's semaphore. The scope guard releases it on every way
        // out of the test.
        b.storage.holdTransfers = true;
        // A failure below must not leave the transfer held for ever.
        auto letGo = qScopeGuard([&] { b.storage.release.release(); });
        QVERIFY(clickAt(window->localView()->viewport(), centreOfRow(window->localView(), 0)));
        withText(window, QStringLiteral("Upload"))->click();
        // transferStarted is acquired once the first file's transfer has begun. Until then the
        // batch has not started.
        QVERIFY(QTest::qWaitFor([&] { return b.storage.transferStarted.tryAcquire(); }, 30'000));
        withText(window, QStringLiteral("Transfers"))->click();
        auto *list = window->findChild<QTableView *>(QStringLiteral("transferList"));
        QVERIFY(list);
        // Shown and laid out: the row's cancel cell is what the window has at its place.
        const QModelIndex cancelCell = list->model()->index(0, TransferListModel::cancelColumn);
        const auto cancelPoint = [&] { return list->visualRect(cancelCell).center(); };
        // The cancel cell must be laid out and uncovered: the window's child at that point is the
        // list's viewport.
        QTRY_VERIFY(window->childAt(list->viewport()->mapTo(window, cancelPoint())) == list->viewport());
        QCOMPARE(list->model()->index(0, 0).data().toString(), QStringLiteral("↑ photos/"));
        // The batch shows as one row, "↑ photos/", counting 0 of 3 files while the first is held.
        QTRY_VERIFY2(list->model()->index(0, 1).data().toString().startsWith(QStringLiteral("Uploading — 0 of 3 files, ")),
                     qPrintable(list->model()->index(0, 1).data().toString()));
        const QByteArray shot = qgetenv("TESMOR_BROWSER_SCREENSHOT");
        if (!shot.isEmpty())
            QVERIFY(window->grab().save(QString::fromLocal8Bit(shot).replace(QStringLiteral(".png"), QStringLiteral("-folder-batch.png"))));
        // Cancel ends the whole batch: the job reads Cancelled, and only the held file's upload
        // was ever called.
        QVERIFY(clickAt(list->viewport(), cancelPoint()));
        QTRY_VERIFY(b.model().jobs().first().job.done);
        b.storage.holdTransfers = false;
        QCOMPARE(b.model().jobs().first().job.status, QStringLiteral("Cancelled"));
        QCOMPARE(b.storage.calls().filter(QStringLiteral("upload ")).size(), 1);
    }

    void deleteWithoutTheQuestionWhenSetOff()
    {
        // Turned off before the browser is made. init removes the key again for later tests.
        QSettings().setValue(QStringLiteral("tesmor.askBeforeDeleting"), false);
        Browser b;
        b.storage.listings.insert(QStringLiteral("list /"), {RemoteItem{"r.txt", "/r.txt", false, 5, std::nullopt}});
        b.model().newSite(StorageKind::ftp);
        FileBrowserWindow *window = b.showConnected();
        QVERIFY(window);
        QTableView *remote = window->remoteView();
        QVERIFY(pressDeleteOnTheRemoteRow(remote));
        QTRY_VERIFY(b.storage.calls().contains(QStringLiteral("remove /r.txt")));
        QVERIFY(!window->findChild<QMessageBox *>(QStringLiteral("deleteDialog")));
    }

private:
    // Lives for the whole run, so XDG_CONFIG_HOME stays valid until every test has finished.
    QTemporaryDir m_config;
};

int main(int argc, char *argv[])
{
    // Assistive tools are not running on the test desktop: the bridge must register anyway.
    qputenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    // Widgets need a QApplication. It is made after the environment is set, so the accessibility
    // bridge starts with it; qExec then runs the test slots, with argc and argv passing QTest's
    // own options.
    QApplication app(argc, argv);
    TestFileBrowserWindow test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_filebrowserwindow.moc"
