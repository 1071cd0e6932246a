/*
 * Serves the remote's page over HTTP and turns browsers with the right token into phones of the
 * UDP server. One thread runs the io_context, whose pending handlers keep the connections alive.
 * An HttpConnection reads a request and answers it or, for /ws, hands its TCP socket to a
 * PhoneSocket, which passes binary messages to receiveFromPeer. Traffic the other way enters
 * through the sink given to attachPeer, whose Outbox posts the bytes onto the server thread. start
 * binds the addresses and launches the thread; stop closes the outboxes, joins the thread,
 * destroys the context and detaches the phones.
 */
#include "web/WebServer.h"

#include <atomic>
#include <deque>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "net/ClientKey.h"
#include "net/UDPServer.h"
#include "web/PairingToken.h"
#include "web/TokenAttempts.h"
#include "web/WebLogLines.h"
#include "web/WebPage.h"

namespace krv {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using ErrorCode = beast::error_code;

namespace {

// Also bounds the wait between two requests on a kept-alive connection, because readRequest starts
// it afresh for each one.
constexpr auto requestTimeout = std::chrono::seconds(30);
// A browser phone that stops answering pings is closed after this; its registry record then ages
// out like any silent phone's.
constexpr auto socketIdleTimeout = std::chrono::seconds(20);
constexpr std::uint32_t headerLimit = 8192;
// Messages waiting for a slow browser; past this, newer feedback is dropped (the periodic resend
// brings the page up to date once it keeps up again).
constexpr std::size_t outboundLimit = 256;
constexpr const char* serverName = "Korvane Receiver";
constexpr const char* contentPolicy =
    "default-src 'self'; connect-src 'self' ws: wss:; img-src 'self' data:; frame-ancestors 'none'";

}  // namespace

class PhoneSocket;

// What the UDP server's sink holds of a browser phone: it outlives the socket and the server, so
// once closed it posts nothing more.
struct Outbox {
    // Held across the whole of post: once close has returned, no post is under way and none can
    // begin, so the io_context may be destroyed.
    std::mutex lock;
    bool open = true;
    // Borrowed from the server and dangling after stop, hence used only while open is true.
    net::io_context* io = nullptr;
    // Weak, so that a sink still held by the UDP server does not keep the socket alive.
    std::weak_ptr<PhoneSocket> socket;
    ClientKey key;

    void post(std::span<const std::uint8_t> bytes);
    void close() {
        std::lock_guard guard(lock);
        open = false;
    }
};

// Connections and sockets hold this by reference, so it must outlive the handlers that own them.
// sockets is atomic because openSockets may read it from another thread, and the bound list and
// the outboxes have a lock each for the same reason.
struct WebServer::Impl {
    Impl(WebServerOptions givenOptions, std::shared_ptr<UDPServer> givenPhones, std::shared_ptr<const Clock> givenClock,
         std::function<void(const std::string&)> givenLog)
        : options(std::move(givenOptions)), phones(std::move(givenPhones)), clock(std::move(givenClock)),
          log(std::move(givenLog)) {}

    void say(const std::string& line) const {
        if (log) log(line);
    }
    void acceptNext(tcp::acceptor& acceptor);

