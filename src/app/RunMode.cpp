#include "app/RunMode.h"

namespace krv {

namespace {
bool hasDisplay(const EnvironmentLookup& environment) {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        auto value = environment(name);
        if (value && !value->empty()) return true;
    }
    return false;
}
}  // namespace

RunMode chooseRunMode(const CommandLine& line, const EnvironmentLookup& environment, UiBuild build) {
    if (line.headless || build == UiBuild::absent || !hasDisplay(environment)) return RunMode::headless;
    return RunMode::ui;
}

}  // namespace krv
