// A byte stream fed from a script, for driving the HTTP/2 client without a socket: it records what
// the client sends and hands out the scripted input in chunks of a chosen size.
#pragma once

#include <algorithm>
#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "ptsl/ByteStream.h"

namespace krv::test {

struct ScriptedStreamState {
    IoResult connectResult;
    std::deque<IoResult> sendResults;     // consumed one per send call; afterwards every send succeeds whole
    std::deque<IoResult> receiveResults;  // consumed one per receive call before the input is read
    Bytes input;                          // what the peer "sends"
    std::size_t inputAt = 0;
    std::size_t chunk = 16384;            // at most this many input bytes per receive
    IoStatus atEnd = IoStatus::done;      // done: peer closed (0 bytes); or e.g. wouldBlock (time ran out)
    Bytes sent;                           // everything the client wrote
    std::vector<std::size_t> sentAtReceive;  // sent.size() at each receive call
    std::vector<Seconds> timesLeft;          // the time given to each connect and receive
    int connects = 0;
    bool open = false;
    bool cancelled = false;
};

class ScriptedByteStream final : public ByteStream {
public:
    explicit ScriptedByteStream(std::shared_ptr<ScriptedStreamState> state) : state_(std::move(state)) {}

    IoResult connect(const std::string&, std::uint16_t, Seconds timeLeft) override {
        state_->timesLeft.push_back(timeLeft);
        ++state_->connects;
        state_->open = state_->connectResult.status == IoStatus::done;
        return state_->connectResult;
    }

    IoResult send(ByteView bytes, Seconds) override {
        if (state_->cancelled) return {IoStatus::cancelled, 0, 0};
        IoResult result{IoStatus::done, bytes.size(), 0};
        if (!state_->sendResults.empty()) {
            result = state_->sendResults.front();
            state_->sendResults.pop_front();
        }
        if (result.status == IoStatus::done) {
            result.count = std::min(result.count, bytes.size());
            state_->sent.insert(state_->sent.end(), bytes.begin(),
                                bytes.begin() + static_cast<std::ptrdiff_t>(result.count));
        }
        return result;
    }

    IoResult receive(std::span<std::uint8_t> into, Seconds timeLeft) override {
        state_->timesLeft.push_back(timeLeft);
        if (state_->cancelled) return {IoStatus::cancelled, 0, 0};
        state_->sentAtReceive.push_back(state_->sent.size());
        if (!state_->receiveResults.empty()) {
            const IoResult result = state_->receiveResults.front();
            state_->receiveResults.pop_front();
            return result;
        }
        const std::size_t left = state_->input.size() - state_->inputAt;
        if (left == 0) return {state_->atEnd, 0, state_->atEnd == IoStatus::done ? 0 : 11};
        const std::size_t count = std::min({left, into.size(), state_->chunk});
        std::copy_n(state_->input.begin() + static_cast<std::ptrdiff_t>(state_->inputAt), count, into.begin());
        state_->inputAt += count;
        return {IoStatus::done, count, 0};
    }

    void close() override { state_->open = false; }
    bool isOpen() const override { return state_->open; }
    void cancel() override { state_->cancelled = true; }

private:
    std::shared_ptr<ScriptedStreamState> state_;
};

}  // namespace krv::test
