// The shared-memory transport object: segment set-up and the four transfer operations.
#include "comm/share_comm_object.h"

#include <sys/ipc.h>
#include <sys/sem.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "comm/comm_support.h"
#include "comm/ipc_idfile.h"
#include "comm/request.h"
#include "comm/shm_layout.h"
#include "comm/shm_looks.h"
#include "comm/shm_timing.h"
#include "comm/test_seams.h"
#include "runtime/dates.h"
#include "runtime/msg.h"
#include "runtime/platform.h"
#include "runtime/trace.h"

void (*zov_shm_test_step)(const char* step) = nullptr;

namespace {

using namespace shm_look;

bool tracing() { return u_trace_on(5); }

// The local date and time for the operations' traces.
const char* stamp(char* buffer) { return u_get_time(buffer, 1); }

// Whether two unique ids end in the same process id. A process sends one request at a
// time, so an answer with its process id and another unique id is one it stopped waiting
// for: it reads that away itself, or the slot stays taken until the collector's
// 30-second clean-up. Only ids of this code's own form carry a process id; an agent's end
// in a count, which two agents can share.
bool same_requester(const std::string& a, const std::string& b) {
    const long pa = zov_unique_pid(a);
    return pa > 0 && pa == zov_unique_pid(b);
}

}  // namespace

ShareCommObject::ShareCommObject(ZOVShareType type, int size, key_t key, int attach, int semflg,
                                 int shmflg)
    : shm_(static_cast<size_t>(size), key, shmflg, attach), sem_(key, 2, semflg), type_(type) {
    if (sem_.IsSemGood()) shm_.SetSemID(sem_.GetSemID());
    if (!shm_.IsShmGood() || !sem_.IsSemGood()) {
        // Half made: remove what was created, so that nothing is left without an owner.
        if (!shm_.IsShmGood()) {
            zov_sem_remove(sem_.GetSemID());
            zov_shm_remove(shm_.GetShmID());
        }
        return;  // an attached segment without a set goes with the wrapper
    }
    init(size, type, 1);
    if (SetAll(1, 0) != 0) PRINT('e', "ush0022", "Failed to initialize semaphore\n");
}

ShareCommObject::ShareCommObject(ZOVShareType type, int shmid, int semid, ZOVShareKeyType keyType)
    : shm_(shmid, keyType), sem_(semid, 2, keyType), type_(type) {
    if (sem_.IsSemGood()) shm_.SetSemID(sem_.GetSemID());
    if (!shm_.IsShmGood() || !sem_.IsSemGood()) return;
    init(-1, type, 0);
}

ShareCommObject::~ShareCommObject() {
    WakeOwedSleeper();
    TakeBackHanded();
    GiveBackRequest();
    if (request_ && g_pRequest == request_) g_pRequest = nullptr;
    if (data_ && g_pData == data_) g_pData = nullptr;
}

void ShareCommObject::init(int /*size*/, ZOVShareType type, int created) {
    char* seg = shm_.GetAddress();
    // An attaching process leaves the reader-finished flag as it finds it: setting it
    // while another requester reads its answer told the collector that the slot was free,
    // so it wrote the next answer at once and the reader's closing reset wiped it unread.
    // A flag left at 0 by a reader that died is cleared by the collector's own checks
    // (reader gone, answer older than 30 seconds).
    if (type == ZOV_SHARE_REQUEST) {
        request_ = seg;
        g_pRequest = seg;
        if (created) {
            shm::put32(seg, shm::REQ_LIFE, shm::REQ_LIFE_DEFAULT);
            shm::put32(seg, shm::REQ_READ_INDEX, 0);
            shm::put32(seg, shm::REQ_WRITE_INDEX, 0);
            shm::put32(seg, shm::REQ_WRITTEN, shm::now32());
        }
    } else {
        data_ = seg;
        g_pData = seg;
        if (created) {
            shm::put32(seg, shm::DATA_READER_DONE, 1);
            shm::put32(seg, shm::DATA_READ_INDEX, 0);
            shm::put32(seg, shm::DATA_WRITE_INDEX, 0);
        }
    }
    created_ = created != 0;
}

void ShareCommObject::PairWith(const ShareCommObject* request) {
    if (!data_ || !request || !request->request_) return;
    times_ = request->request_;
    pair_ = request;
    if (created_) shm::put32(times_, shm::REQ_DATA_WRITTEN, shm::now32());
}

int ShareCommObject::IsGood() { return shm_.IsShmGood() && sem_.IsSemGood(); }

int ShareCommObject::SetAll(unsigned short available, unsigned short filled) {
    unsigned short values[2] = {available, filled};
    zov_semun arg{};
    arg.array = values;
    return sem_.SemCtl(0, SETALL, arg) < 0 ? -1 : 0;
}

int ShareCommObject::ResetSemaphore(ZOVShareType type) {
    const bool known = type == ZOV_SHARE_REQUEST || type == ZOV_SHARE_DATA;
    // Before the reset: a writer whose take it drops finds the count moved (TakeStands).
    if (request_)
        __atomic_fetch_add(reinterpret_cast<int32_t*>(request_ + shm::REQ_RESETS), 1,
                           __ATOMIC_ACQ_REL);
    if (SetAll(known ? 1 : 0, 0) != 0) {
        PRINT('e', "ush0023", "Failed to initialize semaphore\n");
        return ZOV_SHM_FAILED;
    }
    return 0;
}

int ShareCommObject::SemValue(int number) {
    zov_semun arg{};
    return sem_.SemCtl(number, GETVAL, arg);
}

bool ShareCommObject::IsBlockFilledForRead() { return SemValue(shm::SEM_FILLED) > 0; }
bool ShareCommObject::IsBlockAvailableForWrite() { return SemValue(shm::SEM_AVAILABLE) > 0; }

namespace {

int wait_until(ShareCommObject* object, bool (ShareCommObject::*probe)(), int timeout) {
    const int64_t start = comm_now_ms();
    for (;;) {
        if ((object->*probe)()) return 0;
        if (timeout <= 0 || comm_now_ms() - start >= timeout * 1000LL) return -1;
        u_sleep_ms(shm::PROBE_STEP_MS);
    }
}

}  // namespace

int ShareCommObject::WaitForRead(int timeout) {
    return wait_until(this, &ShareCommObject::IsBlockFilledForRead, timeout);
}

int ShareCommObject::WaitForWrite(int timeout) {
    return wait_until(this, &ShareCommObject::IsBlockAvailableForWrite, timeout);
}

