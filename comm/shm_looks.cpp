// Looks at a segment before a wait blocks (comm/shm_looks.h).
#include "comm/shm_looks.h"

#include <linux/futex.h>
#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <ctime>

#include "comm/share_comm_object.h"
#include "comm/test_seams.h"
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

namespace {

int32_t* spin_word(char* seg, int offset) { return reinterpret_cast<int32_t*>(seg + offset); }

// The one spin slot the code takes.
int32_t* spin_slot(char* seg) { return spin_word(seg, shm::REQ_SPIN_SLOT); }

// Takes the spin slot when free (or its holder is gone, when `reclaim`): true when taken.
bool claim_slot(char* seg, int32_t pid, bool reclaim) {
    int32_t held = __atomic_load_n(spin_slot(seg), __ATOMIC_RELAXED);
    if (held != 0 &&
        !(reclaim && (held < 0 || (kill(held & shm::SPIN_PID, 0) != 0 && errno == ESRCH))))
        return false;
    return __atomic_compare_exchange_n(spin_slot(seg), &held, pid, false, __ATOMIC_ACQ_REL,
                                       __ATOMIC_RELAXED);
}

// Leaves the spin slot (the word a sleeper waits on moves); `wake` wakes one sleeper too.
// A spin slot whose hand-over was taken was cleared by the take, and may be another's.
void leave_slot(char* seg, bool wake, bool cleared) {
    if (!cleared) __atomic_store_n(spin_slot(seg), 0, __ATOMIC_RELEASE);
    __atomic_fetch_add(spin_word(seg, shm::REQ_SPIN_WAKE), 1, __ATOMIC_ACQ_REL);
    if (wake) wake_sleeper(seg);
}

// The take a semaphore operation's status stands for (0, ZOV_SHM_TIMEOUT or ZOV_SHM_FAILED).
Take take_of(int rc) {
    if (rc == 0) return Take::Taken;
    return rc == ZOV_SHM_TIMEOUT ? Take::Timeout : Take::Failed;
}

bool slot_free(char* seg) { return __atomic_load_n(spin_slot(seg), __ATOMIC_ACQUIRE) == 0; }

}  // namespace

void wake_sleeper(char* seg) {
    if (!seg) return;
    // While the spin slot is held (most often by a requester that came back for its next
    // request) a woken sleeper finds none and sleeps again: its wake-up only cost its maker.
    if (slot_free(seg))
        syscall(SYS_futex, spin_word(seg, shm::REQ_SPIN_WAKE), FUTEX_WAKE, 1, nullptr, nullptr, 0);
}

namespace {

// A take that does not wait: Timeout when "available" is not free now.
Take try_take(ZOVSemaphore& sem) {
    struct sembuf take = {static_cast<unsigned short>(shm::SEM_AVAILABLE), -1,
                          static_cast<short>(IPC_NOWAIT | SEM_UNDO)};
    if (semop(sem.GetSemID(), &take, 1) == 0) return Take::Taken;
    if (errno != EAGAIN && errno != EINTR) return Take::Failed;
    return Take::Timeout;
}

Take queued(ZOVSemaphore& sem, int64_t until) {
    // A take of its own: once a queued step had cleared IPC_NOWAIT in the spin's take,
    // the next spin's try blocked in the kernel with no time limit.
    struct sembuf wait = {static_cast<unsigned short>(shm::SEM_AVAILABLE), -1, SEM_UNDO};
    return take_of(
        sem.SemTimedOpMs(&wait, 1, std::max<int64_t>(0, (until - comm_now_us()) / 1000)));
}

// Takes a hand-over marked in the slot: clearing the word makes it this one's,
// against the collector taking it back. `*resets` gets the reset count read just before
// (TakeStands): a reset takes a hand-over back before it moves the count, so a count moved
// after this read means a reset after the take. Read before the whole wait instead, a reset
// the spinner waited through voided a later, good hand-over, and the set stayed held.
bool take_handed(char* seg, int32_t seen_word, int32_t* resets) {
    if ((seen_word & shm::SPIN_HANDED) == 0) return false;
    const int32_t count = __atomic_load_n(spin_word(seg, shm::REQ_RESETS), __ATOMIC_ACQUIRE);
    if (!__atomic_compare_exchange_n(spin_slot(seg), &seen_word, 0, false, __ATOMIC_ACQ_REL,
                                     __ATOMIC_ACQUIRE))
        return false;
    *resets = count;
    return true;
}

// Looks a moment for the spin slot to be left, and claims it: true when claimed. `*seen` is
// the wake word read just before the claim.
bool look_for_slot(char* seg, int32_t pid, int32_t* seen) {
    if (zov_shm_test_step) zov_shm_test_step("slot look");
    const int32_t* wake = spin_word(seg, shm::REQ_SPIN_WAKE);
    bool slot = false;
    spin_until(
        [&] {
            if (!slot_free(seg)) return false;
            *seen = __atomic_load_n(wake, __ATOMIC_ACQUIRE);
            slot = claim_slot(seg, pid, false);
            return slot;
        },
        comm_now_us() + shm::SLOT_LOOK_US);
    return slot;
}

// Spins in the spin slot until the segment is handed over in it or "available" is taken,
// trying the semaphore as the collector gives the segment back and every SPIN_TRY_US;
// Timeout once SEND_SPIN_US (or the deadline) passed.
Take spin_for_segment(ZOVSemaphore& sem, char* seg, int64_t deadline, int32_t* resets) {
    const int32_t* mine = spin_slot(seg);
    const int64_t begun = comm_now_us();
    const int64_t end = std::min(deadline, begun + shm::SEND_SPIN_US);
    const int32_t* given = spin_word(seg, shm::REQ_GIVEN);
    int32_t last = __atomic_load_n(given, __ATOMIC_ACQUIRE);
    int64_t next_try = begun + shm::SPIN_TRY_US;
    for (unsigned i = 0;; ++i) {
        if (take_handed(seg, __atomic_load_n(mine, __ATOMIC_ACQUIRE), resets)) return Take::Handed;
        const int32_t now_given = __atomic_load_n(given, __ATOMIC_ACQUIRE);
        const bool moved = now_given != last;
        int64_t now = 0;
        if (!moved && (i & 15) == 15) now = comm_now_us();
        if (moved || (now != 0 && now >= next_try)) {
            last = now_given;
            const Take tried = try_take(sem);
            if (tried != Take::Timeout) return tried;
            now = comm_now_us();
            next_try = now + shm::SPIN_TRY_US;
            if (now >= end) return Take::Timeout;
        }
        cpu_relax();
    }
}

// The take of a requester that holds the spin slot: a spin, then the kernel's queue; the
// spin slot is left in any case.
Take take_in_slot(ZOVSemaphore& sem, char* seg, int32_t pid, int64_t deadline, bool* wake_owed,
                  int32_t* resets) {
    if (zov_shm_test_step) zov_shm_test_step("spin");
    int32_t* mine = spin_slot(seg);
    Take rc = spin_for_segment(sem, seg, deadline, resets);
    // Not given within the spin: queued in the kernel, keeping the slot (the
    // release hands the segment over; nobody else spins meanwhile in vain), marked
    // so that the collector hands nothing to it there.
    if (rc == Take::Timeout) {
        int32_t word = pid;
        if (__atomic_compare_exchange_n(mine, &word, pid | shm::SPIN_QUEUED, false,
                                        __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE) ||
            !take_handed(seg, word, resets)) {
            rc = queued(sem, deadline);
        } else {
            rc = Take::Handed;
        }
    }
    // Taken: the wake-up waits until this requester's requests are over (measured on
    // a virtual machine: a wake made here held the segment about 15 us a request).
    const bool taken = rc == Take::Taken || rc == Take::Handed;
    leave_slot(seg, !taken || !wake_owed, rc == Take::Handed);
    if (taken && wake_owed) *wake_owed = true;
    return rc;
}

}  // namespace

