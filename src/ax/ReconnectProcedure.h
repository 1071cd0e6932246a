// The whole user-facing reconnect: permission check, announcement, the window work on a background
// runner, the outcome line and the check three seconds later that the HUI keep-alive came back.
// The owner's state (its busy flag, the HUI link, the log) is reached only through the hooks.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "ax/Accessibility.h"
#include "ax/Sleeper.h"
#include "runtime/Clock.h"
#include "runtime/TaskRunner.h"

namespace krv::PTReconnector {

inline constexpr Seconds resultCheckDelay = 3.0;
inline constexpr int presenceAnnouncements = 3;

struct ReconnectHooks {
    // Every hook is called on the main runner only.
    std::function<void(const std::string& line)> log;
    std::function<void(int times)> announcePresence;  // surface A's ports only
    std::function<bool()> huiConnected;
    std::function<bool()> reconnecting;
    std::function<void(bool)> setReconnecting;
};

struct ReconnectContext {
    std::shared_ptr<Accessibility> ax;
    std::shared_ptr<Sleeper> sleeper;
    // Both runners must outlive the jobs posted to them.
    TaskRunner* mainRunner = nullptr;
    TaskRunner* backgroundRunner = nullptr;
    // Jobs hold the owner weakly and do nothing once it is gone; hooks may rely on it being alive.
    std::weak_ptr<const void> owner;
    ReconnectHooks hooks;
};

// Call on the main runner; returns at once. A request while one runs is ignored; a request while
// Pro Tools drives the surfaces, without a backend that can act, or without Accessibility permission,
// only logs (and, for the permission, prompts).
void reconnect(const ReconnectContext& context);

}  // namespace krv::PTReconnector