int ShareCommObject::WaitRequest(long long timeout_ms) {
    if (!request_) return ZOV_SHM_FAILED;
    if (request_held_) return 0;
    const int64_t deadline = comm_now_ms() + (timeout_ms < 0 ? 0 : timeout_ms);
    // No request can come while an agent's is kept: the wait is for its answer's reader.
    if (!ReleaseForNextRequest(deadline)) return ZOV_SHM_TIMEOUT;
    // The wait takes "filled" itself and GetRequest reads under it: a wait that gave the
    // semaphore back only for GetRequest to take it again cost two more semaphore calls
    // per request and changed nothing a partner can see.
    struct sembuf op = {static_cast<unsigned short>(shm::SEM_FILLED), -1, 0};
    // A real wait first looks a moment for a requester at work (a look with no time
    // stays one try): its post then needs no wake-up on either side.
    if (timeout_ms > 0 &&
        look_then_take(sem_, shm::SEM_FILLED, RequestPosting{}, request_, request_looks) &&
        TakenRequestIsWhole()) {
        request_held_ = true;
        return 0;
    }
    for (;;) {
        // In steps of a second at most, so that a writer that died or stopped holding the
        // segment is found while the collector waits.
        const int64_t left = deadline - comm_now_ms();
        const int rc = sem_.SemTimedOpMs(
            &op, 1, left < 0 ? 0 : std::min<int64_t>(left, shm::REQUEST_WAIT_STEP_MS));
        if (rc == 0 && TakenRequestIsWhole()) {
            request_held_ = true;
            return 0;
        }
        if (rc != 0 && rc != ZOV_SHM_TIMEOUT) return rc;
        // Only a wait that waited: the collector looks with no time after every answer,
        // and a look that found a writer at work spent four more calls here (the set,
        // the last operator, our own id, whether it lives) for nothing. A dead writer
        // keeps requests away, so the collector soon waits, and finds it then.
        // A hand-over not taken within a whole step: its spinner is not running, and the
        // segment goes back as it would have gone without it.
        if (timeout_ms > 0 && TakeBackHanded()) GiveBackRequest();
        if (timeout_ms > 0) FreeDeadWriter();
        if (comm_stop_requested() || comm_now_ms() >= deadline) return ZOV_SHM_TIMEOUT;
    }
}

void ShareCommObject::ServeAnswersThrough(ShareCommObject* answers) {
    if (request_ && answers && answers->data_) answers_ = answers;
}

bool ShareCommObject::HandOver() {
    if (!request_kept_ || !answers_) return false;
    // The spinner is the one spin slot's (UnmarkHanded reads the same word).
    static_assert(shm::SPIN_SLOTS == 1);
    int32_t* slot = reinterpret_cast<int32_t*>(request_ + shm::REQ_SPIN_SLOTS);
    int32_t held = __atomic_load_n(slot, __ATOMIC_ACQUIRE);
    if (held <= 0 || (held & ~shm::SPIN_PID) != 0) return false;
    // A process queued in the kernel on "available" (an agent's plain take, or a requester
    // of ours past its spin) has it before any spinner. A look that found nobody there is
    // trusted for QUEUE_LOOK_US (one call less on each request handed over); one that found
    // somebody, never.
    const int64_t now = comm_now_us();
    if (now - queue_empty_us_ >= shm::QUEUE_LOOK_US) {
        zov_semun none{};
        if (sem_.SemCtl(shm::SEM_AVAILABLE, GETNCNT, none) != 0) return false;
        queue_empty_us_ = now;
    }
    if (!__atomic_compare_exchange_n(slot, &held, held | shm::SPIN_HANDED, false, __ATOMIC_ACQ_REL,
                                     __ATOMIC_RELAXED))
        return false;
    request_kept_ = false;
    handed_pid_ = held;
    return true;
}

bool ShareCommObject::UnmarkHanded() {
    if (handed_pid_ == 0 || !request_) return false;
    int32_t handed = handed_pid_ | shm::SPIN_HANDED;
    return __atomic_compare_exchange_n(reinterpret_cast<int32_t*>(request_ + shm::REQ_SPIN_SLOTS),
                                       &handed, handed_pid_, false, __ATOMIC_ACQ_REL,
                                       __ATOMIC_RELAXED);
}

bool ShareCommObject::TakeBackHanded() {
    if (handed_pid_ == 0 || !request_) return false;
    if (UnmarkHanded()) {
        handed_pid_ = 0;
        request_kept_ = true;
        return true;
    }
    // Taken, or its spinner was gone and another requester took the slot over the mark:
    // a writer gone before it posted leaves both semaphores at 0 and no undo, and the
    // segment is kept again at once (a request it posted is read as any). A request marked
    // whole was written by the writer that took it, which posts next: no look whether it
    // lives (a call on every request handed); should it end before its post, the wait
    // frees the set as any dead writer's (FreeDeadWriter, handed_pid_).
    if (request_marked_whole(request_)) return false;
    if (IsServerRunning(handed_pid_)) return false;
    if (SemValue(shm::SEM_AVAILABLE) == 0 && SemValue(shm::SEM_FILLED) == 0) {
        const std::string id = shm::get_text(request_, shm::REQ_UNIQUE, shm::REQ_UNIQUE_SIZE);
        // Its line only: given back by the caller, not reset (a reset drops every undo).
        if (!id.empty()) Recover(ShmRecovery::WriterEnded, id, handed_pid_, 0, false);
        shm::put_text(request_, shm::REQ_UNIQUE, shm::REQ_UNIQUE_SIZE, "", 0);
        request_kept_ = true;
    }
    handed_pid_ = 0;
    return false;
}

bool ShareCommObject::ReleaseForNextRequest(int64_t deadline) {
    // A spinner that has not taken the hand-over by now (a whole answer later) is not
    // running: the segment goes back through the semaphore, not to it again.
    TakeBackHanded();
    if (request_kept_ && keep_until_ms_ > 0 && answers_) {
        // Read (the finished flag back at 1, as every reader leaves it), or no answer was
        // written (a late request), or kept long enough: given back.
        const auto read = [this] {
            return shm::get32(answers_->data_, shm::DATA_READER_DONE) == 1;
        };
        while (!read() && comm_now_ms() < keep_until_ms_) {
            const int64_t now = comm_now_ms();
            if (now >= deadline || comm_stop_requested()) return false;
            comm_pause_ms(1);
        }
    }
    GiveBackRequest();
    return true;
}

