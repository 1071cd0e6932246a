#!/usr/bin/env python3
"""HTTP/2 servers written elsewhere, for the PTSL client's conformance tests.

Usage: h2peer.py SCENARIO [PORT]. Listens on 127.0.0.1 (PORT, or a free one), prints "PORT n",
then serves each connection as the scenario says. What the client does that a test may check is
printed as one line each: "CONNECTION n", "REQUEST n" (bytes of gRPC message), "GOAWAY code".
Scenarios named h2-* run on the python h2 state machine; raw-* write frames by hand for what h2
will not send. The process ends by itself 30 s after its last connection.
"""
import socket
import struct
import sys
import threading
import time

import h2.config
import h2.connection
import h2.events
import h2.settings
import hpack

GRPC_HEADERS = [(b":status", b"200"), (b"content-type", b"application/grpc")]
connections = 0
lock = threading.Lock()


def say(line):
    with lock:
        print(line, flush=True)


def grpc_message(payload, compressed=0):
    return struct.pack(">BI", compressed, len(payload)) + payload


def answer_for(request):
    """The answer message: the request's size and its first bytes, so a test sees what arrived."""
    return b"got %d:" % len(request) + request[:32]


def frame(kind, flags, stream, payload=b""):
    return struct.pack(">I", len(payload))[1:] + bytes([kind, flags]) + struct.pack(">I", stream) + payload


# --- on the h2 state machine ------------------------------------------------------------------

class H2Server:
    """One connection on h2; respond(stream, request) is called once a request has ended."""

    def __init__(self, sock, settings=None):
        self.sock = sock
        self.conn = h2.connection.H2Connection(h2.config.H2Configuration(client_side=False, header_encoding=None))
        self.conn.initiate_connection()
        if settings:
            self.conn.update_settings(settings)
        self.bodies = {}
        self.pending = {}  # stream -> bytes still to send as flow control allows
        self.flush()

    def flush(self):
        data = self.conn.data_to_send()
        if data:
            self.sock.sendall(data)

    def send_flow_controlled(self, stream, data, end_stream_trailers):
        self.pending[stream] = [data, end_stream_trailers]
        self.push(stream)

    def push(self, stream):
        entry = self.pending.get(stream)
        if entry is None:
            return
        data, trailers = entry
        while data:
            window = min(self.conn.local_flow_control_window(stream), self.conn.max_outbound_frame_size)
            if window <= 0:
                break
            self.conn.send_data(stream, data[:window])
            data = data[window:]
        entry[0] = data
        if not data:
            del self.pending[stream]
            self.conn.send_headers(stream, trailers, end_stream=True)
        self.flush()

    def serve(self, respond):
        while True:
            chunk = self.sock.recv(65536)
            if not chunk:
                return
            for event in self.conn.receive_data(chunk):
                if isinstance(event, h2.events.RequestReceived):
                    self.bodies[event.stream_id] = b""
                elif isinstance(event, h2.events.DataReceived):
                    self.bodies[event.stream_id] += event.data
                    self.conn.acknowledge_received_data(event.flow_controlled_length, event.stream_id)
                elif isinstance(event, h2.events.StreamEnded):
                    body = self.bodies.pop(event.stream_id)
                    say("REQUEST %d" % (len(body) - 5))
                    respond(self, event.stream_id, body[5:])
                elif isinstance(event, h2.events.WindowUpdated):
                    for stream in list(self.pending):
                        self.push(stream)
                elif isinstance(event, h2.events.ConnectionTerminated):
                    say("GOAWAY %d" % event.error_code)
            self.flush()


def trailers(status=0, message=None):
    fields = [(b"grpc-status", str(status).encode())]
    if message is not None:
        fields.append((b"grpc-message", message))
    return fields


def ok_answer(server, stream, request, pad=None):
    server.conn.send_headers(stream, GRPC_HEADERS)
    server.conn.send_data(stream, grpc_message(answer_for(request)), pad_length=pad)
    server.conn.send_headers(stream, trailers(), end_stream=True)


def h2_plain(sock):
    H2Server(sock).serve(ok_answer)


def h2_padded(sock):
    # Every answer padded: first with Pad Length 0 (the flag alone), then with 200 bytes.
    pads = iter([0, 200, 0, 200])
    H2Server(sock).serve(lambda s, stream, request: ok_answer(s, stream, request, pad=next(pads, 0)))


def h2_small_window(sock):
    # A stream window of 1 KiB once our settings apply, and only a smallest frame size.
    settings = {h2.settings.SettingCodes.INITIAL_WINDOW_SIZE: 1024, h2.settings.SettingCodes.MAX_FRAME_SIZE: 16384}
    H2Server(sock, settings).serve(ok_answer)


