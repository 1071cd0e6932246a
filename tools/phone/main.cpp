// korvane-phone: finds the receiver, then runs the console until quit or a signal.
#include "Discovery.h"
#include "Options.h"
#include "PhoneConsole.h"

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <random>
#include <unistd.h>

using namespace krv::phone;

namespace {

// Read end, then write end: the handler writes a byte and the console's run gets the read end, so
// a signal can wake it like any other input.
int signalPipe[2] = {-1, -1};

// Only write is called, since a handler may use async-signal-safe functions alone. A failed write
// is ignored.
void onSignal(int) {
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &byte, 1);
}

bool installSignals() {
  // Non-blocking, so a full pipe cannot hang the handler. The pipe must exist before the handlers
  // are installed.
  if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  // Writing to a closed pipe then returns an error instead of ending the process.
  std::signal(SIGPIPE, SIG_IGN);
  return true;
}

std::uint64_t randomToken() {
  std::random_device device;
  std::mt19937_64 mix((std::uint64_t{device()} << 32) ^ device());
  std::uint64_t token = 0;
  while (token == 0) token = mix();  // 0 means "no token" to the receiver
  return token;
}

// Script files are read whole here, so an unreadable name fails before any discovery or network
// work. Stdin is only marked as a source, not read. Sources keep the order of the options.
bool loadSources(const Options& options, bool interactive, std::vector<CommandSource>& sources) {
  for (const std::string& name : options.scripts) {
    CommandSource source;
    source.name = name;
    if (name == "-") {
      source.isStdin = true;
    } else {
      std::ifstream in(name);
      if (!in) {
        std::fprintf(stderr, "korvane-phone: cannot read script \"%s\"\n", name.c_str());
        return false;
      }
      for (std::string line; std::getline(in, line);) source.lines.push_back(line);
      source.ended = true;
    }
    sources.push_back(std::move(source));
  }
  // With no script and no interactive view, commands come from stdin.
  if (sources.empty() && !interactive) {
    CommandSource stdinSource;
    stdinSource.name = "-";
    stdinSource.isStdin = true;
    sources.push_back(std::move(stdinSource));
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // Line buffering lets each line reach a pipe or file as soon as it is complete.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::vector<std::string_view> args(argv + 1, argv + argc);
  const ParsedOptions parsed = parseOptions(args);
  if (!parsed.options) {
    std::fprintf(stderr, "korvane-phone: %s\n", parsed.error.c_str());
    return 2;
  }
  const Options& options = *parsed.options;
  if (options.help) {
    std::fputs(helpText().c_str(), stdout);
    return 0;
  }
  if (options.version) {
    std::puts("korvane-phone " KRV_PHONE_VERSION);
    return 0;
  }
  // Automatic mode needs both ends to be terminals and no script; with output piped to a file, for
  // instance, it falls back to reading commands from stdin.
  const bool interactive =
      options.mode == ConsoleMode::interactive ||
      (options.mode == ConsoleMode::automatic && options.scripts.empty() && isatty(STDIN_FILENO) && isatty(STDOUT_FILENO));
  std::vector<CommandSource> sources;
  if (!loadSources(options, interactive, sources)) return 2;

  std::string host;
  std::uint16_t port = options.port;
  std::string found;
  if (options.host) {
    host = *options.host;
  } else {
    // Discovery runs only without a given host, and its port replaces the one from the options.
    const DiscoveryOutcome outcome = discoverReceiver(options.serviceName, options.discoverTimeout);
    if (!outcome.receiver) {
      std::fprintf(stderr,
                   "korvane-phone: no receiver found by DNS-SD: %s\n"
                   "korvane-phone: give the receiver's address with --host HOST [--port PORT]\n",
                   outcome.error.c_str());
      return 2;
    }
    host = outcome.receiver->host;
    port = outcome.receiver->port;
    found = "discovered name=\"" + outcome.receiver->name + "\" host=" + host + " port=" + std::to_string(port);
  }
  std::string error;
  std::optional<UdpLink> link = UdpLink::open(host, port, error);
  if (!link) {
    std::fprintf(stderr, "korvane-phone: %s\n", error.c_str());
    // Exit code 3 is kept for a link that cannot be opened; the other failures in main return 2.
    return 3;
  }
  if (!installSignals()) {
    std::perror("korvane-phone: pipe");
    return 2;
  }
  // The console takes over the socket and the sources. A random token is drawn only when the
  // options give none.
  PhoneConsole console(options, std::move(*link), options.token ? *options.token : randomToken(), std::move(sources),
                       interactive);
  if (!found.empty()) console.announce(found);
  return console.run(signalPipe[0]);
}