void ShareCommObject::GiveBackRequest() {
    keep_until_ms_ = 0;
    if (!request_kept_) return;
    request_kept_ = false;
    if (PostHeld(shm::SEM_AVAILABLE) != 0) {
        PRINT('e', "ush0010", "GetRequest cannot release 'available' semaphore\n");
        ResetSemaphore(type_);
    }
    // Tells a requester spinning for the segment to try it now (comm/shm_layout.h).
    __atomic_fetch_add(reinterpret_cast<int32_t*>(request_ + shm::REQ_GIVEN), 1, __ATOMIC_ACQ_REL);
}

void ShareCommObject::WakeOwedSleeper() {
    if (!wake_owed_) return;
    wake_owed_ = false;
    wake_sleeper(request_);
}

void ShareCommObject::DropHeldRequest() {
    TakeBackHanded();
    GiveBackRequest();
    if (!request_held_) return;
    request_held_ = false;
    // Nobody will read it: the segment is free for the next requester.
    shm::put_text(request_, shm::REQ_UNIQUE, shm::REQ_UNIQUE_SIZE, "", 0);
    if (Release(shm::SEM_AVAILABLE) != 0) ResetSemaphore(type_);
}

int ShareCommObject::Acquire(int number, int timeout) {
    struct sembuf op = {static_cast<unsigned short>(number), -1, 0};
    return sem_.SemTimedOp(&op, 1, timeout);
}

int ShareCommObject::PostHeld(int number) {
    // In one semop, only while the set is at 0/0 as its holder holds it; else the excess
    // is taken back first (ClampSet) and the post made.
    struct sembuf post[3] = {{static_cast<unsigned short>(shm::SEM_AVAILABLE), 0, IPC_NOWAIT},
                             {static_cast<unsigned short>(shm::SEM_FILLED), 0, IPC_NOWAIT},
                             {static_cast<unsigned short>(number), 1, 0}};
    if (semop(sem_.GetSemID(), post, 3) == 0) return 0;
    if (errno != EAGAIN) return Release(number);  // reports the failure
    // A partner that takes a stray token meanwhile makes a take-back fail (it is made only
    // on the values read): read again, a few times, or the post was lost to the odd write.
    for (int tries = 0; tries < 3; ++tries) {
        ClampSet(1);
        struct sembuf again[3] = {post[0], post[1], post[2]};
        if (semop(sem_.GetSemID(), again, 3) == 0) return 0;
        if (errno != EAGAIN) return Release(number);
    }
    return 0;
}

int ShareCommObject::Release(int number) {
    struct sembuf op = {static_cast<unsigned short>(number), 1, 0};
    return sem_.SemOp(&op, 1);
}

void ShareCommObject::BreakStuckRequest() {
    // A writer of the plain protocol that took "available" and died before it posted
    // leaves both at 0. Only once nothing has touched the set for longer than a request's
    // life time is the set taken back.
    if (StuckFor() < 0) return;
    if (tracing()) PRINT('t', "ush0130", "SendRequest: share memory inconsistency occurs\n");
    // Reset, not a post of "filled" for the collector to read the stuck request away: the
    // holder, alive but stopped, gave its undo back when it ended, over that post, and
    // "available" stood at 2 with two writers in the segment. A reset drops the undo.
    Recover(ShmRecovery::SetStuck, shm::get_text(request_, shm::REQ_UNIQUE, shm::REQ_UNIQUE_SIZE));
}

namespace {

void report_not_sent(const std::string& unique) {
    PRINT('i', "ush0051",
          "Request %s not sent: its requester made no progress and the request segment was "
          "given to others\n",
          unique.c_str());
}

}  // namespace

bool ShareCommObject::TakeStands(int32_t resets) {
    if (shm::get32(request_, shm::REQ_RESETS) == resets) return true;
    // A reset since the count was read: before this take (which then came from it), or
    // after, dropping it. A take is the last operation on "available" until its post; a
    // reset's, or the next writer's take, is another process's. A hand-over leaves no
    // operation of its own: taken back with the reset, it is not this writer's.
    if (handed_to_me_) return false;
    zov_semun none{};
    return sem_.SemCtl(shm::SEM_AVAILABLE, GETPID, none) == static_cast<int>(getpid());
}

bool ShareCommObject::StillHolding(const std::string& unique) {
    if (seg_text_is(request_, shm::REQ_UNIQUE, shm::REQ_UNIQUE_SIZE, unique)) return true;
    report_not_sent(unique);
    return false;
}

void ShareCommObject::WriteRequest(ZOVRequest& request, const std::list<std::string>& params,
                                   const char* data) {
    shm::put_text(request_, shm::REQ_NAME, shm::REQ_NAME_SIZE, request.GetName());
    if (data) shm::put_text(request_, shm::REQ_DATA, shm::REQ_DATA_SIZE, data, strlen(data));
    memset(request_ + shm::REQ_PARMS, 0, shm::REQ_PARM_COUNT * shm::REQ_PARM_SIZE);
    int slot = 0;
    for (const std::string& p : params) {
        if (slot == shm::REQ_PARM_COUNT) break;
        shm::put_text(request_, shm::REQ_PARMS + slot * shm::REQ_PARM_SIZE, shm::REQ_PARM_SIZE, p);
        slot++;
    }
    shm::put32(request_, shm::REQ_WRITE_INDEX, 0);
    shm::put32(request_, shm::REQ_WRITTEN, shm::now32());
}

