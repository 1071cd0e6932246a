/*
 * Builds the two-namespace network declared in NetnsLab.h by running the ip tool and the daemons
 * as child processes. create hands over to setUp, which works in a fixed order: namespaces, veth
 * pair and addresses, configuration files, bus, Avahi, and last the query socket. Each step stores
 * what it made in a member or sets a flag, and the destructor undoes just what those record, so a
 * setup that stops halfway needs no cleanup of its own. Names carry the PID of the test process,
 * which is how a later run recognises namespaces that a dead one left behind.
 */
#include "NetnsLab.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace krv::test {

namespace {

constexpr const char* addressA = "10.77.0.1";
constexpr const char* addressB = "10.77.0.2";

// Opens the query socket from a thread that has entered namespace B; the socket stays there.
int socketInNamespace(const std::string& ns, std::string& why) {
    int fd = -1;
    // setns with CLONE_NEWNET moves just the calling thread, so a short-lived thread enters the
    // namespace and the caller stays where it was. The join also makes fd and why, both captured
    // by reference, ready to read afterwards.
    std::thread([&] {
        int nsFd = ::open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
        if (nsFd < 0 || ::setns(nsFd, CLONE_NEWNET) != 0) {
            why = "enter namespace " + ns;
            if (nsFd >= 0) ::close(nsFd);
            return;
        }
        ::close(nsFd);
        // A socket keeps the network namespace it was created in, so the options below can be set
        // from the caller's thread.
        fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    }).join();
    if (fd < 0) return -1;
    in_addr out{};
    ::inet_pton(AF_INET, addressB, &out);
    unsigned char ttl = 255;
    sockaddr_in any{};
    any.sin_family = AF_INET;
    // IP_MULTICAST_IF finds the interface by its address, so addressB must already be assigned
    // inside the namespace. Binding to port 0 lets the kernel pick an ordinary port, to which
    // unicast answers come back.
    if (::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &out, sizeof out) != 0 ||
        ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl) != 0 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) {
        why = "query socket options";
        ::close(fd);
        return -1;
    }
    return fd;
}

bool writeFile(const std::string& path, const std::string& text) {
    std::ofstream file(path);
    file << text;
    return static_cast<bool>(file);
}

// Namespaces left by a lab whose test process was killed before it could clean up: their names
// end in the PID of a process that no longer exists.
void removeLeftovers(const std::string& ip) {
    // With an error_code, a missing /run/netns gives an empty loop instead of an exception.
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/run/netns", error)) {
        std::string name = entry.path().filename().string();
        // The prefix is four characters long and case matters, so the size check guarantees at
        // least one character where the PID is expected.
        if (name.size() <= 4 || (name.rfind("krvA", 0) != 0 && name.rfind("krvB", 0) != 0)) continue;
        char* end = nullptr;
        // krvA4321 gives 4321 with end on the terminator; krvA43x stops at the x and is skipped.
        // Zero and negative values are refused because kill would take them as process groups.
        long pid = std::strtol(name.c_str() + 4, &end, 10);
        if (*end != '\0' || pid <= 0) continue;
        // Signal 0 sends nothing and only tests for existence. Only ESRCH proves the process is
        // gone; a failure such as EPERM means it exists, so its namespace is kept.
        if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
        runProgram({ip, "netns", "del", name});
    }
}

}  // namespace

std::string findProgram(const std::string& name) {
    std::string path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
    // Appended after the user's own entries, so PATH wins when a program is found in both.
    path += ":/usr/sbin:/sbin:/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= path.size()) {
        auto colon = path.find(':', start);
        if (colon == std::string::npos) colon = path.size();
        std::string candidate = path.substr(start, colon - start) + "/" + name;
        // An empty PATH entry is skipped, as it would otherwise turn into a search of the root
        // directory.
        if (colon > start && ::access(candidate.c_str(), X_OK) == 0) return candidate;
        start = colon + 1;
    }
    return "";
}

