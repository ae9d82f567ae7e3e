#include "capture/RegionToolChain.h"

#include "capture/CaptureConfig.h"

#include <qcoro/qcorotimer.h>

namespace tesmor {

RegionToolChain::RegionToolChain(const CaptureConfig &config, RegionCapture &portal, RegionCapture &commandLine,
                                 RegionCapture *wholeScreenPortal)
    : m_config(config)
    , m_portal(portal)
    , m_commandLine(commandLine)
    , m_wholeScreenPortal(wholeScreenPortal)
{
}

void RegionToolChain::setNext(CaptureMode mode, std::chrono::seconds delay)
{
    m_mode = mode;
    m_delay = delay;
}

QCoro::Task<RegionCapture::Outcome> RegionToolChain::capture(QString pngPath)
{
    const CaptureMode mode = m_mode;
    // The person gets time to bring up what they want in the picture; the UI stays live meanwhile.
    if (m_delay.count() > 0)
        co_await QCoro::sleepFor(m_delay);
    RegionCapture *first = nullptr;
    RegionCapture *fallback = nullptr;
    switch (mode) {
    case CaptureMode::region:
        if (!m_config.captureCommand())
            first = &m_portal;
        break;
    case CaptureMode::screen:
        first = m_wholeScreenPortal;
        break;
    case CaptureMode::window:
        // Only a tool can take the active window unasked; the portal lets the person pick one.
        fallback = &m_portal;
        break;
    }
    if (first) {
        const Outcome byPortal = co_await first->capture(pngPath);
        if (byPortal != Outcome::unavailable)
            co_return byPortal;
    }
    const Outcome byTool = co_await m_commandLine.capture(pngPath);
    if (byTool == Outcome::unavailable && fallback) {
        // Awaited into a variable: GCC 12 mishandles the temporary of `co_return co_await`.
        const Outcome byFallback = co_await fallback->capture(pngPath);
        co_return byFallback;
    }
    co_return byTool;
}

} // namespace tesmor
