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
#include "comm/shm_object_aids.h"
#include "comm/shm_timing.h"
#include "comm/test_seams.h"
#include "runtime/dates.h"
#include "runtime/msg.h"
#include "runtime/platform.h"
#include "runtime/trace.h"

void (*zov_shm_test_step)(const char* step) = nullptr;

using namespace shm_look;
using namespace shm_object;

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
    if (answers_ && answers_->keeper_ == this) answers_->keeper_ = nullptr;
    WakeOwedSleeper();
    TakeBackHanded();
    GiveBackRequest();
    if (request_ && g_pRequest == request_) g_pRequest = nullptr;
    if (data_ && g_pData == data_) g_pData = nullptr;
}

void ShareCommObject::init(int /*size*/, ZOVShareType type, int created) {
    char* seg = shm_.GetAddress();
    // An attaching process leaves the reader-finished flag as it finds it: setting it while
    // another requester reads its answer told the collector that the data segment was free,
    // so it wrote the next answer at once and the reader's closing reset wiped it unread. A
    // flag left at 0 by a reader that died is cleared by the collector's own checks (reader
    // gone, answer older than 30 seconds).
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
    if (request_held_ || (!read_ahead_.empty() && !reading_ahead_)) return 0;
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
    if (!request_ || !answers || !answers->data_) return;
    answers_ = answers;
    answers->keeper_ = this;
}

void ShareCommObject::StartKeep(bool again) {
    if (request_kept_ && (keep_until_ms_ == KEEP_FROM_NEXT_WAIT || (again && keep_until_ms_ > 0)))
        keep_until_ms_ = comm_now_ms() + shm::AGENT_KEEP_MS;
}

void ShareCommObject::EndKeepPast() {
    if (request_kept_ && keep_until_ms_ > 0 && comm_now_ms() >= keep_until_ms_) GiveBackRequest();
}