    const WebServerOptions options;
    const std::shared_ptr<UDPServer> phones;
    const std::shared_ptr<const Clock> clock;
    const std::function<void(const std::string&)> log;
    TokenAttempts attempts;             // server thread only
    std::size_t connections = 0;        // server thread only
    std::atomic<std::size_t> sockets{0};
    mutable std::mutex boundLock;
    std::vector<BoundAddress> boundList;
    std::mutex outboxLock;
    std::set<std::shared_ptr<Outbox>> outboxes;
    std::thread thread;
    // Last, so that it goes first: the connections its handlers still hold use everything above.
    // Stopping destroys it, which closes every connection at once.
    std::unique_ptr<net::io_context> ioContext = std::make_unique<net::io_context>(1);
    // Refers into ioContext and dangles once stop has reset it, so start tests the pointer first.
    net::io_context& io = *ioContext;
    // Declared after the context, so that the acceptors are destroyed before the context they are
    // registered with.
    std::vector<std::unique_ptr<tcp::acceptor>> acceptors;
};

// One browser phone: a WebSocket whose binary messages are phone datagrams both ways.
class PhoneSocket : public std::enable_shared_from_this<PhoneSocket> {
public:
    PhoneSocket(WebServer::Impl& server, tcp::socket socket, std::string ip, ClientKey key)
        : server_(server), ws_(std::move(socket)), ip_(std::move(ip)), key_(key) {
        // Counted from construction, so handshakes still under way use up socketLimit too.
        ++server_.sockets;
    }
    // Runs when the last handler holding this socket goes, on the server thread or, when stop
    // destroys the context, on the thread that called stop. Closing the outbox comes first, so the
    // sink posts nothing more even if it is called again.
    ~PhoneSocket() {
        if (outbox_) {
            outbox_->close();
            std::lock_guard guard(server_.outboxLock);
            server_.outboxes.erase(outbox_);
        }
        // False when the handshake failed or attachPeer refused, so a phone that never joined is
        // neither detached nor logged as having left.
        if (attached_) {
            server_.phones->detachPeer(key_);
            server_.say(browserLeftLine(ip_));
        }
        --server_.sockets;
    }

    void accept(http::request<http::empty_body> request) {
        websocket::stream_base::timeout timeouts{};
        timeouts.handshake_timeout = requestTimeout;
        timeouts.idle_timeout = socketIdleTimeout;
        // Pings go out on a quiet connection, so only a browser that no longer answers runs into
        // the idle timeout.
        timeouts.keep_alive_pings = true;
        ws_.set_option(timeouts);
        ws_.set_option(websocket::stream_base::decorator(
            [](websocket::response_type& response) { response.set(http::field::server, serverName); }));
        ws_.read_message_max(server_.options.messageLimit);
        ws_.binary(true);
        // From here on only pending handlers own this object through self; once none is pending,
        // the socket is destroyed.
        ws_.async_accept(request, [self = shared_from_this()](ErrorCode ec) { self->accepted(ec); });
    }

    // Reached only through Outbox::post on the server thread, so out_ and writing_ need no lock.
    void enqueue(std::vector<std::uint8_t> bytes) {
        // The message being written still counts: a full queue of 256 is one under way and 255
        // behind it.
        if (out_.size() >= outboundLimit) return;
        out_.push_back(std::move(bytes));
        if (!writing_) writeNext();
    }

private:
    void accepted(ErrorCode ec) {
        if (ec) return;
        outbox_ = std::make_shared<Outbox>();
        outbox_->io = &server_.io;
        outbox_->socket = weak_from_this();
        outbox_->key = key_;
        {
            std::lock_guard guard(server_.outboxLock);
            // Listed before the sink is handed out, so that stop can find the outbox of any sink
            // the UDP server already has.
            server_.outboxes.insert(outbox_);
        }
        auto sink = [box = outbox_](std::span<const std::uint8_t> bytes) { box->post(bytes); };
        if (!server_.phones->attachPeer(key_, sink)) {
            // No read is started after a refusal, so the object goes as soon as the close has
            // finished.
            ws_.async_close(websocket::close_code::try_again_later, [self = shared_from_this()](ErrorCode) {});
            return;
        }
        attached_ = true;
        server_.say(browserConnectedLine(ip_));
        read();
    }

    void read() {
        ws_.async_read(in_, [self = shared_from_this()](ErrorCode ec, std::size_t) { self->received(ec); });
    }

    void received(ErrorCode ec) {
        // Errors (a message over the limit, a broken frame, a close) end this socket alone; Beast has
        // already sent the close frame that names the reason where there is one.
        if (ec) return;
        // Phone datagrams are binary; a text message closes the socket with code 1003.
        if (!ws_.got_binary()) {
            ws_.async_close(websocket::close_code::unknown_data, [self = shared_from_this()](ErrorCode) {});
            return;
        }
        auto data = in_.data();
        std::vector<std::uint8_t> bytes(net::buffers_begin(data), net::buffers_end(data));
        // Beast appends to the buffer, so it is emptied before the next read; otherwise the next
        // datagram would begin with this one's bytes.
        in_.consume(in_.size());
        // A full inbox drops the datagram, as a congested network would.
        if (!bytes.empty()) server_.phones->receiveFromPeer(key_, std::move(bytes));
        read();
    }

