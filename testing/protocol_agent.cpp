// The two ends of the shared-memory exchange at their byte offsets (see protocol_agent.h).
#include "testing/protocol_agent.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <thread>

namespace protocol {

namespace {

// Request segment.
constexpr size_t kRequestSize = 30600;
// Each field starts where the one before it ends: the name takes 12 to 26 and the unique id starts
// at 27, the 16 parameters of 20 bytes run from 77 to 396, and the data area of 30000 bytes from
// 397, ahead of the three trailing words.
constexpr size_t kReqAttach = 0, kReqReadIndex = 4, kReqWriteIndex = 8;
constexpr size_t kReqName = 12, kReqNameSize = 15;
constexpr size_t kReqUnique = 27, kReqUniqueSize = 50;
constexpr size_t kReqParams = 77, kReqParamSize = 20, kReqParamCount = 16;
constexpr size_t kReqData = 397, kReqDataSize = 30000;
constexpr size_t kReqLifeTime = 30400, kReqWritten = 30404, kReqLastData = 30408;

// Data segment.
constexpr size_t kDataSize = 100000;
// The same chaining holds here: the unique id ends at 65, and the chunk area runs from 76 to
// 99075, inside the 100000-byte segment.
constexpr size_t kDataAttach = 0, kDataReadIndex = 4, kDataWriteIndex = 8, kDataFinished = 12;
constexpr size_t kDataUnique = 16, kDataUniqueSize = 50;
constexpr size_t kDataRows = 68, kDataRowLen = 72;
constexpr size_t kDataChunk = 76, kChunkSize = 99000;

// The two semaphores of each set.
constexpr unsigned short kAvailable = 0, kFilled = 1;

// Stored into the request segment by create, then compared by get_request and send_data with the
// age of the request's written time.
constexpr int kLifeTime = 45;   // seconds a request stays worth serving
// send_data compares this with the last-data time; once an answer's last chunk is older than this
// and nobody has read it, send_data resets the data side.
constexpr int kCheckTime = 30;  // seconds after which an unread answer is cleaned away
// A blocking acquire that the exchange leaves unbounded: bounded here so that a test ends.
constexpr int kBlockingBound = 60;

// memcpy reads the field whatever its alignment, in host byte order, so both ends must run on the
// same kind of machine.
int32_t get32(const char* seg, size_t off) {
    int32_t v;
    memcpy(&v, seg + off, sizeof v);
    return v;
}
void put32(char* seg, size_t off, int32_t v) { memcpy(seg + off, &v, sizeof v); }

// Clears the whole field, then copies at most size - 1 characters.
void put_text(char* seg, size_t off, size_t size, const std::string& text) {
    // Clearing first leaves no tail of a longer earlier text: writing "ab" over "abcdef" reads
    // back as "ab".
    memset(seg + off, 0, size);
    // Keeping the last byte zero means a 20-character name in the 15-byte field keeps 14
    // characters and stays terminated.
    memcpy(seg + off, text.data(), std::min(text.size(), size - 1));
}
std::string get_text(const char* seg, size_t off, size_t size) {
    // strnlen stops at the field size, so a field with no zero byte still gives at most `size`
    // characters.
    return std::string(seg + off, strnlen(seg + off, size));
}

// Cut to 32 bits because the time fields are four bytes wide.
int32_t now() { return static_cast<int32_t>(time(nullptr)); }

// A probe: operation 0 with IPC_NOWAIT succeeds when the value is 0; true when it is not.
bool probe_not_zero(int semid, unsigned short num) {
    // sem_op 0 means wait for zero; with IPC_NOWAIT the call fails at once when the value is not
    // zero, so any failure is read as not zero.
    sembuf op{num, 0, IPC_NOWAIT};
    return semop(semid, &op, 1) != 0;
}

// WaitForRead / WaitForWrite: up to timeout + 1 probes, one second apart (`look_ms` apart,
// over as long, for a requester that looks more often). A set `stop` ends the wait at the
// next probe (a collector side serving until told to stop).
int wait_for(int semid, unsigned short num, int timeout, int look_ms = 1000,
             const std::atomic<bool>* stop = nullptr) {
    // With timeout 5: look_ms 1000 gives 5 looks and 6 probes, look_ms 250 gives 20 looks and 21
    // probes over the same 5 seconds, and any look_ms above 1000 gives 0 looks, so a single probe.
    const int looks = timeout * (1000 / std::max(look_ms, 1));
    for (int look = 0;; ++look) {
        if (probe_not_zero(semid, num)) return kOk;
        if (look >= looks || (stop && stop->load())) return kFailed;
        if (timeout > 0) std::this_thread::sleep_for(std::chrono::milliseconds(look_ms));
    }
}

// Acquires `num` (-1), waiting at most `seconds` (a plain blocking semop in the exchange).
// 0, or -1 with errno (EAGAIN at the time limit).
int sem_acquire(int semid, unsigned short num, int seconds) {
    // A flag of 0 means no SEM_UNDO, so a process that dies holding the semaphore leaves it at 0;
    // send_request checks for that state.
    sembuf op{num, -1, 0};
    // A steady clock keeps the limit fixed when the wall clock is changed.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(
            end - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            errno = EAGAIN;
            return -1;
        }
        // The time left is split for semtimedop: 59.5 seconds becomes {59, 500000000}.
        timespec ts{static_cast<time_t>(left.count() / 1000000000),
                    static_cast<long>(left.count() % 1000000000)};
        if (semtimedop(semid, &op, 1, &ts) == 0) return 0;
        // An interrupted wait (a signal) tries again with the time that is left, so the whole
        // bound still holds.
        if (errno != EINTR) return -1;
    }
}

