#pragma once

#include "platform/RegionCapture.h"

#include <QStringList>
#include <QThreadPool>

#include <functional>
#include <optional>

namespace tesmor {

// Region capture by a screenshot tool: a command line whose arguments may hold "{file}", which
// stands for the PNG path. The program is looked up on PATH and started directly, no shell in
// between, with stdin and stdout on /dev/null; it waits on a worker thread of its own.
class CommandLineRegionCapture final : public RegionCapture {
public:
    // Asked at each capture for the command line to run; none means no tool applies. It may throw
    // RegionCaptureError for a command line that cannot be run as written.
    using CommandSource = std::function<std::optional<QStringList>()>;

    explicit CommandLineRegionCapture(CommandSource command);
    // A tool still running (the person still selecting) is ended: quitting must not wait for it.
    ~CommandLineRegionCapture() override;
    CommandLineRegionCapture(const CommandLineRegionCapture &) = delete;
    CommandLineRegionCapture &operator=(const CommandLineRegionCapture &) = delete;

    // Finished when the tool exits with status 0; a tool that cannot start, exits otherwise or is
    // ended by a signal counts as cancelled.
    QCoro::Task<Outcome> capture(QString pngPath) override;

    // `commandLine` with "{file}" replaced by `path` in every argument.
    static QStringList withFile(const QStringList &commandLine, const QString &path);

private:
    CommandSource m_command;
    int m_stopSignal; // an eventfd: readable once the object goes
    QThreadPool m_worker;
};

} // namespace tesmor
