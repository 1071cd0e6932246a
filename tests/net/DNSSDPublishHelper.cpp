// Publishes one service with DNSSDPublisher and reports on stdout, one line per event:
// "published NAME", "renamed OLD -> NEW", "failed TEXT". Withdraws and exits when stdin ends.
// Usage: krv_dnssd_publish_helper PORT [NAME]
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "net/DNSSDPublisher.h"

namespace {

std::mutex outputLock;

void report(const std::string& line) {
    std::lock_guard lock(outputLock);
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs("usage: krv_dnssd_publish_helper PORT [NAME]\n", stderr);
        return 2;
    }
    krv::ServiceDescription service;
    service.port = static_cast<std::uint16_t>(std::atoi(argv[1]));
    if (argc > 2) service.name = argv[2];
    {
        krv::DNSSDPublisher publisher(service);
        publisher.onPublished = [](const std::string& name) { report("published " + name); };
        publisher.onRenamed = [](const std::string& from, const std::string& to) { report("renamed " + from + " -> " + to); };
        publisher.onFailed = [](const std::string& error, krv::DNSSDRecovery) { report("failed " + error); };
        publisher.publish();
        char byte;
        while (::read(0, &byte, 1) > 0) {
        }
    }
    report("withdrawn");
    return 0;
}
