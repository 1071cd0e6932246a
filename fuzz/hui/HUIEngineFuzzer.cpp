// Arbitrary packet sequences into the HUI engine's receive path.
// Input layout: repeated [length byte L][L bytes]; a short last packet takes what is left.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>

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

std::shared_ptr<krv::HUIEngine> makeEngine(krv::TaskRunner& runner) {
    auto engine = std::make_shared<krv::HUIEngine>(runner);
    engine->send = [](const krv::HUIEngine::Bytes& bytes) { require(bytes.size() == 3); };
    engine->log = [](const std::string& line) { require(!line.empty()); };
    engine->sleep = [](krv::Seconds) { std::abort(); };  // the receive path must never sleep
    engine->onFaderFeedback = [](int strip, double value) { require(strip >= 0 && strip <= 7 && value >= 0.0); };
    engine->onTrackName = [](int strip, const std::string& name) { require(strip >= 0 && strip <= 7 && name.size() == 4); };
    engine->onMeter = [](int strip, int side, int level) {
        require(strip >= 0 && strip <= 7 && (side == 0 || side == 1) && level >= 0 && level <= 15);
    };
    engine->onLed = [](int zone, int port, bool) { require(zone >= 0 && zone <= 255 && port >= 0 && port <= 15); };
    engine->onVpot = [](int strip, int ring, bool, bool) { require(strip >= 0 && strip <= 7 && ring >= 0 && ring <= 15); };
    engine->onSelectAssign = [](const std::string& text, std::optional<bool> value) {
        require(text.size() == 4 && !value.has_value());
    };
    return engine;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    DroppingRunner runner;
    auto engine = makeEngine(runner);
    std::size_t i = 0;
    while (i < size) {
        const std::size_t length = data[i++];
        const std::size_t take = length < size - i ? length : size - i;
        engine->handleIncoming(std::span<const std::uint8_t>(data + i, take));
        i += take;
    }
    return 0;
}
