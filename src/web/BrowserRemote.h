// The browser remote as the receiver runs it: turned on and off (remembered across runs), the page
// address with its pairing token, and the server bound to the advertised LAN address and loopback.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "model/Environment.h"
#include "web/RemoteSettings.h"

namespace krv {

class ReceiverModel;
class WebServer;

inline constexpr std::uint16_t defaultWebPort = 52780;

// KRV_WEB_PORT when it parses (0 picks a free port), otherwise the default.
std::uint16_t webPortFromEnvironment(const EnvironmentLookup& environment);

// "http://{host}:{port}/?t={token}"; an IPv6 host is put in brackets.
std::string pageAddress(const std::string& host, std::uint16_t port, const std::string& token);

class BrowserRemote {
public:
    BrowserRemote(std::shared_ptr<ReceiverModel> model, EnvironmentLookup environment);
    ~BrowserRemote();
    BrowserRemote(const BrowserRemote&) = delete;
    BrowserRemote& operator=(const BrowserRemote&) = delete;

    // After the model's start: KRV_WEB=1 turns it on and 0 off for this run, otherwise the
    // remembered choice holds. Main thread, like everything here.
    void applyAtLaunch();
    // The user's choice, remembered.
    void setEnabled(bool on);
    // On: serving, or waiting for the phone port (then the address is still empty).
    bool enabled() const;
    // Keep the pairing token for later runs (the address then stays the same), remembered.
    void setKeepToken(bool keep);
    bool keepsToken() const { return settings_.keepPairingToken; }
    // The page address while on, else empty.
    std::string address() const { return address_; }

    // Called after any change of the above.
    std::function<void()> onChanged;

private:
    enum class Start { started, waiting, failed };
    Start turnOn();
    void turnOff();
    // While another program holds the phone port the receiver waits for it; so does the remote.
    void retryWhenThePortIsFree();
    void remember();
    const std::string& token();

    std::shared_ptr<ReceiverModel> model_;
    EnvironmentLookup environment_;
    std::filesystem::path settingsFile_;
    RemoteSettings settings_;
    std::string token_;
    std::string address_;
    std::unique_ptr<WebServer> server_;
    bool waitingForPort_ = false;
    // Lets a retry queued on the main loop find out that this object is gone.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace krv
