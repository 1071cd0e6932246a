// The console's single-threaded loop: poll the socket, the command input and the signal pipe.
#include "PhoneConsole.h"

#include "FeedbackText.h"
#include "SimControl.h"
#include "Terminal.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <poll.h>
#include <unistd.h>

namespace krv::phone {
namespace {

// Limits drawing to about ten frames a second, however many events mark the view dirty.
constexpr double redrawInterval = 0.1;
constexpr double faderReleaseDelay = 0.5;  // the phone lets go of a fader this long after the last step
// Upper bound on one sleep. The link state is computed from the current time, so it has to be
// looked at again even when nothing arrives.
constexpr double longestPoll = 0.25;
constexpr int fineFaderStep = 328;  // about 2 %
constexpr int coarseFaderStep = 1638;  // about 10 %
constexpr std::uint8_t centrePan = 6;
// Bounds the memory used by a long run whose script has no waitfor to clear the backlog.
constexpr std::size_t maxUnmatchedLines = 100000;

// Always sixteen digits, so tokens line up: 255 prints as 0x00000000000000ff. That is 18
// characters and the terminator, within the 24 of buf.
std::string tokenText(std::uint64_t token) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "0x%016llx", static_cast<unsigned long long>(token));
  return buf;
}

}  // namespace

PhoneConsole::PhoneConsole(const Options& options, UdpLink link, std::uint64_t token,
                           std::vector<CommandSource> sources, bool interactive)
    : options_(options),
      link_(std::move(link)),
      token_(token),
      sources_(std::move(sources)),
      interactive_(interactive),
      start_(std::chrono::steady_clock::now()) {
  // Uses the member link_, because the parameter has been moved from by this point.
  view_.target = link_.peer();
  view_.token = token_;
}

PhoneConsole::~PhoneConsole() = default;

// Seconds since construction on the steady clock, so setting the system time does not disturb the
// deadlines compared with it.
double PhoneConsole::now() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

void PhoneConsole::announce(const std::string& body) { emit(body); }

// Adds the time stamp and sends the line to one of two places: the capped event list, shown at a
// later redraw, or stdout. It does not check waitfor; callers whose lines may satisfy one pass the
// unstamped body to matchWaitFor first.
void PhoneConsole::emit(const std::string& body) {
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "t=%.3f ", now());
  const std::string line = stamp + body;
  if (interactive_) {
    view_.events.push_back(line);
    while (view_.events.size() > maxEvents) view_.events.pop_front();
    dirty_ = true;
    return;
  }
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  // Flushed per line so that a program reading through a pipe sees each event at once.
  std::fflush(stdout);
}

// Counts towards exit status 1 in run(). Full-screen prompt mistakes call emit directly and so
// leave the status alone.
void PhoneConsole::error(const std::string& message) {
  ++errors_;
  emit("error " + message);
}

// Like expect: a waitfor also sees lines printed before it started, back to where the previous one matched,
// so a reply that beat the command to the console is not missed.
void PhoneConsole::matchWaitFor(const std::string& body) {
  if (waitFor_ && body.find(waitFor_->text) != std::string::npos) {
    waitFor_.reset();
    // The matching line is not stored either, so the next waitfor can only match something later.
    unmatched_.clear();
    return;
  }
  unmatched_.push_back(body);
  if (unmatched_.size() > maxUnmatchedLines) unmatched_.pop_front();
}

// Returns false when a stored line already satisfies the wait, in which case waitFor_ stays unset
// and the script goes straight on. The match and everything before it are dropped: with A, B, C
// stored, waiting for B leaves only C.
bool PhoneConsole::startWaitFor(const WaitForCommand& command) {
  for (auto it = unmatched_.begin(); it != unmatched_.end(); ++it) {
    if (it->find(command.text) != std::string::npos) {
      unmatched_.erase(unmatched_.begin(), it + 1);
      return false;
    }
  }
  waitFor_ = command;
  waitForDeadline_ = now() + command.seconds;
  return true;
}

void PhoneConsole::sendHello(bool automatic) {
  const Bytes bytes = encodeHello(token_);
  const int rc = link_.send(bytes);
  // The automatic cadence would flood the screen's event list; line mode shows every hello.
  if (options_.printSent && !(interactive_ && automatic)) {
    emit("sent hello token=" + tokenText(token_) + " bytes=" + hexBytes(bytes));
  }
  // Reported after the "sent" line, so the output shows the attempt before its failure.
  if (rc != 0) noteLinkFailure(rc);
}

