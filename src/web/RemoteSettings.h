// What the receiver remembers of the browser remote between runs: whether it is on, and the pairing
// token when the user keeps it. A small JSON file in the user's configuration folder.
#pragma once

#include <filesystem>
#include <string>

#include "model/Environment.h"
#include "runtime/Result.h"

namespace krv {

struct RemoteSettings {
    bool browserRemote = false;
    bool keepPairingToken = false;
    std::string pairingToken;  // only read back while keepPairingToken is set
};

// $XDG_CONFIG_HOME/korvane-receiver/settings.json, else ~/.config/…; empty when neither is known.
std::filesystem::path remoteSettingsFile(const EnvironmentLookup& environment);

// A missing or unreadable file gives the defaults: the remote stays off.
RemoteSettings loadRemoteSettings(const std::filesystem::path& file);

// Written beside and renamed over, so a crash never leaves half a file; other keys are kept.
Status saveRemoteSettings(const std::filesystem::path& file, const RemoteSettings& settings);

}  // namespace krv
