// The real region tool on the test display: maim, found on PATH, selects the region xdotool drags
// like a person; the upload endpoint gets that region as JPEG. Escape cancels.
#include "CaptureBench.h"
#include "support/Peers.h"

#include <QFile>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QUuid>

#include <xcb/xcb.h>

#include <memory>

using namespace tesmor;

namespace {

// Whether another client holds the pointer: the selection tool grabs it once it is ready.
bool pointerGrabbedElsewhere()
{
    // Opens a separate connection to the display named by DISPLAY. The scope guard disconnects on
    // every return, including the error path, because xcb_connect returns a connection object that
    // must be released even when connecting failed.
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    const auto disconnect = qScopeGuard([connection] { xcb_disconnect(connection); });
    // A broken connection reports no grab, so the qWaitFor that polls this function keeps trying
    // until its timeout runs out.
    if (xcb_connection_has_error(connection))
        return false;
    // The probe works on the root window of the first screen in the setup.
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    // The probe tries to take the pointer grab itself. xcb allocates the reply with malloc, so the
    // unique_ptr frees it; a null reply from a request error counts as not grabbed.
    std::unique_ptr<xcb_grab_pointer_reply_t, decltype(&free)> reply(
        xcb_grab_pointer_reply(connection,
                               xcb_grab_pointer(connection, 0, root, XCB_EVENT_MASK_BUTTON_PRESS, XCB_GRAB_MODE_ASYNC,
                                                XCB_GRAB_MODE_ASYNC, XCB_NONE, XCB_NONE, XCB_CURRENT_TIME),
                               nullptr),
        &free);
    // If our own grab succeeded, nobody else holds the pointer. It is released at once, because
    // keeping it would stop maim from grabbing the pointer.
    if (reply && reply->status == XCB_GRAB_STATUS_SUCCESS)
        xcb_ungrab_pointer(connection, XCB_CURRENT_TIME);
    // Only ALREADY_GRABBED means another client holds the grab. Other failures, such as frozen or
    // not viewable, return false.
    return reply && reply->status == XCB_GRAB_STATUS_ALREADY_GRABBED;
}

// Found before the test narrows PATH down to maim.
const QString xdotoolProgram = QStandardPaths::findExecutable(QStringLiteral("xdotool"));

// Runs xdotool from the path resolved at static initialisation, so it still works after PATH is
// narrowed. It blocks for up to 20 s and is true only when xdotool finished and exited with 0.
bool xdotool(const QStringList &arguments)
{
    QProcess process;
    process.start(xdotoolProgram, arguments);
    return process.waitForFinished(20'000) && process.exitCode() == 0;
}

} // namespace

// Each test starts a capture through a CaptureBench and waits until maim holds the pointer grab.
// Only then does it drive the pointer or keyboard with xdotool and inspect what the endpoint
// recorded.
class TestMaimCapture : public QObject {
    Q_OBJECT

    QTemporaryDir m_bin;
    // Holds PATH as it was before initTestCase narrowed it; cleanupTestCase puts it back.
    QByteArray m_path;
    QString m_endpoint;
    QString m_records;
    QString m_caFile;

    // The run value in the query makes the endpoint file this run's records under m_records/<run>.
    // The CA file lets the uploader verify the endpoint's TLS certificate.
    void configure(CaptureBench &bench, const QString &run) const
    {
        bench.machine.settings.setValue(QStringLiteral("tesmor.uploadURL"), QStringLiteral("%1?run=%2").arg(m_endpoint, run));
        bench.machine.settings.setValue(QStringLiteral("tesmor.caFile"), m_caFile);
    }

private Q_SLOTS:
    void initTestCase()
    {
        // DISPLAY is only required, not stored. The other three values are copied into members for
        // the tests.
        TESMOR_REQUIRE_PEER("DISPLAY", display);
        TESMOR_REQUIRE_PEER("TESMOR_UPLOAD_ENDPOINT", endpoint);
        TESMOR_REQUIRE_PEER("TESMOR_UPLOAD_RECORDS", records);
        TESMOR_REQUIRE_PEER("TESMOR_TEST_CA", caFile);
        m_endpoint = endpoint;
        m_records = records;
        m_caFile = caFile;
        // maim is the only known region tool on PATH, whatever else this machine has.
        const QString maim = QStandardPaths::findExecutable(QStringLiteral("maim"));
        QVERIFY2(!maim.isEmpty(), "maim is not installed");
        // The symlink lives in m_bin, which exists as long as the test object, so the link lasts
        // for every test.
        QVERIFY(QFile::link(maim, m_bin.filePath(QStringLiteral("maim"))));
        m_path = qgetenv("PATH");
        // PATH now names only the folder with maim, so no other region tool on this machine can be
        // picked instead.
        qputenv("PATH", m_bin.path().toLocal8Bit());
        // Starts the pointer from a known position before any capture.
        QVERIFY(xdotool({QStringLiteral("mousemove"), QStringLiteral("20"), QStringLiteral("20")}));
    }

    void cleanupTestCase() { qputenv("PATH", m_path); }