bool ShareCommObject::HandOver() {
    if (!request_kept_ || !answers_) return false;
    // The spinner is the one spin slot's (UnmarkHanded reads the same word).
    int32_t* slot = reinterpret_cast<int32_t*>(request_ + shm::REQ_SPIN_SLOT);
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
    return __atomic_compare_exchange_n(reinterpret_cast<int32_t*>(request_ + shm::REQ_SPIN_SLOT),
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
    // Taken, or its spinner was gone and another requester took the spin slot over the
    // mark: a writer gone before it posted leaves both semaphores at 0 and no undo, and the
    // segment is kept again at once (a request it posted is read as any). A request marked
    // whole was written by the writer that took it, which posts next: no look whether it
    // lives (a call on every request handed); should it end before its post, the wait frees
    // the set as any dead writer's (FreeDeadWriter, handed_pid_).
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
    if (keep_until_ms_ == KEEP_FROM_NEXT_WAIT) keep_until_ms_ = comm_now_ms() + shm::AGENT_KEEP_MS;
    if (request_kept_ && keep_until_ms_ > 0 && answers_) {
        // Read (the finished flag back at 1, as every reader leaves it), or no answer was
        // written (a late request), or kept long enough: given back.
        const auto read = [this] {
            return shm::get32(answers_->data_, shm::DATA_READER_DONE) == 1;
        };
        // Asleep until the reader takes the answer's last chunk, then a moment's look for its
        // flag: the segment goes back within microseconds of the read. Given back up to a
        // millisecond later, an agent whose looks fell in that millisecond behind the
        // reader's lost every turn to it while the two kept step, and timed out.
        struct sembuf taken = {static_cast<unsigned short>(shm::SEM_FILLED), 0, 0};
        while (!read() && comm_now_ms() < keep_until_ms_) {
            const int64_t now = comm_now_ms();
            if (now >= deadline || comm_stop_requested()) return false;
            const int64_t until = std::min(deadline, keep_until_ms_);
            const int rc = answers_->sem_.SemTimedOpMs(&taken, 1, until - now);
            if (rc == ZOV_SHM_TIMEOUT) continue;
            if (rc != 0) break;  // the data set is gone: nobody reads the answer
            if (shm_look::spin_until(read, comm_now_us() + shm::ANSWER_LOOK_US)) break;
            comm_pause_ms(shm::KEEP_STEP_MS);  // taken by a reader at work, or by nobody
        }
    }
    GiveBackRequest();
    return true;
}

bool ShareCommObject::OursWaitBehind() const {
    if (!request_) return false;
    const int32_t spinner = __atomic_load_n(
        reinterpret_cast<const int32_t*>(request_ + shm::REQ_SPIN_SLOT), __ATOMIC_ACQUIRE);
    const bool behind =
        (spinner & shm::SPIN_PID) != 0 || shm_look::request_marked_whole(request_) ||
        std::any_of(read_ahead_.begin(), read_ahead_.end(),
                    [](const RequestRead& r) { return zov_unique_pid(r.unique) > 0; });
    if (!behind)
        ours_seen_ms_ = 0;
    else if (ours_seen_ms_ == 0)
        ours_seen_ms_ = comm_now_ms();
    return behind;
}

bool ShareCommObject::NewerRequestOf(const std::string& unique) const {
    // Standing whole in the segment: written by that requester, which asks once at a time.
    const bool standing = request_ && shm_look::request_marked_whole(request_);
    if (!standing && read_ahead_.empty()) return false;
    const long pid = zov_unique_pid(unique);
    if (pid <= 0) return false;
    const auto other = [pid, &unique](const std::string& id) {
        return id != unique && zov_unique_pid(id) == pid;
    };
    if (std::any_of(read_ahead_.begin(), read_ahead_.end(),
                    [&other](const RequestRead& r) { return other(r.unique); }))
        return true;
    if (!standing) return false;
    // Read into a buffer kept for it: one allocation less on every answer.
    const char* id = request_ + shm::REQ_UNIQUE;
    standing_id_.assign(id, strnlen(id, shm::REQ_UNIQUE_SIZE - 1));
    return other(standing_id_);
}

std::string ShareCommObject::NextRequestId() const {
    if (!read_ahead_.empty() && !reading_ahead_) {
        // The one GetRequest takes: ours first.
        auto at = std::find_if(read_ahead_.begin(), read_ahead_.end(),
                               [](const RequestRead& q) { return zov_unique_pid(q.unique) > 0; });
        return at == read_ahead_.end() ? read_ahead_.front().unique : at->unique;
    }
    if (!request_ || !request_held_) return "";
    return shm::get_text(request_, shm::REQ_UNIQUE, shm::REQ_UNIQUE_SIZE);
}

bool ShareCommObject::RequesterWaitsToSend() {
    if (!request_) return false;
    const int32_t spinner = __atomic_load_n(
        reinterpret_cast<const int32_t*>(request_ + shm::REQ_SPIN_SLOT), __ATOMIC_ACQUIRE);
    if ((spinner & shm::SPIN_PID) != 0) return true;
    zov_semun none{};
    return sem_.SemCtl(shm::SEM_AVAILABLE, GETNCNT, none) > 0;
}

void ShareCommObject::NoteServed(const std::string& unique) {
    if (zov_unique_pid(unique) <= 0) return;
    // Its wait behind the puts ends here; the next one of ours is timed from its own first
    // look (the put of this one's answer keeps this one's start).
    served_since_ms_ = ours_seen_ms_ > 0 ? ours_seen_ms_ : comm_now_ms();
    ours_seen_ms_ = 0;
}

bool ShareCommObject::ReadAhead() {
    if (!request_ || request_held_ || read_ahead_.size() >= READ_AHEAD_MAX) return false;
    // An agent's request, read ahead, let its agent send the rest of its get and look for
    // its answers beside the agent whose answer waits: each took the other's answers "all
    // the same". It is read ahead only for a requester of ours waiting behind it, which
    // would else wait for the agent's send to time out.
    if (!OursWaitBehind()) return false;
    RequestRead r;
    reading_ahead_ = true;
    const int rc = GetRequest(r.name, r.unique, r.params, r.data, 0);
    reading_ahead_ = false;
    if (rc != 0) return false;
    if (tracing()) PRINT('t', "ush0062", "Request %s read ahead\n", r.unique.c_str());
    read_ahead_.push_back(std::move(r));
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
    // Nobody will read it: the segment is free for the next requester, given back as a read
    // one is (only while the set is at 0/0 as the collector holds it).
    shm::put_text(request_, shm::REQ_UNIQUE, shm::REQ_UNIQUE_SIZE, "", 0);
    if (PostHeld(shm::SEM_AVAILABLE) != 0) ResetSemaphore(type_);
}

int ShareCommObject::Acquire(int number, int timeout) {
    struct sembuf op = {static_cast<unsigned short>(number), -1, 0};
    return sem_.SemTimedOp(&op, 1, timeout);
}

int ShareCommObject::PostHeld(int number, const std::string& answer) {
    // In one semop, only while the set is at 0/0 as its holder holds it; else the excess
    // is taken back first (ClampSet) and the post made.
    struct sembuf post[3] = {{static_cast<unsigned short>(shm::SEM_AVAILABLE), 0, IPC_NOWAIT},
                             {static_cast<unsigned short>(shm::SEM_FILLED), 0, IPC_NOWAIT},
                             {static_cast<unsigned short>(number), 1, 0}};
    const auto failed = [] {
        PRINT('e', "ush0027", "semop() failed: %s\n", strerror(errno));
        return -1;
    };
    if (semop(sem_.GetSemID(), post, 3) == 0) return 0;
    if (errno != EAGAIN) return failed();
    // The excess of an odd write may hold a stray "filled" that let the chunk's reader take
    // it before this post, and its close may land meanwhile (its done mark names the
    // answer). Posted over the read answer, "filled" stood as a stray there: the next get
    // took it for nothing, and the data set stood held by nobody until the collector's
    // clean-up of a reader that ended, a wait and a line more. It goes to its rest instead.
    // A partner that takes a stray token meanwhile makes a take-back fail (it is made only
    // on the values read): read again, a few times, or the post was lost to the odd write.
    for (int tries = 0; tries < 3; ++tries) {
        if (zov_shm_test_step) zov_shm_test_step("post again");
        if (DoneWith(answer)) {
            RestDeliveredSet(answer);
            return 0;
        }
        ClampSet(1);
        struct sembuf again[3] = {post[0], post[1], post[2]};
        if (semop(sem_.GetSemID(), again, 3) == 0) {
            // The close landed just after the post: the post is taken out again (a reader
            // that took it instead has read and closes; the rest waits for nothing).
            if (DoneWith(answer)) {
                TakeFilledNow();
                RestDeliveredSet(answer);
            }
            return 0;
        }
        if (errno != EAGAIN) return failed();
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

bool ShareCommObject::TakeStands(int32_t before, int32_t at_take) {
    const int32_t now = shm::get32(request_, shm::REQ_RESETS);
    // A hand-over leaves no operation of its own, and its count was read just before it was
    // taken: moved since, a reset came after the take and dropped it.
    if (handed_to_me_) return now == at_take;
    if (now == before) return true;
    // A reset begun after the take (the count moved since it was read just after it)
    // dropped it.
    if (now != at_take) return false;
    // Begun while this writer waited: its SETALL came before the take, which then took
    // from it, or after, dropping it. A take is the last operation on "available" until
    // its post, and a reset names its maker on both semaphores. An agent's look at the set
    // (a semop of 0, which succeeds while "available" is 0) names the agent on "available"
    // alone: read as another's take, it made a writer holding the segment give its request
    // up, and the set stayed held until the collector freed it.
    zov_semun none{};
    const int last = sem_.SemCtl(shm::SEM_AVAILABLE, GETPID, none);
    if (last == static_cast<int>(getpid())) return true;
    return last > 0 && sem_.SemCtl(shm::SEM_FILLED, GETPID, none) != last;
}

bool ShareCommObject::StillHolding(const std::string& unique, int32_t at_take) {
    if (seg_text_is(request_, shm::REQ_UNIQUE, shm::REQ_UNIQUE_SIZE, unique)) return true;
    // Another's id: a writer freed and run again wrote it late. With no reset since this
    // take (the count as read just after it), the take and its undo still stand, and the
    // segment is the other's now: the undo goes (a semop that leaves the value as it is),
    // else as this process ended the system gave "available" back under that writer, and
    // the set stood at 2 once its request was read.
    if (!handed_to_me_ && shm::get32(request_, shm::REQ_RESETS) == at_take) {
        struct sembuf drop[2] = {{static_cast<unsigned short>(shm::SEM_AVAILABLE), 1, SEM_UNDO},
                                 {static_cast<unsigned short>(shm::SEM_AVAILABLE), -1, 0}};
        sem_.SemOp(drop, 2);
    }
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
    // The set's reset count before the take, and just after it (TakeStands).
    const int32_t resets = shm::get32(request_, shm::REQ_RESETS);
    int32_t at_take = resets;
    int rc = 0;
    handed_to_me_ = false;
    if (timeout > 0) {
        switch (take_available(sem_, request_, deadline, &wake_owed_, &at_take)) {
            case Take::Taken:
                at_take = shm::get32(request_, shm::REQ_RESETS);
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
        at_take = shm::get32(request_, shm::REQ_RESETS);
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
    if (!TakeStands(resets, at_take)) {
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
    if (!StillHolding(unique, at_take)) return ZOV_SHM_FAILED;
    WriteRequest(request, params, data);
    if (zov_shm_test_step) zov_shm_test_step("written");
    // Stopped long enough, the collector freed the segment for others (and with its reset
    // dropped this take's undo): nothing of this request may be posted then.
    if (!StillHolding(unique, at_take)) return ZOV_SHM_FAILED;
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
    if (!read_ahead_.empty() && !reading_ahead_) {
        // Ours first: an agent's answer holds the data segment for its looks, a second
        // each, and ours read ahead behind it waited for each in turn. Agents' requests keep
        // their order among themselves (an agent reads its answers in the order it asked).
        auto at = std::find_if(read_ahead_.begin(), read_ahead_.end(),
                               [](const RequestRead& q) { return zov_unique_pid(q.unique) > 0; });
        if (at == read_ahead_.end()) at = read_ahead_.begin();
        RequestRead& r = *at;
        name = std::move(r.name);
        unique = std::move(r.unique);
        data = std::move(r.data);
        params.splice(params.end(), r.params);
        read_ahead_.erase(at);
        NoteServed(unique);
        // Its answer's echo is made from it, as from a request read now.
        read_unique_ = unique;
        read_digest_ = shm::request_digest(unique, name, params);
        return 0;
    }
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
    if (!reading_ahead_) NoteServed(unique);
    // Whatever hold was being timed has ended: the next one seen is another's.
    stall_since_ = -1;
    shm::put32(request_, shm::REQ_READ_INDEX, 0);
    const int32_t written = shm::get32(request_, shm::REQ_WRITTEN);
    const int32_t life = shm::get32(request_, shm::REQ_LIFE);
    // Read: an id left in the segment now tells the next writer that a request was lost.
    shm::put_text(request_, shm::REQ_UNIQUE, shm::REQ_UNIQUE_SIZE, "", 0);
    shm::put32(request_, shm::REQ_WHOLE, 0);
    // "available" goes back as soon as the request is read, as the protocol gives it: a
    // requester's get sends all its requests before it reads the first answer, and kept
    // until that answer was read, the segment held its next request up until the data
    // segment was taken back, and each of its blocks read another's answer. A slow reader's
    // answer is kept by the next answer's wait for its finished flag (SendData). It goes
    // back only while the set is at 0/0 as the collector holds it: anything else (a
    // holder's late undo, a reset meanwhile) would let two writers in at once, and is taken
    // back first. A collector that serves its answers through a data segment hands it
    // instead to a spinner of this suite when one waits (HandOver).
    request_kept_ = true;
    handed_pid_ = 0;
    // An agent's request keeps the segment until its answer is read (AGENT_KEEP_MS at
    // most): given back at once, another agent's request read meanwhile had one of the two
    // read the other's answer "all the same", and lose its own. Nor is it handed to a
    // spinner of ours meanwhile: its request was read and the segment given back at once,
    // and the next agent's request got in beside the unread answer all the same. Its bound
    // runs from its answer's first chunk (StartKeep), and runs out while the put waits for
    // that agent to take a chunk (EndKeepPast): a put that waited for an earlier reader left
    // the agent no look of its own, and an agent whose get names several cursors sends them
    // all before it reads. Not while an agent's answer waits unread: its reader may be
    // sending the next request of such a get, and the answer to this one waits for that
    // reader anyway (SendData). An unread answer of ours is read at once by a requester
    // that sends nothing meanwhile: it keeps nothing from the agent's keep.
    bool keep_for_agent = answers_ && zov_unique_pid(unique) <= 0;
    // The request of an agent that read an answer of ours in place of its own, just after it
    // sent this (TakeSlotForAnswer): its answer will not be read. Kept for, the segment held
    // every requester back AGENT_KEEP_MS, and the next answer of ours waited PUT_TIMEOUT_S
    // for it, and again once it was put back.
    if (answers_ && answers_->taker_to_come_) {
        answers_->taker_to_come_ = false;
        if (keep_for_agent) {
            answers_->taker_answer_ = unique;
            keep_for_agent = false;
        }
    }
    if (keep_for_agent && shm::get32(answers_->data_, shm::DATA_READER_DONE) != 1) {
        const std::string unread =
            shm::get_text(answers_->data_, shm::DATA_UNIQUE, shm::DATA_UNIQUE_SIZE);
        keep_for_agent = zov_unique_pid(unread) > 0;
    }
    if (keep_for_agent)
        keep_until_ms_ = KEEP_FROM_NEXT_WAIT;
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
