// The console's command language: one command per line, from a script, stdin or the ':' prompt.
#pragma once

#include "PhoneCodec.h"

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace krv::phone {

// A datagram to send; `label` is the command's name for the "sent" line.
struct SendCommand {
  std::string label;
  Bytes bytes;
};
// Hello with the console's own token, which the parser does not know.
struct HelloCommand {};
struct WaitCommand {
  double seconds = 0;
};
// Wait until a printed feedback line contains `text`, at most `seconds`.
struct WaitForCommand {
  double seconds = 0;
  std::string text;
};
struct QuitCommand {};
// Blank lines and '#' comments.
struct NoCommand {};

using ScriptCommand = std::variant<NoCommand, SendCommand, HelloCommand, WaitCommand, WaitForCommand, QuitCommand>;

struct ParsedCommand {
  std::optional<ScriptCommand> command;  // empty on error
  std::string error;
};

ParsedCommand parseScriptLine(std::string_view line);

// Lines for --help: "  fader STRIP VALUE   fader move, VALUE 0..1 (type 1)" and so on.
std::string scriptCommandHelp();

}  // namespace krv::phone
