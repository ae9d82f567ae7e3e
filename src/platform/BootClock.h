#pragma once

#include <QtGlobal>

#include <optional>

namespace tesmor {

class BootClock {
public:
    virtual ~BootClock() = default;
    // Whole seconds since 1970 at which the machine booted; nullopt when it cannot be read.
    virtual std::optional<qint64> bootTime() const = 0;
};

} // namespace tesmor
