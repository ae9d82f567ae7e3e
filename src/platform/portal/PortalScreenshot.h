#pragma once

#include "platform/RegionCapture.h"

#include <QDBusConnection>

namespace tesmor {

// Region capture through the desktop portal's interactive Screenshot (GNOME, KDE, also under
// Wayland). The portal answers on a request object of its own once the person has chosen; the
// picture it returns is copied into our file, and the portal's own file is left where it put it.
class PortalScreenshot final : public RegionCapture {
public:
    explicit PortalScreenshot(QDBusConnection bus);

    // Unavailable when no portal with a Screenshot interface answers on the bus; cancelled when
    // the person cancels, the portal fails or goes away before answering.
    QCoro::Task<Outcome> capture(QString pngPath) override;

private:
    QDBusConnection m_bus;
};

} // namespace tesmor
