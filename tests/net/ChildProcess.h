// Child processes for the DNS-SD tests: optionally inside a network namespace and with a private
// /run, output read line by line with deadlines, ended by PID.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace krv::test {

struct SpawnOptions {
    std::vector<std::string> argv;
    // "NAME=value" entries added to this process's environment, replacing any of the same name.
    std::vector<std::string> env;
    // Network namespace to enter (a name under /run/netns); empty: this one.
    std::string netns;
    // A mount namespace of its own with empty /run and /etc/avahi/services, so a daemon's fixed
    // runtime paths and the host's static services stay out of the way.
    bool privateRun = false;
};

class ChildProcess {
public:
    enum class Stream { out, err };

    // Nullptr and `error` set when fork or exec fails.
    static std::unique_ptr<ChildProcess> spawn(const SpawnOptions& options, std::string& error);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    // The next whole line of the stream, or none at the deadline or end of stream.
    std::optional<std::string> readLine(Stream stream, std::chrono::milliseconds deadline);
    // Reads lines until one contains `text`; the lines seen are appended to `seen`.
    bool waitForLine(Stream stream, const std::string& text, std::chrono::milliseconds deadline,
                     std::string* seen = nullptr);
    // Ends the child's standard input (the publish helper withdraws and exits then).
    void closeStdin();
    // The exit status once the child has ended, none at the deadline.
    std::optional<int> waitExit(std::chrono::milliseconds deadline);
    // SIGTERM, a short grace period, then SIGKILL; always reaps.
    void stop();

private:
    ChildProcess() = default;
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    int err_ = -1;
    std::string outBuffer_;
    std::string errBuffer_;
    bool reaped_ = false;
};

}  // namespace krv::test
