/*
 * Tests SecretServiceKeyStore against a real Secret Service on the session bus. The secret-tool
 * command is used to check on its own what the store wrote, and to plant items the store must cope
 * with. init clears every item with the store's attributes, so each test starts with none.
 * initTestCase refuses to run when HOME is the user's own. When no service can be reached, the
 * same binary is run again as a child with --probe, because a process keeps the first session bus
 * it connects to. The child prints its results as lines, and the parent parses them.
 */
#include "platform/secretservice/SecretServiceKeyStore.h"
#include "support/Peers.h"

#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <pwd.h>
#include <unistd.h>

#include <cstdio>

using tesmor::KeyStore;
using tesmor::KeyStoreError;
using tesmor::SecretServiceKeyStore;
using tesmor::VaultKey;

namespace {

// These are the store's lookup attributes as secret-tool takes them on its command line, as name
// and value pairs. Search, store, lookup and clear all use them, so the checks see exactly the
// store's item.
const QStringList itemAttributes{QStringLiteral("service"), QString::fromLatin1(SecretServiceKeyStore::service),
                                 QStringLiteral("account"), QString::fromLatin1(SecretServiceKeyStore::account)};

// An exitCode of -1 means the tool did not start, did not finish within its time, or did not exit
// normally; output holds standard output only.
struct ToolRun {
    int exitCode = -1;
    QByteArray output;
};

// secret-tool is the independent witness of what ends up in the keyring.
ToolRun secretTool(const QStringList &arguments, const QByteArray &input = {})
{
    QProcess tool;
    tool.start(QStringLiteral("secret-tool"), arguments);
    if (!tool.waitForStarted(10'000))
        return {};
    // Closing the write channel lets "store" see the end of the secret it reads from standard
    // input; with no input the tool gets an empty stdin at once.
    tool.write(input);
    tool.closeWriteChannel();
    if (!tool.waitForFinished(30'000))
        return {};
    return {tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1, tool.readAllStandardOutput()};
}

int itemCount()
{
    // --all lists every matching item, not only the first, so duplicates are counted.
    const ToolRun run = secretTool(QStringList{QStringLiteral("search"), QStringLiteral("--all")} + itemAttributes);
    // Each item starts with its object path in brackets, "[/7]".
    static const QRegularExpression itemHeader(QStringLiteral("^\\[/[^\\]\\n]*\\]$"),
                                               QRegularExpression::MultilineOption);
    // Gives -1 when the tool failed, so a broken secret-tool never passes for zero items.
    // Otherwise each header line counts as one item, so two items give 2.
    return run.exitCode < 0 ? -1 : int(QString::fromLatin1(run.output).count(itemHeader));
}

QByteArray bytesOf(const VaultKey &key)
{
    // These are the key's raw bytes, compared with what "secret-tool lookup" prints for the item.
    return QByteArray(reinterpret_cast<const char *>(key.data()), VaultKey::size);
}

// In a child process, whose only D-Bus connection goes to the bus it was given (libsecret and
// GDBus keep the first session bus of a process for good).
int probe()
{
    // The store connects to whatever bus DBUS_SESSION_BUS_ADDRESS names in this child's
    // environment.
    SecretServiceKeyStore store;
    const KeyStore::Lookup lookup = store.read();
    // The array is indexed by the status value, so it must follow the order of the values of
    // Lookup::Status.
    static const char *const names[] = {"found", "missing", "unavailable"};
    // Prints "read <status> <reason>"; the parent needs a non-empty reason after the status.
    std::printf("read %s %s\n", names[int(lookup.status)], qPrintable(lookup.reason));
    // With no service, save is expected to throw KeyStoreError; "save ok" would fail the parent's
    // check.
    try {
        store.save(VaultKey::generate());
        std::printf("save ok\n");
    } catch (const KeyStoreError &error) {
        std::printf("save failed %s\n", error.what());
    }
    return 0;
}

} // namespace

class SecretServiceKeyStoreTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        TESMOR_REQUIRE_PEER("DBUS_SESSION_BUS_ADDRESS", bus);
        // These tests delete the vault key: never let them near the keyring of a real session.
        const passwd *user = getpwuid(getuid());
        // getpwuid can return null, and then the check is passed over. When HOME equals the
        // account's home directory, the test is skipped.
        if (user && qEnvironmentVariable("HOME") == QString::fromLocal8Bit(user->pw_dir))
            QSKIP("HOME is the user's own: run through scripts/test, whose desktop has a throwaway keyring");
    }

    void init()
    {
        secretTool(QStringList{QStringLiteral("clear")} + itemAttributes); // fails when there is nothing to clear
        // Every later count check relies on starting from zero items.
        QCOMPARE(itemCount(), 0);
    }
    void cleanupTestCase() { secretTool(QStringList{QStringLiteral("clear")} + itemAttributes); }

    void readWithoutItemIsMissing()
    {
        const KeyStore::Lookup lookup = SecretServiceKeyStore().read();
        // No item is reported as missing, not as unavailable, and carries no key.
        QCOMPARE(lookup.status, KeyStore::Lookup::Status::missing);
        QVERIFY(!lookup.key);
    }

    void savedKeyReadsBackAndIsFoundByAttributes()
    {
        SecretServiceKeyStore store;
        const VaultKey key = VaultKey::generate();
        store.save(key);

        const KeyStore::Lookup lookup = store.read();
        QCOMPARE(lookup.status, KeyStore::Lookup::Status::found);
        QVERIFY(lookup.key && *lookup.key == key);

        // secret-tool must find the same bytes under the same attributes, independently of the
        // store's own read.
        const ToolRun lookedUp = secretTool(QStringList{QStringLiteral("lookup")} + itemAttributes);
        QCOMPARE(lookedUp.exitCode, 0);
        QCOMPARE(lookedUp.output, bytesOf(key));
        const ToolRun listed = secretTool(QStringList{QStringLiteral("search")} + itemAttributes);
        QVERIFY2(listed.output.contains("label = Tesmor vault key\n"), listed.output.constData());
    }

    void saveLeavesExactlyOneItem_data()
    {
        QTest::addColumn<bool>("earlierByOtherProgram");
        QTest::newRow("over our own item") << false;
        QTest::newRow("over an item of another program") << true;
    }

    void saveLeavesExactlyOneItem()
    {
        // The earlier item is either the store's own or one written by secret-tool under another
        // label with 32 bytes. Either way, saving must replace it rather than add a second item.
        QFETCH(bool, earlierByOtherProgram);
        SecretServiceKeyStore store;
        if (earlierByOtherProgram)
            QCOMPARE(secretTool(QStringList{QStringLiteral("store"), QStringLiteral("--label=older")} + itemAttributes,
                                QByteArray(32, 'x'))
                         .exitCode,
                     0);
        else
            store.save(VaultKey::generate());
        QCOMPARE(itemCount(), 1);

        const VaultKey newer = VaultKey::generate();
        store.save(newer);
        // Still one item after the second save, and reading gives the newer key.
        QCOMPARE(itemCount(), 1);
        const KeyStore::Lookup lookup = store.read();
        QVERIFY(lookup.key && *lookup.key == newer);
    }

    // Not 32 bytes: the item is damaged, and a damaged key must never pass for a missing one
    // (that would make a new key and lose every sealed file).
    void itemOfWrongSizeIsUnavailable_data()
    {
        // Five bytes and 33 bytes lie either side of the 32 a key needs.
        QTest::addColumn<QByteArray>("secret");
        QTest::newRow("short") << QByteArray("short");
        QTest::newRow("one byte too long") << QByteArray(33, 'k');
    }

    void itemOfWrongSizeIsUnavailable()
    {
        QFETCH(QByteArray, secret);
        QCOMPARE(secretTool(QStringList{QStringLiteral("store"), QStringLiteral("--label=damaged")} + itemAttributes, secret)
                     .exitCode,
                 0);
        const KeyStore::Lookup lookup = SecretServiceKeyStore().read();
        QCOMPARE(lookup.status, KeyStore::Lookup::Status::unavailable);
        QVERIFY(!lookup.key);
        QVERIFY2(lookup.reason.contains(QStringLiteral("damaged")), qPrintable(lookup.reason));
        QCOMPARE(itemCount(), 1); // reading leaves it alone
    }

    // A locked keyring hides the item's secret; that is "cannot ask", never "no item".
    void lockedItemIsUnavailable()
    {
        // The script creates a collection named tesmor-locked, holding an item with the store's
        // attributes, and prints the collection's path. The scope guard deletes the collection on
        // every way out, including a failed check that returns early.
        const QString script = QStringLiteral(TESMOR_PLATFORM_TESTS "/locked_collection.py");
        QProcess create;
        create.start(QStringLiteral("/usr/bin/python3"),
                     {script, QStringLiteral("create"), QStringLiteral("tesmor-locked"),
                      QStringLiteral("service=") + QString::fromLatin1(SecretServiceKeyStore::service),
                      QStringLiteral("account=") + QString::fromLatin1(SecretServiceKeyStore::account)});
        QVERIFY(create.waitForFinished(30'000));
        QVERIFY2(create.exitCode() == 0, create.readAllStandardError().constData());
        const QString collection = QString::fromUtf8(create.readAllStandardOutput()).trimmed();
        const auto deleteCollection = qScopeGuard([&] {
            QProcess::execute(QStringLiteral("/usr/bin/python3"), {script, QStringLiteral("delete"), collection});
        });

        const KeyStore::Lookup lookup = SecretServiceKeyStore().read();
        QCOMPARE(lookup.status, KeyStore::Lookup::Status::unavailable);
        // The exact reason text is part of the contract the caller shows.
        QCOMPARE(lookup.reason, QStringLiteral("The keyring is locked"));
    }

    void removeDeletesTheItem()
    {
        SecretServiceKeyStore store;
        store.save(VaultKey::generate());
        // After remove, both secret-tool and the store's own read must find nothing.
        store.remove();
        QCOMPARE(itemCount(), 0);
        QCOMPARE(store.read().status, KeyStore::Lookup::Status::missing);
    }

    void unavailableWithoutSecretService_data()
    {
        QTest::addColumn<bool>("startBareBus");
        QTest::newRow("no bus at the address") << false;
        QTest::newRow("a bus without a Secret Service") << true;
    }

    void unavailableWithoutSecretService()
    {
        QFETCH(bool, startBareBus);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // This path names a socket nobody creates, so by default the address has no bus behind it.
        QString address = QStringLiteral("unix:path=") + dir.filePath(QStringLiteral("no-bus"));
        QProcess bus;
        if (startBareBus) {
            // A configuration of our own: the default one would start the keyring on demand.
            QFile config(dir.filePath(QStringLiteral("bus.conf")));
            QVERIFY(config.open(QIODevice::WriteOnly));
            config.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                         " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                         "<busconfig><type>session</type><listen>unix:dir=" + dir.path().toUtf8() + "</listen>"
                         "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                         "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy>"
                         "</busconfig>\n");
            config.close();
            // --print-address=1 makes the daemon write its address to standard output, and the
            // first line is read as the address.
            bus.start(QStringLiteral("dbus-daemon"),
                      {QStringLiteral("--config-file=") + config.fileName(), QStringLiteral("--nofork"),
                       QStringLiteral("--print-address=1")});
            QVERIFY(bus.waitForStarted(10'000));
            // The line may already be buffered, and then there is nothing more to wait for.
            QVERIFY(bus.canReadLine() || bus.waitForReadyRead(10'000));
            address = QString::fromUtf8(bus.readLine()).trimmed();
            QVERIFY(!address.isEmpty());
        }

        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
        child.setProcessEnvironment(environment);
        // The child is this same executable; main sees --probe and runs probe instead of the
        // tests.
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--probe")});
        QVERIFY(child.waitForFinished(20'000));
        const QStringList lines = QString::fromUtf8(child.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
        // The bare bus is stopped only after the child's output has been read.
        if (startBareBus) {
            bus.terminate();
            QVERIFY(bus.waitForFinished(10'000));
        }

        QCOMPARE(lines.size(), 2);
        // "read unavailable " is 17 characters long, so a longer line means a reason followed.
        QVERIFY2(lines[0].startsWith(QStringLiteral("read unavailable ")) && lines[0].size() > 17, qPrintable(lines[0]));
        QVERIFY2(lines[1].startsWith(QStringLiteral("save failed ")), qPrintable(lines[1]));
    }
};

int main(int argc, char *argv[])
{
    // The probe path runs before QCoreApplication and QTest are set up, so the child makes only
    // the store's connections.
    if (argc == 2 && qstrcmp(argv[1], "--probe") == 0)
        return probe();
    QCoreApplication app(argc, argv);
    SecretServiceKeyStoreTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_secretservicekeystore.moc"
