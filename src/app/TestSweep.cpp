#include "app/TestSweep.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include "hui/HUIEngine.h"
#include "model/ReceiverModel.h"
#include "runtime/Language.h"

namespace krv {

namespace {
constexpr int sweepStrip = 0;

void pause() { std::this_thread::sleep_for(std::chrono::duration<double>(sweepStepPause)); }

void sweep(HUIEngine& engine) {
    engine.touch(sweepStrip);
    for (int i = 0; i <= sweepSteps; ++i) {
        // The pair goes out under txLock so no zone select of another sender lands between them.
        const auto [hi, lo] = huiFaderBytes(static_cast<double>(i) / sweepSteps);
        {
            std::lock_guard lock(engine.txLock);
            engine.send({0xB0, static_cast<std::uint8_t>(sweepStrip), hi});
            engine.send({0xB0, static_cast<std::uint8_t>(0x20 + sweepStrip), lo});
        }
        pause();
    }
    for (int i = sweepSteps; i >= 0; --i) {
        engine.sendFader(sweepStrip, static_cast<double>(i) / sweepSteps);
        pause();
    }
    engine.release(sweepStrip);
}
}  // namespace

void runDemo(ReceiverModel& model) {
    // The engine, not the model, is kept for the 1.5 s: the sweep needs nothing else.
    std::shared_ptr<HUIEngine> engine = model.hui;
    model.background().post([engine] { sweep(*engine); });
    model.appendLog(bi("▶ テスト: トラック1 スイープ送信", "▶ Test: sending track 1 sweep"));
}

}  // namespace krv
