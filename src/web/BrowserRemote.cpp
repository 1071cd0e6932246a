/*
 * Switches a web server for the model's UDP link on and off, and keeps that choice and the pairing
 * token in a settings file. `turnOn` ends as started, waiting or failed; while waiting, a delayed
 * task on the model's main loop calls it again until the link exists or the wait ends. State is
 * shared with that task without a lock, so other calls must come from the main loop's thread too.
 */
#include "web/BrowserRemote.h"

#include "model/ReceiverModel.h"
#include "web/PairingToken.h"
#include "web/WebLogLines.h"
#include "web/WebServer.h"

namespace krv {

std::uint16_t webPortFromEnvironment(const EnvironmentLookup& environment) {
    if (auto text = environment("KRV_WEB_PORT")) {
        // A value that does not parse is treated like an unset one and falls through to the
        // default.
        if (auto port = parsePortValue(*text)) return *port;
    }
    return defaultWebPort;
}

std::string pageAddress(const std::string& host, std::uint16_t port, const std::string& token) {
    // An IPv6 host needs brackets, or its colons would run into the port's: "::1" becomes "[::1]".
    const std::string shown = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    return "http://" + shown + ":" + std::to_string(port) + "/?t=" + token;
}

BrowserRemote::BrowserRemote(std::shared_ptr<ReceiverModel> model, EnvironmentLookup environment)
    : model_(std::move(model)), environment_(std::move(environment)),
      settingsFile_(remoteSettingsFile(environment_)), settings_(loadRemoteSettings(settingsFile_)) {}

BrowserRemote::~BrowserRemote() {
    *alive_ = false;
    turnOff();
}

void BrowserRemote::applyAtLaunch() {
    bool on = settings_.browserRemote;
    // The variable overrides the saved choice in both directions, for this launch: "1" turns it
    // on, any other value leaves it off. `settings_` is not changed.
    if (auto value = environment_("KRV_WEB")) on = *value == "1";
    if (on) turnOn();
    if (onChanged) onChanged();
}

void BrowserRemote::setEnabled(bool on) {
    if (on == enabled()) return;
    settings_.browserRemote = on;
    if (on) {
        // A remote that cannot start is not remembered as on.
        if (turnOn() == Start::failed) settings_.browserRemote = false;
    } else {
        turnOff();
    }
    remember();
    if (onChanged) onChanged();
}

// Waiting counts as on, so `setEnabled(false)` can end a wait and a second `setEnabled(true)` does
// nothing.
bool BrowserRemote::enabled() const { return server_ != nullptr || waitingForPort_; }

void BrowserRemote::setKeepToken(bool keep) {
    settings_.keepPairingToken = keep;
    // Keeping saves the token already in use, so the current address stays valid. Not keeping
    // clears the saved copy, while `token_` serves on until the object goes.
    settings_.pairingToken = keep ? token() : std::string();
    remember();
    if (onChanged) onChanged();
}

const std::string& BrowserRemote::token() {
    if (token_.empty()) {
        // A saved token that is not well formed is replaced by a fresh one. If none can be made,
        // `token_` stays empty, `turnOn` fails, and the next call tries again.
        if (settings_.keepPairingToken && isWellFormedToken(settings_.pairingToken)) {
            token_ = settings_.pairingToken;
        } else if (auto fresh = newPairingToken()) {
            token_ = *fresh;
            if (settings_.keepPairingToken) {
                settings_.pairingToken = token_;
                remember();
            }
        }
    }
    return token_;
}

BrowserRemote::Start BrowserRemote::turnOn() {
    if (server_) return Start::started;
    if (!model_->udp && model_->waitingForPort) {
        // Logged on entering the wait, not on every retry.
        if (!waitingForPort_) model_->appendLog(browserRemoteWaitingLine());
        waitingForPort_ = true;
        retryWhenThePortIsFree();
        return Start::waiting;
    }
    waitingForPort_ = false;
    if (!model_->udp) {
        model_->appendLog(browserRemoteUnavailableLine("UDP"));
        return Start::failed;
    }
    if (token().empty()) {
        model_->appendLog(browserRemoteUnavailableLine("no randomness for a pairing token"));
        return Start::failed;
    }
    // Only where phones are told to look, and this machine itself.
    const std::string lan = model_->localIP;
    WebServerOptions options;
    if (!lan.empty() && lan != "127.0.0.1" && lan != "?") options.addresses.push_back(lan);
    options.addresses.push_back("127.0.0.1");
    options.addresses.push_back("::1");
    options.port = webPortFromEnvironment(environment_);
    options.token = token_;
    std::weak_ptr<ReceiverModel> weak = model_;
    auto log = [weak](const std::string& line) {
        if (auto model = weak.lock()) model->appendLog(line);
    };
    // The empty deleter makes this a non-owning pointer: the clock belongs to the model, so the
    // server must be gone before `model_` is released.
    std::shared_ptr<const Clock> clock(&model_->clock(), [](const Clock*) {});
    auto server = std::make_unique<WebServer>(options, model_->udp, clock, log);
    if (Status status = server->start(); !status.ok()) {
        model_->appendLog(browserRemoteUnavailableLine(status.error().description));
        return Start::failed;
    }
    const auto bound = server->bound();
    const BoundAddress& shown = bound.front();  // the LAN address when it bound, it comes first
    address_ = pageAddress(shown.address == "::1" ? "127.0.0.1" : shown.address, shown.port, token_);
    // Stored only after a successful start, so a failure above leaves `enabled()` false.
    server_ = std::move(server);
    model_->appendLog(browserRemoteAddressLine(address_));
    return Start::started;
}

void BrowserRemote::retryWhenThePortIsFree() {
    std::weak_ptr<bool> alive = alive_;
    // The receiver tries its port every 2 s; a little later the phone link is there or still waiting.
    model_->mainLoop().postDelayed(2.1, [this, alive] {
        auto live = alive.lock();
        // `live` is tested before `waitingForPort_` because `this` may be gone by then; a cleared
        // flag means the wait was called off.
        if (!live || !*live || !waitingForPort_) return;
        // Schedules the next retry itself if the port is still not free.
        turnOn();
        if (onChanged) onChanged();
    });
}

void BrowserRemote::turnOff() {
    // Cleared even without a server, so that a retry already posted does nothing.
    waitingForPort_ = false;
    if (!server_) return;
    server_->stop();
    server_.reset();
    address_.clear();
    model_->appendLog(browserRemoteStoppedLine());
}

void BrowserRemote::remember() {
    // A failed save is only logged; the settings in memory stay in force.
    if (Status status = saveRemoteSettings(settingsFile_, settings_); !status.ok()) {
        model_->appendLog("⚠ " + status.error().description);
    }
}

}  // namespace krv
