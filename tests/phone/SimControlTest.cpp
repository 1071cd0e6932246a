// The transport key's path to the simulator: one line out, its one-line answer back, and a clear
// error instead of a hang when the simulator is not there or does not answer.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "SimControl.h"

namespace krv::phone {
namespace {

// A control socket that reads one line and answers with `reply` (nothing when empty).
class FakeControl {
 public:
  explicit FakeControl(std::string reply)
      : path_((std::filesystem::temp_directory_path() / ("krv-simctl-" + std::to_string(::getpid()))).string()),
        reply_(std::move(reply)) {
    ::unlink(path_.c_str());
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path_.c_str(), path_.size() + 1);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(fd_, 1), 0);
    thread_ = std::thread([this] {
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      char buf[256];
      std::string in;
      while (in.find('\n') == std::string::npos) {
        const ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        in.append(buf, static_cast<std::size_t>(n));
      }
      received_ = in;
      if (reply_.empty()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));  // silent, the connection open
      } else {
        ::send(c, reply_.data(), reply_.size(), MSG_NOSIGNAL);
      }
      ::close(c);
    });
  }
  ~FakeControl() {
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
    ::unlink(path_.c_str());
  }
  const std::string& path() const { return path_; }
  // What the client sent, once the fake has answered.
  std::string received() {
    if (thread_.joinable()) thread_.join();
    return received_;
  }

 private:
  std::string path_;
  std::string reply_;
  int fd_ = -1;
  std::thread thread_;
  std::string received_;
};

TEST(SimControl, SendsOneLineAndReturnsTheFirstLineOfTheAnswer) {
  FakeControl control("ok {\"playing\":true}\nstray\n");
  EXPECT_EQ(simControl(control.path(), transportToggleCommand(false), 2.0), "ok {\"playing\":true}");
  EXPECT_EQ(control.received(), "transport play\n");
}

TEST(SimControl, ASilentOrMissingSimulatorIsAnErrorNotAHang) {
  {
    FakeControl silent("");
    const auto start = std::chrono::steady_clock::now();
    const std::string answer = simControl(silent.path(), "transport stop", 0.2);
    EXPECT_EQ(answer, "error no answer from the simulator");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  }
  const std::string missing = simControl("/nonexistent-dir/ptsim.sock", "transport play", 0.2);
  EXPECT_EQ(missing.rfind("error cannot reach /nonexistent-dir/ptsim.sock", 0), 0u) << missing;
}

}  // namespace
}  // namespace krv::phone
