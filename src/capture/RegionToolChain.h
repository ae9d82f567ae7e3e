#pragma once

#include "platform/RegionCapture.h"

#include <chrono>

namespace tesmor {

class CaptureConfig;

// The capture tool that applies. For a region, in this order: the configured
// tesmor.captureCommand; the desktop portal, when one answers; the first known screenshot tool on
// PATH. For the whole screen: the portal without asking (`wholeScreenPortal`), else a tool. For
// the active window: a tool, else the portal, where the person picks the window. `commandLine`
// runs whatever command CaptureConfig::toolCommand() names for mode().
class RegionToolChain final : public RegionCapture {
public:
    RegionToolChain(const CaptureConfig &config, RegionCapture &portal, RegionCapture &commandLine,
                    RegionCapture *wholeScreenPortal = nullptr);

    // What the following captures take, and how long each waits before it starts.
    void setNext(CaptureMode mode, std::chrono::seconds delay);
    CaptureMode mode() const { return m_mode; }

    QCoro::Task<Outcome> capture(QString pngPath) override;

private:
    const CaptureConfig &m_config;
    RegionCapture &m_portal;
    RegionCapture &m_commandLine;
    RegionCapture *m_wholeScreenPortal;
    CaptureMode m_mode = CaptureMode::region;
    std::chrono::seconds m_delay{0};
};

} // namespace tesmor