int ShareCommObject::SendRequest(const char* name, const std::list<std::string>& params,
                                 std::string& unique, const char* data, int timeout) {
    if (tracing()) PRINT('t', "ush0120", "SendRequest: %s, timeout=%d\n", name, timeout);
    ZOVRequest request(name ? name : "", params, data);
    unique = request.GetRequestStr();
    if (!request_) return ZOV_SHM_FAILED;
    // Taken with SEM_UNDO: a requester that dies before it posts "filled" has "available"
    // given back by the system at once, instead of leaving both semaphores at 0 for every
    // partner until a deadlock breaker acts. The post below cancels the undo again.
    struct sembuf take = {static_cast<unsigned short>(shm::SEM_AVAILABLE), -1, SEM_UNDO};
    // Spun on by a few waiters in turn, the others asleep until one of them has it; a
    // queue of 10 us sleeps woke nobody when the segment was freed (comm/shm_looks.h).
    const int64_t deadline = comm_now_us() + int64_t{timeout < 0 ? 0 : timeout} * 1000000;
    const int32_t resets = shm::get32(request_, shm::REQ_RESETS);
    int rc = 0;
    handed_to_me_ = false;
    if (timeout > 0) {
        switch (take_available(sem_, request_, deadline, &wake_owed_)) {
            case Take::Taken:
                break;
            case Take::Handed:
                handed_to_me_ = true;
                break;
            case Take::Timeout:
                rc = ZOV_SHM_TIMEOUT;
                break;
            case Take::Failed:
                rc = ZOV_SHM_FAILED;
                break;
        }
    } else {
        rc = sem_.SemTimedOpMs(&take, 1, 0);
    }
    if (rc == ZOV_SHM_TIMEOUT) {
        if (tracing()) PRINT('i', "ush0007", "Function SendRequest timeout\n");
        BreakStuckRequest();
        return ZOV_SHM_TIMEOUT;
    }
    if (tracing()) PRINT('t', "ush0140", "SendRequest: Get 'available' semaphore\n");
    if (rc != 0) {
        PRINT('e', "ush0003", "SendRequest cannnot acquire 'available' semaphore\n");
        return ZOV_SHM_FAILED;
    }
    if (zov_shm_test_step) zov_shm_test_step("taken");
    // Stopped right after its take long enough, the collector freed the segment for others:
    // nothing, not even a look at the id, until this writer holds it anew.
    if (!TakeStands(resets)) {
        report_not_sent(unique);
        return ZOV_SHM_FAILED;
    }
    // Our collector clears the id of every request it reads, with its whole mark; a
    // collector side of the plain protocol clears neither. So only an id of one of our
    // requesters that it never marked whole tells of a request never finished (its writer
    // ended before it posted "filled", and the system gave "available" back); any other id
    // left is a request read by a collector that leaves it, and tells nothing.
    const std::string left = shm::get_text(request_, shm::REQ_UNIQUE, shm::REQ_UNIQUE_SIZE);
    if (zov_unique_pid(left) > 0 && shm::get32(request_, shm::REQ_WHOLE) == 0) {
        PRINT('i', "ush0041",
              "Request %s was never finished: its requester ended holding the request "
              "segment, which the system gave back\n",
              left.c_str());
    }
    // Not whole until it is written (comm/shm_layout.h): a "filled" an agent's time-out
    // posts meanwhile is not taken for this request.
    shm::put32(request_, shm::REQ_WHOLE, 0);
    // The id first, so that a death from here on leaves its mark for the next writer.
    shm::put_text(request_, shm::REQ_UNIQUE, shm::REQ_UNIQUE_SIZE, unique);
    // What the answer's echo must show: no check on the segment keeps the bytes of a
    // writer stopped after its check, freed and run again, out of this request.
    sent_unique_ = unique;
    sent_digest_ = shm::sent_digest(unique, request.GetName(), params);
    if (zov_shm_test_step) zov_shm_test_step("available");
    if (!StillHolding(unique)) return ZOV_SHM_FAILED;
    WriteRequest(request, params, data);
    if (zov_shm_test_step) zov_shm_test_step("written");
    // Stopped long enough, the collector freed the segment for others (and with its reset
    // dropped this take's undo): nothing of this request may be posted then.
    if (!StillHolding(unique)) return ZOV_SHM_FAILED;
    shm::put32(request_, shm::REQ_WHOLE, 1);
    // One semop posts "filled" and cancels the undo of the take ("available" +1 with
    // SEM_UNDO, -1 without: its value stays, its undo goes), so the request is handed over
    // whole or, should this process die first, not at all.
    struct sembuf post[3] = {{static_cast<unsigned short>(shm::SEM_AVAILABLE), 1, SEM_UNDO},
                             {static_cast<unsigned short>(shm::SEM_AVAILABLE), -1, 0},
                             {static_cast<unsigned short>(shm::SEM_FILLED), 1, 0}};
    // Handed over, no undo is held: "filled" is posted only while "available" is still 0
    // as the hand-over left it; a set freed meanwhile (this writer made no progress) is
    // others' now, and nothing of this request is posted. A "filled" an agent's time-out
    // posted meanwhile does not stop it: the collector reads only a whole request.
    struct sembuf handed[2] = {{static_cast<unsigned short>(shm::SEM_AVAILABLE), 0, IPC_NOWAIT},
                               {static_cast<unsigned short>(shm::SEM_FILLED), 1, 0}};
    if (handed_to_me_ ? semop(sem_.GetSemID(), handed, 2) != 0 : sem_.SemOp(post, 3) != 0) {
        if (handed_to_me_ && errno == EAGAIN) {
            report_not_sent(unique);
            return ZOV_SHM_FAILED;
        }
        ResetSemaphore(type_);
        PRINT('e', "ush0008", "SendRequest cannot release 'filled' semaphore\n");
        return ZOV_SHM_FAILED;
    }
    if (zov_shm_test_step) zov_shm_test_step("posted");
    if (tracing()) {
        PRINT('t', "ush0150", "Finish copy a request to share memory, Unique=%s\n",
              shm::get_text(request_, shm::REQ_UNIQUE, shm::REQ_UNIQUE_SIZE).c_str());
    }
    return 0;
}

