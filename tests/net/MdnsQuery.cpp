/*
 * Asks one DNS question by multicast and decodes the reply into resource records. queryOnce builds
 * the packet with buildQuery, sends it to the mDNS group and passes each datagram it receives to
 * parseResponse until one matches its id or time runs out. Decoding goes through Reader, a
 * bounds-checked cursor whose failure flag stays set, so the parser can read several fields in a
 * row and check once afterwards.
 */
#include "MdnsQuery.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <random>

namespace krv::test {

namespace {

// Appends in network order, high byte first: 5353 is 0x14E9 and goes out as 0x14, 0xE9.
void put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

// Reads big-endian fields from a datagram it does not own; the bytes must outlive it. After a
// failure ok() stays false, even if seek() moves the position again.
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    bool ok() const { return ok_; }
    std::size_t pos() const { return pos_; }
    void seek(std::size_t p) { pos_ = p; }
    std::uint16_t u16() {
        if (pos_ + 2 > bytes_.size()) return fail();
        std::uint16_t v = static_cast<std::uint16_t>(bytes_[pos_] << 8 | bytes_[pos_ + 1]);
        pos_ += 2;
        return v;
    }
    void skip(std::size_t n) {
        if (pos_ + n > bytes_.size()) fail();
        pos_ += n;
    }
    // A possibly compressed name, labels joined by dots, no final dot.
    std::string name() {
        std::string result;
        std::size_t p = pos_;
        bool jumped = false;
        // Each label and each pointer uses up one hop, so pointers that form a loop end in failure
        // after 64 steps.
        for (int hops = 0; hops < 64; ++hops) {
            if (p >= bytes_.size()) return fail(), result;
            std::uint8_t len = bytes_[p];
            if (len == 0) {
                if (!jumped) pos_ = p + 1;
                return result;
            }
            // Two top bits set mark a pointer; the other 14 bits are an offset from the start of
            // the message. 0xC0 0x0C gives 12, the first byte after the DNS header. Only the first
            // pointer moves pos_, to just behind itself, because the caller's next field follows
            // there and not at the target.
            if ((len & 0xC0) == 0xC0) {
                if (p + 1 >= bytes_.size()) return fail(), result;
                if (!jumped) pos_ = p + 2;
                jumped = true;
                p = static_cast<std::size_t>((len & 0x3F) << 8 | bytes_[p + 1]);
                continue;
            }
            if (p + 1 + len > bytes_.size()) return fail(), result;
            if (!result.empty()) result += '.';
            result.append(reinterpret_cast<const char*>(&bytes_[p + 1]), len);
            p += 1 + len;
        }
        fail();
        return result;
    }

private:
    // Moves to the end so that reads straight after it fail too, and returns 0 so u16 can return
    // the call directly.
    std::uint16_t fail() {
        ok_ = false;
        pos_ = bytes_.size();
        return 0;
    }
    std::span<const std::uint8_t> bytes_;
    std::size_t pos_ = 0;
    bool ok_ = true;
};

}  // namespace

std::vector<std::uint8_t> buildQuery(std::uint16_t id, const std::string& name, std::uint16_t type) {
    std::vector<std::uint8_t> out;
    put16(out, id);
    put16(out, 0);  // standard query
    put16(out, 1);  // one question
    put16(out, 0);
    put16(out, 0);
    put16(out, 0);
    std::size_t start = 0;
    while (start <= name.size()) {
        auto dot = name.find('.', start);
        if (dot == std::string::npos) dot = name.size();
        // Empty labels are skipped, so "a.local." and "a.local" encode alike. A zero length byte
        // in the middle would end the name early.
        if (dot > start) {
            out.push_back(static_cast<std::uint8_t>(dot - start));
            out.insert(out.end(), name.begin() + static_cast<long>(start), name.begin() + static_cast<long>(dot));
        }
        start = dot + 1;
    }
    out.push_back(0);
    put16(out, type);
    put16(out, 1);  // class IN
    return out;
}

// Returns none for another id, for a query (top flag bit clear) or for a read past the end. A
// datagram too short for the flags reads them as 0 and is rejected as well.
std::optional<std::vector<ResourceRecord>> parseResponse(std::span<const std::uint8_t> bytes, std::uint16_t id) {
    Reader r(bytes);
    if (r.u16() != id) return std::nullopt;
    std::uint16_t flags = r.u16();
    if ((flags & 0x8000) == 0) return std::nullopt;
    std::uint16_t questions = r.u16();
    std::uint16_t answers = r.u16();
    std::uint16_t authority = r.u16();
    std::uint16_t additional = r.u16();
    for (int i = 0; i < questions; ++i) {
        r.name();
        // Type and class of the question, two bytes each.
        r.skip(4);
    }
    std::vector<ResourceRecord> records;
    for (int i = 0; i < answers + authority + additional && r.ok(); ++i) {
        ResourceRecord rr;
        rr.name = r.name();
        rr.type = r.u16();
        r.skip(2);  // class
        // The 32-bit TTL comes in two halves, high one first: 0x0000 then 0x0078 is 120 seconds.
        rr.ttl = static_cast<std::uint32_t>(r.u16()) << 16;
        rr.ttl |= r.u16();
        std::uint16_t length = r.u16();
        std::size_t end = r.pos() + length;
        if (rr.type == typePTR) rr.ptr = r.name();
        if (rr.type == typeSRV) {
            r.skip(4);  // priority, weight
            rr.srvPort = r.u16();
            rr.srvTarget = r.name();
        }
        // Continues at the end given by the length field, however much was read. This steps over
        // the data of types not decoded here.
        r.seek(end);
        if (r.ok() && end <= bytes.size()) records.push_back(rr);
    }
    // One failed read discards the whole reply, including records already decoded.
    if (!r.ok()) return std::nullopt;
    return records;
}

std::optional<std::vector<ResourceRecord>> queryOnce(int fd, const std::string& name, std::uint16_t type,
                                                     std::chrono::milliseconds deadline) {
    std::mt19937 random(std::random_device{}());
    // One id serves every resend, so a late answer to an earlier send still matches.
    auto id = static_cast<std::uint16_t>(random());
    auto query = buildQuery(id, name, type);
    sockaddr_in group{};
    group.sin_family = AF_INET;
    group.sin_port = htons(5353);
    ::inet_pton(AF_INET, "224.0.0.251", &group.sin_addr);
    auto end = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < end) {
        ::sendto(fd, query.data(), query.size(), 0, reinterpret_cast<sockaddr*>(&group), sizeof group);
        // Sends again every 500 ms, with the last wait cut to the deadline: 1200 ms gives sends at
        // about 0, 500 and 1000 ms.
        auto resend = std::min(end, std::chrono::steady_clock::now() + std::chrono::milliseconds(500));
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(resend - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
            std::vector<std::uint8_t> buffer(9000);
            ssize_t got = ::recv(fd, buffer.data(), buffer.size(), 0);
            if (got <= 0) continue;
            buffer.resize(static_cast<std::size_t>(got));
            // Datagrams that do not match are dropped and the wait goes on. A matching reply
            // without records still counts as an answer and returns an empty list, not none.
            if (auto records = parseResponse(buffer, id)) return records;
        }
    }
    return std::nullopt;
}

}  // namespace krv::test
