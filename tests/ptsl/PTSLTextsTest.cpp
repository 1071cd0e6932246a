// Every failure text of the PTSL client in both languages; this binary runs once per language.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Http2Frames.h"
#include "ScriptedByteStream.h"
#include "ptsl/PTSLClient.h"
#include "ptsl/PTSLMessages.h"
#include "ptsl/PTSLWire.h"
#include "ptsl/ProtoReader.h"
#include "runtime/Language.h"

namespace krv {
namespace {

// One failure with its text in either language. The failure is a callable, so it is provoked
// inside the checking loop and not while the table is built.
struct TextCase {
    std::function<std::string()> produce;
    std::string ja;
    std::string en;
};

// Gives the text of the first failure met while reading the bytes field by field. The bound of 10
// rounds ends the loop when the reader reports no failure, and the marker text then makes the
// comparison fail visibly.
std::string readError(Bytes bytes) {
    ProtoReader reader(bytes);
    for (int i = 0; i < 10; ++i) {
        auto next = reader.next();
        if (!next.ok()) return next.error().text;
    }
    return "(no error)";
}

// The text of the failure a wire meets when the answer's body is these bytes.
std::string bodyBytesError(Bytes body, int status = 0) {
    // The body goes into one DATA frame as it is, with no gRPC prefix added, so that a case can
    // spoil the prefix itself. The DATA frame does not end the stream; the trailers after it do,
    // and they carry the given gRPC status.
    auto state = std::make_shared<test::ScriptedStreamState>();
    state->input = test::concat({test::serverSettings(), test::responseHeaders(1), test::frameBytes(0, 0, 1, body),
                                 test::trailers(1, status)});
    PTSLWire wire({}, std::make_unique<test::ScriptedByteStream>(state));
    auto got = wire.call("/p", Bytes{});
    return got.ok() ? "(no error)" : got.error().text;
}

// The text of the failure a wire meets when its peer behaves as scripted.
std::string wireError(IoResult connect, Bytes input, std::deque<IoResult> sends = {}) {
    // A default connect result counts as success: the send and receive cases pass one and still
    // get past the connect. With empty input the wire then meets the end of the stream and reports
    // a lost connection.
    auto state = std::make_shared<test::ScriptedStreamState>();
    state->connectResult = connect;
    state->input = std::move(input);
    state->sendResults = std::move(sends);
    PTSLWire wire({}, std::make_unique<test::ScriptedByteStream>(state));
    auto got = wire.call("/p", Bytes{});
    return got.ok() ? "(no error)" : got.error().text;
}

// Needs no stream, because the text goes straight to the JSON parsing step.
std::string bodyError(std::string text) {
    auto got = parseResponseBody(text);
    return got.ok() ? "(no error)" : got.error().text;
}

// The text of the failure a client meets when its registration is answered with this message.
std::string registrationError(Bytes response) {
    auto state = std::make_shared<test::ScriptedStreamState>();
    // Only stream 1 is answered. The client registers before it asks for tracks, so the
    // registration consumes this answer and trackList hands on its failure.
    state->input = test::concat({test::serverSettings(), test::responseHeaders(1),
                                 test::frameBytes(0, 0, 1, test::grpcMessage(response)), test::trailers(1)});
    PTSLClient client("c", "a", std::make_unique<PTSLWire>(PTSLWire::Endpoint{},
                                                           std::make_unique<test::ScriptedByteStream>(state)));
    auto got = client.trackList();
    return got.ok() ? "(no error)" : got.error().text;
}

TEST(PTSLTextsTest, FailureTextsFollowTheLanguage) {
    using test::frameBytes;
    // The reader cases end inside a field: 0x08 opens a varint and 0x80 promises one more byte,
    // 0x09 opens a fixed64 with one byte of eight, 0x12 0x03 claims three bytes that are not
    // there. 0x0E is 1 * 8 + 6, hence wire type 6. A gRPC body starts with a flag and a four-byte
    // big-endian length: ten zeros are therefore two empty messages, and 0xFF 0 0 0 claims
    // 4278190080 bytes. In the registration cases 0x18 0x04 is status 4 without an error text,
    // while status 3 with the body {} gets further and lacks only the session.
    const std::vector<TextCase> cases = {
        {[] { return readError({0x08, 0x80}); }, "varint が途中で切れた", "varint truncated"},
        {[] { return readError(Bytes(11, 0xFF)); }, "varint が長すぎる", "varint too long"},
        {[] { return readError({0x09, 0}); }, "fixed64 が切れた", "fixed64 truncated"},
        {[] { return readError({0x0D, 0}); }, "fixed32 が切れた", "fixed32 truncated"},
        {[] { return readError({0x12, 0x03}); }, "長さが実体を超えている", "length exceeds available bytes"},
        {[] { return readError({0x0E}); }, "未知の wire type 6", "unknown wire type 6"},
        {[] { return bodyBytesError({0}); }, "gRPC 枠が短すぎる", "gRPC frame too short"},
        {[] { return bodyBytesError({1, 0, 0, 0, 0}); }, "圧縮された応答は未対応", "compressed responses not supported"},
        {[] { return bodyBytesError({0, 0, 0, 0, 1}); }, "gRPC 本体が足りない", "gRPC body incomplete"},
        {[] { return bodyBytesError({0, 0, 0, 0, 0, 0, 0, 0, 0, 0}); }, "単項呼び出しの応答に複数のメッセージ",
         "more than one message in a unary answer"},
        {[] { return bodyBytesError({0, 0xFF, 0, 0, 0}); }, "応答が 64 MiB を超えた", "answer larger than 64 MiB"},
        {[] { return bodyBytesError({}); }, "応答にメッセージがない", "no message in the answer"},
        {[] { return bodyBytesError({0, 0, 0, 0, 0}, 12); }, "gRPC ステータス 12 (UNIMPLEMENTED)",
         "gRPC status 12 (UNIMPLEMENTED)"},
        {[] { return PTSLError::grpc(14, "busy").description(); }, "PTSL 通信エラー: gRPC ステータス 14 (UNAVAILABLE): busy",
         "PTSL transport error: gRPC status 14 (UNAVAILABLE): busy"},
        {[] { return PTSLError::httpStatus(503).description(); },
         "PTSL 通信エラー: HTTP ステータス 503 (gRPC UNAVAILABLE)", "PTSL transport error: HTTP status 503 (gRPC UNAVAILABLE)"},
        {[] { return PTSLWire::cancelledError().text; }, "終了のため取り消した", "cancelled for shutdown"},
        {[] { return wireError({IoStatus::noSocket, 0, 24}, {}); }, "socket() 失敗", "socket() failed"},
        {[] { return wireError({IoStatus::failed, 0, 22}, {}); }, "connect() 失敗 errno=22", "connect() failed errno=22"},
        {[] { return wireError({}, {}, {{IoStatus::failed, 0, 32}}); }, "send 失敗 errno=32", "send failed errno=32"},
        {[] { return wireError({}, {}); }, "接続が切れた", "connection lost"},
        {[] { return wireError({}, test::concat({test::serverSettings(), frameBytes(1, 0x5, 1, Bytes{0x88})})); },
         "content-type が application/grpc でない", "content-type is not application/grpc"},
        {[] { return wireError({}, test::concat({test::serverSettings(), frameBytes(3, 0, 1, Bytes{0, 0, 0, 8})})); },
         "ストリームがリセットされた (CANCEL)", "stream was reset (CANCEL)"},
        {[] { return wireError({}, test::concat({test::serverSettings(), frameBytes(7, 0, 0, Bytes(8, 0))})); },
         "サーバが GOAWAY を送った", "server sent GOAWAY"},
        {[] { return wireError({}, frameBytes(1, 0x5, 1, Bytes{0x88})); },
         "HTTP/2 接続エラー PROTOCOL_ERROR: サーバの最初のフレームが SETTINGS でない",
         "HTTP/2 connection error PROTOCOL_ERROR: the server's first frame is not SETTINGS"},
        {[] { return bodyError("[]"); }, "応答 JSON が辞書でない", "response JSON is not a dictionary"},
        {[] { return registrationError({0x0A, 0x02, 0x18, 0x04}); }, "理由不明", "unknown reason"},
        {[] { return registrationError({0x0A, 0x02, 0x18, 0x03, 0x12, 0x02, '{', '}'}); }, "session_id が返らなかった",
         "no session_id returned"},
        {[] { return PTSLError::transport("x").description(); }, "PTSL 通信エラー: x", "PTSL transport error: x"},
        {[] { return PTSLError::malformedResponse("x").description(); }, "PTSL 応答が壊れている: x",
         "PTSL malformed response: x"},
        {[] { return PTSLError::commandFailed("x").description(); }, "PTSL コマンド失敗: x", "PTSL command failed: x"},
        {[] { return PTSLError::notRunning().description(); }, "Pro Tools の PTSL に繋がらない (未起動か無効)",
         "Cannot reach Pro Tools' PTSL (not running or disabled)"},
        {[] { return PTSLError::timedOut().description(); }, "PTSL の応答待ちがタイムアウト", "PTSL response timed out"},
    };
    // The language holds for the whole run, so one run checks one column of the table and the run
    // in the other language checks the other.
    for (const auto& c : cases) EXPECT_EQ(c.produce(), isJa() ? c.ja : c.en);
}

TEST(PTSLTextsTest, UnreadableJSONNamesTheReason) {
    const std::string text = bodyError("{");
    // Only the prefix is compared, since what follows is the reason given for the unreadable text
    // and its wording is not fixed here.
    EXPECT_TRUE(text.starts_with(isJa() ? "応答 JSON を読めない: " : "response JSON unreadable: ")) << text;
}

}  // namespace
}  // namespace krv
