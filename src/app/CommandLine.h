// The receiver's command line: --headless, --help, --version; anything else is an error.
#pragma once

#include <optional>
#include <variant>
#include <string>
#include <vector>

namespace krv {

struct CommandLine {
    bool headless = false;
    bool help = false;
    bool version = false;
};

struct CommandLineError {
    std::string message;
};

// Parses argv[1…]; an unknown argument is an error naming it.
std::variant<CommandLine, CommandLineError> parseCommandLine(const std::vector<std::string>& arguments);

std::string usageText(const std::string& program);

}  // namespace krv
