#pragma once

#include <QObject>

class QSocketNotifier;

namespace tesmor {

// SIGTERM and SIGINT as a Qt signal on the UI thread, so that they run the same orderly quit as
// the menu. The handler only writes a byte to a socket pair; the event loop reads it.
class QuitSignals : public QObject {
    Q_OBJECT

public:
    explicit QuitSignals(QObject *parent = nullptr);
    ~QuitSignals() override;

Q_SIGNALS:
    void received();

private:
    QSocketNotifier *m_notifier = nullptr;
};

} // namespace tesmor