int ShareCommObject::GetRequest(std::string& name, std::string& unique,
                                std::list<std::string>& params, std::string& data, int timeout) {
    if (tracing()) PRINT('t', "ush0170", "GetRequest: Entering\n");
    if (!request_) return ZOV_SHM_FAILED;
    // A wait that found the request has taken "filled" already; else the one wait takes it
    // (a kept segment given back first, a post over no whole request left to its writer).
    const int rc = request_held_ ? 0 : WaitRequest(int64_t{timeout < 0 ? 0 : timeout} * 1000);
    request_held_ = false;
    if (rc == ZOV_SHM_TIMEOUT) {
        if (tracing()) PRINT('t', "ush0009", "Function GetRequest timeout\n");
        return ZOV_SHM_TIMEOUT;
    }
    if (rc != 0) {
        if (tracing()) PRINT('t', "ush0190", "SemOp failed\n");
        PRINT('e', "ush0004", "GetRequest cannot acquire 'filled' semaphore\n");
        return ZOV_SHM_FAILED;
    }
    CheckOwnFields();
    unique = shm::get_text(request_, shm::REQ_UNIQUE, shm::REQ_UNIQUE_SIZE);
    name = shm::get_text(request_, shm::REQ_NAME, shm::REQ_NAME_SIZE);
    for (int slot = 0; slot < shm::REQ_PARM_COUNT; slot++) {
        const int at = shm::REQ_PARMS + slot * shm::REQ_PARM_SIZE;
        if (request_[at] != '\0') params.push_back(shm::get_text(request_, at, shm::REQ_PARM_SIZE));
    }
    if (request_[shm::REQ_DATA] != '\0') {
        data = shm::get_text(request_, shm::REQ_DATA, shm::REQ_DATA_SIZE);
    }
    read_unique_ = unique;
    read_digest_ = shm::request_digest(unique, name, params);
    shm::put32(request_, shm::REQ_READ_INDEX, 0);
    const int32_t written = shm::get32(request_, shm::REQ_WRITTEN);
    const int32_t life = shm::get32(request_, shm::REQ_LIFE);
    // Read: an id left in the segment now tells the next writer that a request was lost.
    shm::put_text(request_, shm::REQ_UNIQUE, shm::REQ_UNIQUE_SIZE, "", 0);
    shm::put32(request_, shm::REQ_WHOLE, 0);
    // "available" goes back as soon as the request is read, as the protocol gives it: a
    // requester's get sends all its requests before it reads the first answer, and kept
    // until that answer was read, the segment held its next request up until the slot was
    // taken back, and each of its blocks read another's answer. A slow reader's answer is
    // kept by the next answer's wait for its finished flag (SendData). It goes back only
    // while the set is at 0/0 as the collector holds it: anything else (a holder's late
    // undo, a reset meanwhile) would let two writers in at once, and is taken back first.
    // A collector that serves its answers through a slot hands it instead to a spinner of
    // this suite when one waits (HandOver).
    request_kept_ = true;
    handed_pid_ = 0;
    // An agent's request keeps the segment until its answer is read (AGENT_KEEP_MS at
    // most): given back at once, another agent's request read meanwhile had one of the two
    // read the other's answer "all the same", and lose its own.
    if (answers_ && zov_unique_pid(unique) <= 0)
        keep_until_ms_ = comm_now_ms() + shm::AGENT_KEEP_MS;
    else if (!HandOver())
        GiveBackRequest();
    char when[64];
    const int32_t now = shm::now32();
    if (shm::age(now, written) > life) {
        PRINT('i', "ush0032",
              "It's %s. Request '%s' received too late to process(now:%d, finish write:%d, "
              "timeout:%d)\n",
              stamp(when), unique.c_str(), now, written, life);
        return ZOV_SHM_FAILED;
    }
    if (tracing()) {
        PRINT('t', "ush0210", "GetRequest(%s): Leaving, unique=%s, timeout=%d\n", stamp(when),
              unique.c_str(), timeout);
    }
    return 0;
}

int ShareCommObject::SendData(const std::string& unique, int numrow, int lenrow, const char* data,
                              int timeout) {
    if (!data_) return ZOV_SHM_FAILED;
    if (times_) {
        const int32_t now = shm::now32();
        const int32_t written = shm::get32(times_, shm::REQ_WRITTEN);
        const int32_t life = shm::get32(times_, shm::REQ_LIFE);
        if (shm::age(now, written) > life) {
            PRINT('i', "ush0033", "Data for Request '%s' are too late to send(%d,%d,%d)\n",
                  unique.c_str(), now, written, life);
            return 0;
        }
        const int32_t last = shm::get32(times_, shm::REQ_DATA_WRITTEN);
        if (last != -1 && shm::age(now, last) > shm::CHECK_TIME) {
            Recover(ShmRecovery::AnswerStale,
                    shm::get_text(data_, shm::DATA_UNIQUE, shm::DATA_UNIQUE_SIZE));
        }
    }
    char when[64];
    if (tracing()) {
        PRINT('t', "ush0230", "SendData(%s): Entering\n", stamp(when));
        if (unique.empty()) {
            PRINT('e', "ush0015", "Unique name is not supplied\n");
            return ZOV_SHM_FAILED;
        }
    }
    const long long product = (numrow > 0 && lenrow > 0)
                                  ? static_cast<long long>(numrow) * static_cast<long long>(lenrow)
                                  : 0;
    const char* payload = product > 0 && data ? data : "NONE";
    long long remaining = product > 0 && data ? product : 4;

    // The previous answer must have been read (or cleaned away) before it is overwritten,
    // and each further chunk before the next: TakeSlot waits for that reader at most
    // `timeout` seconds.
    bool first = true;
    int32_t number = 0;
    // The id as the slot carries it (cut as put_text cuts it), which the reader's check uses.
    const std::string slot_id(unique.c_str(), strnlen(unique.c_str(), shm::DATA_UNIQUE_SIZE - 1));
    // Each chunk's check is made before the slot is taken for it (the first while the last
    // answer's reader finishes, each further one while the reader copies the one before),
    // so that it never holds the reader up.
    auto check_of = [&](int32_t chunk, const char* bytes, long long left) {
        return shm::chunk_check(
            slot_id, numrow, lenrow, chunk, bytes,
            static_cast<size_t>(std::min<long long>(left, shm::DATA_CHUNK_SIZE)));
    };
    uint64_t check = check_of(1, payload, remaining);
    // Writes the next chunk (`n` bytes, number `number` + 1) and the answer's own fields with
    // the first; the semaphores are the caller's.
    auto write_chunk = [&](size_t n) {
        // The number is 0 while the bytes change (see ChunkTorn), from before the id on
        // (a requester's look waits for its id on a numbered chunk).
        shm::put32(data_, shm::DATA_CHUNK_NUMBER, 0);
        if (first) {
            shm::put32(data_, shm::DATA_READER_DONE, 0);
            shm::put_text(data_, shm::DATA_UNIQUE, shm::DATA_UNIQUE_SIZE, unique);
            shm::put32(data_, shm::DATA_ROWS, numrow);
            shm::put32(data_, shm::DATA_LEN, lenrow);
            WriteEcho(unique);
        }
        __atomic_thread_fence(__ATOMIC_SEQ_CST);
        memcpy(data_ + shm::DATA_CHUNK, payload, n);
        // Behind the bytes the chunk is zero: clear only what an earlier chunk left there.
        if (chunk_used_ > n) memset(data_ + shm::DATA_CHUNK + n, 0, chunk_used_ - n);
        chunk_used_ = n;
        // Over what was meant, not what the segment holds now (garbage written there
        // meanwhile must fail the reader's check).
        shm::put_check(data_, check);
        shm::put32(data_, shm::DATA_CHUNK_NUMBER, number + 1);
        shm::put32(data_, shm::DATA_WRITE_INDEX, 0);
        if (times_) shm::put32(times_, shm::REQ_DATA_WRITTEN, shm::now32());
    };
    do {
        const size_t n = static_cast<size_t>(std::min<long long>(remaining, shm::DATA_CHUNK_SIZE));
        // A whole answer in one chunk, once the last reader is done with the slot, is
        // written first and put in one call (PostOverRead): a call less on every answer.
        if (!(first && remaining == static_cast<long long>(n) && PostOverRead(write_chunk, n))) {
            const int64_t deadline =
                comm_now_ms() + static_cast<int64_t>(timeout < 0 ? 0 : timeout) * 1000;
            const int rc = first ? TakeSlotForAnswer(deadline) : TakeSlot(deadline, false);
            if (rc == ZOV_SHM_TIMEOUT) {
                if (tracing()) PRINT('i', "ush0002", "Function SendData Timeout\n");
                return ZOV_SHM_TIMEOUT;
            }
            if (rc != 0) {
                PRINT('e', "ush0005", "SendData cannot acquire 'available' semaphore\n");
                return ZOV_SHM_FAILED;
            }
            // Its reader refused a chunk and left (its mark names this answer): the rest
            // would wait for nobody, up to the put's wait at every chunk.
            if (!first && answer_left(data_, slot_id)) {
                Recover(ShmRecovery::ReaderLeft,
                        shm::get_text(data_, shm::DATA_UNIQUE, shm::DATA_UNIQUE_SIZE));
                return ZOV_SHM_TIMEOUT;
            }
            write_chunk(n);
            if (PostHeld(shm::SEM_FILLED) != 0) {
                ResetSemaphore(type_);
                PRINT('e', "ush0012", "SendData cannot release 'filled' semaphore\n");
                return ZOV_SHM_FAILED;
            }
        }
        first = false;
        ++number;
        payload += n;
        remaining -= static_cast<long long>(n);
        if (remaining > 0) check = check_of(number + 1, payload, remaining);
    } while (remaining > 0);
    if (tracing()) {
        PRINT('t', "ush0250", "SendData(%s): Leaving, unique=%s, numrow=%d, lenrow=%d\n",
              stamp(when), unique.c_str(), numrow, lenrow);
    }
    return 0;
}

