// Every text the menu and the window show, in the current language.
#pragma once

#include <string>

namespace krv::ui {

std::string windowTitle();

// Status menu.
std::string menuProToolsLine(bool connected, int pings);
std::string menuPhoneLine(bool connected, const std::string& clientDesc);
std::string showWindow();
std::string reconnectToPT();
std::string launchAtLogin();
std::string quit();

// Window.
std::string proToolsTitle();
std::string proToolsDetail(bool connected, int pings);
std::string phoneTitle();
std::string phoneDetail(bool connected, const std::string& clientDesc);
std::string reconnectTooltip();
std::string guidance();
std::string addressLabel();
std::string addressText(const std::string& localIP, unsigned port);
std::string stripName(const std::string& name);
std::string testTooltip();
std::string bankLabel();
// The four bank-row buttons by their HUI port (0-3); empty for any other port.
std::string bankTooltip(int port);
std::string activityHeading();

}  // namespace krv::ui
