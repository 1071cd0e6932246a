// The console's event loop: hello cadence, receiving, the command sources and the two front ends.
#pragma once

#include "ConsoleState.h"
#include "KeyInput.h"
#include "MeterSummary.h"
#include "Options.h"
#include "Screen.h"
#include "ScriptCommand.h"
#include "UdpLink.h"

#include <chrono>
#include <memory>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace krv::phone {

class Terminal;

// Where line-mode commands come from: a script read up front, or stdin read as lines arrive.
struct CommandSource {
  std::string name;  // file name, or "-"
  std::deque<std::string> lines;
  bool isStdin = false;
  bool ended = false;
  std::size_t lineNumber = 0;
  std::string partial;  // stdin bytes after the last newline
};

class PhoneConsole {
 public:
  PhoneConsole(const Options& options, UdpLink link, std::uint64_t token, std::vector<CommandSource> sources,
               bool interactive);
  ~PhoneConsole();
  PhoneConsole(const PhoneConsole&) = delete;
  PhoneConsole& operator=(const PhoneConsole&) = delete;
  // Runs until quit, end of commands or a signal; returns the exit status. `signalFd` becomes readable on a signal.
  int run(int signalFd);
  // A line printed before the loop starts (the discovered service, for example).
  void announce(const std::string& body);

 private:
  double now() const;
  void emit(const std::string& body);
  void error(const std::string& message);
  void matchWaitFor(const std::string& body);
  bool startWaitFor(const WaitForCommand& command);  // false when an earlier line already matches
  void sendHello(bool automatic);
  void sendDatagram(const std::string& label, const Bytes& bytes);
  void noteLinkFailure(int errorNumber);
  void receiveAll();
  void reportLinkChange();
  double pollTimeout() const;

  // Line mode.
  void runCommands();
  bool execute(const ScriptCommand& command);  // false ends the run
  void readStdin();
  bool blocked();

  // Full screen.
  void onKey(const Key& key);
  void onPromptKey(const Key& key);
  void moveFader(int steps);
  void toggleTransport();
  void releaseIdleFader();
  void redraw();

  Options options_;
  UdpLink link_;
  std::uint64_t token_;
  std::vector<CommandSource> sources_;
  std::size_t current_ = 0;
  bool interactive_;
  std::chrono::steady_clock::time_point start_;

  ConsoleState state_;
  std::optional<LinkState> shownLink_;
  double nextHello_ = 0;
  bool quit_ = false;
  int errors_ = 0;

  double waitUntil_ = -1;
  std::optional<WaitForCommand> waitFor_;
  double waitForDeadline_ = -1;
  std::deque<std::string> unmatched_;  // feedback and link lines since the last waitfor matched

  std::unique_ptr<Terminal> terminal_;
  ViewState view_;
  KeyDecoder keys_;
  MeterSummary meterSummary_;
  std::optional<std::size_t> heldStrip_;
  std::uint16_t heldValue_ = 0;
  double releaseAt_ = -1;
  bool dirty_ = true;
  double nextRedraw_ = 0;
};

}  // namespace krv::phone
