// korvane-phone as a process against a small fake receiver on 127.0.0.1: printed lines, hello cadence,
// busy and take-over, script errors, an unreachable receiver, a missing Avahi daemon, SIGTERM, and the
// full-screen keys on a pseudo-terminal.
#include "PhoneCodec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace krv::phone {
namespace {

using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

// A receiver stand-in: answers hellos with 01 7F and a few feedback messages, or with 01 7D while busy,
// until a take-over request arrives. Records what it got and when.
class FakeReceiver {
 public:
  // `at` counts seconds from the start of loop(), not of the test, so only differences between
  // arrivals mean anything.
  struct Arrival {
    double at;
    Bytes bytes;
  };

  // The port is left at 0, so the kernel picks a free one and getsockname reads it back. The
  // thread starts last because loop() needs fd_ to be bound already.
  explicit FakeReceiver(bool startBusy = false) : busy_(startBusy) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { loop(); });
  }
  // The order matters: raise the flag, join, then close. Closing first would leave the loop
  // polling a descriptor that may already belong to something else.
  ~FakeReceiver() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }

  std::uint16_t port() const { return port_; }
  // Hands out a copy taken under the lock, so a test can inspect it while the loop still appends.
  std::vector<Arrival> arrivals() {
    std::lock_guard lock(mutex_);
    return arrivals_;
  }

 private:
  void loop() {
    const auto start = Clock::now();
    // Bounded: the test's own timeout is the outer limit, this one keeps a stuck test from spinning.
    while (!stop_ && Clock::now() - start < std::chrono::seconds(30)) {
      pollfd p{fd_, POLLIN, 0};
      // The 50 ms timeout bounds how long a raised stop_ goes unnoticed, and so how long the
      // destructor blocks.
      if (::poll(&p, 1, 50) <= 0) continue;
      Bytes buf(2048);
      sockaddr_storage from{};
      socklen_t len = sizeof from;
      const ssize_t n = ::recvfrom(fd_, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (n < 0) continue;
      buf.resize(static_cast<std::size_t>(n));
      {
        // Recorded before answering: once the console has printed a reply, the datagram that
        // caused it is sure to be in arrivals_.
        std::lock_guard lock(mutex_);
        arrivals_.push_back({Seconds(Clock::now() - start).count(), buf});
      }
      answer(buf, from, len);
    }
  }

  void reply(const Bytes& b, const sockaddr_storage& to, socklen_t len) {
    ::sendto(fd_, b.data(), b.size(), 0, reinterpret_cast<const sockaddr*>(&to), len);
  }

  void answer(const Bytes& got, const sockaddr_storage& from, socklen_t len) {
    // Clearing busy_ first lets the take-over fall past the busy branch, but it is no hello and
    // gets no answer itself. The console hears 01 7F only on its next hello.
    if (got.size() >= 2 && got[1] == static_cast<std::uint8_t>(CommandType::takeOver)) busy_ = false;
    // While busy, whatever arrives is answered with 01 7D, not just hellos.
    if (busy_) {
      reply({1, 125}, from, len);
      return;
    }
    if (got.size() < 2 || got[1] != static_cast<std::uint8_t>(CommandType::hello)) return;
    reply({1, 127}, from, len);
    reply({1, 16, 0, 'K', 'i', 'c', 'k'}, from, len);
    // The value is big-endian: 0x1F, 0xFF is 8191, the number the cadence test expects in the
    // fader line.
    reply({1, 18, 3, 0x1F, 0xFF}, from, len);
    reply({1, 22, 0, 16, 0, 40, 8}, from, len);
    // Levels go in left/right pairs, so 0, 5, 12, 0 prints as two strips, 0/5 and 12/0.
    reply({1, 17, 0, 5, 12, 0}, from, len);
    reply({1, 18, 3}, from, len);  // cut short: must print as malformed, not stop the console
  }

  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> busy_;
  std::atomic<bool> stop_{false};
  // Guards arrivals_, which the loop thread fills and the test thread copies.
  std::mutex mutex_;
  std::vector<Arrival> arrivals_;
  std::thread thread_;
};