// Releases `num` (+1); 0 or -1.
int sem_release(int semid, unsigned short num) {
    sembuf op{num, 1, 0};
    return semop(semid, &op, 1);
}

// A new or reset set: available 1, filled 0.
bool reset_set(int semid) {
    // Available 1 lets one writer take the slot; filled 0 means there is nothing to read. SETALL
    // sets both values in one call.
    unsigned short values[2] = {1, 0};
    return semctl(semid, 0, SETALL, values) == 0;
}

// Atomic so that threads of one process never form the same count; form_unique increments before
// use, so after set_request_count(0) the first id carries 1.
std::atomic<int> g_count{0};  // the request counter of this process

std::string form_unique(const std::string& name) {
    char tail[64];
    // Name "q" at second 1234567890 with count 1 gives "q-001234567890-0001". The tail is 18
    // characters, so in the 50-byte field any name longer than 31 characters gets cut.
    snprintf(tail, sizeof tail, "-%012ld-%04d", static_cast<long>(time(nullptr)), ++g_count);
    return name + tail;
}

char* attach_segment(int shmid) {
    // shmat reports failure as (void*)-1; it is mapped to nullptr so callers can test with a plain
    // null check.
    void* at = shmat(shmid, nullptr, 0);
    return at == reinterpret_cast<void*>(-1) ? nullptr : static_cast<char*>(at);
}

// Lowers the attach count, detaches, and removes the segment and its set when the count
// went below 1.
void release_segment(char* seg, size_t count_off, int shmid, int semid) {
    // With the collector at 1 and one requester attached, the count is 2; the requester's detach
    // leaves 1, so the objects stay.
    const int32_t left = get32(seg, count_off) - 1;
    put32(seg, count_off, left);
    shmdt(seg);
    if (left < 1) {
        shmctl(shmid, IPC_RMID, nullptr);
        semctl(semid, 0, IPC_RMID);
    }
}

}  // namespace

void set_request_count(int n) { g_count = n; }

bool read_ids(const std::string& path, ipc_ids& ids) {
    // The "e" mode flag is the glibc close-on-exec extension, so forked and exec'd peers do not
    // inherit the file.
    FILE* f = fopen(path.c_str(), "re");
    if (!f) return false;
    const int n = fscanf(f, "%d %d %d %d %d %d", &ids.partner, &ids.writer, &ids.request_shmid,
                         &ids.request_semid, &ids.data_shmid, &ids.data_semid);
    fclose(f);
    // fscanf returns EOF on an empty file and a smaller count when a number is missing; both make
    // this false.
    return n == 6;
}

bool write_ids(const std::string& path, const ipc_ids& ids) {
    FILE* f = fopen(path.c_str(), "we");
    if (!f) return false;
    const bool ok = fprintf(f, "%d %d %d %d %d %d\n", ids.partner, ids.writer, ids.request_shmid,
                            ids.request_semid, ids.data_shmid, ids.data_semid) > 0;
    // fclose flushes the buffer, so a write error that fprintf did not report still turns the
    // result false.
    return fclose(f) == 0 && ok;
}

std::string find_idfile(const std::string& dir) {
    std::string found;
    // Every entry is scanned and each readable match overwrites `found`, so with several matches
    // the one readdir yields last is returned.
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            // The size test skips a bare "-lk"; "coll-lk" leads to "<dir>/coll".
            if (name.size() > 3 && name.ends_with("-lk")) {
                const std::string id = dir + "/" + name.substr(0, name.size() - 3);
                if (access(id.c_str(), R_OK) == 0) found = id;
            }
        }
        closedir(d);
    }
    return found;
}

