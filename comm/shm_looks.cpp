// Looks at a segment before a wait blocks (comm/shm_looks.h).
#include "comm/shm_looks.h"

#include <sched.h>

#include "runtime/platform.h"

namespace shm_look {

bool partner_beside(int64_t now) {
    // The processors this process may use are read again every BESIDE_RECHECK_US.
    auto& checked = comm_globals.shm.beside_checked;
    auto& beside = comm_globals.shm.beside;
    const int64_t last = checked.load(std::memory_order_relaxed);
    if (last < 0 || now - last > shm::BESIDE_RECHECK_US) {
        cpu_set_t set;
        CPU_ZERO(&set);
        beside.store(sched_getaffinity(0, sizeof set, &set) != 0 || CPU_COUNT(&set) > 1,
                     std::memory_order_relaxed);
        checked.store(now, std::memory_order_relaxed);
    }
    return beside.load(std::memory_order_relaxed);
}

int spin_take_available(ZOVSemaphore& sem, int64_t deadline) {
    const int64_t start = comm_now_us();
    if (!partner_beside(start)) return ZOV_SHM_TIMEOUT;
    History& history = send_looks;
    if (history.skip.load(std::memory_order_relaxed) > 0) {
        history.skip.fetch_sub(1, std::memory_order_relaxed);
        return ZOV_SHM_TIMEOUT;
    }
    // Spins, never sleeps: a sleep between tries woke nobody when the segment was freed,
    // and a short sleep lasts the timer slack (about 80 us), so many requesters sleeping
    // in turn left the machine idle; past the spin the kernel's queue hands the segment on.
    const int64_t end = std::min(deadline, start + shm::SEND_SPIN_US);
    struct sembuf take = {static_cast<unsigned short>(shm::SEM_AVAILABLE), -1,
                          static_cast<short>(IPC_NOWAIT | SEM_UNDO)};
    for (unsigned i = 0;; ++i) {
        if (semop(sem.GetSemID(), &take, 1) == 0) {
            history.misses.store(0, std::memory_order_relaxed);
            return 0;
        }
        if (errno != EAGAIN && errno != EINTR) return ZOV_SHM_FAILED;
        for (int k = 0; k < 16; ++k) cpu_relax();
        if ((i & 7) == 7 && comm_now_us() >= end) {
            const int missed = history.misses.fetch_add(1, std::memory_order_relaxed) + 1;
            if (missed >= 3) history.skip.store(1 << std::min(missed - 3, 10));
            return ZOV_SHM_TIMEOUT;
        }
    }
}

bool seg_text_is(const char* seg, int offset, int size, const std::string& text) {
    if (text.empty() || text.size() >= static_cast<size_t>(size)) return false;
    for (size_t i = 0; i <= text.size(); ++i) {
        const char c = __atomic_load_n(seg + offset + static_cast<int>(i), __ATOMIC_ACQUIRE);
        if (c != (i < text.size() ? text[i] : '\0')) return false;
    }
    return true;
}

bool answer_is(const char* seg, const std::string& id) {
    if (id.empty()) return __atomic_load_n(seg + shm::DATA_UNIQUE, __ATOMIC_ACQUIRE) == '\0';
    return seg_text_is(seg, shm::DATA_UNIQUE, shm::DATA_UNIQUE_SIZE, id);
}

}  // namespace shm_look
