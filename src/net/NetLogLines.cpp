#include "net/NetLogLines.h"

#include "runtime/Language.h"

namespace krv {

std::string udpListeningLine(std::uint16_t port) {
    return bi("✓ UDP 受信開始 :", "✓ UDP listening on :") + std::to_string(port);
}

std::string udpFailedLine(const Error& error) { return bi("✗ UDP 失敗: ", "✗ UDP failed: ") + error.description; }

std::string bonjourAdvertisingLine(const std::string& name) {
    return bi("✓ Bonjour 広告: ", "✓ Bonjour advertising: ") + name;
}

std::string bonjourRenamedLine(const std::string& oldName, const std::string& newName) {
    return bi("⚠ Bonjour 名前が重複: ", "⚠ Bonjour name in use: ") + oldName + " → " + newName;
}

std::string bonjourFailedLine(const std::string& error) {
    return bi("✗ Bonjour 失敗: ", "✗ Bonjour failed: ") + error;
}

std::string bonjourOffLine() {
    return bi("⚠️ Bonjour 広告なし（KRV_NO_BONJOUR 実験モード）",
              "⚠️ Bonjour advertising off (KRV_NO_BONJOUR experimental mode)");
}

}  // namespace krv