// The console as a child process with piped stdin, stdout and stderr.
class Console {
 public:
  // Forks with one pipe per standard stream. The close-on-exec originals vanish at execv, while
  // the dup2 copies on 0 to 2 lack that flag and survive. Otherwise the child would hold the write
  // end of its own stdin and never see end of file.
  explicit Console(std::vector<std::string> args, bool noSystemBus = true) {
    int in[2], out[2], err[2];
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::dup2(err[1], 2);
      // No system bus: --host must work without Avahi, and discovery must say so.
      if (noSystemBus) ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/korvane-test-bus", 1);
      std::vector<char*> argv{const_cast<char*>(KRV_PHONE_BINARY)};
      // execv wants writable, null-terminated strings; `args` is taken by value, so these pointers
      // stay valid until the exec.
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    // Only the parent's ends remain. Had it kept the child's write ends open, the reads would
    // never report end of file and readUntil could stop only on its predicate or deadline.
    stdin_ = in[1];
    stdout_ = out[0];
    stderr_ = err[0];
  }
  ~Console() {
    if (stdin_ >= 0) ::close(stdin_);
    ::close(stdout_);
    ::close(stderr_);
    // A failed fork leaves pid_ at -1, and kill(-1) would signal every process this user may
    // signal. A reaped pid must not be signalled either, since the system may have given it to
    // another process.
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  // ASSERT returns from this helper only; the calling test goes on after a failed write.
  void write(const std::string& text) { ASSERT_EQ(::write(stdin_, text.data(), text.size()), ssize_t(text.size())); }
  // The child sees end of file. The -1 keeps the destructor from closing the descriptor a second
  // time.
  void closeStdin() {
    ::close(stdin_);
    stdin_ = -1;
  }
  void signal(int sig) { ::kill(pid_, sig); }

  // Reads both streams until `done(stdoutText)` holds or the child ends; false at the deadline.
  bool readUntil(const std::function<bool(const std::string&)>& done, double seconds) {
    // Fixed once, so many small reads share one time budget instead of each restarting it.
    const auto deadline = Clock::now() + Seconds(seconds);
    bool outOpen = true, errOpen = true;
    // Text gathered by earlier calls is tested before any new read. The loop also ends when both
    // streams close, so a true result alone does not prove that `done` held.
    while ((outOpen || errOpen) && !done(out_)) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      // poll skips negative descriptors. A stream at end of file is passed as -1, since it would
      // otherwise report a hang-up at once each time and turn the loop into a busy spin.
      pollfd fds[2] = {{outOpen ? stdout_ : -1, POLLIN, 0}, {errOpen ? stderr_ : -1, POLLIN, 0}};
      if (::poll(fds, 2, static_cast<int>(left)) <= 0) continue;
      char buf[4096];
      // Tests for any event, not just POLLIN: a hang-up without data must reach read(), whose 0
      // marks the stream as ended.
      if (fds[0].revents) {
        const ssize_t n = ::read(stdout_, buf, sizeof buf);
        if (n <= 0) outOpen = false;
        else out_.append(buf, static_cast<std::size_t>(n));
      }
      if (fds[1].revents) {
        const ssize_t n = ::read(stderr_, buf, sizeof buf);
        if (n <= 0) errOpen = false;
        else err_.append(buf, static_cast<std::size_t>(n));
      }
    }
    return true;
  }

  // Exit status after reading everything, or -1 when the child is still running at the deadline.
  int finish(double seconds) {
    // The predicate never holds, so this drains both pipes until they close. Waiting for the exit
    // without draining could hang, as a child blocked on a full pipe cannot finish.
    if (!readUntil([](const std::string&) { return false; }, seconds)) return -1;
    // A second, fresh deadline: the whole call may take up to twice `seconds`.
    const auto deadline = Clock::now() + Seconds(seconds);
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (Clock::now() > deadline) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    reaped_ = true;
    // Follows the shell's convention: death by SIGTERM gives 128 + 15 = 143. A plain 127 is what
    // the child returns when execv fails.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  int stdin_ = -1, stdout_ = -1, stderr_ = -1;
  // Both grow across calls, so out() holds all output read so far, not just the latest part.
  std::string out_, err_;
};

// A final newline adds no empty entry: "a\nb\n" gives a and b, and so does "a\nb".
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < text.size()) {
    const auto nl = text.find('\n', at);
    // Without a newline, nl is npos and the length is huge; substr cuts it to the rest of the
    // text.
    out.push_back(text.substr(at, nl - at));
    if (nl == std::string::npos) break;
    at = nl + 1;
  }
  return out;
}

