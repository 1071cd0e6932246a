/*
 * Tests the same three conditions in two functions, one returning the mode and one the text that
 * explains it, so they must change together or a headless start could come with an empty line.
 */
#include "app/RunMode.h"

#include "runtime/Language.h"

namespace krv {

namespace {
bool hasDisplay(const EnvironmentLookup& environment) {
    // QT_QPA_PLATFORM alone is enough, since it can select a Qt platform that needs neither X11
    // nor Wayland.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        auto value = environment(name);
        if (value && !value->empty()) return true;
    }
    return false;
}
}  // namespace

std::string headlessLine(const CommandLine& line, const EnvironmentLookup& environment, UiBuild build) {
    // The first match returns, so --headless in a build without the UI reports only the flag.
    if (line.headless) return bi("ウィンドウなしで動作します（--headless 指定）", "Running headless (--headless given)");
    if (build == UiBuild::absent) {
        return bi("ウィンドウなしで動作します（UI なしでビルドされています）", "Running headless (built without the UI)");
    }
    if (!hasDisplay(environment)) {
        return bi("ウィンドウなしで動作します（ディスプレイがありません: DISPLAY も WAYLAND_DISPLAY も未設定）",
                  "Running headless (no display: neither DISPLAY nor WAYLAND_DISPLAY is set)");
    }
    return {};
}

std::string uiModuleMissingLine(const std::string& why) {
    return bi("ウィンドウなしで動作します（ウィンドウのモジュールを読み込めません: ", "Running headless (the window module did not load: ") +
           why + bi("）", ")");
}

RunMode chooseRunMode(const CommandLine& line, const EnvironmentLookup& environment, UiBuild build) {
    if (line.headless || build == UiBuild::absent || !hasDisplay(environment)) return RunMode::headless;
    return RunMode::ui;
}

}  // namespace krv
