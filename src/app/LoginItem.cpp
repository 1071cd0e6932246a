/*
 * Switches launch at login by writing or removing a single desktop entry. No flag is kept: the
 * file itself is the state, and enabled() looks at the disk on each call. set() goes through
 * apply(), reports a failure and then reads the state back. File errors travel as Status values
 * built from error codes. An empty entry path means no configuration folder was found; enabled()
 * then says off and apply() returns an error.
 */
#include "app/LoginItem.h"

#include <cerrno>
#include <fstream>
#include <system_error>

#include "runtime/Language.h"

namespace krv {

namespace fs = std::filesystem;

namespace {
constexpr const char* entryName = "korvane-receiver.desktop";

Error fileError(const std::error_code& code, const fs::path& path) {
    return Error{"LoginItem", code.value(), path.string() + ": " + code.message()};
}

// Writes beside the target and renames over it, so a failed write never leaves half an entry.
Status writeAtomically(const fs::path& target, const std::string& text) {
    std::error_code code;
    fs::create_directories(target.parent_path(), code);
    if (code) return fileError(code, target.parent_path());
    // The temporary file sits in the target's own folder because a rename can replace a file in
    // one step only within one file system.
    const fs::path temporary = target.string() + ".tmp";
    {
        // Cleared first, so a value left by some earlier call is not taken for the reason the open
        // failed.
        errno = 0;
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) {
            // The stream keeps no reason of its own; the failed open leaves it in errno.
            const int reason = errno != 0 ? errno : EACCES;
            return fileError(std::error_code(reason, std::generic_category()), temporary);
        }
        out << text;
        // Pushes the buffered text out now, so that a full disk shows in the stream's state before
        // the rename. The destructor would close the file without reporting it.
        out.flush();
        if (!out) {
            fs::remove(temporary, code);
            return fileError(std::make_error_code(std::errc::io_error), temporary);
        }
    }
    // The block above has closed the stream by now, so the complete text replaces the old entry.
    fs::rename(temporary, target, code);
    if (code) {
        // A code of its own, so the clean-up does not overwrite the reason the rename failed.
        std::error_code ignored;
        fs::remove(temporary, ignored);
        return fileError(code, target);
    }
    return {};
}
}  // namespace

LoginItem::LoginItem(fs::path entryFile, fs::path executable, std::function<void(const std::string&)> writeStdout)
    : entryFile_(std::move(entryFile)), executable_(std::move(executable)), writeStdout_(std::move(writeStdout)) {}

fs::path LoginItem::defaultEntryFile(const EnvironmentLookup& environment) {
    fs::path config;
    if (auto xdg = environment("XDG_CONFIG_HOME"); xdg && fs::path(*xdg).is_absolute()) {
        config = *xdg;
    } else if (auto home = environment("HOME"); home && !home->empty()) {
        config = fs::path(*home) / ".config";
    } else {
        return {};
    }
    return config / "autostart" / entryName;
}

bool LoginItem::enabled() const {
    std::error_code code;
    // The overload with an error code does not throw; a path that cannot be examined counts as
    // off.
    return !entryFile_.empty() && fs::is_regular_file(entryFile_, code);
}

std::string LoginItem::entryText() const {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Korvane Receiver\n"
           "Comment=Phone fader controller for Pro Tools\n"
           "Exec=" + desktopExecQuote(executable_.string()) + "\n"
           "Icon=korvane-receiver\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

Status LoginItem::apply(bool on) const {
    if (entryFile_.empty()) {
        return Error{"LoginItem", 0, bi("設定フォルダが見つかりません (HOME 未設定)",
                                        "no configuration folder (HOME is not set)")};
    }
    if (on) return writeAtomically(entryFile_, entryText());
    std::error_code code;
    fs::remove(entryFile_, code);  // an entry that is already gone is the state asked for
    if (code) return fileError(code, entryFile_);
    return {};
}

bool LoginItem::set(bool on) {
    if (Status status = apply(on); !status.ok()) {
        writeStdout_(bi("LoginItem 切替失敗: ", "Failed to toggle login item: ") + status.error().description);
    }
    return enabled();
}

// Percent signs are doubled because Exec reads a single one as the start of a field code. A path
// /opt/my app/100% becomes "/opt/my app/100%%", quoted for its space, and an empty argument
// becomes a pair of quotes.
std::string desktopExecQuote(const std::string& argument) {
    const std::string reserved = " \t\n\"'\\><~|&;$*?#()`";
    std::string out;
    const bool quote = argument.empty() || argument.find_first_of(reserved) != std::string::npos;
    for (char c : argument) {
        if (c == '%') {
            out += "%%";
            continue;
        }
        // Inside quotes these four take a backslash; the string-value rule then doubles every backslash.
        if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) out += "\\\\";
        // A backslash forces quoting, so it gets two from the line above and two here, four in
        // all; a dollar sign gets two in front and is itself copied once.
        out += c == '\\' ? std::string("\\\\") : std::string(1, c);
    }
    return quote ? "\"" + out + "\"" : out;
}

}  // namespace krv