    // Beast allows one write at a time, so each completion starts the next. The message stays at
    // the front of out_ until it is written, because the buffer only refers to its bytes;
    // push_back on a deque leaves references to existing elements valid.
    void writeNext() {
        writing_ = true;
        ws_.async_write(net::buffer(out_.front()), [self = shared_from_this()](ErrorCode ec, std::size_t) {
            self->out_.pop_front();
            if (ec || self->out_.empty()) {
                self->writing_ = false;
                if (ec) self->out_.clear();
                return;
            }
            self->writeNext();
        });
    }

    WebServer::Impl& server_;
    websocket::stream<beast::tcp_stream> ws_;
    beast::flat_buffer in_;
    std::deque<std::vector<std::uint8_t>> out_;
    bool writing_ = false;
    bool attached_ = false;
    std::string ip_;
    ClientKey key_;
    std::shared_ptr<Outbox> outbox_;
};

void Outbox::post(std::span<const std::uint8_t> bytes) {
    std::lock_guard guard(lock);
    if (!open) return;
    // The bytes are copied because the span does not own them and the handler runs later, on the
    // server thread. If the phone has gone by then, they are dropped.
    net::post(*io, [weak = socket, copy = std::vector<std::uint8_t>(bytes.begin(), bytes.end())]() mutable {
        if (auto live = weak.lock()) live->enqueue(std::move(copy));
    });
}

// One HTTP connection: the page and its files, the token check, and the upgrade to a phone socket.
class HttpConnection : public std::enable_shared_from_this<HttpConnection> {
public:
    HttpConnection(WebServer::Impl& server, tcp::socket socket) : server_(server), stream_(std::move(socket)) {
        ++server_.connections;
        ErrorCode ec;
        auto remote = stream_.socket().remote_endpoint(ec);
        if (!ec) {
            // The browser's own address, in the form the registry keys and lists phones by.
            key_ = ClientKey::fromSocketAddress(remote.data(), static_cast<std::uint32_t>(remote.size()),
                                                Transport::webSocket);
            if (key_) ip_ = key_->hostText();
        }
    }
    // An upgraded connection leaves this count as well, since the object ends after giving up its
    // socket; the phone then counts in sockets alone.
    ~HttpConnection() { --server_.connections; }

    void readRequest() {
        // A parser takes a single message, so each request gets a new one. buffer_ stays, as it
        // may already hold the start of the next request.
        parser_.emplace();
        parser_->header_limit(headerLimit);
        stream_.expires_after(requestTimeout);
        // With empty_body, a request that brings a body ends in an error, and requested lets the
        // connection go.
        http::async_read(stream_, buffer_, *parser_,
                         [self = shared_from_this()](ErrorCode ec, std::size_t) { self->requested(ec); });
    }

private:
    using Request = http::request<http::empty_body>;

    void requested(ErrorCode ec) {
        if (ec) return;  // closed, timed out or malformed: the connection goes
        Request request = parser_->release();
        if (request.method() != http::verb::get && request.method() != http::verb::head) {
            respond(request, http::status::method_not_allowed, "text/plain", "GET only\n");
            return;
        }
        // A copy, because request is moved into pairThenUpgrade while the target is still needed
        // there.
        const std::string target(request.target());
        const std::string_view path = targetPath(target);
        if (path == "/ws") {
            pairThenUpgrade(std::move(request), target);
            return;
        }
        if (path == "/check") {
            checkToken(request, target);
            return;
        }
        if (auto asset = pageAsset(path)) {
            respond(request, http::status::ok, asset->contentType, asset->body);
            return;
        }
        respond(request, http::status::not_found, "text/plain", "Not found\n");
    }

    bool rightToken(const std::string& target) const {
        return tokenMatches(queryValue(target, "t"), server_.options.token);
    }

    // The page asks here why its socket was refused: a token that no longer holds, or something else.
    void checkToken(const Request& request, const std::string& target) {
        if (rightToken(target)) {
            respond(request, http::status::no_content, "text/plain", "");
            return;
        }
        // A wrong token here uses up the same budget as one sent to /ws.
        refuse(request);
    }

