/*
 * Frees slots that dead JACK servers still occupy by editing the shared registry in place. It maps
 * the file, compares the header with the expected layout and then, holding JACK's semaphore,
 * zeroes the entries whose process no longer exists. If a step before that fails, nothing is
 * changed and the result is 0.
 */
#include "support/JackRegistry.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace krv {

namespace {

// The layout of jack2's registry header (common/shm.h): magic, protocol, shm type, sizes, then
// MAX_SERVERS entries of { pid_t pid; char name[257]; }, padded.
constexpr std::uint32_t registryMagic = 0x4A41434B;  // "JACK"
constexpr int maxServers = 8;
constexpr std::size_t serversOffset = 24;
constexpr std::size_t serverEntryBytes = 264;
// 24 + 8 * 264 = 2136 bytes. An entry's 4 + 257 = 261 bytes are padded to 264.
constexpr std::size_t headerBytes = serversOffset + maxServers * serverEntryBytes;
constexpr key_t registryLockKey = 0x282929;  // jack2's JACK_SEMAPHORE_KEY

struct RegistryLock {
    RegistryLock() {
        // Flags of 0 open an existing semaphore and never create one; without one, held stays
        // false.
        id = ::semget(registryLockKey, 1, 0);
        if (id < 0) return;
        // With SEM_UNDO the kernel gives the semaphore back if this process dies holding it.
        sembuf take{0, -1, SEM_UNDO};
        held = ::semop(id, &take, 1) == 0;
    }
    ~RegistryLock() {
        if (!held) return;
        sembuf give{0, 1, SEM_UNDO};
        ::semop(id, &give, 1);
    }
    RegistryLock(const RegistryLock&) = delete;
    RegistryLock& operator=(const RegistryLock&) = delete;

    int id = -1;
    bool held = false;
};

// Signal 0 only probes. EPERM means the process exists under another user, so ESRCH alone counts
// as gone. Zero and negative pids are excluded because kill would address process groups.
bool processGone(pid_t pid) { return pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH; }

}  // namespace

int reclaimDeadServerRegistrations() {
    const int fd = ::open("/dev/shm/jack-shm-registry", O_RDWR | O_CLOEXEC);
    if (fd < 0) return 0;
    struct stat info {};
    // Touching mapped pages beyond the end of a shorter file would raise SIGBUS.
    if (::fstat(fd, &info) != 0 || static_cast<std::size_t>(info.st_size) < headerBytes) {
        ::close(fd);
        return 0;
    }
    void* mapped = ::mmap(nullptr, headerBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    if (mapped == MAP_FAILED) return 0;
    auto* bytes = static_cast<unsigned char*>(mapped);

    int cleared = 0;
    std::uint32_t magic = 0, headerLength = 0;
    std::memcpy(&magic, bytes, sizeof magic);
    std::memcpy(&headerLength, bytes + 16, sizeof headerLength);
    // Anything but the layout described above is left alone.
    if (magic == registryMagic && headerLength == headerBytes) {
        RegistryLock lock;
        if (lock.held) {
            for (int i = 0; i < maxServers; ++i) {
                unsigned char* entry = bytes + serversOffset + static_cast<std::size_t>(i) * serverEntryBytes;
                pid_t pid = 0;
                std::memcpy(&pid, entry, sizeof pid);
                if (!processGone(pid)) continue;
                std::memset(entry, 0, serverEntryBytes);
                ++cleared;
            }
        }
    }
    ::munmap(mapped, headerBytes);
    return cleared;
}

}  // namespace krv
