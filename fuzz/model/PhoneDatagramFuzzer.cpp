// Phone datagrams through the model's command handler, on a model without sockets: every byte
// sequence must be decoded or dropped without a crash, a hang or a leak. The input is split into
// datagrams by a leading length byte each.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "model/ReceiverModel.h"
#include "runtime/MainLoop.h"
#include "support/ManualTaskRunner.h"
#include "support/RecordingMIDIBackend.h"

namespace {

struct Harness {
    krv::MainLoop loop;
    krv::ManualClock clock;
    krv::ManualTaskRunner background;
    std::shared_ptr<krv::ReceiverModel> model;

    Harness() {
        model = krv::ReceiverModel::create(krv::ModelContext{
            loop,
            background,
            clock,
            [](const std::string&) -> std::optional<std::string> { return std::nullopt; },
            [] { return std::make_unique<krv::RecordingMIDIBackend>(std::make_shared<krv::MIDIBackendRecord>()); },
            [](const std::string&) {},
            nullptr,
            1,  // nothing listens there: PTSL work fails at once
        });
        model->wireSurface(model->hui, model->midi, 0);
        model->wireSurface(model->huiB, model->midiB, 8);
        // A small map and a known position reach the handlers that need them.
        model->trackMap = {"Kick", "Snr", "HiHt", "OH L", "OH R", "Bass", "Gtr", "Keys", "Vox", "BV"};
        model->trackMapFull = {"Kick In", "Snare", "Hi-Hat", "OH L", "OH R", "Bass DI", "Gtr", "Keys", "Lead", "BV"};
        model->trackMapInputMon.assign(10, false);
        model->bankOffset = 0;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Harness harness;
    static const krv::ClientKey phoneKey = *krv::ClientKey::fromText("::ffff:127.0.0.1", 5000);
    std::size_t at = 0;
    while (at < size) {
        const std::size_t length = data[at++];
        const std::size_t take = length < size - at ? length : size - at;
        std::vector<std::uint8_t> datagram(data + at, data + at + take);
        at += take;
        harness.model->handleUDP(datagram, phoneKey);
        harness.loop.runReady();
        harness.clock.advance(0.01);
    }
    // Delayed switch releases and pan steps run too; their captures must not outlive their owners.
    harness.background.runAll();
    harness.loop.runReady();
    return 0;
}
