// Command-line options of korvane-phone.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace krv::phone {

enum class ConsoleMode { automatic, interactive, batch };

struct Options {
  std::optional<std::string> host;  // none: find the receiver by DNS-SD
  std::uint16_t port = 52700;
  std::optional<std::uint64_t> token;  // none: a random one for this run
  std::string serviceName;  // DNS-SD instance to pick; empty: the first found
  double discoverTimeout = 5.0;
  std::vector<std::string> scripts;  // "-" reads stdin
  double helloInterval = 1.0;  // 0: only the hello command sends one
  bool printMeters = true;
  bool printSent = true;
  bool printHex = false;
  std::string simControl;  // the simulator's control socket, for the transport key; empty: none
  ConsoleMode mode = ConsoleMode::automatic;
  bool help = false;
  bool version = false;
};

struct ParsedOptions {
  std::optional<Options> options;  // empty on error
  std::string error;
};

ParsedOptions parseOptions(std::span<const std::string_view> args);
std::optional<std::uint64_t> parseToken(std::string_view text);

// The whole --help text, command list and output format included.
std::string helpText();

}  // namespace krv::phone