// A failed spawn, a timeout, death by a signal and a non-zero exit all give false. The child's
// stderr lines are appended to output, not assigned, so a string reused over several calls
// collects them all.
bool runProgram(const std::vector<std::string>& argv, std::string* output) {
    std::string error;
    auto child = ChildProcess::spawn(SpawnOptions{argv, {}, "", false}, error);
    if (!child) return false;
    child->closeStdin();
    auto status = child->waitExit(std::chrono::seconds(10));
    if (output != nullptr) {
        while (auto line = child->readLine(ChildProcess::Stream::err, std::chrono::milliseconds(0))) *output += *line + "\n";
    }
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

// The listen path has to stay the same as the one in busEnvironment, which is how clients find
// this bus. path is set even when writing fails.
bool writePrivateBusConfig(const std::string& dir, std::string& path) {
    path = dir + "/bus.conf";
    return writeFile(path, R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=)" + dir + R"(/system_bus_socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
)");
}

std::unique_ptr<NetnsLab> NetnsLab::create(Outcome& outcome, std::string& why, Avahi avahi) {
    std::unique_ptr<NetnsLab> lab(new NetnsLab);
    // Returning here destroys the half-built lab, and its destructor removes what setUp had made;
    // outcome and why already describe the failure.
    if (!lab->setUp(outcome, why, avahi)) return nullptr;
    outcome = Outcome::ready;
    return lab;
}

bool NetnsLab::setUp(Outcome& outcome, std::string& why, Avahi avahi) {
    outcome = Outcome::unavailable;
    if (::geteuid() != 0) return why = "needs root for network namespaces", false;
    ip_ = findProgram("ip");
    std::string dbusDaemon = findProgram("dbus-daemon");
    avahiDaemon_ = findProgram("avahi-daemon");
    if (ip_.empty() || dbusDaemon.empty() || avahiDaemon_.empty()) {
        return why = "needs ip, dbus-daemon and avahi-daemon", false;
    }
    removeLeftovers(ip_);
    // The veth names fit the kernel's limit of 15 characters: four letters and a PID of seven
    // digits make 11. Since the names depend on the PID alone, one process can hold only one lab
    // at a time.
    std::string suffix = std::to_string(::getpid());
    nsA_ = "krvA" + suffix;
    nsB_ = "krvB" + suffix;
    std::string vethA = "krva" + suffix;
    std::string vethB = "krvb" + suffix;
    std::string output;
    if (!runProgram({ip_, "netns", "add", nsA_}, &output)) return why = "ip netns add failed: " + output, false;
    madeA_ = true;
    // The first namespace proved that this machine can host the lab, so a failure from here on
    // counts as broken and not as unavailable.
    outcome = Outcome::broken;
    if (!runProgram({ip_, "netns", "add", nsB_}, &output)) return why = "ip netns add " + nsB_ + ": " + output, false;
    madeB_ = true;
    // The link command creates each veth end directly in its namespace, so neither shows up in the
    // caller's. It has to come first because the later steps name those devices. The shared /24
    // lets the two ends reach each other without a further route.
    const std::vector<std::vector<std::string>> steps = {
        {ip_, "link", "add", vethA, "netns", nsA_, "type", "veth", "peer", "name", vethB, "netns", nsB_},
        {ip_, "-n", nsA_, "addr", "add", std::string(addressA) + "/24", "dev", vethA},
        {ip_, "-n", nsB_, "addr", "add", std::string(addressB) + "/24", "dev", vethB},
        {ip_, "-n", nsA_, "link", "set", "lo", "up"},
        {ip_, "-n", nsB_, "link", "set", "lo", "up"},
        {ip_, "-n", nsA_, "link", "set", vethA, "up"},
        {ip_, "-n", nsB_, "link", "set", vethB, "up"},
    };
    for (const auto& step : steps) {
        // step[3] is the device name for the first step and the subcommand, addr or link, for the
        // others, which follow "-n" and a namespace.
        if (!runProgram(step, &output)) return why = "ip " + step[3] + ": " + output, false;
    }

    // An array and not a pointer to a literal, because mkdtemp writes the chosen name over the X
    // characters.
    char dirTemplate[] = "/tmp/krv-netns-XXXXXX";
    if (::mkdtemp(dirTemplate) == nullptr) return why = "mkdtemp", false;
    dir_ = dirTemplate;
    std::string busConfig;
    avahiConfig_ = dir_ + "/avahi-daemon.conf";
    if (!writePrivateBusConfig(dir_, busConfig) ||
        !writeFile(avahiConfig_, "[server]\nhost-name=" + std::string(avahiHostName) +
                                    "\ndomain-name=local\nuse-ipv4=yes\nuse-ipv6=no\nallow-interfaces=" + vethA +
                                    "\nenable-dbus=yes\n[wide-area]\nenable-wide-area=no\n"
                                    "[publish]\npublish-hinfo=no\npublish-workstation=no\n"
                                    "[reflector]\nenable-reflector=no\n[rlimits]\n")) {
        return why = "write daemon configurations", false;
    }

    std::string error;
    dbus_ = ChildProcess::spawn(
        SpawnOptions{{dbusDaemon, "--config-file=" + busConfig, "--nofork", "--nopidfile", "--print-address=1"},
                     {},
                     nsA_,
                     false},
        error);
    // The daemon prints its address once it is listening, so this line is the sign that Avahi can
    // connect.
    if (!dbus_ || !dbus_->readLine(ChildProcess::Stream::out, std::chrono::seconds(10))) {
        return why = "dbus-daemon did not start " + error, false;
    }
    if (avahi == Avahi::atStart && !startAvahi(why)) return false;
    queryFd_ = socketInNamespace(nsB_, why);
    return queryFd_ >= 0;
}

bool NetnsLab::startAvahi(std::string& why) {
    std::string error;
    avahi_ = ChildProcess::spawn(SpawnOptions{{avahiDaemon_, "-f", avahiConfig_, "--no-drop-root", "--no-chroot",
                                               "--no-rlimits", "--no-proc-title"},
                                              {busEnvironment()},
                                              nsA_,
                                              true},
                                 error);
    // Collects the daemon's output during the wait, so that a failed start can be explained in
    // why.
    std::string log;
    if (!avahi_ || !avahi_->waitForLine(ChildProcess::Stream::err, "Server startup complete", std::chrono::seconds(15),
                                        &log)) {
        why = "avahi-daemon did not start " + error + "\n" + log;
        return false;
    }
    return true;
}

void NetnsLab::stopAvahi() { avahi_.reset(); }

// Avahi goes before the bus it is connected to, and both before their namespace. Deleting a
// namespace removes its name, but it lives on while a process or socket still uses it, hence the
// socket is closed first.
NetnsLab::~NetnsLab() {
    if (queryFd_ >= 0) ::close(queryFd_);
    avahi_.reset();
    dbus_.reset();
    if (madeA_) runProgram({ip_, "netns", "del", nsA_});
    if (madeB_) runProgram({ip_, "netns", "del", nsB_});
    if (!dir_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
}

}  // namespace krv::test
