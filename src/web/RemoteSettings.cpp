/*
 * Keeps the remote's settings as three keys of a JSON file that may hold others too. Loading turns
 * whatever it cannot use into defaults, while saving reads the file again, changes its own keys
 * and replaces the file through a temporary one. An empty path stands for no configuration folder:
 * loading then gives the defaults and saving an error.
 */
#include "web/RemoteSettings.h"

#include <cerrno>
#include <cstring>
#include <fstream>

#include <nlohmann/json.hpp>

#include "web/PairingToken.h"

namespace krv {

namespace {

nlohmann::json readJson(const std::filesystem::path& file) {
    std::ifstream in(file);
    if (!in) return nlohmann::json::object();
    // With exceptions off, a syntax error yields a discarded value, which is no object and so ends
    // up as an empty one.
    auto parsed = nlohmann::json::parse(in, nullptr, false);
    return parsed.is_object() ? parsed : nlohmann::json::object();
}

bool flag(const nlohmann::json& json, const char* key) {
    auto found = json.find(key);
    // The type is tested before get, which would throw on a string; such a value counts as false.
    return found != json.end() && found->is_boolean() && found->get<bool>();
}

}  // namespace

std::filesystem::path remoteSettingsFile(const EnvironmentLookup& environment) {
    std::filesystem::path base;
    // A relative XDG_CONFIG_HOME is passed over in favour of HOME.
    if (auto config = environment("XDG_CONFIG_HOME"); config && !config->empty() && (*config)[0] == '/') {
        base = *config;
    } else if (auto home = environment("HOME"); home && !home->empty()) {
        base = std::filesystem::path(*home) / ".config";
    } else {
        return {};
    }
    return base / "korvane-receiver" / "settings.json";
}

RemoteSettings loadRemoteSettings(const std::filesystem::path& file) {
    RemoteSettings settings;
    if (file.empty()) return settings;
    const nlohmann::json json = readJson(file);
    settings.browserRemote = flag(json, "browserRemote");
    settings.keepPairingToken = flag(json, "keepPairingToken");
    auto token = json.find("pairingToken");
    if (settings.keepPairingToken && token != json.end() && token->is_string() &&
        isWellFormedToken(token->get<std::string>())) {
        settings.pairingToken = token->get<std::string>();
    }
    return settings;
}

Status saveRemoteSettings(const std::filesystem::path& file, const RemoteSettings& settings) {
    if (file.empty()) return Error{"Settings", ENOENT, "no configuration folder"};
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    if (ec) return Error{"Settings", ec.value(), file.parent_path().string() + ": " + ec.message()};
    nlohmann::json json = readJson(file);
    json["browserRemote"] = settings.browserRemote;
    json["keepPairingToken"] = settings.keepPairingToken;
    if (settings.keepPairingToken && !settings.pairingToken.empty()) {
        json["pairingToken"] = settings.pairingToken;
    } else {
        // A token saved earlier leaves the file once it is no longer to be kept.
        json.erase("pairingToken");
    }
    const std::filesystem::path temporary = file.string() + ".new";
    {
        // The stream lives in its own block so that the file is closed before the rename.
        std::ofstream out(temporary, std::ios::trunc);
        out << json.dump(2) << "\n";
        out.flush();
        if (!out) return Error{"Settings", errno, temporary.string() + ": " + std::strerror(errno)};
    }
    std::filesystem::rename(temporary, file, ec);
    if (ec) return Error{"Settings", ec.value(), file.string() + ": " + ec.message()};
    return {};
}

}  // namespace krv