// Index of the first line at or after `from` whose text after the time stamp is `body`; -1 if none.
int findLine(const std::vector<std::string>& ls, const std::string& body, int from = 0) {
  for (int i = from; i < static_cast<int>(ls.size()); ++i) {
    const auto space = ls[i].find(' ');
    // The whole rest of the line must match, so searching for "busy" does not hit "link
    // state=busy".
    if (ls[i].rfind("t=", 0) == 0 && space != std::string::npos && ls[i].substr(space + 1) == body) return i;
  }
  return -1;
}

// Byte 1 is the message type, and 0 is a hello. Arrival times are kept for measuring the cadence.
std::vector<FakeReceiver::Arrival> hellos(const std::vector<FakeReceiver::Arrival>& all) {
  std::vector<FakeReceiver::Arrival> out;
  for (const auto& a : all) {
    if (a.bytes.size() >= 2 && a.bytes[1] == 0) out.push_back(a);
  }
  return out;
}

std::vector<std::string> baseArgs(std::uint16_t port) { return {"--host", "127.0.0.1", "--port", std::to_string(port)}; }

TEST(PhoneLoopback, PrintsDecodedFeedbackAndKeepsTheHelloCadence) {
  FakeReceiver receiver;
  Console console(baseArgs(receiver.port()));
  // The waitfor text is only the beginning of the printed name line. The 2.3 s wait then keeps the
  // run alive long enough for the hellos due at 1 and 2 s.
  console.write("fader 3 0.5\nwaitfor 3 name strip=0\nwait 2.3\nquit\n");
  ASSERT_EQ(console.finish(15), 0) << console.out() << console.err();

  const auto ls = lines(console.out());
  // The fader value 0.5 becomes 0x1fff: half of 16383 is 8191.5, cut to 8191. The last entry shows
  // that the truncated message is reported with its bytes.
  for (const char* body : {"link state=waiting", "sent fader bytes=0101031fff", "hello-reply", "link state=connected",
                           "name strip=0 text=\"Kick\"", "fader strip=3 value=8191", "bank pos=16 count=40 width=8",
                           "meters strips=2 levels=0/5,12/0", "malformed type=18 reason=length bytes=011203"}) {
    EXPECT_GE(findLine(ls, body), 0) << body << "\n" << console.out();
  }
  for (const auto& l : ls) EXPECT_EQ(l.rfind("t=", 0), 0u) << l;

  const auto got = receiver.arrivals();
  const auto hs = hellos(got);
  // A hello at once and then one a second: at 0, 1, 2 and perhaps 3 within the ~2.3 s run.
  ASSERT_GE(hs.size(), 3u);
  ASSERT_LE(hs.size(), 4u);
  for (std::size_t i = 0; i < hs.size(); ++i) {
    // Two leading bytes and an eight-byte token.
    EXPECT_EQ(hs[i].bytes.size(), 10u);
    EXPECT_EQ(hs[i].bytes, hs[0].bytes) << "the token must stay the same for the run";
    if (i > 0) {
      const double gap = hs[i].at - hs[i - 1].at;
      // Wide bounds around one second, to tolerate a loaded machine.
      EXPECT_GT(gap, 0.8) << i;
      EXPECT_LT(gap, 1.6) << i;
    }
  }
  EXPECT_NE(hs[0].bytes, encodeHello(0)) << "a random token is never 0";
  const Bytes fader{1, 1, 3, 0x1F, 0xFF};
  EXPECT_TRUE(std::any_of(got.begin(), got.end(), [&](const auto& a) { return a.bytes == fader; }));
}

TEST(PhoneLoopback, BusyUntilTakeOverWithTheGivenToken) {
  FakeReceiver receiver(/*startBusy=*/true);
  auto args = baseArgs(receiver.port());
  args.insert(args.end(), {"--token", "0x0102030405060708", "--no-meters"});
  Console console(args);
  // The second waitfor depends on a further hello, because the receiver answers the take-over with
  // silence; 3 s leaves room for it at one hello a second.
  console.write("waitfor 3 link state=busy\ntakeover\nwaitfor 3 link state=connected\nquit\n");
  ASSERT_EQ(console.finish(15), 0) << console.out() << console.err();

  const auto ls = lines(console.out());
  const int busy = findLine(ls, "busy");
  const int busyState = findLine(ls, "link state=busy");
  const int takeover = findLine(ls, "sent takeover bytes=0125");
  // Searching from the take-over line on proves that the connection came after it.
  const int connected = findLine(ls, "link state=connected", takeover);
  EXPECT_GE(busy, 0) << console.out();
  EXPECT_GT(busyState, busy);
  EXPECT_GT(takeover, busyState);
  EXPECT_GT(connected, takeover) << console.out();
  EXPECT_GE(findLine(ls, "sent hello token=0x0102030405060708 bytes=01000102030405060708"), 0) << console.out();
  // The receiver does send meters after an accepted hello, so their absence is the work of
  // --no-meters.
  EXPECT_EQ(console.out().find("meters"), std::string::npos);
  EXPECT_EQ(hellos(receiver.arrivals()).front().bytes, encodeHello(0x0102030405060708ULL));
}

