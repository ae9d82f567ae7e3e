// Desktop notifications on a private bus where this test is the notification server: what a
// notification carries, the Open action starting xdg-open (a fake on PATH that records its
// arguments) with the link as its only argument, and no harm where no server runs.
#include "platform/notify/DBusNotifier.h"
#include "support/FakePortal.h"
#include "support/NotificationServer.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace tesmor;

using Shown = NotificationServer::Shown;

class TestDBusNotifier : public QObject {
    Q_OBJECT

    FakePortal m_bus; // only its private bus
    QTemporaryDir m_bin;
    QString m_opened; // what the fake xdg-open writes: one line per argument
    QByteArray m_path = qgetenv("PATH");
    NotificationServer m_server;

    // The server on a connection of its own, as another program on the bus.
    bool serve() { return m_server.serveOn(QDBusConnection::connectToBus(m_bus.address(), QStringLiteral("notification server"))); }

    void invoke(uint id, const QString &action) { QVERIFY(m_server.invoke(id, action)); }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_bus.startBus());
        m_opened = m_bin.filePath(QStringLiteral("opened"));
        QFile opener(m_bin.filePath(QStringLiteral("xdg-open")));
        QVERIFY(opener.open(QIODevice::WriteOnly));
        opener.write("#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + m_opened.toUtf8() + "'\n");
        opener.close();
        opener.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("PATH", m_bin.path().toLocal8Bit() + ':' + m_path);
    }

    void cleanupTestCase() { qputenv("PATH", m_path); }

    // First, while no server is on the bus: nothing shows, nothing fails, and a later server
    // gets only what comes after it.
    void withoutServerNothingFails()
    {
        DBusNotifier notifier(m_bus.bus());
        notifier.notify(QStringLiteral("Link copied"), QStringLiteral("https://example.com/a"), QStringLiteral("https://example.com/a"));
        QVERIFY(serve());
        notifier.notify(QStringLiteral("Upload failed"), QStringLiteral("The server refused"));
        QVERIFY(QTest::qWaitFor([this] { return !m_server.shown.isEmpty(); }, 10'000));
        QCOMPARE(m_server.shown.size(), 1);
        QCOMPARE(m_server.shown.first().summary, QStringLiteral("Upload failed"));
        QCOMPARE(m_server.shown.first().body, QStringLiteral("The server refused"));
        QVERIFY(m_server.shown.first().actions.isEmpty());
    }

    // The link goes to xdg-open as one argument as it is: no shell sees it.
    // A server that reads bodies as markup gets the link escaped, so that it shows as it is.
    void markupServersGetTheBodyEscaped()
    {
        m_server.capabilities.append(QStringLiteral("body-markup"));
        const auto plainAgain = qScopeGuard([this] { m_server.capabilities.removeLast(); });
        DBusNotifier notifier(m_bus.bus());
        const qsizetype before = m_server.shown.size();
        notifier.notify(QStringLiteral("Link copied"), QStringLiteral("https://h/a?x=1&y=<2>"), QStringLiteral("https://h/a?x=1&y=<2>"));
        QVERIFY(QTest::qWaitFor([&] { return m_server.shown.size() == before + 1; }, 10'000));
        QCOMPARE(m_server.shown.last().body, QStringLiteral("https://h/a?x=1&amp;y=&lt;2&gt;"));
    }

    void openActionStartsTheBrowserWithTheLink()
    {
        DBusNotifier notifier(m_bus.bus());
        const QString link = QStringLiteral("https://cdn.example.com/s/a b?x=1&y=$(touch pwned);z");
        const qsizetype before = m_server.shown.size();
        notifier.notify(QStringLiteral("Link copied"), link, link);
        notifier.notify(QStringLiteral("Upload failed"), QStringLiteral("no link here"));
        QVERIFY(QTest::qWaitFor([&] { return m_server.shown.size() == before + 2; }, 10'000));
        const Shown withLink = m_server.shown.at(before);
        QCOMPARE(withLink.summary, QStringLiteral("Link copied"));
        QCOMPARE(withLink.body, link);
        QCOMPARE(withLink.actions, (QStringList{QStringLiteral("open"), QStringLiteral("Open")}));
        // The bus keeps one sender's messages in order: the answer that tells the notifier its id
        // arrives before these signals.
        invoke(m_server.shown.at(before + 1).id, QStringLiteral("open")); // has no link: ignored
        invoke(withLink.id + 100, QStringLiteral("open"));                 // not ours: ignored
        invoke(withLink.id, QStringLiteral("open"));
        const auto opened = [this] {
            QFile file(m_opened);
            return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
        };
        QVERIFY(QTest::qWaitFor([&] { return opened().endsWith(QLatin1Char('\n')); }, 10'000));
        QCOMPARE(opened(), link + QLatin1Char('\n'));
        QVERIFY(!QFile::exists(QStringLiteral("pwned")));
    }
};

QTEST_GUILESS_MAIN(TestDBusNotifier)
#include "tst_dbusnotifier.moc"
