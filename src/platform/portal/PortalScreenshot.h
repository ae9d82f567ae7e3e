#pragma once

#include "platform/RegionCapture.h"

#include <QDBusConnection>

namespace tesmor {

// Capture through the desktop portal's Screenshot (GNOME, KDE, also under Wayland): interactive,
// where the person picks a region or window in the portal's dialog, or of the whole screen at once. The portal answers on a request object of its own once the person has chosen; the
// picture it returns is copied into our file, and the portal's own file is left where it put it.
class PortalScreenshot final : public RegionCapture {
public:
    explicit PortalScreenshot(QDBusConnection bus, bool interactive = true);

    // Unavailable when no portal with a Screenshot interface answers on the bus; cancelled when
    // the person cancels, the portal fails or goes away before answering.
    QCoro::Task<Outcome> capture(QString pngPath) override;

private:
    QDBusConnection m_bus;
    bool m_interactive;
};

} // namespace tesmor