template <class Write>
bool ShareCommObject::PostOverRead(Write& write_chunk, size_t n) {
    // Our reader sets its flag once it has copied the answer, just before its close; a
    // plain reader after its close: from then on nobody reads the slot, and the next answer
    // may be written before the slot is taken. The take and the post are then one call,
    // made only while the set is at available 1, filled 0 (the reader's close landed, no
    // excess): else the answer goes the usual way, written again once the slot is taken.
    // Only over an answer our reader marked done: a flag another requester set (attaching,
    // or closing what it read) while its reader still copies says nothing of this answer.
    if (shm::get32(data_, shm::DATA_READER_DONE) != 1) return false;
    // Should the slot not come free, its recoveries and their lines go by the last
    // answer's id and flag, as it left them.
    char last_id[shm::DATA_UNIQUE_SIZE];
    memcpy(last_id, data_ + shm::DATA_UNIQUE, sizeof last_id);
    if (!answer_left(data_, std::string(last_id, strnlen(last_id, sizeof last_id - 1))))
        return false;
    const int32_t last_number = shm::get32(data_, shm::DATA_CHUNK_NUMBER);
    write_chunk(n);
    struct sembuf put[4] = {{static_cast<unsigned short>(shm::SEM_AVAILABLE), -1, IPC_NOWAIT},
                            {static_cast<unsigned short>(shm::SEM_AVAILABLE), 0, IPC_NOWAIT},
                            {static_cast<unsigned short>(shm::SEM_FILLED), 0, IPC_NOWAIT},
                            {static_cast<unsigned short>(shm::SEM_FILLED), 1, 0}};
    // The close most often lands within the look; where no partner runs beside, one try.
    const int64_t now = comm_now_us();
    const bool put_it =
        shm_look::partner_beside(now)
            ? shm_look::spaced_tries(
                  sem_.GetSemID(), put, 4, [] { return true; }, now + shm::LOOK_US) > 0
            : semop(sem_.GetSemID(), put, 4) == 0;
    if (put_it) return true;
    // Put back as a chunk is written: numbered 0 while the id changes.
    shm::put32(data_, shm::DATA_CHUNK_NUMBER, 0);
    memcpy(data_ + shm::DATA_UNIQUE, last_id, sizeof last_id);
    shm::put32(data_, shm::DATA_CHUNK_NUMBER, last_number);
    shm::put32(data_, shm::DATA_READER_DONE, 1);
    return false;
}

int ShareCommObject::GetData(const std::string& unique, std::string& gotUnique, int& numrow,
                             int& lenrow, std::string& data, int timeout) {
    struct StringSink : AnswerSink {
        explicit StringSink(std::string& s) : out(s) {}
        void start(size_t total) override { out.reserve(total); }
        const char* append(const char* bytes, size_t n) override {
            out.append(bytes, n);
            return out.data() + out.size() - n;
        }
        std::string& out;
    } sink(data);
    data.clear();
    return GetDataInto(unique, gotUnique, numrow, lenrow, sink, timeout);
}

