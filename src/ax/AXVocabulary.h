// Attribute, role and action names as the platform spells them, and the application the readers target.
#pragma once

#include <string_view>

namespace krv::ax {

// The AT-SPI backend turns exactly this identifier into the application name "Pro Tools"; other
// identifiers are used as names unchanged.
inline constexpr std::string_view proToolsBundleIdentifier = "com.avid.ProTools";

inline constexpr std::string_view windowsAttribute = "AXWindows";
inline constexpr std::string_view childrenAttribute = "AXChildren";
inline constexpr std::string_view roleAttribute = "AXRole";
inline constexpr std::string_view subroleAttribute = "AXSubrole";
inline constexpr std::string_view titleAttribute = "AXTitle";
inline constexpr std::string_view valueAttribute = "AXValue";
inline constexpr std::string_view descriptionAttribute = "AXDescription";
inline constexpr std::string_view selectedAttribute = "AXSelected";
// The same text serves as a role in the AT-SPI role table, but here it names the attribute that
// leads from an application to its menu bar.
inline constexpr std::string_view menuBarAttribute = "AXMenuBar";

inline constexpr std::string_view tableRole = "AXTable";
inline constexpr std::string_view rowRole = "AXRow";
inline constexpr std::string_view textFieldRole = "AXTextField";
inline constexpr std::string_view popUpButtonRole = "AXPopUpButton";
// The AT-SPI backend reports page tabs under this role as well as radio buttons.
inline constexpr std::string_view radioButtonRole = "AXRadioButton";
inline constexpr std::string_view buttonRole = "AXButton";
inline constexpr std::string_view staticTextRole = "AXStaticText";
// Compare this with the subrole: the AT-SPI backend gives dialogs the role "AXWindow", as it does
// ordinary windows.
inline constexpr std::string_view dialogSubrole = "AXDialog";

inline constexpr std::string_view pressAction = "AXPress";

}  // namespace krv::ax