// ---- requester ----

Requester::~Requester() { detach(); }

bool Requester::attach(const ipc_ids& ids) {
    // Detaching first returns the counts of a previous attach before the new ones are raised.
    detach();
    request_ = attach_segment(ids.request_shmid);
    data_ = attach_segment(ids.data_shmid);
    // Neither count has been raised yet, so a partial failure only detaches and leaves the counts
    // as they were.
    if (!request_ || !data_) {
        if (request_) shmdt(request_);
        if (data_) shmdt(data_);
        request_ = data_ = nullptr;
        return false;
    }
    request_shmid_ = ids.request_shmid;
    request_semid_ = ids.request_semid;
    data_shmid_ = ids.data_shmid;
    data_semid_ = ids.data_semid;
    put32(request_, kReqAttach, get32(request_, kReqAttach) + 1);
    put32(data_, kDataAttach, get32(data_, kDataAttach) + 1);
    // A finished flag of 1 lets the collector's next send_data go ahead without its wait of up to
    // 60 seconds.
    put32(data_, kDataFinished, 1);  // attaching marks the last answer read
    return true;
}

void Requester::detach() {
    if (request_) release_segment(request_, kReqAttach, request_shmid_, request_semid_);
    if (data_) release_segment(data_, kDataAttach, data_shmid_, data_semid_);
    request_ = data_ = nullptr;
}

answer Requester::ask(const std::string& name, const std::vector<std::string>& params,
                      int timeout) {
    answer a;
    // get_data runs only after a successful send; a.unique is set in either case once the
    // requester is attached.
    a.result = send_request(name, params, a.unique, timeout);
    if (a.result == kOk)
        a.result = get_data(a.unique, a.got_unique, a.rows, a.row_len, a.data, timeout);
    return a;
}

int Requester::send_request(const std::string& name, const std::vector<std::string>& params,
                            std::string& unique, int timeout) {
    if (!request_) return kFailed;
    // The id is formed, and the counter advanced, before the wait, so a send that times out still
    // uses up a count.
    unique = form_unique(name);
    if (wait_for(request_semid_, kAvailable, timeout, look_ms) != kOk) {
        // Both at 0 means a taker died between its steps: let the collector read on.
        if (!probe_not_zero(request_semid_, kAvailable) &&
            !probe_not_zero(request_semid_, kFilled) && sem_release(request_semid_, kFilled) != 0)
            reset_set(request_semid_);
        return kTimeout;
    }
    // Another requester may take "available" between the probe and this call; the acquire then
    // blocks for up to kBlockingBound seconds.
    if (sem_acquire(request_semid_, kAvailable, kBlockingBound) != 0) return kFailed;
    put_text(request_, kReqName, kReqNameSize, name);
    put_text(request_, kReqUnique, kReqUniqueSize, unique);
    // All 320 bytes are cleared so that no parameter of an earlier request remains. The collector
    // skips any slot whose first byte is zero, so {"a", "", "b"} arrives as {"a", "b"}.
    memset(request_ + kReqParams, 0, kReqParamSize * kReqParamCount);
    for (size_t i = 0; i < params.size() && i < kReqParamCount; ++i)
        put_text(request_, kReqParams + i * kReqParamSize, kReqParamSize, params[i]);
    put32(request_, kReqWriteIndex, 0);
    // The collector refuses a request whose written time is more than the stored lifetime (45 s)
    // old when it reads it.
    put32(request_, kReqWritten, now());
    // Posting "filled" hands the slot to the collector; "available" stays at 0 until the collector
    // has read it.
    if (sem_release(request_semid_, kFilled) != 0) {
        reset_set(request_semid_);
        return kFailed;
    }
    return kOk;
}

