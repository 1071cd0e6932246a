// Arbitrary packet sequences into the HUI engine's receive path.
// Input layout: repeated [length byte L][L bytes]; a short last packet takes what is left.
// The receive path reads a byte stream (running status, messages split over packets), so the same
// bytes fed as those packets and fed one byte at a time must give the same reports and replies.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "hui/HUIEngine.h"

namespace {

// The receive path never posts work; anything posted is dropped.
class DroppingRunner final : public krv::TaskRunner {
public:
    void post(krv::Task) override {}
    void postDelayed(krv::Seconds, krv::Task) override {}
    bool runsTasksOnCurrentThread() const override { return false; }
};

// Reports must stay inside the ranges the callbacks promise; anything else is a finding.
void require(bool condition) {
    if (!condition) std::abort();
}

// Well-formed UTF-8 of exactly four code points: one per display character.
bool isFourCharacterText(const std::string& text) {
    std::size_t codePoints = 0;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : 0;
        if (length == 0 || i + length > text.size()) return false;
        for (std::size_t k = 1; k < length; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
        }
        i += length;
        ++codePoints;
    }
    return codePoints == 4;
}

std::shared_ptr<krv::HUIEngine> makeEngine(krv::TaskRunner& runner, std::vector<std::string>& trace) {
    auto engine = std::make_shared<krv::HUIEngine>(runner);
    engine->send = [&trace](const krv::HUIEngine::Bytes& bytes) {
        require(bytes.size() == 3);
        trace.push_back("send");
    };
    engine->log = [](const std::string& line) { require(!line.empty()); };
    engine->debugLog = [](const std::string& line) { require(!line.empty()); };
    engine->sleep = [](krv::Seconds) { std::abort(); };  // the receive path must never sleep
    engine->onFaderFeedback = [&trace](int strip, double value) {
        require(strip >= 0 && strip <= 7 && value >= 0.0 && value <= 1.0);
        trace.push_back("fader " + std::to_string(strip) + " " + std::to_string(value));
    };
    engine->onTrackName = [&trace](int strip, const std::string& name) {
        require(strip >= 0 && strip <= 7 && isFourCharacterText(name));
        trace.push_back("name " + std::to_string(strip) + " " + name);
    };
    engine->onMeter = [&trace](int strip, int side, int level) {
        require(strip >= 0 && strip <= 7 && (side == 0 || side == 1) && level >= 0 && level <= 15);
        trace.push_back("meter " + std::to_string(strip * 100 + side * 16 + level));
    };
    engine->onLed = [&trace](int zone, int port, bool on) {
        require(zone >= 0 && zone <= 127 && port >= 0 && port <= 15);
        trace.push_back("led " + std::to_string(zone * 100 + port) + (on ? "+" : "-"));
    };
    engine->onVpot = [&trace](int strip, int ring, bool centre, bool) {
        require(strip >= 0 && strip <= 7 && ring >= 0 && ring <= 15);
        trace.push_back("vpot " + std::to_string(strip * 100 + ring) + (centre ? "c" : ""));
    };
    engine->onSelectAssign = [&trace](const std::string& text, std::optional<bool> value) {
        require(isFourCharacterText(text) && !value.has_value());
        trace.push_back("assign " + text);
    };
    return engine;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    DroppingRunner runner;
    std::vector<std::string> asPackets;
    std::vector<std::string> byteByByte;
    auto engine = makeEngine(runner, asPackets);
    auto reference = makeEngine(runner, byteByByte);
    std::size_t i = 0;
    while (i < size) {
        const std::size_t length = data[i++];
        const std::size_t take = length < size - i ? length : size - i;
        engine->handleIncoming(std::span<const std::uint8_t>(data + i, take));
        for (std::size_t k = 0; k < take; ++k) reference->handleIncoming(std::span<const std::uint8_t>(data + i + k, 1));
        i += take;
    }
    require(asPackets == byteByByte);
    return 0;
}
