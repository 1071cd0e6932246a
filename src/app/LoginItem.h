// Launch at login as an XDG autostart entry: the desktop starts every entry in autostart/ at login.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "model/Environment.h"
#include "runtime/Result.h"

namespace krv {

class LoginItem {
public:
    // `entryFile` is the autostart entry to write or remove; `executable` goes into its Exec line.
    LoginItem(std::filesystem::path entryFile, std::filesystem::path executable,
              std::function<void(const std::string&)> writeStdout);

    // $XDG_CONFIG_HOME/autostart/korvane-receiver.desktop, or ~/.config/… when XDG_CONFIG_HOME is unset,
    // empty or relative (the XDG rule); empty when neither it nor HOME can be used.
    static std::filesystem::path defaultEntryFile(const EnvironmentLookup& environment);

    // True exactly when the entry exists as a file: the state the desktop will act on at login.
    bool enabled() const;

    // Writes (on) or removes (off) the entry; a failure is printed to standard output as one line.
    // Returns the state read back afterwards, so a refused change shows the true state.
    bool set(bool on);

    // The same change without the report, for callers that handle the error themselves.
    Status apply(bool on) const;

    // The entry's text.
    std::string entryText() const;

private:
    std::filesystem::path entryFile_;
    std::filesystem::path executable_;
    std::function<void(const std::string&)> writeStdout_;
};

// Quotes one argument for a desktop entry's Exec key (reserved characters inside double quotes).
std::string desktopExecQuote(const std::string& argument);

}  // namespace krv