int Requester::get_data(const std::string& /*unique*/, std::string& got_unique, int& rows,
                        int& row_len, std::string& data, int timeout) {
    if (!data_) return kFailed;
    data.clear();
    size_t length = 0;
    bool first = true;
    do {
        if (wait_for(data_semid_, kFilled, timeout, look_ms) != kOk) return kTimeout;
        if (sem_acquire(data_semid_, kFilled, kBlockingBound) != 0) return kFailed;
        if (first) {
            // Another request's answer is read all the same: the caller compares the ids.
            got_unique = get_text(data_, kDataUnique, kDataUniqueSize);
            rows = get32(data_, kDataRows);
            row_len = get32(data_, kDataRowLen);
            // Multiplying in long long keeps large row counts times row lengths from overflowing
            // int.
            const long long bytes = static_cast<long long>(rows) * row_len;
            // Zero rows or a zero row length means the collector sends "NONE", 4 bytes.
            length = bytes > 0 ? static_cast<size_t>(bytes) : 4;  // "NONE"
            first = false;
        }
        // A 250000-byte answer arrives as chunks of 99000, 99000 and 52000, each after its own
        // wait on "filled".
        const size_t take = std::min(length - data.size(), kChunkSize);
        data.append(data_ + kDataChunk, take);
        put32(data_, kDataReadIndex, 0);
        // Posting "available" lets the collector write the next chunk into the same area.
        if (sem_release(data_semid_, kAvailable) != 0) break;
    } while (data.size() < length);
    // After the answer, the set goes back to 1/0 and the finished flag to 1, which ends the
    // collector's wait before its next answer.
    put32(data_, kDataWriteIndex, 0);
    put32(data_, kDataReadIndex, 0);
    reset_set(data_semid_);
    put32(data_, kDataFinished, 1);
    // A last-data time of -1 turns off the unread-answer cleanup in send_data.
    put32(request_, kReqLastData, -1);
    return kOk;
}

// ---- reference collector ----

Collector::~Collector() { remove(); }

bool Collector::create(const std::string& idfile) {
    remove();
    // Owner and group only, as this suite creates its objects (the field's agents use 0666).
    const int flags = IPC_CREAT | IPC_EXCL | 0660;
    // IPC_PRIVATE gives new objects that others find only through the id file.
    ids_.request_shmid = shmget(IPC_PRIVATE, kRequestSize, flags);
    ids_.request_semid = semget(IPC_PRIVATE, 2, flags);
    ids_.data_shmid = shmget(IPC_PRIVATE, kDataSize, flags);
    ids_.data_semid = semget(IPC_PRIVATE, 2, flags);
    if (ids_.request_shmid < 0 || ids_.request_semid < 0 || ids_.data_shmid < 0 ||
        ids_.data_semid < 0) {
        // remove skips ids still at -1, so only the objects that were created are removed.
        remove();
        return false;
    }
    request_ = attach_segment(ids_.request_shmid);
    data_ = attach_segment(ids_.data_shmid);
    if (!request_ || !data_ || !reset_set(ids_.request_semid) || !reset_set(ids_.data_semid)) {
        remove();
        return false;
    }
    // Both attach counts start at 1 for the collector itself; each requester adds one.
    put32(request_, kReqAttach, 1);
    put32(request_, kReqLifeTime, kLifeTime);
    put32(request_, kReqReadIndex, 0);
    put32(request_, kReqWriteIndex, 0);
    put32(request_, kReqWritten, now());
    put32(data_, kDataAttach, 1);
    put32(data_, kDataFinished, 1);
    put32(data_, kDataReadIndex, 0);
    put32(data_, kDataWriteIndex, 0);
    // Set to the current time rather than -1, so an answer sent more than kCheckTime after
    // creation, with no reader yet, first resets the data side.
    put32(request_, kReqLastData, now());
    ids_.partner = -1;
    ids_.writer = static_cast<int>(getpid());
    if (!write_ids(idfile, ids_)) {
        remove();
        return false;
    }
    return true;
}

// The attach counts are not consulted here. IPC_RMID on a segment frees it once the last process
// detaches, while a semaphore set goes at once, so later semops by attached requesters fail.
void Collector::remove() {
    if (request_) shmdt(request_);
    if (data_) shmdt(data_);
    request_ = data_ = nullptr;
    if (ids_.request_shmid >= 0) shmctl(ids_.request_shmid, IPC_RMID, nullptr);
    if (ids_.data_shmid >= 0) shmctl(ids_.data_shmid, IPC_RMID, nullptr);
    if (ids_.request_semid >= 0) semctl(ids_.request_semid, 0, IPC_RMID);
    if (ids_.data_semid >= 0) semctl(ids_.data_semid, 0, IPC_RMID);
    // The ids go back to -1, so a second call removes nothing.
    ids_ = ipc_ids{};
}