int ShareCommObject::TakeAnswer(const std::string& unique, std::string& gotUnique,
                                int64_t deadline) {
    std::string foreign;    // the id of another requester's answer last seen in the slot
    bool left_one = false;  // such an answer was seen (its id may be empty)
    for (;;) {
        // Waiting requesters queue on "filled" in the order they began to wait, the order
        // of their requests and so of the answers: the post wakes the first in the queue,
        // which most often finds its own answer.
        const int64_t left = deadline - comm_now_ms();
        struct sembuf op = {static_cast<unsigned short>(shm::SEM_FILLED), -1, 0};
        // A requester's answer most often comes within a few tens of microseconds of its
        // request: it looks a moment for its own id in the slot, on a chunk numbered
        // (written whole), and takes "filled" without waiting (the wake-up it spares costs
        // more processor time than the look). Another requester's answer is left to the
        // queue.
        auto mine = [&unique](const char* seg) { return chunk_posting(seg, unique); };
        const int rc = left > 0 && look_then_take(sem_, shm::SEM_FILLED, mine, data_, answer_looks,
                                                  shm::ANSWER_LOOK_US)
                           ? 0
                           : sem_.SemTimedOpMs(&op, 1, left < 0 ? 0 : left);
        if (rc != 0) return rc;
        // Every collector side sets the finished flag to 0 before an answer's first chunk:
        // "filled" over a finished answer is a stray token of an odd write of the set. Read,
        // it took the last answer for a late one of this process while the collector wrote
        // the next over it; it is taken out, and the collector's next put finds the set.
        if (shm::get32(data_, shm::DATA_READER_DONE) == 1) continue;
        gotUnique = shm::get_text(data_, shm::DATA_UNIQUE, shm::DATA_UNIQUE_SIZE);
        if (unique.empty() || gotUnique == unique) return 0;
        // A late answer of this process is read away from its first chunk; a further chunk
        // of one (posted after this process stopped reading it) is left, like another's
        // answer, to the collector's clean-up: read from there it would only fail.
        if (same_requester(gotUnique, unique) && shm::get32(data_, shm::DATA_CHUNK_NUMBER) <= 1) {
            // A late answer of this process: read away by the caller.
            PRINT('i', "ush0037", "Get Data for %s, not for %s\n", gotUnique.c_str(),
                  unique.c_str());
            return 0;
        }
        // Concurrent requesters share the one data slot: the answer belongs to the
        // requester whose id it carries. Reading it away (and cleaning the slot) would
        // leave its owner waiting out its whole time-out, so "filled" is given back unread
        // (which hands it to the next requester in the queue at once) and this one waits
        // until another has taken it, then queues again. Seen, not read: only a trace (it
        // is the normal course with several requesters).
        if (tracing() && (!left_one || gotUnique != foreign)) {
            PRINT('t', "ush0037", "Get Data for %s, not for %s\n", gotUnique.c_str(),
                  unique.c_str());
        }
        foreign = gotUnique;
        left_one = true;
        if (Release(shm::SEM_FILLED) != 0) {
            PRINT('e', "ush0047", "GetData cannot give 'filled' back for its owner\n");
            return ZOV_SHM_FAILED;
        }
        // Blocks until "filled" is 0 (taken by the answer's owner, or cleaned away); in
        // steps of 20 ms, since the slot may already hold the next answer (this one's,
        // perhaps) when the wait begins, and only the id shows that.
        struct sembuf zero = {static_cast<unsigned short>(shm::SEM_FILLED), 0, 0};
        while (shm::get_text(data_, shm::DATA_UNIQUE, shm::DATA_UNIQUE_SIZE) == foreign) {
            const int64_t step = std::min<int64_t>(deadline - comm_now_ms(), shm::FOREIGN_STEP_MS);
            if (step <= 0) break;
            const int zr = sem_.SemTimedOpMs(&zero, 1, step);
            if (zr == 0) break;
            if (zr != ZOV_SHM_TIMEOUT || comm_stop_requested()) return zr;
        }
        if (comm_now_ms() >= deadline) return ZOV_SHM_TIMEOUT;
    }
}

bool ShareCommObject::AnswerLost(const std::string& gotUnique) {
    if (answer_is(data_, gotUnique)) return false;
    // The collector took the slot from this reader while it made no progress (stopped,
    // or paused longer than the collector waits) and cleaned the answer away, or wrote
    // another's there: what is left of it is gone, and the bytes in the slot are not its.
    PRINT('i', "ush0046", "GetData: answer %s was cleaned away while its reader waited: not read\n",
          gotUnique.c_str());
    return true;
}

void ShareCommObject::WriteEcho(const std::string& unique) {
    const bool known = pair_ && pair_->read_unique_ == unique;
    const uint64_t digest = known ? pair_->read_digest_ : 0;
    shm::put32(data_, shm::DATA_ECHO_LOW, static_cast<int32_t>(digest & 0xffffffffu));
    shm::put32(data_, shm::DATA_ECHO_HIGH, static_cast<int32_t>(digest >> 32));
    shm::put32(data_, shm::DATA_ECHO, known ? shm::ECHO_MARK : 0);
}

bool ShareCommObject::AnswerForOtherFields(const std::string& unique) {
    if (!pair_ || unique.empty() || pair_->sent_unique_ != unique) return false;
    if (shm::get32(data_, shm::DATA_ECHO) != shm::ECHO_MARK) return false;
    const uint64_t echo = static_cast<uint32_t>(shm::get32(data_, shm::DATA_ECHO_LOW)) |
                          uint64_t{static_cast<uint32_t>(shm::get32(data_, shm::DATA_ECHO_HIGH))}
                              << 32;
    if (echo == pair_->sent_digest_) return false;
    PRINT('e', "ush0052",
          "GetData: answer %s was made for other fields than its request's (a requester that "
          "lost the request segment wrote over them): not taken\n",
          unique.c_str());
    return true;
}

bool ShareCommObject::ChunkSpoilt(const std::string& gotUnique, int32_t rows, int32_t len,
                                  int32_t number, const char* copy, size_t n, uint64_t check,
                                  bool marked) {
    if (marked && shm::chunk_check(gotUnique, rows, len, number, copy, n) == check) return false;
    PRINT('e', "ush0054",
          "GetData: chunk %d of answer %s %s its check (%d rows of %d bytes; written over "
          "during the transfer): not taken\n",
          number, gotUnique.c_str(), marked ? "does not match" : "lost the mark of", rows, len);
    return true;
}

bool ShareCommObject::ChunkTorn(const std::string& gotUnique, int32_t number, bool after) {
    // After the copy, its loads come before the number's.
    if (after) __atomic_thread_fence(__ATOMIC_ACQUIRE);
    if (shm::get32(data_, shm::DATA_CHUNK_NUMBER) == number) return false;
    PRINT('e', "ush0053",
          "GetData: chunk %d of answer %s was written over %s it was read (a reader that "
          "had lost the slot gave it away): not taken\n",
          number, gotUnique.c_str(), after ? "while" : "before");
    return true;
}

void ShareCommObject::CloseRead(const std::string& gotUnique) {
    // Taken over meanwhile (see AnswerLost): the slot and its set are the collector's now.
    if (!answer_is(data_, gotUnique)) return;
    shm::put32(data_, shm::DATA_WRITE_INDEX, 0);
    shm::put32(data_, shm::DATA_READ_INDEX, 0);
    if (times_) shm::put32(times_, shm::REQ_DATA_WRITTEN, -1);
    shm::put_text(data_, shm::DATA_LEFT, shm::DATA_LEFT_SIZE, gotUnique);
    shm::put32(data_, shm::DATA_READER_DONE, 1);
    // Last, the slot goes back to the collector: "available" is given only while the set
    // is as this reader holds it (both 0). A reset in place of this (the plain protocol's)
    // wiped an answer the collector had written after it took the slot from a reader that
    // had stopped here; nothing of this answer may be written after this.
    struct sembuf give[3] = {{static_cast<unsigned short>(shm::SEM_FILLED), 0, IPC_NOWAIT},
                             {static_cast<unsigned short>(shm::SEM_AVAILABLE), 0, IPC_NOWAIT},
                             {static_cast<unsigned short>(shm::SEM_AVAILABLE), 1, 0}};
    if (semop(sem_.GetSemID(), give, 3) != 0 && errno != EAGAIN) ResetSemaphore(type_);
}