    void draggedRegionIsUploaded()
    {
        CaptureBench bench;
        // Id128 gives 32 hex digits with no braces or hyphens. This fresh id keeps this run's
        // records in their own folder.
        const QString run = QUuid::createUuid().toString(QUuid::Id128);
        configure(bench, run);
        // Only starts the capture; the test goes on while maim runs.
        bench.uploader.captureAndUpload();
        // A button press sent before maim grabs the pointer would go to another client and be
        // lost.
        QVERIFY(QTest::qWaitFor(pointerGrabbedElsewhere, 20'000));
        // Drags with button 1 from (100, 100) to (300, 250). The 0.2 s pauses let maim see the
        // press, the motion and the release as separate events.
        QVERIFY(xdotool({QStringLiteral("mousemove"), QStringLiteral("100"), QStringLiteral("100"), QStringLiteral("sleep"),
                         QStringLiteral("0.2"), QStringLiteral("mousedown"), QStringLiteral("1"), QStringLiteral("sleep"),
                         QStringLiteral("0.2"), QStringLiteral("mousemove"), QStringLiteral("300"), QStringLiteral("250"),
                         QStringLiteral("sleep"), QStringLiteral("0.2"), QStringLiteral("mouseup"), QStringLiteral("1")}));
        QVERIFY(QTest::qWaitFor([&] { return !bench.uploader.isBusy(); }, 30'000));
        QCOMPARE(bench.titles().last(), QStringLiteral("Link copied"));

        // value(0) gives an empty name when no .body file exists, so the open below fails instead
        // of reading a wrong file.
        QFile body(QStringLiteral("%1/%2/").arg(m_records, run) + QDir(m_records + QLatin1Char('/') + run).entryList({QStringLiteral("*.body")}).value(0));
        QVERIFY(body.open(QIODevice::ReadOnly));
        const QImage uploaded = QImage::fromData(body.readAll(), "JPEG");
        QCOMPARE(uploaded.size(), QSize(201, 151)); // from (100, 100) to (300, 250), both corners included
        // The capture file in the temporary folder must be gone once the upload finished.
        QCOMPARE(bench.leftInTemporaryFolder(), QStringList());
    }

    // Without asking: the whole screen, or the window whose id the desktop reports as active.
    void screenAndWindowAreUploaded_data()
    {
        QTest::addColumn<int>("mode");
        // The mode travels as an int column and is turned back into a CaptureMode below.
        QTest::newRow("screen") << int(CaptureMode::screen);
        QTest::newRow("window") << int(CaptureMode::window);
    }

    void screenAndWindowAreUploaded()
    {
        QFETCH(int, mode);
        xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
        const auto disconnect = qScopeGuard([connection] { xcb_disconnect(connection); });
        QVERIFY(!xcb_connection_has_error(connection));
        const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
        // A window of a size the screen does not have, shown on the desktop.
        const xcb_window_t window = xcb_generate_id(connection);
        // A plain white background gives the window visible content to capture.
        const uint32_t background = screen->white_pixel;
        // The window is placed at (40, 60) with size 173 by 97 and no border, so its capture size
        // differs from the screen size.
        xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, 40, 60, 173, 97, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL, &background);
        xcb_map_window(connection, window);
        xcb_flush(connection);
        // Polls until the server reports the window viewable. Capturing it earlier could fail or
        // catch nothing.
        QVERIFY(QTest::qWaitFor([&] {
            std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&free)> attributes(
                xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, window), nullptr), &free);
            return attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
        }, 20'000));

        CaptureBench bench;
        const QString run = QUuid::createUuid().toString(QUuid::Id128);
        configure(bench, run);
        // The bench reports this window as the active one, which the window mode captures.
        bench.activeWindowId = window;
        // Hands the region tool this row's mode with a duration of zero seconds.
        bench.regionTool.setNext(CaptureMode(mode), std::chrono::seconds(0));
        QVERIFY(bench.captureAndWait());
        QCOMPARE(bench.titles().last(), QStringLiteral("Link copied"));

        QFile body(QStringLiteral("%1/%2/").arg(m_records, run) + QDir(m_records + QLatin1Char('/') + run).entryList({QStringLiteral("*.body")}).value(0));
        QVERIFY(body.open(QIODevice::ReadOnly));
        const QImage uploaded = QImage::fromData(body.readAll(), "JPEG");
        // Screen mode must match the first screen's pixel size, and window mode the window's 173
        // by 97.
        QCOMPARE(uploaded.size(), CaptureMode(mode) == CaptureMode::screen ? QSize(screen->width_in_pixels, screen->height_in_pixels)
                                                                        : QSize(173, 97));
        QCOMPARE(bench.leftInTemporaryFolder(), QStringList());
        // Destroys the window so the next row creates its own. If a check fails earlier, the
        // disconnect in the scope guard still ends the client, which takes its windows with it.
        xcb_destroy_window(connection, window);
        xcb_flush(connection);
    }

    void escapeCancels()
    {
        CaptureBench bench;
        // The run id only configures the uploader; no upload is expected here.
        configure(bench, QUuid::createUuid().toString(QUuid::Id128));
        bench.uploader.captureAndUpload();
        QVERIFY(QTest::qWaitFor(pointerGrabbedElsewhere, 20'000));
        // Presses and releases Escape with a pause, while maim holds the grab.
        QVERIFY(xdotool({QStringLiteral("keydown"), QStringLiteral("Escape"), QStringLiteral("sleep"), QStringLiteral("0.2"),
                         QStringLiteral("keyup"), QStringLiteral("Escape")}));
        QVERIFY(QTest::qWaitFor([&] { return !bench.uploader.isBusy(); }, 30'000));
        // The prompt title, then an empty one: no upload title such as "Link copied" ever appears.
        QCOMPARE(bench.titles(), (QStringList{QStringLiteral("Select a region\u2026"), QString()}));
        QCOMPARE(bench.leftInTemporaryFolder(), QStringList());
        // A cancelled capture adds nothing to the store.
        QCOMPARE(bench.store->items().size(), 0);
    }
};

// Uses a QCoreApplication event loop without a GUI application.
QTEST_GUILESS_MAIN(TestMaimCapture)
#include "tst_maimcapture.moc"