void PhoneConsole::sendDatagram(const std::string& label, const Bytes& bytes) {
  const int rc = link_.send(bytes);
  if (options_.printSent) emit("sent " + label + " bytes=" + hexBytes(bytes));
  if (rc != 0) noteLinkFailure(rc);
}

// An unreachable peer is a link state that may pass, so it does not raise the error count; it
// affects the exit status only if it still holds at the end. Other socket errors are counted.
void PhoneConsole::noteLinkFailure(int errorNumber) {
  if (isUnreachableError(errorNumber)) {
    state_.noteUnreachable(now(), std::strerror(errorNumber));
    reportLinkChange();
    return;
  }
  error(std::string("socket: ") + std::strerror(errorNumber));
}

// Drains the socket until receive reports nothing or a failure, so one wake-up handles a whole
// burst.
void PhoneConsole::receiveAll() {
  Bytes bytes;
  int err = 0;
  for (;;) {
    const UdpLink::Receive got = link_.receive(bytes, err);
    if (got == UdpLink::Receive::nothing) return;
    if (got == UdpLink::Receive::failed) {
      noteLinkFailure(err);
      return;
    }
    const Feedback message = decodeFeedback(bytes);
    // Applied before anything is printed or skipped, so the state also follows meter datagrams
    // whose lines are suppressed.
    state_.apply(message, now());
    dirty_ = true;
    std::string body = describeFeedback(message);
    if (options_.printHex) body += " hex=" + hexBytes(bytes);
    // Full-screen meters are folded into the summary and skip the link check below; run() makes
    // that check on every turn anyway.
    if (const auto* meters = std::get_if<Meters>(&message); meters && interactive_) {
      if (auto summary = meterSummary_.add(*meters, now())) emit(*summary);
      continue;
    }
    // With --no-meters a meter line is also hidden from waitfor, as the skip comes before
    // matchWaitFor.
    if (std::holds_alternative<Meters>(message) && !options_.printMeters) continue;
    matchWaitFor(body);
    emit(body);
    reportLinkChange();
  }
}

// Can be called freely after anything that might alter the state, since it prints only when the
// state differs from the last one shown.
void PhoneConsole::reportLinkChange() {
  const LinkState link = state_.linkState(now());
  if (shownLink_ == link) return;
  shownLink_ = link;
  std::string body = std::string("link state=") + linkStateName(link);
  if (link == LinkState::unreachable) body += " reason=" + quoted(state_.unreachableReason);
  matchWaitFor(body);
  emit(body);
}

// Sleeps until the nearest deadline that is active. At t = 10 with a hello due at 10.1 and a fader
// release at 10.05, the result is 0.05. Overdue deadlines are raised to 0, because poll takes a
// negative timeout as "wait for ever".
double PhoneConsole::pollTimeout() const {
  const double t = now();
  double until = t + longestPoll;
  if (options_.helloInterval > 0) until = std::min(until, nextHello_);
  if (waitUntil_ >= 0) until = std::min(until, waitUntil_);
  if (waitFor_) until = std::min(until, waitForDeadline_);
  if (heldStrip_) until = std::min(until, releaseAt_);
  if (interactive_) until = std::min(until, nextRedraw_);
  return std::max(0.0, until - t);
}

// --- line mode --------------------------------------------------------------------------------

bool PhoneConsole::blocked() {
  const double t = now();
  // A negative waitUntil_ means that no wait is running.
  if (waitUntil_ >= 0) {
    if (t < waitUntil_) return true;
    waitUntil_ = -1;
  }
  if (waitFor_) {
    if (t < waitForDeadline_) return true;
    // Must come before the reset, which destroys the text being quoted. The script then continues
    // with its next line, but the run will exit with 1.
    error("waitfor timed out text=" + quoted(waitFor_->text));
    waitFor_.reset();
    unmatched_.clear();
  }
  return false;
}

