// The remote pane with a folder of 10,000 entries: time from the listing reaching the UI thread to
// its rows painted, and the paint time of every step while scrolling through them by mouse-wheel
// notches (three rows each), top to bottom.
//
// Run on a display (the test desktop, or QT_QPA_PLATFORM=offscreen for the drawing alone):
//   bench_browser_listing [entries] [rounds]
// Goals: under 100 ms to show; no scrolling frame over 16 ms.
#include "async/SerialQueue.h"
#include "browser/FileBrowserWindow.h"
#include "crypto/VaultKey.h"
#include "storage/SiteStore.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QScrollBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QTextStream>

#include <qcoro/qcorotask.h>

#include <algorithm>

using namespace tesmor;

namespace {

// A service whose one folder holds `count` files and folders.
class LargeFolderClient final : public StorageClient {
public:
    explicit LargeFolderClient(int count)
    {
        for (int i = 0; i < count; ++i) {
            const bool dir = i % 10 == 0;
            const QString name = QStringLiteral("%1-%2.dat").arg(dir ? QStringLiteral("folder") : QStringLiteral("file")).arg(i, 5, 10, QLatin1Char('0'));
            m_items.append(RemoteItem{name, QLatin1Char('/') + name, dir, dir ? 0 : qint64(i) * 1537,
                                      QDateTime::currentDateTimeUtc().addSecs(-i * 60)});
        }
        sortForListing(m_items);
    }
    void connect() override {}
    void disconnect() noexcept override {}
    QList<RemoteItem> list(const QString &) override { return m_items; }
    void download(const QString &, const QString &, const TransferControl &) override {}
    void upload(const QString &, const QString &, const TransferControl &) override {}
    void remove(const QString &, bool) override {}
    void mkdir(const QString &) override {}
    void rename(const QString &, const QString &) override {}
    QThreadPool *worker() override { return m_worker.pool(); }

private:
    QList<RemoteItem> m_items;
    SerialQueue m_worker;
};

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values[values.size() / 2];
}

double percentile(QList<double> values, double share)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values[std::min<qsizetype>(values.size() - 1, qsizetype(values.size() * share))];
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const int entries = argc > 1 ? std::atoi(argv[1]) : 10'000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    QTemporaryDir data;
    const VaultKey key = VaultKey::generate();
    SiteStore sites(data.path(), [key] { return std::optional<VaultKey>(key); });
    const auto maker = [entries](const StorageSite &, HostKeyApproval) { return std::make_shared<LargeFolderClient>(entries); };
    FileBrowser browser(sites, maker, data.path());
    FileBrowserModel &model = browser.model();

    // Listed before the window's own reaction runs: the moment the rows arrive.
    QElapsedTimer clock;
    QObject::connect(&model, &FileBrowserModel::remoteItemsChanged, &model, [&] { clock.start(); });
    browser.show();
    QTableView *view = browser.window()->remoteView();
    bool painted = false;
    struct PaintWatch : QObject {
        bool *painted;
        explicit PaintWatch(bool *flag) : painted(flag) {}
        bool eventFilter(QObject *, QEvent *event) override
        {
            if (event->type() == QEvent::Paint)
                *painted = true;
            return false;
        }
    } watch(&painted);
    view->viewport()->installEventFilter(&watch);
    model.newSite(StorageKind::ftp);

    QList<double> shows;
    for (int round = 0; round < rounds; ++round) {
        QCoro::waitFor(model.disconnectSite());
        QCoro::waitFor(model.connectSite()); // lists on the worker; the rows arrive on this thread
        // What stands between the rows and the screen: the layout the reset asked for and one paint.
        QCoreApplication::sendPostedEvents();
        view->viewport()->repaint();
        shows.append(double(clock.nsecsElapsed()) / 1e6);
    }

    QList<double> frames;
    QScrollBar *bar = view->verticalScrollBar();
    while (bar->maximum() == 0) // the view lays its rows out on a later turn of the event loop
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const int notch = view->verticalHeader()->defaultSectionSize() * 3;
    bar->setValue(0);
    for (int position = 0; position <= bar->maximum(); position += notch) {
        QElapsedTimer frame;
        frame.start();
        bar->setValue(position);
        view->viewport()->repaint();
        frames.append(double(frame.nsecsElapsed()) / 1e6);
    }

    QTextStream out(stdout);
    out << "entries: " << entries << " (" << model.remoteItems().size() << " rows)\n";
    out << "listing to rows shown, median of " << rounds << ": " << QString::number(median(shows), 'f', 1) << " ms (max "
        << QString::number(*std::max_element(shows.begin(), shows.end()), 'f', 1) << " ms)\n";
    out << "scrolling, " << frames.size() << " frames of " << notch << " px: median "
        << QString::number(median(frames), 'f', 2) << " ms, 99th percentile " << QString::number(percentile(frames, 0.99), 'f', 2)
        << " ms, max " << QString::number(*std::max_element(frames.begin(), frames.end()), 'f', 2) << " ms\n";
    return 0;
}