void ShareCommObject::LeaveAnswer(const std::string& gotUnique) {
    if (!answer_is(data_, gotUnique)) return;
    shm::put_text(data_, shm::DATA_LEFT, shm::DATA_LEFT_SIZE, gotUnique);
    shm::put32(data_, shm::DATA_READER_DONE, 1);
}

int ShareCommObject::GetDataInto(const std::string& unique, std::string& gotUnique, int& numrow,
                                 int& lenrow, AnswerSink& sink, int timeout) {
    char when[64];
    if (tracing()) {
        PRINT('t', "ush0260", "GetData(%s): Entering, timeout=%d\n", stamp(when), timeout);
    }
    if (!data_) return ZOV_SHM_FAILED;
    const int64_t deadline = comm_now_ms() + static_cast<int64_t>(timeout < 0 ? 0 : timeout) * 1000;
    int rc = TakeAnswer(unique, gotUnique, deadline);
    if (rc == 0) {
        if (zov_shm_test_step) zov_shm_test_step("answer");
        numrow = shm::get32(data_, shm::DATA_ROWS);
        lenrow = shm::get32(data_, shm::DATA_LEN);
    }
    const long long product = static_cast<long long>(numrow) * lenrow;
    if (rc == 0 && (numrow < 0 || lenrow < 0 || product > COMM_ANSWER_MAX)) {
        PRINT('e', "ush0039", "GetData: impossible answer (%d rows of %d bytes) for %s\n", numrow,
              lenrow, gotUnique.c_str());
        CleanData();
        return ZOV_SHM_FAILED;
    }
    // An answer made for other fields than this requester wrote is read away whole (its
    // further chunks then cost the collector no wait) into nothing, and refused.
    struct Discard : AnswerSink {
        void start(size_t) override {}
        const char* append(const char*, size_t) override { return nullptr; }
    } discard;
    bool other = rc == 0 && gotUnique == unique && AnswerForOtherFields(unique);
    AnswerSink* out = other ? &discard : &sink;
    // Chunks are numbered by this suite's collector, which marks its answers' echo.
    const bool numbered = rc == 0 && shm::get32(data_, shm::DATA_ECHO) == shm::ECHO_MARK;
    int32_t number = 0;
    long long remaining = product > 0 ? product : 4;
    struct {
        const char* copy = nullptr;  // null: nothing to verify
        size_t n = 0;
        int32_t number = 0;
        uint64_t check = 0;
        bool marked = false;
    } last_check;
    if (rc == 0) out->start(static_cast<size_t>(remaining));
    while (rc == 0) {
        const size_t n = static_cast<size_t>(std::min<long long>(remaining, shm::DATA_CHUNK_SIZE));
        ++number;
        if (numbered && ChunkTorn(gotUnique, number, false)) return ZOV_SHM_FAILED;
        const char* copy = out->append(data_ + shm::DATA_CHUNK, n);
        // Each chunk, once copied, must still be in the slot under this answer's id, and
        // the same chunk from before the copy to after it.
        if (AnswerLost(gotUnique)) return ZOV_SHM_FAILED;
        if (numbered && ChunkTorn(gotUnique, number, true)) return ZOV_SHM_FAILED;
        // The check is verified over the copy, which is this reader's own: read before the
        // slot goes back, it is verified after, while the collector writes the next chunk.
        uint64_t check = 0;
        const bool marked = shm::get_check(data_, &check);
        // Our collector checks every chunk of an answer that carries its echo: there a
        // marker written over (garbage, a zero) fails the chunk instead of leaving it
        // unchecked. Only a collector side that does not know the check sends unmarked.
        const bool checked = copy && (marked || numbered);
        remaining -= static_cast<long long>(n);
        shm::put32(data_, shm::DATA_READ_INDEX, 0);
        // After the last chunk "available" is not released on its own: the close gives
        // it back. Released first, it let a writer in before the close.
        const bool last = remaining <= 0;
        if (!last && Release(shm::SEM_AVAILABLE) != 0) {
            PRINT('e', "ush0014", "GetData cannot release 'available' semaphore\n");
            break;
        }
        // A chunk that fails its check: the answer is refused. Not the last chunk: the
        // counts it was read by may be the garbage, so the rest is not read by them (a
        // count too high waited for chunks never sent, one too low left chunks unread, and
        // either held the collector up to its put's wait): the flag tells the collector
        // that this reader left, and it sends no more. The last chunk's check is verified
        // once the close has freed the slot (the collector's next answer waits for nothing
        // but the close).
        if (last) {
            if (checked) last_check = {copy, n, number, check, marked};
            break;
        }
        if (checked && ChunkSpoilt(gotUnique, numrow, lenrow, number, copy, n, check, marked)) {
            LeaveAnswer(gotUnique);
            return ZOV_SHM_FAILED;
        }
        if (zov_shm_test_step) zov_shm_test_step("chunk");
        // The collector writes the next chunk as soon as this one is freed: a moment's
        // look spares the sleep and wake-up of each chunk of a long answer.
        rc = look_then_take(sem_, shm::SEM_FILLED, chunk_step, data_, chunk_looks)
                 ? 0
                 : Acquire(shm::SEM_FILLED, timeout);
        // Each further chunk is taken only under this answer's id: one paused longer than
        // the collector waits finds the slot cleaned, or another's answer, which it leaves.
        if (rc == 0 && AnswerLost(gotUnique)) {
            if (Release(shm::SEM_FILLED) != 0) ResetSemaphore(type_);
            return ZOV_SHM_FAILED;
        }
    }
    if (rc == ZOV_SHM_TIMEOUT) {
        if (tracing()) PRINT('i', "ush0013", "GetData timeout\n");
        return ZOV_SHM_TIMEOUT;
    }
    if (rc != 0) {
        PRINT('e', "ush0006", "GetData cannot acquire 'filled' semaphore\n");
        return ZOV_SHM_FAILED;
    }
    if (zov_shm_test_step) zov_shm_test_step("read");
    CloseRead(gotUnique);
    if (last_check.copy &&
        ChunkSpoilt(gotUnique, numrow, lenrow, last_check.number, last_check.copy, last_check.n,
                    last_check.check, last_check.marked))
        other = true;
    if (other) return ZOV_SHM_FAILED;
    if (tracing()) {
        PRINT('t', "ush0270", "GetData(%s): get unique=%s, numrow=%d, lenrow=%d\n", stamp(when),
              gotUnique.c_str(), numrow, lenrow);
    }
    return 0;
}
