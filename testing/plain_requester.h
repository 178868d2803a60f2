// A requester of the plain shared-memory protocol written from the segments' layout alone
// (offsets only, no code of the suite's own sides), with its steps callable one by one:
// the take of "available", the request posted, the answer read. protocol::Requester
// (protocol_agent.h) sends and reads whole, with the attach counts of the field's agents;
// this one is for the tests that stop between the steps, and for the give-back benchmark,
// which times the take that follows its read.
#pragma once

#include <sys/sem.h>
#include <sys/shm.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>

#include "comm/shm_semaphore.h"

class ProtocolRequester {
  public:
    // `look_ms`: how often its waits look at a semaphore (the protocol's own: 1000).
    ProtocolRequester(int req_shm, int req_sem, int data_shm, int data_sem, int look_ms = 10)
        : req_(static_cast<char*>(shmat(req_shm, nullptr, 0))),
          data_(static_cast<char*>(shmat(data_shm, nullptr, 0))),
          req_sem_(req_sem),
          data_sem_(data_sem),
          look_ms_(look_ms) {}

    bool send(const std::string& name, const std::string& unique) {
        return wait_not_zero(req_sem_, 0, 10000) && take() && post(name, unique);
    }
    // Each further chunk looked for only `ms` after the give-back of the one before.
    void set_chunk_pause_ms(int ms) { chunk_pause_ms_ = ms; }
    // SendRequest's steps on their own: the take of "available", then the request written
    // and "filled" posted.
    bool take() { return op(req_sem_, 0, -1); }
    // False, with nothing written, for a name or an id longer than its field (15, 50).
    bool post(const std::string& name, const std::string& unique) {
        if (name.size() > 15 || unique.size() > 50) return false;
        memset(req_ + 12, 0, 15);
        memcpy(req_ + 12, name.data(), name.size());
        memset(req_ + 27, 0, 50);
        memcpy(req_ + 27, unique.data(), unique.size());
        memset(req_ + 77, 0, 320);
        put(req_, 8, 0);
        put(req_, 30404, static_cast<int32_t>(time(nullptr)));
        return op(req_sem_, 1, 1);
    }

    // GetData of the protocol: the id of the answer read, empty on a time-out. `queued`:
    // its probe has just found "filled" up, and it waits in the kernel's queue for it.
    std::string get(std::string* bytes, bool queued = false) {
        bytes->clear();
        std::string got;
        long long remaining = -1;
        do {
            // An agent whose look comes a whole period after its give-back of a chunk.
            if (remaining > 0 && chunk_pause_ms_ > 0)
                usleep(static_cast<useconds_t>(chunk_pause_ms_) * 1000);
            if (!(queued && remaining < 0) &&
                !wait_not_zero(data_sem_, 1, std::max(1500, 5 * look_ms_)))
                return "";
            if (!op(data_sem_, 1, -1)) return "";
            if (remaining < 0) {
                got.assign(data_ + 16, strnlen(data_ + 16, 49));
                const long long product =
                    static_cast<long long>(get32(data_, 68)) * get32(data_, 72);
                remaining = product > 0 ? product : 4;
            }
            const long long n = std::min<long long>(remaining, 99000);
            bytes->append(data_ + 76, static_cast<size_t>(n));
            remaining -= n;
            put(data_, 4, 0);
            op(data_sem_, 0, 1);
        } while (remaining > 0);
        put(data_, 8, 0);
        put(data_, 4, 0);
        unsigned short rest[2] = {1, 0};
        zov_semun arg{};
        arg.array = rest;
        semctl(data_sem_, 0, SETALL, arg);
        put(data_, 12, 1);
        put(req_, 30408, -1);
        return got;
    }

  private:
    static void put(char* seg, int at, int32_t v) {
        __atomic_store_n(reinterpret_cast<int32_t*>(seg + at), v, __ATOMIC_RELEASE);
    }
    static int32_t get32(const char* seg, int at) {
        return __atomic_load_n(reinterpret_cast<const int32_t*>(seg + at), __ATOMIC_ACQUIRE);
    }
    static bool op(int sem, unsigned short number, short delta) {
        struct sembuf b = {number, delta, 0};
        return semop(sem, &b, 1) == 0;
    }
    // The protocol's probe (a wait for zero that fails means "not zero"), every look.
    bool wait_not_zero(int sem, unsigned short number, int ms) const {
        for (int spent = 0;; spent += look_ms_) {
            struct sembuf probe = {number, 0, IPC_NOWAIT};
            if (semop(sem, &probe, 1) != 0) return true;
            if (spent >= ms) return false;
            usleep(static_cast<useconds_t>(look_ms_) * 1000);
        }
    }
    char* req_;
    char* data_;
    int req_sem_, data_sem_;
    int look_ms_;
    int chunk_pause_ms_ = 0;
};