    void pairThenUpgrade(Request request, const std::string& target) {
        // Tested first, so without the token a client gets the same kind of refusal whether or not
        // it asked for an upgrade or the server is full.
        if (!rightToken(target)) {
            refuse(request);
            return;
        }
        if (!websocket::is_upgrade(request)) {
            respond(request, http::status::bad_request, "text/plain", "WebSocket only\n");
            return;
        }
        if (server_.sockets.load() >= server_.options.socketLimit) {
            respond(request, http::status::service_unavailable, "text/plain", "Too many browsers\n");
            return;
        }
        // Without a readable peer address there is no key to register a phone under; no handler is
        // left, so the connection closes unanswered.
        if (!key_) return;
        // Ends the HTTP deadline; the timeouts set in PhoneSocket::accept take over.
        stream_.expires_never();
        auto socket = std::make_shared<PhoneSocket>(server_, stream_.release_socket(), ip_, *key_);
        socket->accept(std::move(request));
    }

    void refuse(const Request& request) {
        // With a budget of 5 per window and 4 waiting at most, wrong tokens one to five get 403 at
        // once, six to nine get 429 after the delay, and a tenth arriving while those four still
        // wait is dropped. The sixth logs the line about slowing down.
        switch (server_.attempts.wrongToken(ip_, server_.clock->absoluteTime())) {
        case TokenAttempts::Answer::refuseNow:
            server_.say(wrongTokenLine(ip_));
            respond(request, http::status::forbidden, "text/plain", "Wrong pairing token\n");
            return;
        case TokenAttempts::Answer::refuseLater: {
            if (server_.attempts.firstPastBudget(ip_)) server_.say(wrongTokensSlowedLine(ip_));
            auto timer = std::make_shared<net::steady_timer>(server_.io);
            timer->expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                std::chrono::duration<double>(server_.options.slowRefusalDelay)));
            // The handler holds the timer, which would otherwise be cancelled on leaving this
            // scope. The waiting slot is given back before the answer is written, so a failed
            // write cannot keep it taken.
            timer->async_wait([self = shared_from_this(), timer, request](ErrorCode) {
                self->server_.attempts.refusalSent(self->ip_);
                self->respond(request, http::status::too_many_requests, "text/plain", "Too many wrong tokens\n");
            });
            return;
        }
        case TokenAttempts::Answer::drop:
            break;
        }
        ErrorCode ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    }

    void respond(const Request& request, http::status status, std::string_view type, std::string_view body) {
        auto response = std::make_shared<http::response<http::string_body>>(status, request.version());
        response->set(http::field::server, serverName);
        response->set(http::field::content_type, std::string(type));
        response->set(http::field::cache_control, "no-store");
        response->set("X-Content-Type-Options", "nosniff");
        response->set("Referrer-Policy", "no-referrer");
        response->set("Content-Security-Policy", contentPolicy);
        if (request.method() != http::verb::head) response->body() = std::string(body);
        response->prepare_payload();
        // prepare_payload saw an empty body, so for HEAD the length a GET would report is put in
        // afterwards.
        if (request.method() == http::verb::head) response->content_length(body.size());
        // Only a 200 keeps the connection; after a refusal the client has to connect again.
        response->keep_alive(request.keep_alive() && status == http::status::ok);
        // The handler owns the response, which must stay alive until the write is done.
        http::async_write(stream_, *response, [self = shared_from_this(), response](ErrorCode ec, std::size_t) {
            if (ec) return;
            if (response->keep_alive()) {
                self->readRequest();
                return;
            }
            ErrorCode ignored;
            self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
        });
    }

    WebServer::Impl& server_;
    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::empty_body>> parser_;
    std::string ip_;
    std::optional<ClientKey> key_;
};

void WebServer::Impl::acceptNext(tcp::acceptor& acceptor) {
    // The acceptor is held by reference: stop clears the list only after joining the thread that
    // runs this handler.
    acceptor.async_accept(io, [this, &acceptor](ErrorCode ec, tcp::socket socket) {
        if (ec == net::error::operation_aborted || !acceptor.is_open()) return;
        if (!ec) {
            if (connections >= options.connectionLimit) {
                ErrorCode ignored;
                // Over the limit the socket is closed without any HTTP answer.
                socket.close(ignored);
            } else {
                std::make_shared<HttpConnection>(*this, std::move(socket))->readRequest();
            }
        }
        acceptNext(acceptor);
    });
}

