/*
 * Runs a program as a child process with its standard streams on pipes, if asked in a named
 * network namespace and with private mounts, so that a test can follow its output and end it.
 * spawn prepares all memory, forks, and hands the child to becomeChild, which ends in exec or
 * exit. Output collects in one buffer per stream, from which readLine cuts lines and waitForLine
 * searches them. waitExit records in reaped_ that the child has been collected, which keeps stop,
 * and so the destructor, from signalling its pid afterwards.
 */
#include "ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace krv::test {

namespace {

// Builds the null-terminated array that execve expects. The pointers lead into the strings
// themselves, so the vector must stay alive and unchanged until exec.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> result;
    for (auto& text : texts) result.push_back(text.data());
    result.push_back(nullptr);
    return result;
}

// Between fork and exec only system calls: the parent may have other threads.
[[noreturn]] void becomeChild(const SpawnOptions& options, int netnsFd, int in, int out, int err, char** argv,
                              char** envp) {
    // Daemons end with the test even when it is killed (a ctest time-out).
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // Each setup step has its own exit code, so the wait status tells which one failed; 127 means
    // that exec itself failed.
    if (netnsFd >= 0 && ::setns(netnsFd, CLONE_NEWNET) != 0) ::_exit(120);
    if (options.privateRun) {
        if (::unshare(CLONE_NEWNS) != 0) ::_exit(121);
        // Mounts may be shared with the parent namespace. Without this step the tmpfs mounts below
        // could spread to the host's own /run.
        if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) ::_exit(122);
        if (::mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") != 0) ::_exit(123);
        ::mkdir("/run/avahi-daemon", 0755);
        ::mount("tmpfs", "/etc/avahi/services", "tmpfs", 0, "mode=0755");
    }
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    ::execve(argv[0], argv, envp);
    ::_exit(127);
}

}  // namespace

std::unique_ptr<ChildProcess> ChildProcess::spawn(const SpawnOptions& options, std::string& error) {
    std::vector<std::string> argv = options.argv;
    std::vector<std::string> env;
    // The given entries replace inherited ones of the same name.
    auto overridden = [&](const std::string& entry) {
        for (const auto& given : options.env) {
            // The name keeps its '=', so that a given FOO=1 replaces FOO=2 but leaves FOOBAR=3
            // alone.
            auto name = given.substr(0, given.find('=') + 1);
            if (entry.compare(0, name.size(), name) == 0) return true;
        }
        return false;
    };
    for (char** e = environ; *e != nullptr; ++e) {
        if (!overridden(*e)) env.emplace_back(*e);
    }
    env.insert(env.end(), options.env.begin(), options.env.end());
    // Both arrays are built before the fork: allocating in the child could hang on a lock that
    // another thread held at that moment. argv and env must not change after this.
    auto argvPointers = pointers(argv);
    auto envPointers = pointers(env);

    int netnsFd = -1;
    if (!options.netns.empty()) {
        netnsFd = ::open(("/run/netns/" + options.netns).c_str(), O_RDONLY | O_CLOEXEC);
        if (netnsFd < 0) {
            error = "open netns " + options.netns + ": " + std::strerror(errno);
            return nullptr;
        }
    }
    // All pipe ends close on exec; the child keeps only the copies that dup2 makes as 0, 1 and 2.
    // A child that kept the write end of its own stdin would never see end of file there.
    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
        error = std::string("pipe: ") + std::strerror(errno);
        return nullptr;
    }
    pid_t pid = ::fork();
    if (pid < 0) {
        error = std::string("fork: ") + std::strerror(errno);
        return nullptr;
    }
    // becomeChild does not return, so everything below runs in the parent only.
    if (pid == 0) becomeChild(options, netnsFd, in[0], out[1], err[1], argvPointers.data(), envPointers.data());
    // The parent gives up the child's ends. While it held a write end itself, reading would not
    // report end of file after the child is gone.
    if (netnsFd >= 0) ::close(netnsFd);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    std::unique_ptr<ChildProcess> child(new ChildProcess);
    child->pid_ = pid;
    child->in_ = in[1];
    child->out_ = out[0];
    child->err_ = err[0];
    return child;
}

ChildProcess::~ChildProcess() {
    // The child is stopped while the pipes are still open, so it can write its last output without
    // a broken pipe.
    stop();
    for (int fd : {in_, out_, err_}) {
        if (fd >= 0) ::close(fd);
    }
}

// Returns the next line without its newline, or nothing on time-out, end of file or a read error.
// The buffer is checked before the clock, so a line that has already arrived is returned even with
// a deadline of zero. An unfinished line stays in the buffer for the next call.
std::optional<std::string> ChildProcess::readLine(Stream stream, std::chrono::milliseconds deadline) {
    int fd = stream == Stream::out ? out_ : err_;
    std::string& buffer = stream == Stream::out ? outBuffer_ : errBuffer_;
    auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        auto newline = buffer.find('\n');
        if (newline != std::string::npos) {
            std::string line = buffer.substr(0, newline);
            buffer.erase(0, newline + 1);
            return line;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0 || fd < 0) return std::nullopt;
        pollfd p{fd, POLLIN, 0};
        // A time-out or an interrupting signal goes back to the top, where the time left decides.
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char chunk[4096];
        ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got <= 0) return std::nullopt;
        buffer.append(chunk, static_cast<std::size_t>(got));
    }
}

// Lines are consumed while searching; those before the match are gone unless seen collects them.
// The deadline covers the whole search, so each readLine gets only the time that is left.
bool ChildProcess::waitForLine(Stream stream, const std::string& text, std::chrono::milliseconds deadline,
                               std::string* seen) {
    auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        auto line = readLine(stream, left);
        if (!line) return false;
        if (seen != nullptr) *seen += *line + "\n";
        if (line->find(text) != std::string::npos) return true;
    }
}

void ChildProcess::closeStdin() {
    if (in_ >= 0) ::close(in_);
    // Marks the descriptor as closed, since its number may be reused and the destructor must not
    // close it again.
    in_ = -1;
}

std::optional<int> ChildProcess::waitExit(std::chrono::milliseconds deadline) {
    if (reaped_) return 0;
    auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        int status = 0;
        // WNOHANG returns at once while the child runs, which lets the loop keep its deadline. The
        // status is the raw wait status, to be read with WIFEXITED and WEXITSTATUS.
        pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            reaped_ = true;
            return status;
        }
        if (done < 0 || std::chrono::steady_clock::now() >= end) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void ChildProcess::stop() {
    // A pid of 0 or less would make kill address a group of processes instead of one.
    if (reaped_ || pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    // The child gets three seconds to end by itself before SIGKILL, which it cannot catch.
    if (waitExit(std::chrono::seconds(3))) return;
    ::kill(pid_, SIGKILL);
    // Collects the killed child so that it does not remain as a zombie.
    waitExit(std::chrono::seconds(3));
}

}  // namespace krv::test
