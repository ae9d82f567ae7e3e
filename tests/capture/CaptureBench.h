#pragma once

// A capture run's surroundings for the tests: an unlocked history with its clipboard monitor on a
// fake clipboard, the settings, the region tool chain (the portal on `portalBus`, the command line
// tools), the status texts and the uploader. TMPDIR is the bench's own folder, so that a file the
// run leaves behind shows. HOME is the bench's own too, so a picture kept in the Pictures folder
// lands there.
#include "capture/CaptureConfig.h"
#include "capture/RegionToolChain.h"
#include "capture/ScreenCaptureUploader.h"
#include "capture/StatusFlasher.h"
#include "history/ClipboardMonitor.h"
#include "platform/portal/PortalScreenshot.h"
#include "platform/tools/CommandLineRegionCapture.h"
#include "support/FakeDesktop.h"
#include "support/FakeMachine.h"

#include <QDBusConnection>
#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

struct CaptureBench {
    explicit CaptureBench(QDBusConnection portalBus = QDBusConnection(QStringLiteral("no bus")),
                          tesmor::UploadDeadlines deadlines = {})
        : portal(std::move(portalBus))
        , deadlines(deadlines)
    {
        qputenv("TMPDIR", temporary.path().toLocal8Bit());
        qputenv("HOME", home.path().toLocal8Bit());
        qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/.config")).toLocal8Bit());
        monitor.start();
    }
    ~CaptureBench()
    {
        // A run still going at the end of a failed test must not outlive what it points to.
        (void)QTest::qWaitFor([this] { return !uploader.isBusy(); }, 30'000);
        qputenv("TMPDIR", formerTemporaryFolder);
        qputenv("HOME", formerHome);
        qputenv("XDG_CONFIG_HOME", formerConfigHome);
    }

    // Starts a run and waits until it is over; false when it did not end within `timeoutMs`.
    bool captureAndWait(int timeoutMs = 30'000)
    {
        uploader.captureAndUpload();
        return QTest::qWaitFor([this] { return !uploader.isBusy(); }, timeoutMs);
    }

    // The titles shown so far, in order.
    QStringList titles() const
    {
        QStringList shown;
        for (const QList<QVariant> &change : titleChanges)
            shown.append(change.first().toString());
        return shown;
    }

    // The titles, with " \u2014 saved as PATH" cut from the last one when PATH is a picture the
    // failed run kept in the Pictures folder of the bench's home (else they are as shown).
    QStringList titlesKeepingThePicture() const
    {
        QStringList shown = titles();
        const QString saved = QStringLiteral(" \u2014 saved as ");
        const qsizetype at = shown.isEmpty() ? -1 : shown.last().indexOf(saved + home.path() + QStringLiteral("/Pictures/Tesmor/"));
        if (at >= 0 && QFileInfo(shown.last().mid(at + saved.size())).isFile())
            shown.last().truncate(at);
        return shown;
    }

    QStringList leftInTemporaryFolder() const { return QDir(temporary.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries); }

    QByteArray formerTemporaryFolder = qgetenv("TMPDIR");
    QByteArray formerHome = qgetenv("HOME");
    QByteArray formerConfigHome = qgetenv("XDG_CONFIG_HOME");
    QTemporaryDir temporary;
    QTemporaryDir home;
    FakeMachine machine;
    std::unique_ptr<tesmor::HistoryStore> store = machine.unlockedStore();
    FakeClipboard clipboard;
    FakeActiveWindow front;
    tesmor::ClipboardMonitor monitor{*store, clipboard, front};
    tesmor::CaptureConfig config{machine.settings, QStringLiteral(TESMOR_DEFAULTS_FILE)};
    tesmor::PortalScreenshot portal;
    quint64 activeWindowId = 0; // what the desktop would report as the active window
    tesmor::CommandLineRegionCapture commandLine{[this] { return config.toolCommand(regionTool.mode(), activeWindowId); }};
    tesmor::RegionToolChain regionTool{config, portal, commandLine};
    tesmor::StatusFlasher status;
    QSignalSpy titleChanges{&status, &tesmor::StatusFlasher::titleChanged};
    tesmor::UploadDeadlines deadlines;
    tesmor::ScreenCaptureUploader uploader{*store, clipboard, [this] { return &monitor; }, regionTool, config, status, deadlines};
};