// Runs as many commands as it can in one turn and returns when a wait blocks, stdin has no full
// line yet, or the sources are used up. blocked() is tested first, so a wait or waitfor on the
// last line is still honoured before the run ends.
void PhoneConsole::runCommands() {
  while (!quit_ && !blocked()) {
    if (current_ >= sources_.size()) {
      quit_ = true;
      return;
    }
    CommandSource& source = sources_[current_];
    if (source.lines.empty()) {
      if (!source.ended) return;  // stdin: wait for more
      ++current_;
      continue;
    }
    const std::string line = std::move(source.lines.front());
    source.lines.pop_front();
    ++source.lineNumber;
    const ParsedCommand parsed = parseScriptLine(line);
    if (!parsed.command) {
      // A rejected line is counted and skipped; later lines still run.
      error("line=" + std::to_string(source.lineNumber) + " " + parsed.error);
      continue;
    }
    if (!execute(*parsed.command)) quit_ = true;
  }
}

// Returns false only for quit. Waits merely set a deadline here; blocked() is what holds back the
// next command.
bool PhoneConsole::execute(const ScriptCommand& command) {
  if (const auto* send = std::get_if<SendCommand>(&command)) {
    sendDatagram(send->label, send->bytes);
  } else if (std::holds_alternative<HelloCommand>(command)) {
    sendHello(false);
  } else if (const auto* wait = std::get_if<WaitCommand>(&command)) {
    waitUntil_ = now() + wait->seconds;
  } else if (const auto* waitFor = std::get_if<WaitForCommand>(&command)) {
    startWaitFor(*waitFor);
  } else if (std::holds_alternative<QuitCommand>(command)) {
    return false;
  }
  return true;
}

// Needs current_ to point at the stdin source, which run() makes sure of before polling stdin in
// line mode.
void PhoneConsole::readStdin() {
  CommandSource& source = sources_[current_];
  char buf[4096];
  const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
  if (n < 0) {
    if (errno == EAGAIN || errno == EINTR) return;
    source.ended = true;
  } else if (n == 0) {
    source.ended = true;
  } else {
    source.partial.append(buf, static_cast<std::size_t>(n));
  }
  std::size_t nl;
  // A read may end in the middle of a line, so the tail stays in partial: "hel" followed by
  // "lo\nqu" yields "hello" and keeps "qu".
  while ((nl = source.partial.find('\n')) != std::string::npos) {
    source.lines.push_back(source.partial.substr(0, nl));
    source.partial.erase(0, nl + 1);
  }
  // A last line without a newline still counts as a command.
  if (source.ended && !source.partial.empty()) {
    source.lines.push_back(source.partial);
    source.partial.clear();
  }
}

// --- full screen ------------------------------------------------------------------------------

void PhoneConsole::moveFader(int steps) {
  const std::size_t strip = view_.cursor;
  const auto s = static_cast<std::uint8_t>(strip);
  // An empty heldStrip_ also differs from strip, so the first step sends a touch. When another
  // strip is held, it is released first, so at most one fader is touched at a time.
  if (heldStrip_ != strip) {
    if (heldStrip_) sendDatagram("release", encodeStripCommand(CommandType::faderRelease, static_cast<std::uint8_t>(*heldStrip_)));
    sendDatagram("touch", encodeStripCommand(CommandType::faderTouch, s));
    heldStrip_ = strip;
    // The shown value is taken only at the touch; further steps build on heldValue_.
    heldValue_ = state_.strips[strip].fader;
  }
  // The sum is done in int, so it can pass either end before clamping: 100 - 328 becomes 0 instead
  // of wrapping.
  heldValue_ = static_cast<std::uint16_t>(std::clamp(heldValue_ + steps, 0, static_cast<int>(faderMax)));
  sendDatagram("fader", encodeFaderMove(s, heldValue_));
  // The receiver sends no fader feedback while the phone holds it, so show the value we sent.
  state_.strips[strip].fader = heldValue_;
  // Every step pushes the release back, so a run of key presses stays one touch.
  releaseAt_ = now() + faderReleaseDelay;
  dirty_ = true;
}

void PhoneConsole::toggleTransport() {
  if (options_.simControl.empty()) {
    emit("error transport: the phone protocol has no transport command; start with --sim-control PATH");
    return;
  }
  const std::string command = transportToggleCommand(state_.playing);
  emit("sim " + command + " -> " + simControl(options_.simControl, command));
}