int Collector::get_request(std::string& name, std::string& unique, std::vector<std::string>& params,
                           int timeout) {
    if (!request_) return kFailed;
    // Passing stop_ lets serve's stop end this wait at its next look.
    if (wait_for(ids_.request_semid, kFilled, timeout, 1000, stop_) != kOk) return kTimeout;
    if (sem_acquire(ids_.request_semid, kFilled, kBlockingBound) != 0) {
        reset_set(ids_.request_semid);
        return kFailed;
    }
    unique = get_text(request_, kReqUnique, kReqUniqueSize);
    name = get_text(request_, kReqName, kReqNameSize);
    params.clear();
    for (size_t i = 0; i < kReqParamCount; ++i) {
        const size_t off = kReqParams + i * kReqParamSize;
        if (request_[off] != 0) params.push_back(get_text(request_, off, kReqParamSize));
    }
    put32(request_, kReqReadIndex, 0);
    sem_release(ids_.request_semid, kAvailable);
    // The reset puts the set back to available 1, filled 0 whatever the release did.
    reset_set(ids_.request_semid);
    // The age test comes after the slot is freed, so a stale request is still used up. Written at
    // t and read at t+50 with lifetime 45, it returns kFailed and serve sends no answer.
    if (now() - get32(request_, kReqWritten) > get32(request_, kReqLifeTime)) return kFailed;
    return kOk;
}

int Collector::send_data(const std::string& unique, int rows, int row_len, const char* bytes,
                         int timeout) {
    if (!data_) return kFailed;
    // A late request returns kOk without writing anything; the requester's get_data then times
    // out.
    if (now() - get32(request_, kReqWritten) > get32(request_, kReqLifeTime)) return kOk;  // late
    const int32_t last = get32(request_, kReqLastData);
    if (last != -1 && now() - last > kCheckTime) {  // an answer nobody read
        put32(data_, kDataWriteIndex, 0);
        put32(data_, kDataReadIndex, 0);
        reset_set(ids_.data_semid);
        put32(data_, kDataFinished, 1);
        put32(request_, kReqLastData, -1);
    }
    // An empty id fails after any cleanup but before the wait on the finished flag.
    if (unique.empty()) return kFailed;
    const long long total = static_cast<long long>(rows) * row_len;
    const std::string payload = total > 0 ? std::string(bytes, static_cast<size_t>(total)) : "NONE";
    // The previous reader gets 60 seconds to finish; then the answer goes out regardless.
    const int looks = 60000 / std::max(finished_look_ms, 1);
    for (int i = 0; i < looks && get32(data_, kDataFinished) == 0 && !(stop_ && stop_->load()); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(finished_look_ms));
    // A flag of 0 marks an answer in progress until get_data sets it back to 1.
    put32(data_, kDataFinished, 0);
    size_t sent = 0;
    bool first = true;
    do {
        // A time-limited wait in place of an alarm and a long jump.
        if (sem_acquire(ids_.data_semid, kAvailable, timeout) != 0)
            return errno == EAGAIN ? kTimeout : kFailed;
        if (first) {
            put_text(data_, kDataUnique, kDataUniqueSize, unique);
            put32(data_, kDataRows, rows);
            put32(data_, kDataRowLen, row_len);
            first = false;
        }
        const size_t take = std::min(payload.size() - sent, kChunkSize);
        // The whole area is zeroed so a short last chunk leaves no bytes of the chunk before it.
        memset(data_ + kDataChunk, 0, kChunkSize);
        memcpy(data_ + kDataChunk, payload.data() + sent, take);
        sent += take;
        put32(data_, kDataWriteIndex, 0);
        // Stamped on each chunk, so the unread-answer cleanup measures from the last chunk
        // written.
        put32(request_, kReqLastData, now());
        if (sem_release(ids_.data_semid, kFilled) != 0) {
            reset_set(ids_.data_semid);
            return kFailed;
        }
    } while (sent < payload.size());
    return kOk;
}

void Collector::serve(const std::map<std::string, cursor_answer>& cursors,
                      const std::atomic<bool>& stop) {
    stop_ = &stop;
    while (!stop.load()) {
        std::string name, unique;
        std::vector<std::string> params;
        // A timed-out or stale get just loops; the stop flag is checked at the top of the loop.
        if (get_request(name, unique, params, request_wait_s) != kOk) continue;
        ++served_;
        const auto it = cursors.find(name);
        // An unknown name gets the default cursor_answer, 0 rows, which send_data answers as
        // "NONE".
        const cursor_answer c = it == cursors.end() ? cursor_answer{} : it->second;
        // 3 rows of length 8 filled with 'x' give 24 'x' bytes.
        const std::string rows(static_cast<size_t>(c.rows) * static_cast<size_t>(c.row_len),
                               c.fill);
        // Each chunk may wait up to 10 seconds for "available"; the result is not checked, and
        // serving goes on.
        send_data(unique, c.rows, c.row_len, rows.data(), 10);
    }
    stop_ = nullptr;
}

}  // namespace protocol