TEST(PhoneLoopback, ScriptErrorsArePrintedAndSetTheExitStatus) {
  FakeReceiver receiver;
  const std::string script = ::testing::TempDir() + "phone-errors.txt";
  // Blank and comment lines are harmless, the failed waitfor does not stop the script, and "mute
  // 2" stands after quit to show that it is never sent.
  std::ofstream(script) << "bogus\nfader 3 2\n\n# comment\nmute 1\nwaitfor 0.3 never-printed\nquit\nmute 2\n";
  auto args = baseArgs(receiver.port());
  args.insert(args.end(), {"--script", script, "--hello-interval", "0"});
  Console console(args);
  EXPECT_EQ(console.finish(15), 1) << console.out() << console.err();

  const auto ls = lines(console.out());
  EXPECT_GE(findLine(ls, "error line=1 unknown command \"bogus\""), 0) << console.out();
  EXPECT_GE(findLine(ls, "error line=2 fader: bad fader value \"2\" (0..1)"), 0) << console.out();
  EXPECT_GE(findLine(ls, "sent mute bytes=010401"), 0) << console.out();
  EXPECT_GE(findLine(ls, "error waitfor timed out text=\"never-printed\""), 0) << console.out();
  EXPECT_EQ(findLine(ls, "sent mute bytes=010402"), -1) << "nothing runs after quit";
  // With the automatic hello off, the receiver sees only the commands.
  const auto got = receiver.arrivals();
  // One datagram also proves that neither the unknown command nor the out-of-range fader was sent.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].bytes, (Bytes{1, 4, 1}));
}

TEST(PhoneLoopback, UnreachableReceiverIsReportedNotFatal) {
  std::uint16_t port = 0;
  {
    // A port nobody listens on: bind one, note it, close it.
    FakeReceiver gone;
    // The receiver's destructor closes the socket at the end of this block; from then on loopback
    // refuses datagrams to the port.
    port = gone.port();
  }
  Console console(baseArgs(port));
  console.write("waitfor 3 link state=unreachable\nmute 1\nquit\n");
  // The mute and quit lines still run; the failure shows only in the exit status.
  EXPECT_EQ(console.finish(15), 3) << console.out() << console.err();
  const auto ls = lines(console.out());
  EXPECT_GE(findLine(ls, "link state=unreachable reason=\"Connection refused\""), 0) << console.out();
  EXPECT_GE(findLine(ls, "sent mute bytes=010401"), 0) << console.out();
  // The refusal usually arrives before the waitfor line is read; waitfor must still see it.
  EXPECT_EQ(console.out().find(" error "), std::string::npos) << console.out();
}

TEST(PhoneLoopback, WithoutAvahiItAsksForHost) {
  // Without --host the console must discover a receiver, and the bus address set in the child
  // leads nowhere.
  Console console({"--discover-timeout", "1", "--script", "-"});
  console.closeStdin();
  EXPECT_EQ(console.finish(15), 2);
  EXPECT_NE(console.err().find("no receiver found by DNS-SD"), std::string::npos) << console.err();
  EXPECT_NE(console.err().find("--host HOST"), std::string::npos) << console.err();
  // The advice belongs on stderr; stdout stays free for time-stamped lines.
  EXPECT_EQ(console.out(), "");
}

TEST(PhoneLoopback, BadOptionsAndUnknownHostsFailAtStart) {
  // Status 2 covers bad options and an unreadable script, 3 a host that cannot be resolved. Names
  // under .invalid are reserved and never resolve.
  const std::pair<std::vector<std::string>, int> cases[] = {
      {{"--port", "0"}, 2},
      {{"--bogus"}, 2},
      {{"--host", "no-such-host.invalid"}, 3},
      {{"--host", "127.0.0.1", "--script", "/nonexistent/script.txt"}, 2},
  };
  for (const auto& [args, status] : cases) {
    Console console(args);
    EXPECT_EQ(console.finish(15), status) << args[0] << ": " << console.err();
    EXPECT_EQ(console.err().rfind("korvane-phone: ", 0), 0u) << console.err();
  }
}

