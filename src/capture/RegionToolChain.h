#pragma once

#include "platform/RegionCapture.h"

namespace tesmor {

class CaptureConfig;

// The region tool that applies, in this order: the configured tesmor.captureCommand; the desktop
// portal, when one answers; the first known screenshot tool on PATH. `commandLine` runs whatever
// command CaptureConfig::regionToolCommand() names.
class RegionToolChain final : public RegionCapture {
public:
    RegionToolChain(const CaptureConfig &config, RegionCapture &portal, RegionCapture &commandLine);

    QCoro::Task<Outcome> capture(QString pngPath) override;

private:
    const CaptureConfig &m_config;
    RegionCapture &m_portal;
    RegionCapture &m_commandLine;
};

} // namespace tesmor
