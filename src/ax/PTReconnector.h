// Makes Pro Tools re-grab its control-surface MIDI ports by opening and confirming its Peripherals dialog.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ax/Accessibility.h"
#include "ax/Sleeper.h"
#include "runtime/Clock.h"

namespace krv::PTReconnector {

inline constexpr Seconds afterHUIDialogOK = 0.4;
inline constexpr int maxDismissPasses = 5;
inline constexpr int maxWindowPolls = 25;
inline constexpr Seconds windowPollInterval = 0.2;
inline constexpr Seconds afterControllersTab = 0.6;
inline constexpr int searchDepth = 3;

// Dismisses HUI warnings, opens Setup ▸ Peripherals (unless already open), picks the MIDI Controllers
// tab and presses OK. Blocks for up to about 5 s of polling plus the pauses; never on the main thread.
// Returns the outcome line in the current language.
std::string run(Accessibility& ax, Sleeper& sleeper);

// The first window whose "AXTitle" equals one of the titles.
std::optional<AXElement> findWindow(const Accessibility& ax, const AXElement& app,
                                    const std::vector<std::string_view>& titles);

// Presses the first item titled "ペリフェラル…"/"Peripherals…" in a menu of the menu bar, the system menu
// and submenus excepted; false when there is none.
bool pressPeripheralsMenuItem(Accessibility& ax, const AXElement& app);

// Confirms every open dialog whose static texts mention HUI, in up to maxDismissPasses passes.
void dismissHUIDialogs(Accessibility& ax, const AXElement& app, Sleeper& sleeper);

// Breadth-first search below root (its children are at depth 1, nothing deeper than maxDepth) for an
// element of `role` whose title contains one of nameContainsAny or equals one of nameIsAny. With both
// lists empty nothing matches. An element met twice (a cycle) is not searched again.
std::optional<AXElement> firstDescendant(const Accessibility& ax, const AXElement& root, std::string_view role,
                                         const std::vector<std::string_view>& nameContainsAny,
                                         const std::vector<std::string_view>& nameIsAny, int maxDepth);

}  // namespace krv::PTReconnector
