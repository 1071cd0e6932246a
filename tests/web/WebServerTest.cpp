// The browser remote's server on loopback with a real UDP server behind it: the page, the pairing
// token and its refusals, the bridge into the phone registry both ways, and sockets that misbehave.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include "WebClient.h"
#include "net/DatagramInbox.h"
#include "net/LoopbackPhone.h"
#include "net/UDPServer.h"
#include "web/PairingToken.h"
#include "web/TokenAttempts.h"
#include "web/WebServer.h"

namespace krv {
namespace {

using namespace std::chrono_literals;
using test::Bytes;
using test::WsPhone;

const std::string token = "0123456789abcdef0123456789abcdef";
const Bytes busy{0x01, 0x7D};

ClientKey keyOf(const test::LoopbackPhone& phone) { return *ClientKey::fromText(phone.ip(), phone.port()); }

class WebServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        phones = std::make_shared<UDPServer>(0);
        phones->onDatagram = [this](std::span<const std::uint8_t> bytes, const Delivery& from) {
            delivered.add(Bytes(bytes.begin(), bytes.end()), from.from);
        };
        ASSERT_TRUE(phones->start().ok());
        WebServerOptions options;
        options.addresses = {"127.0.0.1"};
        options.port = 0;
        options.token = token;
        options.messageLimit = 64;
        // Short enough that a thousand refusals fit in one budget window.
        options.slowRefusalDelay = 0.3;
        web = std::make_unique<WebServer>(options, phones, std::make_shared<SystemClock>(),
                                          [this](const std::string& line) {
                                              std::lock_guard lock(logMutex);
                                              logLines.push_back(line);
                                          });
        ASSERT_TRUE(web->start().ok());
        ASSERT_EQ(web->bound().size(), 1U);
        port = web->bound()[0].port;
    }
    std::vector<std::string> log() {
        std::lock_guard lock(logMutex);
        return logLines;
    }
    std::string wsTarget(const std::string& t = token) { return "/ws?t=" + t; }

    // The log first: the server still writes to it while it is destroyed.
    std::mutex logMutex;
    std::vector<std::string> logLines;
    std::shared_ptr<UDPServer> phones;
    test::DatagramInbox delivered;
    std::unique_ptr<WebServer> web;
    std::uint16_t port = 0;
};

