#include "capture/RegionToolChain.h"

#include "capture/CaptureConfig.h"

namespace tesmor {

RegionToolChain::RegionToolChain(const CaptureConfig &config, RegionCapture &portal, RegionCapture &commandLine)
    : m_config(config)
    , m_portal(portal)
    , m_commandLine(commandLine)
{
}

QCoro::Task<RegionCapture::Outcome> RegionToolChain::capture(QString pngPath)
{
    if (!m_config.captureCommand()) {
        const Outcome byPortal = co_await m_portal.capture(pngPath);
        if (byPortal != Outcome::unavailable)
            co_return byPortal;
    }
    co_return co_await m_commandLine.capture(pngPath);
}

} // namespace tesmor
