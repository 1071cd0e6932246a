// Every text the menu and the window show, in the current language.
#pragma once

#include <string>
#include <string_view>

namespace krv {
class Accessibility;
}

namespace krv::ui {

// What the "Reconnect to PT" action can do here, which decides its texts and whether it is offered.
enum class WindowAccess {
    none,             // no backend reaches Pro Tools' windows: only the manual way exists
    needsPermission,  // a backend exists but the user must allow it first
    ready,            // a backend exists and may act
};
WindowAccess windowAccessOf(const Accessibility& ax);

// Texts mark bold spans as **bold**; this turns such a text into the rich-text markup labels show,
// every other character escaped. A marker without its closing partner stays as written.
std::string boldMarkupToHtml(std::string_view marked);

std::string windowTitle();

// Status menu.
std::string menuProToolsLine(bool connected, int pings);
std::string menuPhoneLine(bool connected, const std::string& clientDesc);
std::string showWindow();
std::string reconnectToPT();
std::string launchAtLogin();
std::string browserRemote();
std::string browserRemoteKeepAddress();
std::string browserRemoteHint();
std::string quit();

// Window.
std::string proToolsTitle();
std::string proToolsDetail(bool connected, int pings);
std::string phoneTitle();
std::string phoneDetail(bool connected, const std::string& clientDesc);
std::string reconnectTooltip(WindowAccess access);
// Marked with **bold** spans: show it through boldMarkupToHtml.
std::string guidance(WindowAccess access);
std::string addressLabel();
std::string addressText(const std::string& localIP, unsigned port);
std::string stripName(const std::string& name);
std::string testTooltip();
std::string bankLabel();
// The four bank-row buttons by their HUI port (0-3); empty for any other port.
std::string bankTooltip(int port);
std::string activityHeading();

// The log line of a start on a desktop without a system tray.
std::string noTrayLine();

}  // namespace krv::ui