void PhoneConsole::releaseIdleFader() {
  if (!heldStrip_ || now() < releaseAt_) return;
  sendDatagram("release", encodeStripCommand(CommandType::faderRelease, static_cast<std::uint8_t>(*heldStrip_)));
  heldStrip_.reset();
}

void PhoneConsole::onPromptKey(const Key& key) {
  switch (key.code) {
    case KeyCode::escape:
      view_.promptOpen = false;
      view_.prompt.clear();
      break;
    case KeyCode::backspace:
      if (!view_.prompt.empty()) view_.prompt.pop_back();
      break;
    case KeyCode::enter: {
      // Copied because the prompt is cleared before the line is parsed.
      const std::string line = view_.prompt;
      view_.promptOpen = false;
      view_.prompt.clear();
      const ParsedCommand parsed = parseScriptLine(line);
      if (!parsed.command) {
        emit("error " + parsed.error);
      } else if (std::holds_alternative<WaitCommand>(*parsed.command) ||
                 std::holds_alternative<WaitForCommand>(*parsed.command)) {
        // blocked() is not called in full-screen mode, so nothing would honour or clear the wait,
        // and once its deadline passed pollTimeout would stay at 0 and keep the loop spinning.
        emit("error wait and waitfor belong to line mode");
      } else if (!execute(*parsed.command)) {
        quit_ = true;
      }
      break;
    }
    case KeyCode::character:
      // Drops control characters. Without the unsigned cast, bytes from 0x80 up would be negative
      // where char is signed and would be dropped too.
      if (static_cast<unsigned char>(key.ch) >= 0x20) view_.prompt += key.ch;
      break;
    default:
      break;
  }
  dirty_ = true;
}

// An open prompt gets every key first, so q is then a letter and not the quit key.
void PhoneConsole::onKey(const Key& key) {
  if (view_.promptOpen) return onPromptKey(key);
  const auto strip = static_cast<std::uint8_t>(view_.cursor);
  auto stripCommand = [&](const char* label, CommandType type) {
    sendDatagram(label, encodeStripCommand(type, strip));
  };
  dirty_ = true;
  switch (key.code) {
    case KeyCode::left: view_.cursor = view_.cursor > 0 ? view_.cursor - 1 : 0; return;
    case KeyCode::right: view_.cursor = std::min(view_.cursor + 1, state_.width - 1); return;
    case KeyCode::up: return moveFader(fineFaderStep);
    case KeyCode::down: return moveFader(-fineFaderStep);
    case KeyCode::pageUp: return moveFader(coarseFaderStep);
    case KeyCode::pageDown: return moveFader(-coarseFaderStep);
    case KeyCode::character: break;
    default: return;
  }
  switch (key.ch) {
    case 'h': return onKey(Key{KeyCode::left, 0});
    case 'l': return onKey(Key{KeyCode::right, 0});
    case 'k': return moveFader(fineFaderStep);
    case 'j': return moveFader(-fineFaderStep);
    case 'm': return stripCommand("mute", CommandType::mutePress);
    case 's': return stripCommand("solo", CommandType::soloPress);
    case 'r': return stripCommand("rec", CommandType::recordPress);
    case 'e': return stripCommand("select", CommandType::selectPress);
    case 'i': return stripCommand("inputmon", CommandType::inputMonitorToggle);
    case ',': return sendDatagram("vpot", encodeVpotTurn(strip, -1));
    case '.': return sendDatagram("vpot", encodeVpotTurn(strip, 1));
    case 'p': return sendDatagram("panhalf", encodeBare(CommandType::panHalfToggle));
    case 'c': return sendDatagram("pan", encodePanPosition(strip, centrePan));
    // The bracket keys move by bank with codes 1 and 3, the braces by channel with 0 and 2; the
    // opening one of each pair sends the lower code.
    case '[': return sendDatagram("bank", encodeBankMove(1));
    case ']': return sendDatagram("bank", encodeBankMove(3));
    case '{': return sendDatagram("bank", encodeBankMove(0));
    case '}': return sendDatagram("bank", encodeBankMove(2));
    case 'R': return sendDatagram("rescan", encodeBare(CommandType::rescan));
    case 'T': return sendDatagram("takeover", encodeBare(CommandType::takeOver));
    case 'H': return sendHello(false);
    case ' ': return toggleTransport();
    case 'g':
      view_.promptOpen = true;
      // Pre-fills the command so that only the track number is left to type; Enter runs it through
      // the ordinary script parser.
      view_.prompt = "jump ";
      return;
    case ':':
      view_.promptOpen = true;
      view_.prompt.clear();
      return;
    case 'q': quit_ = true; return;
    default: break;
  }
  if (key.ch >= '1' && key.ch <= '6') {
    // Keys 1..6 send 0..5 in the order trim, latch, read, off, write, touch. These are not the
    // codes in mode feedback: key 3 sends 2 for read, while feedback reports read as 1.
    sendDatagram("automode", encodeSetAutoMode(strip, static_cast<std::uint8_t>(key.ch - '1')));
  }
}

