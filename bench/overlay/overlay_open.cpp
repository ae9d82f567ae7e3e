// The overlay while clips come in and when it opens, over a history of large texts.
//
// A history of RECORDS texts of CHARACTERS characters (100 of 1,000,000 unless told) fills while
// the overlay is closed; then the overlay opens and its rows and preview are laid out and painted.
// Figures: the UI thread's time per new clip (the store's add and everything that listens to it,
// the closed overlay included); the time from asking the overlay to open to its first paint with
// the newest clip previewed. Runs on any display, QT_QPA_PLATFORM=offscreen included.
#include "history/HistoryStore.h"
#include "overlay/OverlayView.h"
#include "overlay/OverlayViewModel.h"
#include "platform/AppDirectory.h"
#include "support/FakeMachine.h"

#include <QApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>

using namespace tesmor;

namespace {

struct NoApps final : AppDirectory {
    QString iconName(const QString &) const override { return {}; }
    bool isTerminalEmulator(const QString &) const override { return false; }
};

QString clipText(int index, int characters)
{
    QString text = QStringLiteral("clip %1: ").arg(index);
    const QString line = QStringLiteral("a line of a large clip, one of many that fill it up\n");
    text.reserve(characters);
    while (text.size() < characters)
        text += line;
    text.truncate(characters);
    return text;
}

double milliseconds(const QElapsedTimer &clock)
{
    return double(clock.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const int records = std::max(1, QApplication::arguments().value(1, QStringLiteral("100")).toInt());
    const int characters = std::max(1, QApplication::arguments().value(2, QStringLiteral("1000000")).toInt());

    FakeMachine machine;
    const std::unique_ptr<HistoryStore> store = machine.unlockedStore();
    OverlayViewModel model(*store);
    NoApps apps;
    OverlayView view(model, apps);
    view.resize(820, 520);

    QList<double> adds;
    for (int i = 0; i < records; ++i) {
        const QString text = clipText(i, characters);
        const QString hash = contentHash(text.toUtf8());
        QElapsedTimer clock;
        clock.start();
        store->addText(text, std::nullopt, hash);
        adds.append(milliseconds(clock));
        QCoreApplication::processEvents();
    }
    const double first = adds.takeFirst(); // lays the closed overlay's widgets out once
    std::sort(adds.begin(), adds.end());

    QElapsedTimer clock;
    clock.start();
    model.setQuery(QString());
    model.setSelectedIndex(0);
    model.refreshPreview();
    model.opened();
    view.show();
    view.repaint();
    const double opening = milliseconds(clock);

    std::printf("%d clips of %d characters\n", records, characters);
    std::printf("UI thread per new clip, overlay closed (ms): first %.2f, then median %.2f, longest %.2f\n", first,
                adds.value(adds.size() / 2), adds.value(adds.size() - 1));
    std::printf("opening to the first paint (ms): %.2f\n", opening);
    store->persist(true);
    return 0;
}
