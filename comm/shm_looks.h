// Looks at a segment before a wait blocks. A blocked wait costs a wake-up on each side (the
// poster's call to another processor, the sleeper's rescheduling), about as long on a
// virtual machine as the partner's whole step; a partner at work most often shows its step
// done within a look (comm/shm_timing.h). The marks looked at are only hints read from the
// segment: the semaphores still decide. There is no look where the process may use one
// processor only, and looks that keep finding nothing back off.
#pragma once

#include <sys/sem.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <string>

#include "comm/comm_state.h"
#include "comm/comm_support.h"
#include "comm/shm_layout.h"
#include "comm/shm_semaphore.h"
#include "comm/shm_timing.h"

namespace shm_look {

// What the looks of one kind met lately (comm/comm_state.h).
using History = comm_look_history;
inline constexpr auto& request_looks = comm_globals.shm.request_looks;
inline constexpr auto& slot_looks = comm_globals.shm.slot_looks;
inline constexpr auto& answer_looks = comm_globals.shm.answer_looks;
inline constexpr auto& chunk_looks = comm_globals.shm.chunk_looks;

// Whether a partner can run beside us: on one processor a look would only keep it off.
bool partner_beside(int64_t now_us);

inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// Spins until `done()` says so (true) or until `end_us` (comm_now_us) has passed (false);
// the clock is read once every 32 turns.
template <class Done>
bool spin_until(Done done, int64_t end_us) {
    for (unsigned i = 0;; ++i) {
        if (done()) return true;
        cpu_relax();
        if ((i & 31) == 31 && comm_now_us() >= end_us) return false;
    }
}

// Makes the `n` operations `ops` (without waiting) once `ready()` says so, until they are
// made or `end_us` has passed. A try that fails holds the set's lock against the partner's
// own post: tries are a microsecond apart at least. 1 made, 0 not in time, -1 a call that
// failed otherwise.
template <class Ready>
int spaced_tries(int semid, struct sembuf* ops, size_t n, Ready ready, int64_t end_us) {
    int64_t next_try = 0;
    int made = 0;
    spin_until(
        [&] {
            if (!ready() || (next_try != 0 && comm_now_us() < next_try)) return false;
            if (semop(semid, ops, n) == 0) {
                made = 1;
                return true;
            }
            if (errno != EAGAIN) {
                made = -1;
                return true;
            }
            next_try = comm_now_us() + 1;
            return false;
        },
        end_us);
    return made;
}

// Looks at most `look_us` until `marked` shows the partner's step done, then takes
// semaphore `number` without waiting. True when it was taken; false when the look ended
// or was skipped (the caller then waits on the semaphore, which also reports a failed
// call).
template <class Marked>
bool look_then_take(ZOVSemaphore& sem, unsigned short number, Marked marked, const char* seg,
                    History& history, int64_t look_us = shm::LOOK_US) {
    const int64_t start = comm_now_us();
    if (!partner_beside(start)) return false;
    if (history.skip.load(std::memory_order_relaxed) > 0) {
        history.skip.fetch_sub(1, std::memory_order_relaxed);
        return false;
    }
    struct sembuf op = {number, -1, IPC_NOWAIT};
    const int made = spaced_tries(
        sem.GetSemID(), &op, 1, [&] { return marked(seg); }, start + look_us);
    if (made < 0) return false;
    if (made > 0) {
        history.misses.store(0, std::memory_order_relaxed);
        return true;
    }
    const int missed = history.misses.fetch_add(1, std::memory_order_relaxed) + 1;
    if (missed >= 3) history.skip.store(1 << std::min(missed - 3, 3));  // comm_state.h
    return false;
}

// Takes "available" of the request set (with SEM_UNDO) for a writer, waiting at most until
// `deadline_us`: in the request segment `seg`'s spin slot a spin, then in the kernel on
// the semaphore; the spin slot held, asleep until it is left. A spinner that takes it leaves
// its spin slot without waking a sleeper (a wake-up costs its maker more than a whole
// exchange, and the segment waits for it): `*wake_owed` is set, and the caller calls
// wake_sleeper once its requests are over. Handed the segment, `*resets` is the request
// set's reset count read just before the hand-over was taken (comm/shm_layout.h).
enum class Take {
    Taken,    // the semaphore was taken, with its undo
    Handed,   // the collector handed the segment over in the spin slot (comm/shm_layout.h):
              // no semaphore was taken and no undo is held
    Timeout,  // not in time (ZOV_SHM_TIMEOUT)
    Failed,   // the semaphore operation failed (ZOV_SHM_FAILED)
};
Take take_available(ZOVSemaphore& sem, char* seg, int64_t deadline_us, bool* wake_owed,
                    int32_t* resets);
// Wakes one requester asleep for the spin slot, when the spin slot is free for it.
void wake_sleeper(char* seg);

// Whether a text field holds `text` (not empty), as the partner may be writing it.
bool seg_text_is(const char* seg, int offset, int size, const std::string& text);
// Whether the data segment carries answer `id` (which may be empty).
bool answer_is(const char* seg, const std::string& id);
// A writer writes its request's id first, right after it took the segment.
inline bool request_being_written(const char* seg) {
    return __atomic_load_n(seg + shm::REQ_UNIQUE, __ATOMIC_ACQUIRE) != '\0';
}
// A request one of this suite's requesters wrote whole: its id, and the whole mark it
// stores last, just before its post (comm/shm_layout.h).
inline bool request_marked_whole(const char* seg) {
    return request_being_written(seg) && shm::get32(seg, shm::REQ_WHOLE) == 1;
}
// A request about to be posted: marked whole by one of this suite's requesters; an agent
// writes no mark, so its id alone, once seen for REQUEST_UNMARKED_US, is taken for a
// request being posted. Tried while the writer still wrote, every failed take held the
// set's lock against the writer's own post.
struct RequestPosting {
    int64_t id_seen_us = 0;
    bool operator()(const char* seg) {
        if (request_marked_whole(seg)) return true;
        if (!request_being_written(seg)) {
            id_seen_us = 0;
            return false;
        }
        const int64_t now = comm_now_us();
        if (id_seen_us == 0) id_seen_us = now;
        return now - id_seen_us >= shm::REQUEST_UNMARKED_US;
    }
};
// An answer chunk about to be posted under `id`: this suite's collector numbers each chunk
// once its bytes and check are written (0 from before the id on), just before its post.
inline bool chunk_posting(const char* seg, const std::string& id) {
    return shm::get32(seg, shm::DATA_CHUNK_NUMBER) != 0 &&
           seg_text_is(seg, shm::DATA_UNIQUE, shm::DATA_UNIQUE_SIZE, id);
}
// A reader marks the answer read just before its close frees the data segment.
inline bool answer_read(const char* seg) { return shm::get32(seg, shm::DATA_READER_DONE) == 1; }
// Whether a reader of this suite is done with answer `id` (not empty): read whole, or left.
inline bool answer_left(const char* seg, const std::string& id) {
    return seg_text_is(seg, shm::DATA_LEFT, shm::DATA_LEFT_SIZE, id);
}
// Between the chunks of one answer the segment shows no step of the partner (both indexes
// stay 0): the look tries the semaphore itself, without waiting, until it is given.
inline bool chunk_step(const char*) { return true; }

}  // namespace shm_look