TEST(PhoneLoopback, TermSignalEndsAWaitingRunCleanly) {
  FakeReceiver receiver;
  Console console(baseArgs(receiver.port()));
  // Stdin stays open with no commands: only the signal can end the run.
  ASSERT_TRUE(console.readUntil([](const std::string& out) { return out.find("hello-reply") != std::string::npos; }, 10))
      << console.out();
  // Sent only after a hello-reply was printed, so the console is known to be up and running. Dying
  // of the signal would give 143 from finish(), not 0.
  console.signal(SIGTERM);
  EXPECT_EQ(console.finish(10), 0) << console.out() << console.err();
}

// Keys on a real pseudo-terminal become the phone's datagrams, and quitting gives the terminal back.
TEST(PhoneLoopback, FullScreenKeysSendCommandsAndRestoreTheTerminal) {
  FakeReceiver receiver;
  int master = -1;
  winsize size{};
  // A fixed size keeps the layout independent of the terminal that runs the tests.
  size.ws_row = 30;
  size.ws_col = 120;
  // Gives the child a terminal for all three streams, which Console's pipes cannot do.
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const std::string port = std::to_string(receiver.port());
    ::execl(KRV_PHONE_BINARY, KRV_PHONE_BINARY, "--host", "127.0.0.1", "--port", port.c_str(), "--hello-interval", "0",
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  std::string screen;
  // Both a pause and a drain: it runs for the full time, collecting output so that the child never
  // blocks on a full terminal buffer, and returns early only when the read fails or ends.
  auto pump = [&](double seconds) {
    const auto end = Clock::now() + Seconds(seconds);
    while (Clock::now() < end) {
      pollfd p{master, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      char buf[8192];
      const ssize_t n = ::read(master, buf, sizeof buf);
      if (n <= 0) return;
      screen.append(buf, static_cast<std::size_t>(n));
    }
  };
  pump(0.5);
  // In order: one strip right, arrow up, mute, open the prompt, its text, Enter, quit.
  for (const char* key : {"l", "\x1b[A", "m", ":", "mute 5", "\r", "q"}) {
    ASSERT_EQ(::write(master, key, std::strlen(key)), static_cast<ssize_t>(std::strlen(key)));
    // With these pauses Enter comes about 0.6 s after the arrow key, so the release due at 0.5 s
    // can fall on either side of the prompt's mute.
    pump(0.15);
  }
  int status = -1;
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    pump(0.05);
    if (Clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      FAIL() << "the console did not quit on q";
    }
  }
  pump(0.2);
  ::close(master);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // ?1049h switches to the alternate screen, ?25h shows the cursor and ?1049l switches back.
  EXPECT_NE(screen.find("\x1b[?1049h"), std::string::npos);
  EXPECT_NE(screen.find("\x1b[?25h\x1b[?1049l"), std::string::npos) << "cursor and main screen given back";
  EXPECT_NE(screen.find("Korvane phone"), std::string::npos);

  // Strip 1 (after one step right): touch, one fine fader step up from 0, mute; the prompt's mute 5.
  // The fader is released once, 0.5 s after its last step or at quit, whichever comes first.
  const Bytes release{1, 3, 1};
  // Holds everything but the release, whose place in the sequence depends on timing.
  std::vector<Bytes> sent;
  int releases = 0;
  for (const auto& a : receiver.arrivals()) {
    if (a.bytes == release) {
      ++releases;
      // By then the touch and the fader step must both have been sent.
      EXPECT_GE(sent.size(), 2u) << "released before the fader moved";
    } else {
      sent.push_back(a.bytes);
    }
  }
  EXPECT_EQ(releases, 1);
  // 0x0148 is 328 of 16383, about two percent. The fader starts from 0 because no hello is sent,
  // so the receiver never gives feedback.
  const std::vector<Bytes> expected{{1, 2, 1}, {1, 1, 1, 0x01, 0x48}, {1, 4, 1}, {1, 4, 5}};
  EXPECT_EQ(sent, expected);
}

}  // namespace
}  // namespace krv::phone