Take take_available(ZOVSemaphore& sem, char* seg, int64_t deadline, bool* wake_owed,
                    int32_t* resets) {
    const Take first = try_take(sem);
    if (first != Take::Timeout) return first;
    // On one processor a spin only keeps the partner off: the kernel's queue alone.
    if (!seg || !partner_beside(comm_now_us())) return queued(sem, deadline);
    // Sleeps between tries woke nobody when the segment was freed (and a short sleep lasts
    // the timer slack, about 80 us), and every waiter's looks took the partner's processor;
    // a queue in the kernel alone hands the segment to a sleeper, whose wake-up (tens of
    // microseconds on a virtual machine) then holds every exchange. So one spins, in the
    // spin slot, and hands it on as it leaves; the rest look for it a moment, then sleep
    // until it is free.
    const int32_t pid = static_cast<int32_t>(getpid());
    bool reclaim = false;
    bool looked = false;
    for (;;) {
        int32_t* wake = spin_word(seg, shm::REQ_SPIN_WAKE);
        int32_t seen = __atomic_load_n(wake, __ATOMIC_ACQUIRE);
        bool slot = claim_slot(seg, pid, reclaim);
        // The spinner that holds the spin slot most often takes the segment within a step of
        // the collector's, and leaves it without waking a sleeper: one that came meanwhile
        // looks a moment (once a take) for the spin slot to be left, and takes it then. Asleep,
        // it waited for the end of that requester's exchange, and the segment, handed to
        // nobody then, waited for a wake-up.
        if (!slot && !looked) {
            looked = true;
            slot = look_for_slot(seg, pid, &seen);
        }
        if (slot) return take_in_slot(sem, seg, pid, deadline, wake_owed, resets);
        const int64_t left_us = deadline - comm_now_us();
        if (left_us <= 0) return Take::Timeout;
        if (comm_stop_requested()) return Take::Timeout;
        const int64_t step_us = std::min<int64_t>(left_us, shm::SPIN_SLOT_STEP_MS * 1000);
        struct timespec ts = {static_cast<time_t>(step_us / 1000000),
                              static_cast<long>(step_us % 1000000) * 1000};
        const long woke = syscall(SYS_futex, wake, FUTEX_WAIT, seen, &ts, nullptr, 0);
        // A whole step in which the spin slot was not left: its holder may be gone (it is
        // taken back) or stopped, holding it; so this one also queues in the kernel for a
        // step, and no stopped spinner holds anyone longer than that. (A spin slot that
        // turns over wakes one sleeper each time: the others time out with the word moved,
        // and sleep on.)
        reclaim =
            woke != 0 && errno == ETIMEDOUT && __atomic_load_n(wake, __ATOMIC_ACQUIRE) == seen;
        if (reclaim) {
            const Take rc = queued(sem, std::min<int64_t>(deadline, comm_now_us() + step_us));
            if (rc != Take::Timeout) return rc;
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
