/*
 * Writes requests and reads responses field by field in protobuf's wire format, and converts
 * between JSON values and their text. A request is a header message nested in an outer message, so
 * the header is finished first because its length precedes it. In a response, unknown fields are
 * skipped and text is repaired to valid UTF-8 before anyone parses it. Errors from the field
 * reader or the JSON parser come back as results instead of exceptions.
 */
#include "ptsl/PTSLMessages.h"

#include "ptsl/ProtoReader.h"
#include "ptsl/ProtoWriter.h"
#include "runtime/Language.h"

namespace krv {

namespace {

// Each key is the field number shifted left by three, plus the wire type: field 4 with type 2
// gives 4 * 8 + 2 = 0x22. Command and body can share number 2 because one belongs to the header
// and the other to the request. A one-byte key works only up to field 15.
constexpr std::uint8_t keyHeader = 0x0A;       // field 1, length-delimited
constexpr std::uint8_t keyCommand = 0x10;      // field 2, varint
constexpr std::uint8_t keyBody = 0x12;         // field 2, length-delimited
constexpr std::uint8_t keyVersion = 0x18;      // field 3, varint
constexpr std::uint8_t keySessionID = 0x22;    // field 4, length-delimited

void appendVarint(Bytes& to, std::uint64_t value) { append(to, ProtoWriter::varint(value)); }

void appendLengthDelimited(Bytes& to, std::uint8_t key, ByteView bytes) {
    to.push_back(key);
    appendVarint(to, bytes.size());
    append(to, bytes);
}

// A header without the field gives 0, as protobuf may leave out default values. If the field is
// repeated, the last one wins.
Result<std::uint64_t, PTSLError> readStatus(ByteView header) {
    ProtoReader reader(header);
    std::uint64_t status = 0;
    for (;;) {
        auto field = reader.next();
        if (!field.ok()) return field.error();
        if (!field.value()) return status;
        if (field.value()->field == 3 && field.value()->wireType == 0) status = field.value()->varint;
    }
}

// Length of the well-formed UTF-8 sequence at the start of bytes, or of its maximal ill-formed
// prefix as a negative number (so one U+FFFD replaces it), following the Unicode recommendation.
int sequenceLength(ByteView bytes) {
    // Reads the first byte unchecked, so the input must not be empty; repairedUTF8 calls it only
    // while bytes remain.
    const std::uint8_t lead = bytes[0];
    if (lead < 0x80) return 1;
    int need = 0;
    std::uint8_t low = 0x80;
    std::uint8_t high = 0xBF;
    // C0 and C1 could only start overlong forms and fall through to the error. The narrowed
    // second-byte ranges below exclude overlong forms (E0, F0), surrogates (ED) and values above
    // U+10FFFF (F4).
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return -1;
    }
    for (int k = 1; k <= need; ++k) {
        // The input ends inside a sequence: the k bytes seen so far form one ill-formed prefix.
        // For E2 82 41 the check below fails at k = 2 and gives -2, so E2 82 is replaced together
        // and 41 is kept.
        if (static_cast<std::size_t>(k) >= bytes.size()) return -k;
        const std::uint8_t byte = bytes[static_cast<std::size_t>(k)];
        if (byte < low || byte > high) return -k;
        // The narrowed range applies to the second byte only; later ones may be anything from 80
        // to BF.
        low = 0x80;
        high = 0xBF;
    }
    return need + 1;
}

}  // namespace

Bytes encodeRequest(int command, std::string_view sessionID, std::string_view json) {
    Bytes header;
    header.push_back(keyCommand);
    // Widening through a signed type gives a negative number the sign-extended form protobuf uses
    // for int32. Command 70 is simply the single byte 0x46.
    appendVarint(header, static_cast<std::uint64_t>(static_cast<std::int64_t>(command)));
    header.push_back(keyVersion);
    appendVarint(header, ptslRequestVersion);
    // Left out while no session exists, which is the case for the registration request.
    if (!sessionID.empty()) appendLengthDelimited(header, keySessionID, asBytes(sessionID));
    Bytes request;
    request.reserve(header.size() + json.size() + 16);
    appendLengthDelimited(request, keyHeader, header);
    if (!json.empty()) appendLengthDelimited(request, keyBody, asBytes(json));
    return request;
}

// Fields may come in any order, and a repeated one overwrites the earlier value. Without a header
// the status stays 0, which does not count as failed.
Result<PTSLResponse, PTSLError> decodeResponse(ByteView message) {
    ProtoReader reader(message);
    PTSLResponse response;
    for (;;) {
        auto next = reader.next();
        if (!next.ok()) return next.error();
        if (!next.value()) return response;
        const ProtoField& field = *next.value();
        if (field.wireType != 2) continue;
        if (field.field == 1) {
            auto status = readStatus(field.value);
            if (!status.ok()) return status.error();
            response.status = status.value();
        } else if (field.field == 2) {
            // Repaired here because the JSON parser rejects invalid UTF-8: one bad byte in a track
            // name would otherwise make the whole list unreadable.
            response.body = repairedUTF8(field.value);
        } else if (field.field == 3) {
            response.error = repairedUTF8(field.value);
        }
    }
}

std::string requestJSON(const nlohmann::json& body) {
    try {
        return body.dump();
    } catch (const nlohmann::json::type_error&) {
        return "{}";
    }
}

// Empty text is accepted so that a command answering without a body still counts as a success.
Result<nlohmann::json, PTSLError> parseResponseBody(std::string_view text) {
    if (text.empty()) return nlohmann::json::object();
    nlohmann::json value;
    try {
        value = nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& failure) {
        return PTSLError::malformedResponse(bi("応答 JSON を読めない: ", "response JSON unreadable: ") +
                                            failure.what());
    }
    if (!value.is_object()) {
        return PTSLError::malformedResponse(bi("応答 JSON が辞書でない", "response JSON is not a dictionary"));
    }
    return value;
}

// Copies whole well-formed runs and puts U+FFFD between them. For 61 FF 62 it appends "a", then
// the replacement, and moves runStart to 2; the final append adds "b".
std::string repairedUTF8(ByteView bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t runStart = 0;  // start of the well-formed run not yet copied
    std::size_t at = 0;
    while (at < bytes.size()) {
        if (bytes[at] < 0x80) {  // JSON is mostly ASCII: step over it byte by byte without decoding
            ++at;
            continue;
        }
        const int length = sequenceLength(bytes.subspan(at));
        if (length > 0) {
            at += static_cast<std::size_t>(length);
            continue;
        }
        out.append(asText(bytes.subspan(runStart, at - runStart)));
        out.append("\xEF\xBF\xBD");
        at += static_cast<std::size_t>(-length);
        runStart = at;
    }
    // Copies what follows the last replacement, which is the entire input when nothing was
    // ill-formed.
    out.append(asText(bytes.subspan(runStart)));
    return out;
}

}  // namespace krv
