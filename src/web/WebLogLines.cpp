/*
 * Builds the activity-log lines of the browser remote, handing a Japanese and an English wording
 * to bi and returning the text. The functions only join strings; writing the line to the log is
 * left to the caller.
 */
#include "web/WebLogLines.h"

#include "runtime/Language.h"

namespace krv {

std::string browserRemoteAddressLine(const std::string& url) {
    return bi("✓ ブラウザリモート: ", "✓ Browser Remote: ") + url;
}

std::string browserRemoteBindFailedLine(const std::string& address, std::uint16_t port, const std::string& error) {
    // What reads the same in both languages is appended after bi, so it is written only once.
    return bi("✗ ブラウザリモート ", "✗ Browser Remote ") + address + ":" + std::to_string(port) + ": " + error;
}

std::string browserRemoteStoppedLine() { return bi("✓ ブラウザリモート停止", "✓ Browser Remote stopped"); }

std::string browserRemoteUnavailableLine(const std::string& why) {
    return bi("✗ ブラウザリモート開始失敗: ", "✗ Browser Remote failed: ") + why;
}

std::string browserRemoteWaitingLine() {
    return bi("⚠ ブラウザリモートは電話用ポートが空くまで待機します",
              "⚠ Browser Remote waits until the phone port is free");
}

std::string wrongTokenLine(const std::string& ip) {
    // The address stands inside the Japanese sentence but ends the English one, so each wording
    // takes it in before bi is called.
    return bi("⚠ ブラウザリモート: " + ip + " のペアリングトークンが違うため拒否",
              "⚠ Browser Remote: refused a wrong pairing token from " + ip);
}

std::string wrongTokensSlowedLine(const std::string& ip) {
    return bi("⚠ ブラウザリモート: " + ip + " から誤ったトークンが続くため応答を遅らせます",
              "⚠ Browser Remote: more wrong tokens from " + ip + ", answering slowly");
}

std::string browserConnectedLine(const std::string& ip) { return bi("✓ ブラウザ接続: ", "✓ Browser connected: ") + ip; }

std::string browserLeftLine(const std::string& ip) { return bi("⚠ ブラウザ切断: ", "⚠ Browser left: ") + ip; }

}  // namespace krv