void PhoneConsole::redraw() {
  int rows = 24;
  int cols = 80;
  if (terminal_) terminal_->size(rows, cols);
  // The width comes from received state and may have shrunk since the cursor last moved.
  view_.cursor = std::min(view_.cursor, state_.width - 1);
  const std::string frame = renderScreen(state_, view_, now(), rows, cols);
  std::fwrite(frame.data(), 1, frame.size(), stdout);
  std::fflush(stdout);
  dirty_ = false;
}

// --- loop -------------------------------------------------------------------------------------

int PhoneConsole::run(int signalFd) {
  if (interactive_) terminal_ = std::make_unique<Terminal>();
  reportLinkChange();
  while (!quit_) {
    const double t = now();
    // With an interval of 1, a hello due at 5.0 and sent at 5.02 puts the next at 6.0. After a
    // stall until 15.0 the next is at 15.5, not ten at once.
    if (options_.helloInterval > 0 && t >= nextHello_) {
      sendHello(true);
      // Keep the cadence without catching up in a burst after a stall.
      nextHello_ = std::max(nextHello_ + options_.helloInterval, t + options_.helloInterval / 2);
    }
    if (interactive_) {
      releaseIdleFader();
    } else {
      runCommands();
    }
    reportLinkChange();
    // Leaves before polling, so a quit command does not wait out one more sleep.
    if (quit_) break;
    if (interactive_ && t >= nextRedraw_) {
      redraw();
      nextRedraw_ = t + redrawInterval;
    }
    // In line mode stdin is polled only while it is the current source and still open. Otherwise
    // its end of file would wake poll on every turn, and its lines would be taken before earlier
    // scripts had finished.
    const bool readInput =
        interactive_ || (current_ < sources_.size() && sources_[current_].isStdin && !sources_[current_].ended);
    // stdin comes last so that passing a count of 2 leaves it out.
    pollfd fds[3] = {{link_.fd(), POLLIN, 0}, {signalFd, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    // Rounded up, so a deadline 0.4 ms away sleeps for 1 ms instead of looping with a timeout of
    // 0.
    const int timeoutMs = static_cast<int>(std::ceil(pollTimeout() * 1000));
    if (::poll(fds, readInput ? 3 : 2, timeoutMs) < 0 && errno != EINTR) {
      error(std::string("poll: ") + std::strerror(errno));
      break;
    }
    // Any event on the signal pipe ends the loop normally, so the steps after it still run.
    if (fds[1].revents != 0) break;
    if (fds[0].revents != 0) receiveAll();
    if (readInput && fds[2].revents != 0) {
      if (interactive_) {
        char buf[256];
        const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        // End of input quits the full screen; a failed read gives feed an empty view.
        if (n == 0) quit_ = true;
        for (const Key& key : keys_.feed(std::string_view(buf, n > 0 ? static_cast<std::size_t>(n) : 0))) onKey(key);
      } else {
        readStdin();
      }
    }
  }
  // Picks up what has already arrived, including an error reported for the last send, before the
  // link state decides the exit status.
  receiveAll();
  if (heldStrip_) {
    // Makes the release due at once, so the receiver is not left with a touched fader.
    releaseAt_ = 0;
    releaseIdleFader();
  }
  const LinkState link = state_.linkState(now());
  terminal_.reset();
  // Tested first, so an unreachable receiver gives 3 even when commands have failed as well.
  if (link == LinkState::unreachable) return 3;
  return errors_ > 0 ? 1 : 0;
}

}  // namespace krv::phone
