// The phone link's start lines in both languages: a rejected KRV_PORT, a failed bind, a DNS-SD
// failure with and without a way back. This binary runs once per language.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>

#include "net/NetLogLines.h"
#include "runtime/Language.h"

namespace krv {
namespace {

// produce is a callable, so the line is built inside the checking loop and not while the table is
// being filled.
struct TextCase {
    std::function<std::string()> produce;
    std::string ja;
    std::string en;
};

// Puts "bind: " before the text, as the expected lines show it; errors from another step, such as
// socket, are written out in full in the tables.
Error bindError(int code, const std::string& text) { return Error{"UDPServer", code, "bind: " + text}; }

TEST(PhoneLinkLines, EachLineInTheUsersLanguage) {
    // Each control byte turns into one question mark, so "52\n700\x1b" is shown as 52?700?. A long
    // value is cut after 40 characters and marked with an ellipsis: 50 nines come out as 40 and
    // the mark. An empty value is rejected like any other bad one. Only EADDRINUSE adds the remark
    // about another receiver, and only whenDaemonRuns adds the promise to advertise again.
    const TextCase cases[] = {
        {[] { return portRejectedLine("abc", 52700); },
         "⚠ KRV_PORT=\"abc\" はポート番号（0〜65535）ではありません。52700 を使います",
         "⚠ KRV_PORT=\"abc\" is not a port number (0-65535); using 52700"},
        {[] { return portRejectedLine("", 52700); },
         "⚠ KRV_PORT=\"\" はポート番号（0〜65535）ではありません。52700 を使います",
         "⚠ KRV_PORT=\"\" is not a port number (0-65535); using 52700"},
        // A control byte from the environment never reaches the log as it is.
        {[] { return portRejectedLine("52\n700\x1b", 52700); },
         "⚠ KRV_PORT=\"52?700?\" はポート番号（0〜65535）ではありません。52700 を使います",
         "⚠ KRV_PORT=\"52?700?\" is not a port number (0-65535); using 52700"},
        {[] { return portRejectedLine(std::string(50, '9'), 52700); },
         "⚠ KRV_PORT=\"" + std::string(40, '9') + "…\" はポート番号（0〜65535）ではありません。52700 を使います",
         "⚠ KRV_PORT=\"" + std::string(40, '9') + "…\" is not a port number (0-65535); using 52700"},
        {[] { return udpListeningLine(40123); }, "✓ UDP 受信開始 :40123", "✓ UDP listening on :40123"},
        {[] { return udpFailedLine(bindError(EADDRINUSE, "Address already in use"), 52700); },
         "✗ UDP 失敗: bind: Address already in use（ポート 52700）— 別のレシーバーが動いているかもしれません。"
         "ポートが空くまで待ち、それまで MIDI ポートも作りません",
         "✗ UDP failed: bind: Address already in use (port 52700) — another receiver may be running; waiting for "
         "the port to be free, and creating no MIDI ports until then"},
        // Any other failure names the port but promises nothing.
        {[] { return udpFailedLine(bindError(EACCES, "Permission denied"), 80); },
         "✗ UDP 失敗: bind: Permission denied（ポート 80）", "✗ UDP failed: bind: Permission denied (port 80)"},
        {[] { return udpFailedLine(Error{"UDPServer", EMFILE, "socket: Too many open files"}, 52700); },
         "✗ UDP 失敗: socket: Too many open files（ポート 52700）",
         "✗ UDP failed: socket: Too many open files (port 52700)"},
        {[] { return bonjourFailedLine("Daemon not running", DNSSDRecovery::whenDaemonRuns); },
         "✗ Bonjour 失敗: Daemon not running（avahi-daemon が動きしだい再び広告します）",
         "✗ Bonjour failed: Daemon not running (advertising again as soon as avahi-daemon runs)"},
        {[] { return bonjourFailedLine("Local name collision", DNSSDRecovery::none); },
         "✗ Bonjour 失敗: Local name collision", "✗ Bonjour failed: Local name collision"},
    };
    // One run compares a single column of the table, so a changed text is fully checked only after
    // a run in each language.
    for (const auto& c : cases) EXPECT_EQ(c.produce(), isJa() ? c.ja : c.en);
}

// The code alone does not decide: EADDRINUSE counts when it comes from UDPServer, while the same
// code from MIDIHost does not. EADDRNOTAVAIL is also a failed bind, but waiting for a port to be
// freed would not cure it.
TEST(PhoneLinkLines, OnlyATakenPortCountsAsHeldElsewhere) {
    struct Case {
        Error error;
        bool held;
    };
    const Case cases[] = {
        {bindError(EADDRINUSE, "Address already in use"), true},
        {bindError(EACCES, "Permission denied"), false},
        {Error{"UDPServer", EADDRNOTAVAIL, "bind: Cannot assign requested address"}, false},
        {Error{"MIDIHost", EADDRINUSE, "x"}, false},
    };
    // The description is printed on a mismatch because the rows carry no label of their own.
    for (const auto& c : cases) EXPECT_EQ(portHeldElsewhere(c.error), c.held) << c.error.description;
}

}  // namespace
}  // namespace krv
