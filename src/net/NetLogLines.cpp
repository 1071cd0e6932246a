/*
 * Builds the log texts for the UDP socket and the Bonjour advertisement; the functions return
 * strings and leave the logging to ReceiverModel. Wordings are given to bi as a Japanese and
 * English pair, with values appended afterwards or placed inside both. portHeldElsewhere picks the
 * longer UDP failure text here and also decides in startWhenThePortIsFree whether to retry, so
 * changing it affects both.
 */
#include "net/NetLogLines.h"

#include <cerrno>

#include "runtime/Language.h"

namespace krv {

std::string udpListeningLine(std::uint16_t port) {
    return bi("✓ UDP 受信開始 :", "✓ UDP listening on :") + std::to_string(port);
}

std::string udpFailedLine(const Error& error, std::uint16_t port) {
    const std::string p = std::to_string(port);
    std::string line = bi("✗ UDP 失敗: ", "✗ UDP failed: ") + error.description + bi("（ポート " + p + "）", " (port " + p + ")");
    if (portHeldElsewhere(error)) {
        line += bi("— 別のレシーバーが動いているかもしれません。ポートが空くまで待ち、それまで MIDI ポートも作りません",
                   " — another receiver may be running; waiting for the port to be free, and creating no MIDI ports until then");
    }
    return line;
}

// The domain is compared too, because an errno value alone does not tell which operation failed.
// UDPServer::start also reports EALREADY under this domain, which gives false.
bool portHeldElsewhere(const Error& error) { return error.domain == "UDPServer" && error.code == EADDRINUSE; }

std::string portRejectedLine(const std::string& value, std::uint16_t fallback) {
    // The value is the user's: shown short and printable, so a stray control byte cannot garble the log.
    constexpr std::size_t shownBytes = 40;
    std::string shown;
    // The unsigned type matters: UTF-8 bytes from 0x80 up pass unchanged, while as negative chars
    // they would fall below 0x20 and become '?'. A tab in "80\t80" gives "80?80".
    for (unsigned char c : value.substr(0, shownBytes)) shown += (c < 0x20 || c == 0x7F) ? '?' : static_cast<char>(c);
    if (value.size() > shownBytes) shown += "…";
    const std::string quoted = "KRV_PORT=\"" + shown + "\"";
    const std::string port = std::to_string(fallback);
    return bi("⚠ " + quoted + " はポート番号（0〜65535）ではありません。" + port + " を使います",
              "⚠ " + quoted + " is not a port number (0-65535); using " + port);
}

std::string bonjourAdvertisingLine(const std::string& name) {
    return bi("✓ Bonjour 広告: ", "✓ Bonjour advertising: ") + name;
}

std::string bonjourRenamedLine(const std::string& oldName, const std::string& newName) {
    return bi("⚠ Bonjour 名前が重複: ", "⚠ Bonjour name in use: ") + oldName + " → " + newName;
}

std::string bonjourFailedLine(const std::string& error, DNSSDRecovery recovery) {
    std::string line = bi("✗ Bonjour 失敗: ", "✗ Bonjour failed: ") + error;
    // With DNSSDRecovery::none no new attempt follows, so the line ends at the error text.
    if (recovery == DNSSDRecovery::whenDaemonRuns) {
        line += bi("（avahi-daemon が動きしだい再び広告します）", " (advertising again as soon as avahi-daemon runs)");
    }
    return line;
}

std::string bonjourOffLine() {
    // Names the variable that caused it, so the user knows what to unset.
    return bi("⚠️ Bonjour 広告なし（KRV_NO_BONJOUR が設定されています）",
              "⚠️ Bonjour advertising off (KRV_NO_BONJOUR is set)");
}

}  // namespace krv
