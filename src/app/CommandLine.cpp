/*
 * Turns the arguments into a set of flags or one error, and builds the help text. Neither function
 * prints or exits; acting on the result is left to the caller.
 */
#include "app/CommandLine.h"

namespace krv {

// Flags may come in any order and may repeat, since each only sets its bool. The first unknown
// argument drops what was read before it: "--help --foo" gives the error, not the help flag.
// Matching is exact, so "--headless=1" is unknown too.
std::variant<CommandLine, CommandLineError> parseCommandLine(const std::vector<std::string>& arguments) {
    CommandLine line;
    for (const auto& argument : arguments) {
        if (argument == "--headless") {
            line.headless = true;
        } else if (argument == "--help" || argument == "-h") {
            line.help = true;
        } else if (argument == "--version" || argument == "-V") {
            line.version = true;
        } else {
            return CommandLineError{"unknown option: " + argument};
        }
    }
    return line;
}

// Nothing ties this list to parseCommandLine, so a new option needs a change in both.
std::string usageText(const std::string& program) {
    return "Usage: " + program + " [--headless] [--help] [--version]\n"
           "\n"
           "Korvane Receiver: two Mackie HUI surfaces (\"Korvane\", \"Korvane B\") for Pro Tools,\n"
           "driven from the Korvane phone app over UDP.\n"
           "\n"
           "  --headless   run without the tray icon and window (also the case without a display)\n"
           "  --help       show this text\n"
           "  --version    show the version\n"
           "\n"
           "Environment:\n"
           "  KRV_PORT=N           UDP port for the phone (default 52700)\n"
           "  KRV_NO_BONJOUR       do not advertise the receiver over DNS-SD\n"
           "  KRV_DEBUG            print diagnostic lines\n"
           "  KRV_MIDI=jack|alsa   MIDI backend (default: ALSA sequencer when usable, else JACK)\n"
           "  JACK_DEFAULT_SERVER  the JACK server to join (never started by the receiver)\n";
}

}  // namespace krv
