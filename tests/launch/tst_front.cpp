// `tesmor` hands most commands to the running tray application: it starts as fast as that allows
// only while it loads Qt Core and no more.
#include <QProcess>
#include <QTest>

// Runs ldd on the built binary once and checks each forbidden library against its list.
class TestFront : public QObject {
    Q_OBJECT

    QStringList m_loaded;

private Q_SLOTS:
    void initTestCase()
    {
        QProcess ldd;
        ldd.start(QStringLiteral("ldd"), {QStringLiteral(TESMOR_BINARY)});
        QVERIFY(ldd.waitForFinished(30'000));
        QCOMPARE(ldd.exitCode(), 0);
        for (const QByteArray &line : ldd.readAllStandardOutput().split('\n')) {
            // Keeps the first word of each ldd line, the library's name, e.g. "libQt6Core.so.6"
            // from "libQt6Core.so.6 => /path (addr)".
            if (const QByteArray name = line.trimmed().split(' ').value(0); !name.isEmpty())
                m_loaded.append(QString::fromLocal8Bit(name));
        }
        // Proves the parsing found something, so an empty list cannot pass the checks below by
        // accident.
        QVERIFY2(m_loaded.contains(QStringLiteral("libQt6Core.so.6")), qPrintable(m_loaded.join(u' ')));
    }

    void loadsNothingOfTheTrayApplication_data()
    {
        QTest::addColumn<QString>("library");
        for (const char *library : {"libQt6Gui", "libQt6Widgets", "libQt6Network", "libQt6DBus", "libQt6Svg", "libcurl",
                                    "libssh", "libsecret", "libX11", "libxcb", "libwayland-client", "libpam", "libsodium",
                                    "libcrypto"})
            QTest::newRow(library) << QString::fromLatin1(library);
    }

    void loadsNothingOfTheTrayApplication()
    {
        QFETCH(QString, library);
        // Matching up to "." or "-" keeps a neighbour such as libssh2.so from counting as libssh.
        for (const QString &loaded : std::as_const(m_loaded))
            QVERIFY2(!loaded.startsWith(library + u'.') && !loaded.startsWith(library + u'-'), qPrintable(loaded));
    }
};

QTEST_GUILESS_MAIN(TestFront)
#include "tst_front.moc"
