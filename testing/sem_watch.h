// A watcher of System V semaphore sets of two, as an operator's would be: a child process
// that reads each set whole (GETALL) every `period_us` until it is stopped, and keeps the
// highest value each semaphore showed and the first times one rose above 1 (the values,
// the process that operated on it last, the time). A process of its own, so that it
// samples while the test process is busy or blocked, and calls nothing but semctl,
// clock_gettime and nanosleep (the test process may have threads when it forks).
#pragma once

#include <sys/mman.h>
#include <sys/sem.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <new>
#include <string>
#include <vector>

class SemWatch {
  public:
    static constexpr int kSets = 4;
    static constexpr int kEvents = 8;
    // What one set showed.
    struct seen {
        int max[2] = {-1, -1};  // highest value of semaphore 0 and 1 (-1: never read)
        long samples = 0;       // reads of the set
        long over_samples = 0;  // reads where one stood above 1
        // The first kEvents times one rose above 1 (after a read where neither was): the
        // values, the last operator on the semaphore above 1, milliseconds from the start.
        struct event {
            int values[2] = {0, 0};
            int pid = 0;
            long ms = 0;
        } events[kEvents];
        int event_count = 0;
    };

    // Starts watching the sets `semids` (at most kSets) every `period_us` microseconds.
    explicit SemWatch(const std::vector<int>& semids, long period_us = 200) {
        void* at = mmap(nullptr, sizeof(shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS,
                        -1, 0);
        if (at == MAP_FAILED) return;
        state_ = new (at) shared;
        state_->count = static_cast<int>(std::min<size_t>(semids.size(), kSets));
        for (int i = 0; i < state_->count; ++i) state_->semids[i] = semids[static_cast<size_t>(i)];
        pid_ = fork();
        if (pid_ == 0) watch(period_us);
        // Nothing counts as watched until the first round was made.
        while (pid_ > 0 && __atomic_load_n(&state_->rounds, __ATOMIC_ACQUIRE) == 0) usleep(100);
    }
    ~SemWatch() {
        stop();
        if (state_) munmap(state_, sizeof(shared));
    }
    SemWatch(const SemWatch&) = delete;
    SemWatch& operator=(const SemWatch&) = delete;

    // Ends the watch after one more round.
    void stop() {
        if (pid_ <= 0) return;
        __atomic_store_n(&state_->stop, 1, __ATOMIC_RELEASE);
        waitpid(pid_, nullptr, 0);
        pid_ = 0;
    }
    // What set i showed.
    seen of(int i) const { return state_ ? state_->sets[i] : seen{}; }
    // "available max A, filled max F over N samples", and each time one rose above 1.
    std::string describe(int i) const {
        const seen s = of(i);
        std::string text = "available max " + std::to_string(s.max[0]) + ", filled max " +
                           std::to_string(s.max[1]) + " over " + std::to_string(s.samples) +
                           " samples";
        if (s.over_samples > 0) text += ", " + std::to_string(s.over_samples) + " above 1";
        for (int e = 0; e < s.event_count; ++e) {
            const seen::event& ev = s.events[e];
            text += "; " + std::to_string(ev.values[0]) + "/" + std::to_string(ev.values[1]) +
                    " at " + std::to_string(ev.ms) + " ms, last operator " + std::to_string(ev.pid);
        }
        return text;
    }

  private:
    struct shared {
        int count = 0;
        int semids[kSets] = {-1, -1, -1, -1};
        int stop = 0;
        long rounds = 0;
        bool above[kSets] = {};  // the last read of the set had one above 1
        seen sets[kSets];
    };

    static long ms_between(const timespec& a, const timespec& b) {
        return (b.tv_sec - a.tv_sec) * 1000 + (b.tv_nsec - a.tv_nsec) / 1000000;
    }

    [[noreturn]] void watch(long period_us) {
        timespec begun{};
        clock_gettime(CLOCK_MONOTONIC, &begun);
        const timespec pause = {0, period_us * 1000};
        for (;;) {
            const bool last = __atomic_load_n(&state_->stop, __ATOMIC_ACQUIRE) != 0;
            for (int i = 0; i < state_->count; ++i) {
                unsigned short v[2] = {0, 0};
                if (semctl(state_->semids[i], 0, GETALL, v) != 0) continue;
                seen& s = state_->sets[i];
                ++s.samples;
                for (int n = 0; n < 2; ++n) s.max[n] = std::max<int>(s.max[n], v[n]);
                const int over = v[0] > 1 ? 0 : v[1] > 1 ? 1 : -1;
                if (over >= 0) ++s.over_samples;
                if (over >= 0 && !state_->above[i] && s.event_count < kEvents) {
                    timespec now{};
                    clock_gettime(CLOCK_MONOTONIC, &now);
                    seen::event& ev = s.events[s.event_count++];
                    ev.values[0] = v[0];
                    ev.values[1] = v[1];
                    ev.pid = semctl(state_->semids[i], over, GETPID);
                    ev.ms = ms_between(begun, now);
                }
                state_->above[i] = over >= 0;
            }
            __atomic_fetch_add(&state_->rounds, 1, __ATOMIC_ACQ_REL);
            if (last) _exit(0);
            nanosleep(&pause, nullptr);
        }
    }

    shared* state_ = nullptr;
    pid_t pid_ = 0;
};
