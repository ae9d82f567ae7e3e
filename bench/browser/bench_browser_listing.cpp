// The remote pane with a folder of 10,000 entries: time from the listing reaching the UI thread to
// its rows painted, and the paint time of every step while scrolling through them by mouse-wheel
// notches (three rows each), top to bottom. Then a folder of 100,000 entries: a sort by each
// column (a click on its header: the rows ordered and painted), and every keystroke of a filter
// typed and erased again (the rows narrowed or widened and painted).
//
// Run on a display (the test desktop, or QT_QPA_PLATFORM=offscreen for the drawing alone):
//   bench_browser_listing [entries] [rounds] [entries to sort and filter]
// Goals: under 100 ms to show; no scrolling frame over 16 ms; a sort under 100 ms; a filter
// keystroke under 16 ms. Sorts and keystrokes also give the UI thread's CPU time, which a loaded
// machine disturbs less than the wall time.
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
#include <functional>
#include <utility>

#include <time.h>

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

double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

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
    const int sortedEntries = argc > 3 ? std::atoi(argv[3]) : 100'000;
    int listed = entries;
    QTemporaryDir data;
    const VaultKey key = VaultKey::generate();
    SiteStore sites(data.path(), [key] { return std::optional<VaultKey>(key); });
    const auto maker = [&listed](const StorageSite &, HostKeyApproval, LoginPrompt) { return std::make_shared<LargeFolderClient>(listed); };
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

    const qsizetype shownRows = model.remoteItems().size();
    // Sorting and filtering a larger folder: each step from the model's call to the rows painted.
    listed = sortedEntries;
    QCoro::waitFor(model.disconnectSite());
    QCoro::waitFor(model.connectSite());
    // Wall time, and the UI thread's CPU time, which a loaded machine disturbs less.
    QList<double> cpuTimes;
    const auto timed = [&](const std::function<void()> &step) {
        QElapsedTimer watch;
        const double cpuStart = threadCpuMs();
        watch.start();
        step();
        QCoreApplication::sendPostedEvents();
        view->viewport()->repaint();
        cpuTimes.append(threadCpuMs() - cpuStart);
        return double(watch.nsecsElapsed()) / 1e6;
    };
    struct Sorted {
        const char *label;
        SortChoice choice;
    };
    const Sorted sorts[] = {{"size", {SortColumn::size, Qt::AscendingOrder}},
                            {"modified", {SortColumn::modified, Qt::DescendingOrder}},
                            {"name, descending", {SortColumn::name, Qt::DescendingOrder}},
                            {"name", {SortColumn::name, Qt::AscendingOrder}}};
    QList<std::pair<const char *, double>> sortTimes;
    for (const Sorted &sort : sorts)
        sortTimes.append({sort.label, timed([&] { model.sortBy(FileBrowserModel::Pane::remote, sort.choice); })});
    const QList<double> sortCpu = std::exchange(cpuTimes, {});
    const QString typed = QStringLiteral("file-0123");
    QList<double> keystrokes;
    for (qsizetype length = 1; length <= typed.size(); ++length)
        keystrokes.append(timed([&] { model.setFilter(FileBrowserModel::Pane::remote, typed.left(length)); }));
    const qsizetype matching = model.remoteItems().size();
    for (qsizetype length = typed.size() - 1; length >= 0; --length)
        keystrokes.append(timed([&] { model.setFilter(FileBrowserModel::Pane::remote, typed.left(length)); }));

    QTextStream out(stdout);
    out << "entries: " << entries << " (" << shownRows << " rows)\n";
    out << "listing to rows shown, median of " << rounds << ": " << QString::number(median(shows), 'f', 1) << " ms (max "
        << QString::number(*std::max_element(shows.begin(), shows.end()), 'f', 1) << " ms)\n";
    out << "scrolling, " << frames.size() << " frames of " << notch << " px: median "
        << QString::number(median(frames), 'f', 2) << " ms, 99th percentile " << QString::number(percentile(frames, 0.99), 'f', 2)
        << " ms, max " << QString::number(*std::max_element(frames.begin(), frames.end()), 'f', 2) << " ms\n";
    out << "sorting " << model.remoteItems().size() << " rows:";
    for (qsizetype i = 0; i < sortTimes.size(); ++i)
        out << " by " << sortTimes[i].first << " " << QString::number(sortTimes[i].second, 'f', 1) << " ms (CPU "
            << QString::number(sortCpu[i], 'f', 1) << " ms);";
    out << "\nfilter \"" << typed << "\" typed and erased (" << matching << " rows match it), " << keystrokes.size()
        << " keystrokes: median " << QString::number(median(keystrokes), 'f', 2) << " ms, max "
        << QString::number(*std::max_element(keystrokes.begin(), keystrokes.end()), 'f', 2) << " ms; UI thread CPU: median "
        << QString::number(median(cpuTimes), 'f', 2) << " ms, max "
        << QString::number(*std::max_element(cpuTimes.begin(), cpuTimes.end()), 'f', 2) << " ms\n";
    return 0;
}