def h2_large(sock):
    # 9 000 000 bytes of message, sent as the client's windows allow.
    def respond(server, stream, request):
        server.conn.send_headers(stream, GRPC_HEADERS)
        body = bytes(range(256)) * (9000000 // 256) + bytes(9000000 % 256)
        server.send_flow_controlled(stream, grpc_message(body), trailers())
    H2Server(sock).serve(respond)


def h2_trailers_only(sock):
    def respond(server, stream, request):
        server.conn.send_headers(stream, GRPC_HEADERS + trailers(12, b"no method %22x%22 %E2%9C%93"), end_stream=True)
    H2Server(sock).serve(respond)


def h2_message_then_error(sock):
    def respond(server, stream, request):
        server.conn.send_headers(stream, GRPC_HEADERS)
        server.conn.send_data(stream, grpc_message(answer_for(request)))
        server.conn.send_headers(stream, trailers(13, b"went wrong"), end_stream=True)
    H2Server(sock).serve(respond)


def h2_http_status(code):
    def scenario(sock):
        def respond(server, stream, request):
            server.conn.send_headers(stream, [(b":status", code), (b"content-type", b"text/plain")])
            server.conn.send_data(stream, b"not found or broken\n", end_stream=True)
        H2Server(sock).serve(respond)
    return scenario


def h2_two_messages(sock):
    def respond(server, stream, request):
        server.conn.send_headers(stream, GRPC_HEADERS)
        server.conn.send_data(stream, grpc_message(b"one") + grpc_message(b"two"))
        server.conn.send_headers(stream, trailers(), end_stream=True)
    H2Server(sock).serve(respond)


unavailable_answers = [0]


def h2_unavailable(sock):
    # The first answer of the process is UNAVAILABLE, the next ones are fine.
    def respond(server, stream, request):
        unavailable_answers[0] += 1
        if unavailable_answers[0] == 1:
            server.conn.send_headers(stream, GRPC_HEADERS + trailers(14, b"busy"), end_stream=True)
        else:
            ok_answer(server, stream, request)
    H2Server(sock).serve(respond)


def h2_invalid_argument(sock):
    def respond(server, stream, request):
        server.conn.send_headers(stream, GRPC_HEADERS + trailers(3, b"bad request"), end_stream=True)
    H2Server(sock).serve(respond)


# --- raw frames ----------------------------------------------------------------------------------

SERVER_SETTINGS = frame(4, 0, 0)


class RawServer:
    """Reads the client's frames; yields once per request that has ended."""

    def __init__(self, sock):
        self.sock = sock
        self.buffer = b""
        self.encoder = hpack.Encoder()

    def read_more(self):
        chunk = self.sock.recv(65536)
        if not chunk:
            raise EOFError
        self.buffer += chunk

    def frames(self):
        while len(self.buffer) < 24:
            self.read_more()
        self.buffer = self.buffer[24:]
        while True:
            while len(self.buffer) < 9:
                self.read_more()
            length = int.from_bytes(self.buffer[:3], "big")
            while len(self.buffer) < 9 + length:
                self.read_more()
            kind, flags = self.buffer[3], self.buffer[4]
            stream = int.from_bytes(self.buffer[5:9], "big") & 0x7FFFFFFF
            payload = self.buffer[9:9 + length]
            self.buffer = self.buffer[9 + length:]
            if kind == 7:
                say("GOAWAY %d" % int.from_bytes(payload[4:8], "big"))
            yield kind, flags, stream, payload

    def requests(self):
        body = b""
        for kind, flags, stream, payload in self.frames():
            if kind == 0:
                body += payload
                if flags & 1:
                    say("REQUEST %d" % (len(body) - 5))
                    yield stream, body[5:]
                    body = b""

    def headers(self, fields, stream, flags=4):
        return frame(1, flags, stream, self.encoder.encode(fields))

    def send(self, data):
        self.sock.sendall(data)

    def drain(self):
        try:
            for _ in self.frames():
                pass
        except (EOFError, OSError):
            pass


def raw_ok(server, stream, request):
    return (server.headers(GRPC_HEADERS, stream) + frame(0, 0, stream, grpc_message(answer_for(request))) +
            server.headers(trailers(), stream, 5))


def raw_garbage_preface(sock):
    sock.sendall(b"HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n")
    RawServer(sock).drain()


def raw_each_request(first, then=None):
    """After SETTINGS, answers each request with first(server, stream, request)."""
    def scenario(sock):
        server = RawServer(sock)
        server.send(SERVER_SETTINGS)
        try:
            for stream, request in server.requests():
                server.send(first(server, stream, request))
        except (EOFError, OSError):
            pass
        if then:
            then(sock)
    return scenario


def oversized(server, stream, request):
    return frame(0, 0, stream, bytes(16385))


def push_promise(server, stream, request):
    return frame(5, 4, stream, struct.pack(">I", 2) + server.encoder.encode([(b":method", b"GET")]))


def data_on_stream_zero(server, stream, request):
    return frame(0, 0, 0, b"xx")


def continuation(server, stream, request):
    block = server.encoder.encode(GRPC_HEADERS + [(b"x-filler", b"f" * 40)])
    return (frame(1, 0, stream, block[:3]) + frame(9, 0, stream, block[3:10]) + frame(9, 4, stream, block[10:]) +
            frame(0, 0, stream, grpc_message(answer_for(request))) + server.headers(trailers(), stream, 5))


def padded_headers(server, stream, request):
    block = server.encoder.encode(GRPC_HEADERS)
    padded = frame(1, 4 | 8 | 0x20, stream, bytes([7]) + bytes(5) + block + bytes(7))
    return padded + frame(0, 0, stream, grpc_message(answer_for(request))) + server.headers(trailers(), stream, 5)


def padding_too_long(server, stream, request):
    return server.headers(GRPC_HEADERS, stream) + frame(0, 8, stream, bytes([9]) + b"abcdefgh")


def flood(server, stream, request):
    # A 16 MiB message announced, then 32 MiB of DATA at once, never waiting for the client's window.
    server.send(server.headers(GRPC_HEADERS, stream) + frame(0, 0, stream, struct.pack(">BI", 0, 16 << 20)))
    chunk = frame(0, 0, stream, bytes(16384))
    for _ in range(2048):
        server.send(chunk)
    return b""


def graceful_goaway(server, stream, request):
    # GOAWAY first, covering the stream in flight, then its whole answer.
    return frame(7, 0, 0, struct.pack(">II", stream, 0)) + raw_ok(server, stream, request)


def refusing_goaway(server, stream, request):
    # GOAWAY whose last stream is below ours: the request was never taken.
    return frame(7, 0, 0, struct.pack(">II", 0, 0))


def answer_then_reset(server, stream, request):
    # A PING before the end of the answer leaves the client an acknowledgement to send; the
    # connection is reset right after the answer, so that send fails.
    server.send(server.headers(GRPC_HEADERS, stream) + frame(6, 0, 0, bytes(8)) +
                frame(0, 0, stream, grpc_message(answer_for(request))) + server.headers(trailers(), stream, 5))
    server.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    server.sock.close()
    raise EOFError


def drip(sock):
    # SETTINGS, then one byte of a frame header every 2.5 s.
    sock.sendall(SERVER_SETTINGS)
    try:
        for byte in frame(0, 0, 1, b"x" * 100):
            time.sleep(2.5)
            sock.sendall(bytes([byte]))
    except OSError:
        pass


def silent(sock):
    # Accepts, sends its SETTINGS and never answers a request.
    sock.sendall(SERVER_SETTINGS)
    RawServer(sock).drain()


SCENARIOS = {
    "h2-plain": h2_plain,
    "h2-padded": h2_padded,
    "h2-small-window": h2_small_window,
    "h2-large": h2_large,
    "h2-trailers-only": h2_trailers_only,
    "h2-message-then-error": h2_message_then_error,
    "h2-http-500": h2_http_status(b"500"),
    "h2-http-404": h2_http_status(b"404"),
    "h2-two-messages": h2_two_messages,
    "h2-unavailable-once": h2_unavailable,
    "h2-invalid-argument": h2_invalid_argument,
    "raw-garbage-preface": raw_garbage_preface,
    "raw-oversized-frame": raw_each_request(oversized),
    "raw-push-promise": raw_each_request(push_promise),
    "raw-data-on-stream-0": raw_each_request(data_on_stream_zero),
    "raw-continuation": raw_each_request(continuation),
    "raw-padded-headers": raw_each_request(padded_headers),
    "raw-padding-too-long": raw_each_request(padding_too_long),
    "raw-flood": raw_each_request(flood),
    "raw-graceful-goaway": raw_each_request(graceful_goaway),
    "raw-refusing-goaway": raw_each_request(refusing_goaway),
    "raw-answer-then-reset": raw_each_request(answer_then_reset),
    "raw-drip": drip,
    "raw-silent": silent,
}


def serve_one(handler, sock):
    try:
        handler(sock)
    except (OSError, EOFError):
        pass
    except Exception as error:  # h2 refusing what the client sent is a finding, not a crash
        say("PEER-ERROR %s: %s" % (type(error).__name__, error))
    finally:
        try:
            sock.close()
        except OSError:
            pass


def main():
    handler = SCENARIOS[sys.argv[1]]
    port = int(sys.argv[2]) if len(sys.argv) > 2 else 0
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", port))
    listener.listen(16)
    listener.settimeout(30)
    say("PORT %d" % listener.getsockname()[1])
    global connections
    while True:
        try:
            sock, _ = listener.accept()
        except socket.timeout:
            return
        connections += 1
        say("CONNECTION %d" % connections)
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        threading.Thread(target=serve_one, args=(handler, sock), daemon=True).start()


if __name__ == "__main__":
    main()
