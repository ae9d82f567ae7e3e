#pragma once

#include "platform/ActiveWindow.h"
#include "platform/GlobalHotkeys.h"

namespace tesmor {

// Stand-ins for a desktop that offers the service to no one (a Wayland session).

class NullActiveWindow final : public ActiveWindow {
public:
    std::optional<FrontWindow> front() const override { return std::nullopt; }
    bool activate(quint64) override { return false; }
};

class NullGlobalHotkeys final : public GlobalHotkeys {
public:
    QList<int> grab(const QList<Binding> &bindings, std::function<void(int)>) override
    {
        QList<int> ids;
        for (const Binding &binding : bindings)
            ids.append(binding.id);
        return ids;
    }
    void release() override {}
};

} // namespace tesmor