TEST_F(WebServerTest, ServesThePageAndItsFilesAndNothingElse) {
    struct Case {
        std::string target;
        boost::beast::http::verb verb;
        int status;
        std::string type;
    };
    const Case cases[] = {
        {"/", boost::beast::http::verb::get, 200, "text/html; charset=utf-8"},
        {"/?t=" + token, boost::beast::http::verb::get, 200, "text/html; charset=utf-8"},
        {"/index.html", boost::beast::http::verb::get, 200, "text/html; charset=utf-8"},
        {"/remote.js", boost::beast::http::verb::get, 200, "text/javascript; charset=utf-8"},
        {"/remote.css", boost::beast::http::verb::get, 200, "text/css; charset=utf-8"},
        {"/etc/passwd", boost::beast::http::verb::get, 404, "text/plain"},
        {"/../remote.js", boost::beast::http::verb::get, 404, "text/plain"},
        {"/", boost::beast::http::verb::post, 405, "text/plain"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        auto answer = test::httpRequest(port, c.target, c.verb);
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(answer.contentType, c.type);
        // The address carries the token: it must never travel on as a referrer.
        EXPECT_EQ(answer.referrerPolicy, "no-referrer");
    }
    EXPECT_NE(test::httpRequest(port, "/").body.find("<html"), std::string::npos);
}

TEST_F(WebServerTest, WrongOrMissingTokensAreRefusedBeforeTheRegistry) {
    const std::string cases[] = {
        "/ws", "/ws?t=", "/ws?t=" + token.substr(0, 31), "/ws?t=" + token + "0",
        "/ws?t=" + std::string(32, 'f'), "/ws?x=" + token, "/ws?t=" + token.substr(0, 31) + "E",
    };
    // Refused at once within the budget of wrong tokens, after a wait past it.
    int refusals = 0;
    auto expected = [&] { return refusals++ < TokenAttempts::budget ? 403 : 429; };
    for (const std::string& target : cases) {
        SCOPED_TRACE(target);
        test::PendingRequest refused(port, target);
        ASSERT_TRUE(refused.settled(5000ms));
        EXPECT_EQ(refused.status(), expected());
    }
    EXPECT_EQ(test::httpRequest(port, "/check?t=nope").status, expected());
    EXPECT_EQ(phones->clientCount(), 0U);
    EXPECT_TRUE(delivered.all().empty());
    EXPECT_EQ(web->openSockets(), 0U);

    // The right token still opens at once (the wrong ones above were all from this source).
    EXPECT_EQ(test::httpRequest(port, "/check?t=" + token).status, 204);
    WsPhone right(port, wsTarget());
    EXPECT_TRUE(right.open());
}

TEST_F(WebServerTest, ASocketIsAPhoneBothWaysAndObeysOwnership) {
    WsPhone browser(port, wsTarget());
    ASSERT_TRUE(browser.open());
    browser.send({1, 0});
    ASSERT_TRUE(delivered.waitFor(1));
    const auto first = delivered.all()[0];
    EXPECT_EQ(first.first, (Bytes{1, 0}));
    EXPECT_EQ(first.second.transport, Transport::webSocket);
    EXPECT_EQ(first.second.hostText(), "::ffff:127.0.0.1");
    EXPECT_EQ(phones->liveOwnerKey(), first.second);

    // Replies to its key and broadcasts to the owner arrive as binary messages, bytes unchanged.
    phones->send(Bytes{1, 0x7F}, first.second);
    EXPECT_EQ(browser.receive(), (Bytes{1, 0x7F}));
    const Bytes rowOfTwoHundred(200, 0x33);
    phones->broadcast(rowOfTwoHundred);
    EXPECT_EQ(browser.receive(), rowOfTwoHundred);

    // A UDP phone is busy while the browser owns, takes over by request, and then the browser is busy.
    test::LoopbackPhone phone(phones->boundPort());
    phone.send({1, 0});
    EXPECT_EQ(phone.receive(), busy);
    phone.send({1, 37});
    ASSERT_TRUE(delivered.waitFor(2));
    EXPECT_EQ(phones->liveOwnerKey(), keyOf(phone));
    browser.send({1, 1, 0, 0x10, 0});
    EXPECT_EQ(browser.receive(), busy);
    browser.send({1, 37});
    ASSERT_TRUE(delivered.waitFor(3));
    EXPECT_EQ(phones->liveOwnerKey(), first.second);
}

TEST_F(WebServerTest, OversizedTextAndMalformedMessagesCloseThatSocketOnly) {
    WsPhone bystander(port, wsTarget());
    ASSERT_TRUE(bystander.open());
    bystander.send({1, 0});
    ASSERT_TRUE(delivered.waitFor(1));

    struct Case {
        const char* name;
        void (*misbehave)(WsPhone&);
        std::uint16_t closeCode;  // 0: the connection just ends
    };
    const Case cases[] = {
        {"oversized", [](WsPhone& p) { p.send(Bytes(65, 1)); }, 1009},
        {"text", [](WsPhone& p) { p.sendText("hello"); }, 1003},
        // An unmasked client frame breaks the protocol.
        {"unmasked frame",
         [](WsPhone& p) {
             const std::uint8_t frame[] = {0x82, 0x02, 0x01, 0x00};
             boost::asio::write(p.raw(), boost::asio::buffer(frame));
         },
         1002},
        // Reserved opcode 0x3.
        {"reserved opcode",
         [](WsPhone& p) {
             const std::uint8_t frame[] = {0x83, 0x80, 0, 0, 0, 0};
             boost::asio::write(p.raw(), boost::asio::buffer(frame));
         },
         1002},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WsPhone bad(port, wsTarget());
        ASSERT_TRUE(bad.open());
        c.misbehave(bad);
        EXPECT_EQ(bad.receive(), std::nullopt);
        EXPECT_EQ(bad.closeCode, c.closeCode);
        // The other browser still works both ways.
        const std::size_t before = delivered.all().size();
        bystander.send({1, 2, 5});
        ASSERT_TRUE(delivered.waitFor(before + 1));
        phones->broadcast(Bytes{1, 18, 5, 0, 0});
        EXPECT_EQ(bystander.receive(), (Bytes{1, 18, 5, 0, 0}));
    }
    EXPECT_EQ(delivered.all().size(), 1U + std::size(cases));  // nothing of the bad sockets got through
}

TEST_F(WebServerTest, AFloodingBrowserDoesNotStarveAUdpPhone) {
    test::LoopbackPhone phone(phones->boundPort());
    phone.send({1, 0});
    ASSERT_TRUE(delivered.waitFor(1));
    WsPhone flooder(port, wsTarget());
    ASSERT_TRUE(flooder.open());
    // The browser is busy (the phone owns), and sends as fast as its socket takes it.
    std::atomic<bool> flooding{true};
    std::atomic<int> floodSent{0};
    // Bounded by time: it stops when the phone is done, or after ten seconds.
    std::thread flood([&] {
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (flooding.load() && std::chrono::steady_clock::now() < end) {
            flooder.send({1, 1, 0, 0x20, 0x00});
            floodSent.fetch_add(1);
        }
        flooding.store(false);
    });
    while (floodSent.load() < 1000 && flooding.load()) std::this_thread::sleep_for(1ms);
    // Every one of the phone's datagrams is taken in while the flood goes on.
    const int floodBefore = floodSent.load();
    std::size_t phoneDelivered = 0;
    for (int i = 0; i < 50; ++i) {
        const std::size_t before = delivered.all().size();
        phone.send({1, 2, static_cast<std::uint8_t>(i % 16)});
        if (delivered.waitFor(before + 1, 2000ms)) ++phoneDelivered;
        std::this_thread::sleep_for(2ms);
    }
    const bool stillFlooding = flooding.exchange(false);
    flood.join();
    EXPECT_EQ(phoneDelivered, 50U);
    EXPECT_TRUE(stillFlooding) << "the flood ended before the phone was done: it proved nothing";
    // What makes it a flood is how far the browser out-sent the phone meanwhile, not a rate: the
    // rate depends on the machine (9 058 in all in one run under ThreadSanitizer on two busy cores).
    EXPECT_GE(floodSent.load() - floodBefore, 20 * 50) << "the browser did not out-send the phone by far";
    for (const auto& [bytes, key] : delivered.all()) EXPECT_EQ(key, keyOf(phone));
}

TEST_F(WebServerTest, AThousandWrongTokensDoNotHoldUpARightOne) {
    // Batches of wrong tokens from this one source; the refusals past the budget wait or are dropped.
    std::map<int, int> answers;
    for (int batch = 0; batch < 20; ++batch) {
        std::vector<std::unique_ptr<test::PendingRequest>> wrong;
        for (int i = 0; i < 50; ++i) {
            wrong.push_back(std::make_unique<test::PendingRequest>(port, wsTarget(std::string(32, 'a'))));
        }
        // The last batch's slowed refusals are still waiting when the right token arrives.
        if (batch == 19) {
            WsPhone right(port, wsTarget());
            EXPECT_TRUE(right.open());
            int waitingStill = 0;
            for (auto& request : wrong) waitingStill += request->settled(0ms) ? 0 : 1;
            EXPECT_GT(waitingStill, 0) << "the slowed refusals should still be waiting";
            right.send({1, 0});
            ASSERT_TRUE(delivered.waitFor(1));
        }
        for (auto& request : wrong) {
            if (request->settled(3s)) ++answers[request->status()];
        }
    }
    EXPECT_EQ(answers[403], TokenAttempts::budget);
    EXPECT_GT(answers[429], 0);
    EXPECT_EQ(answers[101], 0);
    EXPECT_EQ(delivered.all().size(), 1U);
    EXPECT_EQ(phones->clientCount(), 1U);  // only the right one ever reached the registry
    // One line per refusal within the budget and one that says the rest are slowed.
    std::size_t tokenLines = 0;
    for (const auto& line : log()) {
        tokenLines += line.find("token") != std::string::npos || line.find("トークン") != std::string::npos;
    }
    EXPECT_EQ(tokenLines, static_cast<std::size_t>(TokenAttempts::budget + 1));
}

TEST_F(WebServerTest, StoppingClosesSocketsAndTheRegistryForgetsThem) {
    WsPhone browser(port, wsTarget());
    ASSERT_TRUE(browser.open());
    browser.send({1, 0});
    ASSERT_TRUE(delivered.waitFor(1));
    const ClientKey key = delivered.all()[0].second;
    web->stop();
    EXPECT_EQ(browser.receive(), std::nullopt);
    phones->send(Bytes{1, 0x7F}, key);  // no sink any more: nothing, no crash
    EXPECT_EQ(web->openSockets(), 0U);
    EXPECT_TRUE(web->bound().empty());
}

TEST(WebServerStart, FailsOnlyWhenNoAddressBinds) {
    auto phones = std::make_shared<UDPServer>(0);
    ASSERT_TRUE(phones->start().ok());
    std::vector<std::string> lines;
    WebServerOptions options;
    options.addresses = {"203.0.113.7", "not an address"};
    options.port = 0;
    options.token = token;
    WebServer none(options, phones, std::make_shared<SystemClock>(), [&](const std::string& l) { lines.push_back(l); });
    auto status = none.start();
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().domain, "WebServer");
    EXPECT_EQ(lines.size(), 2U);

    options.addresses = {"203.0.113.7", "127.0.0.1"};
    lines.clear();
    WebServer some(options, phones, std::make_shared<SystemClock>(), [&](const std::string& l) { lines.push_back(l); });
    ASSERT_TRUE(some.start().ok());
    ASSERT_EQ(some.bound().size(), 1U);
    EXPECT_EQ(some.bound()[0].address, "127.0.0.1");
    EXPECT_EQ(lines.size(), 1U);
    some.stop();
}

}  // namespace
}  // namespace krv