WebServer::WebServer(WebServerOptions options, std::shared_ptr<UDPServer> phones, std::shared_ptr<const Clock> clock,
                     std::function<void(const std::string&)> log)
    : impl_(std::make_shared<Impl>(std::move(options), std::move(phones), std::move(clock), std::move(log))) {}

WebServer::~WebServer() { stop(); }

Status WebServer::start() {
    Impl& impl = *impl_;
    // A server runs once: after stop the thread is no longer joinable, but the context is gone, so
    // start still fails. A start that bound no address leaves the context in place and may be
    // tried again.
    if (impl.thread.joinable() || !impl.ioContext) return Error{"WebServer", EALREADY, "started before"};
    std::vector<BoundAddress> bound;
    // An address that cannot be used is logged and passed over; start fails only when none is
    // left.
    for (const std::string& text : impl.options.addresses) {
        ErrorCode ec;
        auto address = net::ip::make_address(text, ec);
        if (ec) {
            impl.say(browserRemoteBindFailedLine(text, impl.options.port, ec.message()));
            continue;
        }
        tcp::endpoint endpoint(address, impl.options.port);
        auto acceptor = std::make_unique<tcp::acceptor>(impl.io);
        // A restarted receiver must get its port back while the old connections linger in TIME_WAIT.
        acceptor->open(endpoint.protocol(), ec);
        if (!ec) acceptor->set_option(net::socket_base::reuse_address(true), ec);
        // Without this an IPv6 wildcard listener could claim the port for IPv4 too and block a
        // separate IPv4 one.
        if (!ec && address.is_v6()) acceptor->set_option(net::ip::v6_only(true), ec);
        if (!ec) acceptor->bind(endpoint, ec);
        if (!ec) acceptor->listen(net::socket_base::max_listen_connections, ec);
        if (ec) {
            impl.say(browserRemoteBindFailedLine(text, impl.options.port, ec.message()));
            continue;
        }
        // Asked back from the socket, because with port 0 the system picks one, separately for
        // each address.
        bound.push_back({text, acceptor->local_endpoint().port()});
        impl.acceptors.push_back(std::move(acceptor));
    }
    if (bound.empty()) return Error{"WebServer", EADDRNOTAVAIL, "no address could be bound"};
    {
        std::lock_guard guard(impl.boundLock);
        impl.boundList = bound;
    }
    // Queued before the thread starts, as run returns at once when there is no work.
    for (auto& acceptor : impl.acceptors) impl.acceptNext(*acceptor);
    impl.thread = std::thread([&impl] { impl.io.run(); });
    return {};
}

// Must not be called from the server thread, and so not from within the log callback there,
// because a thread cannot join itself. Without a running thread it does nothing, so the destructor
// may call it again.
void WebServer::stop() {
    Impl& impl = *impl_;
    if (!impl.thread.joinable()) return;
    std::vector<ClientKey> keys;
    {
        std::lock_guard guard(impl.outboxLock);
        for (const auto& box : impl.outboxes) {
            // Closed before the context goes, since the UDP server may still call the sinks from
            // another thread.
            box->close();
            keys.push_back(box->key);
        }
    }
    // Handlers still queued are not run; after the join nothing else touches the server thread's
    // state, and the rest can be torn down from here.
    impl.io.stop();
    impl.thread.join();
    impl.acceptors.clear();
    // The connections go with the context's handlers, and the registry forgets their phones.
    impl.ioContext.reset();
    for (const auto& key : keys) impl.phones->detachPeer(key);
    std::lock_guard guard(impl.boundLock);
    impl.boundList.clear();
}

// Returns a copy taken under the lock; empty before a successful start and again after stop.
std::vector<BoundAddress> WebServer::bound() const {
    std::lock_guard guard(impl_->boundLock);
    return impl_->boundList;
}

std::size_t WebServer::openSockets() const { return impl_->sockets.load(); }

}  // namespace krv
