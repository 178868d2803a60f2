// The shared-memory transport's recovery: what each side checks and repairs when a
// partner ends, stops or writes garbage (the recovery table of comm/share_comm_object.h),
// all through one routine, Recover, which logs one line naming what was repaired.
#include <sys/sem.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "comm/comm_support.h"
#include "comm/ipc_idfile.h"
#include "comm/share_comm_object.h"
#include "comm/shm_layout.h"
#include "comm/shm_looks.h"
#include "comm/shm_object_aids.h"
#include "comm/shm_put_waits.h"
#include "comm/shm_timing.h"
#include "comm/test_seams.h"
#include "runtime/dates.h"
#include "runtime/msg.h"
#include "runtime/platform.h"
#include "runtime/trace.h"

namespace {

// The number of the last dash-separated field of `id` ending before `end`, when that field
// is at least `min_digits` digits (and at most 9); else -1. `end` moves to its dash.
long long digits_field(const std::string& id, size_t* end, size_t min_digits) {
    const size_t dash = id.rfind('-', *end == 0 ? 0 : *end - 1);
    if (dash == std::string::npos || *end == 0) return -1;
    const size_t n = *end - dash - 1;
    if (n < min_digits || n == 0) return -1;
    long long v = 0;
    for (size_t i = dash + 1; i < *end; i++) {
        if (id[i] < '0' || id[i] > '9' || v > 100000000000000LL) return -1;
        v = v * 10 + (id[i] - '0');
    }
    *end = dash;
    return v;
}

}  // namespace

long zov_unique_pid(const std::string& unique) {
    // Our own ids are name-time-count-pid; an agent's (name-time-count) carry no pid, and
    // their last field, a count, must not be taken for one.
    size_t end = unique.size();
    const long long pid = digits_field(unique, &end, 1);
    if (pid < 1 || pid > 99999999 || digits_field(unique, &end, 4) < 0 ||
        digits_field(unique, &end, 12) < 0 || end == 0) {
        return 0;
    }
    return static_cast<long>(pid);
}

long long zov_unique_time(const std::string& unique) {
    size_t end = unique.size();
    if (zov_unique_pid(unique) > 0 && digits_field(unique, &end, 1) < 0) return -1;
    if (digits_field(unique, &end, 4) < 0) return -1;
    const long long at = digits_field(unique, &end, 12);
    return at < 0 || end == 0 ? -1 : at;
}

void ShareCommObject::Recover(ShmRecovery why, const std::string& what, int n1, int n2,
                              bool repair) {
    switch (why) {
        case ShmRecovery::None:
            return;
        case ShmRecovery::WriterEnded:
            PRINT('i', "ush0042",
                  "Request set freed: process %d took 'available' and ended before it posted "
                  "'filled' (request %s dropped)\n",
                  n1, what.c_str());
            break;
        case ShmRecovery::WriterStalled:
            PRINT('i', "ush0048",
                  "Request set freed: process %d took 'available' and posted nothing for %d "
                  "seconds (request %s dropped)\n",
                  n1, n2, what.c_str());
            break;
        case ShmRecovery::SetStuck:
            PRINT('i', "ush0038", "Break SendRequest deadlock\n");
            break;
        case ShmRecovery::OverCount:
            PRINT('i', "ush0049",
                  "Semaphores of the %s set above their rest value (available %d, filled %d): "
                  "the excess taken back\n",
                  what.c_str(), n1, n2);
            return;  // ClampSet took the excess
        case ShmRecovery::ReaderGone:
            PRINT('i', "ush0031", "Cleaning share memory, the reader of %s is gone\n",
                  what.c_str());
            break;
        case ShmRecovery::ReaderGaveUp:
            PRINT('i', "ush0063",
                  "Answer %s dropped: its requester has given it up (it sent a newer request, "
                  "or it ended)\n",
                  what.c_str());
            break;
        case ShmRecovery::ReaderEnded:
            PRINT('i', "ush0045", "The reader of %s ended before it freed the data segment\n",
                  what.c_str());
            break;
        case ShmRecovery::AnswerUnread:
            PRINT('i', "ush0044", "Answer %s not read in time: cleaned away\n", what.c_str());
            break;
        case ShmRecovery::ReaderStalled:
            PRINT('i', "ush0043",
                  "The reader of %s held the data segment for %d seconds without progress: "
                  "taken back\n",
                  what.c_str(), n1);
            break;
        case ShmRecovery::ReaderLeft:
            PRINT('i', "ush0056",
                  "The reader of %s refused a chunk that failed its check and read no more: "
                  "the rest is not sent\n",
                  what.c_str());
            break;
        case ShmRecovery::NoRequest:
            PRINT('i', "ush0058",
                  "Request set found at available %d, filled %d with no request in the "
                  "segment: put back to its rest\n",
                  n1, n2);
            return;  // RepairEmptySet did it
        case ShmRecovery::NotARequest:
            PRINT('i', "ush0057",
                  "'filled' posted over no whole request (id '%s'): not read, the request "
                  "segment left to its writer\n",
                  what.c_str());
            return;  // the take dropped: the writer's own post follows, or a stalled writer's
                     // set is freed as any (WriterEnded, WriterStalled)
        case ShmRecovery::AnswerStale:
            PRINT('i', "ush0030", "Cleaning share memory, Data for cursor %s is cleaned\n",
                  what.c_str());
            break;
        case ShmRecovery::SetIdle:
            PRINT('i', "ush0055",
                  "Semaphores of the %s set held and untouched for more than %d seconds: reset "
                  "(%s dropped)\n",
                  request_ ? "request" : "data", n1, what.empty() ? "nothing" : what.c_str());
            break;
        case ShmRecovery::LifeRepaired:
            PRINT('i', "ush0050",
                  "Request life time %d in the request segment repaired to %d seconds\n", n1, n2);
            if (request_) shm::put32(request_, shm::REQ_LIFE, n2);
            return;
    }
    if (!repair) return;
    if (request_) {
        // The request set goes back to its rest state. A reset (SETALL) also clears every
        // process's undo of the set, so a holder killed later gives nothing back: its undo,
        // applied over the reset, stood "available" at 2 and let two writers in.
        shm::put_text(request_, shm::REQ_UNIQUE, shm::REQ_UNIQUE_SIZE, "", 0);
        // A hand-over not taken goes with the reset: its spinner, run again, must not
        // write on a segment that may be another's.
        UnmarkHanded();
        handed_pid_ = 0;
        ResetSemaphore(type_);
    } else if (data_) {
        // The answer's id goes with it: a reader that stopped in the middle and runs again
        // finds it gone and reports a failure (it never reads on another's bytes).
        shm::put_text(data_, shm::DATA_UNIQUE, shm::DATA_UNIQUE_SIZE, "", 0);
        CleanData();
    }
}

bool ShareCommObject::ClampSet(int held) {
    unsigned short v[2] = {0, 0};
    zov_semun arg{};
    arg.array = v;
    if (sem_.SemCtl(0, GETALL, arg) < 0) return false;
    // At rest the set holds one token: "available", "filled" or held by one process. More
    // comes only from a fault (a holder's late undo over a reset, a hostile or broken
    // partner): the excess is taken back at once, "available" first, without waiting, so a
    // partner's step meanwhile makes this try fail rather than take its token.
    const int excess = v[shm::SEM_AVAILABLE] + v[shm::SEM_FILLED] + held - 1;
    if (excess <= 0) return false;
    const int from_available = std::min<int>(excess, v[shm::SEM_AVAILABLE]);
    struct sembuf take[2];
    size_t n = 0;
    if (from_available > 0) {
        take[n++] = {static_cast<unsigned short>(shm::SEM_AVAILABLE),
                     static_cast<short>(-from_available), IPC_NOWAIT};
    }
    if (excess > from_available) {
        take[n++] = {static_cast<unsigned short>(shm::SEM_FILLED),
                     static_cast<short>(from_available - excess), IPC_NOWAIT};
    }
    if (semop(sem_.GetSemID(), take, n) != 0) return false;
    // This collector is now the last operator on "available": no writer's take (see
    // RepairEmptySet).
    if (from_available > 0) took_back_ = true;
    Recover(ShmRecovery::OverCount, request_ ? "request" : "data", v[shm::SEM_AVAILABLE],
            v[shm::SEM_FILLED]);
    return true;
}

int ShareCommObject::RestFrom(const unsigned short v[2]) {
    struct sembuf rest[5];
    size_t n = 0;
    for (const int number : {shm::SEM_AVAILABLE, shm::SEM_FILLED}) {
        if (v[number] > 0) {
            rest[n++] = {static_cast<unsigned short>(number), static_cast<short>(-v[number]),
                         IPC_NOWAIT};
        }
        rest[n++] = {static_cast<unsigned short>(number), 0, IPC_NOWAIT};
    }
    rest[n++] = {static_cast<unsigned short>(shm::SEM_AVAILABLE), 1, 0};
    if (semop(sem_.GetSemID(), rest, n) == 0) return 0;
    return errno == EAGAIN ? 1 : -1;
}

void ShareCommObject::RestDeliveredSet(const std::string& answer) {
    // The data segment as the reader's close leaves it: the answer's id, finished, no
    // data-written time. A reader that copied around the put-back (PostOverRead) marks only
    // its done mark: left under the last answer's id, the next put took the answer for one
    // a plain reader read and posted the last one again for its owner, long gone; and a
    // mark that lands after the collector took the data segment and wrote the answer again
    // left it unfinished. Either way the next put waited PUT_TIMEOUT_S for nobody.
    if (data_) {
        if (!shm_look::answer_is(data_, answer)) {
            // Only a one-chunk answer is put back: its bytes, counts and check are its own.
            shm::put32(data_, shm::DATA_CHUNK_NUMBER, 0);
            __atomic_thread_fence(__ATOMIC_SEQ_CST);
            shm::put_text(data_, shm::DATA_UNIQUE, shm::DATA_UNIQUE_SIZE, answer);
            shm::put32(data_, shm::DATA_CHUNK_NUMBER, 1);
        }
        shm::put32(data_, shm::DATA_READER_DONE, 1);
        if (times_) shm::put32(times_, shm::REQ_DATA_WRITTEN, -1);
    }
    // Its rest is available 1, filled 0, whatever the odd write left. Each try moves the
    // set there only while it holds just what was read, so a take made meanwhile is never
    // given away; a few tries, as a requester may take a stray out meanwhile, and the
    // reader's own give-back (only at 0/0) may land first.
    for (int tries = 0; tries < 3; tries++) {
        unsigned short v[2] = {1, 0};
        zov_semun arg{};
        arg.array = v;
        if (sem_.SemCtl(0, GETALL, arg) < 0) return;
        if (v[shm::SEM_AVAILABLE] == 1 && v[shm::SEM_FILLED] == 0) return;
        const int rc = RestFrom(v);
        if (rc == 0) {
            // At 0/0 only the reader's close had not landed: nothing odd to tell.
            if (v[shm::SEM_AVAILABLE] + v[shm::SEM_FILLED] > 0) {
                Recover(ShmRecovery::OverCount, "data", v[shm::SEM_AVAILABLE], v[shm::SEM_FILLED]);
            }
            return;
        }
        if (rc < 0) return;
    }
}

void ShareCommObject::CheckOwnFields() {
    if (!request_) return;
    // The collector owns the request life: garbage there (one write of -1 made every
    // later request late) is repaired at each turn from its own setting, logged once.
    const int32_t life = shm::get32(request_, shm::REQ_LIFE);
    if (life == shm::REQ_LIFE_DEFAULT) {
        life_logged_ = false;
        return;
    }
    if (!life_logged_) {
        life_logged_ = true;
        Recover(ShmRecovery::LifeRepaired, "", life, shm::REQ_LIFE_DEFAULT);
    } else {
        shm::put32(request_, shm::REQ_LIFE, shm::REQ_LIFE_DEFAULT);
    }
}

bool ShareCommObject::RepairEmptySet(int stray) {
    unsigned short v[2] = {1, 0};
    zov_semun arg{};
    arg.array = v;
    if (sem_.SemCtl(0, GETALL, arg) < 0) return false;
    const int available = v[shm::SEM_AVAILABLE], filled = v[shm::SEM_FILLED];
    const int found = filled + stray;  // "filled" as written, with what the caller took
    if (available == 1 && filled == 0) {
        stall_since_ = -1;
        took_back_ = false;
        // Only a stray "filled" was out of place (an agent's late post on the free set, or
        // an odd write), and the caller took it.
        if (stray > 0) Recover(ShmRecovery::NotARequest, "");
        return stray > 0;
    }
    ShmRecovery why = available + found > 1 ? ShmRecovery::OverCount : ShmRecovery::NoRequest;
    if (available == 0) return FreeEmptyHold(why, found);
    // Not held ("available" up): a stray "filled" or an excess, and no writer holds a take.
    // The set goes to its rest in one call made only while it still holds what was read, so
    // that a writer's take meanwhile is never undone.
    if (RestFrom(v) != 0) return false;
    stall_since_ = -1;
    took_back_ = false;
    Recover(why, "request", available, found, false);
    return true;
}

bool ShareCommObject::FreeEmptyHold(ShmRecovery why, int found) {
    // "available" held: its holder may be a writer between its take and its id. An agent
    // whose send timed out posts "filled" when it finds both at 0, which is just that
    // moment; put to its rest, the set let a second writer in beside the first one's
    // request, and agents read each other's answers. So a stray alone goes (taken by the
    // wait, or by the next): an id that stands now is that writer's, its post read by the
    // next wait; with none, the set is judged as held with nothing posted.
    if (shm_look::request_being_written(request_)) return false;
    // Held with no request in it: a writer in the moment between its take and its id, one
    // stopped or gone there, or a set written 0/0. The last operator on "available" tells:
    // gone, it holds nothing; this collector, when it took back an excess; a live one is
    // given EMPTY_HOLD_MS from when the hold was first seen so. That operator is no key of
    // the hold: an agent's look at the set (a semop of 0) makes the agent the last operator,
    // and with agents looking in turn the bound began again at every look.
    zov_semun none{};
    const int pid = sem_.SemCtl(shm::SEM_AVAILABLE, GETPID, none);
    const bool gone = pid > 0 && pid != getpid() && !IsServerRunning(pid);
    if (gone) why = ShmRecovery::WriterEnded;
    const bool writer_may_live = pid > 0 && !gone && !(pid == getpid() && took_back_);
    const int64_t now = comm_now_ms();
    if (writer_may_live && (stall_since_ < 0 || !stall_id_.empty())) {
        stall_since_ = now;
        stall_id_.clear();
        return false;
    }
    if (writer_may_live && now - stall_since_ < shm::EMPTY_HOLD_MS) return false;
    // Freed with a reset, never with a post: a holder of ours took "available" with its
    // undo, which a post leaves standing, and killed later it gave "available" back over the
    // post: the set stood at 2, room for two writers. A reset drops the undo; the holder,
    // run again, finds the set's reset count moved since its take, and writes nothing
    // (TakeStands).
    if (why == ShmRecovery::WriterEnded)
        Recover(why, "", pid, 0, false);
    else
        Recover(why, "request", 0, found, false);
    ResetSemaphore(type_);
    stall_since_ = -1;
    took_back_ = false;
    return true;
}

bool ShareCommObject::FreeDeadWriter() {
    // A request this collector keeps (GiveBackRequest) holds the set at 0/0 by design.
    if (!request_ || request_held_ || request_kept_) return false;
    // No id and no hand-over: nobody writes a request.
    if (handed_pid_ == 0 && !shm_look::request_being_written(request_)) return RepairEmptySet(0);
    if (ClampSet(0)) return true;
    unsigned short values[2] = {1, 1};
    zov_semun arg{};
    arg.array = values;
    if (sem_.SemCtl(0, GETALL, arg) < 0) return false;
    if (values[shm::SEM_AVAILABLE] != 0 || values[shm::SEM_FILLED] != 0) {
        stall_since_ = -1;
        return false;
    }
    // Both 0 and this collector holds no request: a writer took "available" and has not
    // posted "filled". The last process that operated on "available" is that writer, or
    // the spinner this collector handed the segment to, which took no semaphore.
    zov_semun none{};
    int pid = handed_pid_ != 0 ? handed_pid_ : sem_.SemCtl(shm::SEM_AVAILABLE, GETPID, none);
    const std::string id = shm::get_text(request_, shm::REQ_UNIQUE, shm::REQ_UNIQUE_SIZE);
    // This collector the last operator (it took back an excess after an odd write): the writer
    // is the one whose id stands, by the process id in it when it is one of ours; an agent's
    // is judged by the stall alone. Left alone here, such a set stayed held for good.
    if (pid == getpid() && took_back_) pid = static_cast<int>(zov_unique_pid(id));
    if (pid == getpid()) return false;  // held by this process itself
    if (pid > 0 && !IsServerRunning(pid)) {
        // A partner without the undo (an agent) that ended holding it.
        Recover(ShmRecovery::WriterEnded, id, pid);
        stall_since_ = -1;
        return true;
    }
    // Alive: a writer posts within microseconds, so one seen holding the same request for
    // WRITER_STALL_MS makes no progress (stopped, or starved) and is dealt with as one
    // that ended. Its undo goes with the reset; its writes, should it run again, stop at
    // the id it no longer finds (SendRequest). The request's id is the hold's key, not the
    // last operator: an agent's look at the set makes the agent that operator. Named by
    // the process in the id, for one of ours, for the same reason.
    const int64_t now = comm_now_ms();
    if (stall_since_ < 0 || stall_id_ != id) {
        stall_since_ = now;
        stall_id_ = id;
        return false;
    }
    if (now - stall_since_ < shm::WRITER_STALL_MS) return false;
    const long writer = zov_unique_pid(id);
    Recover(ShmRecovery::WriterStalled, id, writer > 0 ? static_cast<int>(writer) : pid,
            static_cast<int>((now - stall_since_) / 1000));
    stall_since_ = -1;
    return true;
}

bool ShareCommObject::AnswerReaderGone() {
    return data_ && AnswerReaderGone(shm::get_text(data_, shm::DATA_UNIQUE, shm::DATA_UNIQUE_SIZE));
}

bool ShareCommObject::AnswerReaderGone(const std::string& answer) const {
    const long pid = zov_unique_pid(answer);
    return pid > 0 && !IsServerRunning(static_cast<int>(pid));
}

int32_t ShareCommObject::StuckFor() {
    if (SemValue(shm::SEM_AVAILABLE) != 0 || SemValue(shm::SEM_FILLED) != 0) return -1;
    struct semid_ds ds {};
    zov_semun arg{};
    arg.buf = &ds;
    if (sem_.SemCtl(0, IPC_STAT, arg) < 0) return -1;
    const char* seg = request_ ? request_ : times_;
    const int32_t life = seg ? shm::get32(seg, shm::REQ_LIFE) : shm::REQ_LIFE_DEFAULT;
    const int32_t bound = std::max(life, shm::REQ_LIFE_DEFAULT);
    return shm::age(shm::now32(), static_cast<int32_t>(ds.sem_otime)) > bound ? bound : -1;
}

bool ShareCommObject::ResetIfStuck() {
    const int32_t bound = StuckFor();
    if (bound < 0 || (!request_ && !data_)) return false;
    // Through Recover like every repair: the set's id (and, for the data set, the answer
    // with its flag) goes with the reset, so a holder that runs again finds it gone.
    Recover(ShmRecovery::SetIdle,
            request_ ? shm::get_text(request_, shm::REQ_UNIQUE, shm::REQ_UNIQUE_SIZE)
                     : shm::get_text(data_, shm::DATA_UNIQUE, shm::DATA_UNIQUE_SIZE),
            bound);
    return true;
}

void ShareCommObject::CleanData() {
    cleaned_ = shm::get_text(data_, shm::DATA_UNIQUE, shm::DATA_UNIQUE_SIZE);
    // Nothing of the answer written last is left for a reader.
    if (!last_put_.empty()) cleaned_ = last_put_;
    last_put_.clear();
    further_written_ = false;
    shm::put32(data_, shm::DATA_WRITE_INDEX, 0);
    shm::put32(data_, shm::DATA_READ_INDEX, 0);
    if (times_) shm::put32(times_, shm::REQ_DATA_WRITTEN, -1);
    shm::put32(data_, shm::DATA_READER_DONE, 1);
    // Last: the reset gives "available" back, and with it the data segment to the
    // collector, which then writes the next answer and its flag; nothing of this answer may
    // be written after that.
    ResetSemaphore(type_);
}

int ShareCommObject::Check() {
    if (!data_ || !times_) return 0;
    const int32_t last = shm::get32(times_, shm::REQ_DATA_WRITTEN);
    if (last == -1 || shm::age(shm::now32(), last) <= shm::CHECK_TIME) return 0;
    const std::string id = shm::get_text(data_, shm::DATA_UNIQUE, shm::DATA_UNIQUE_SIZE);
    if (u_trace_on(5)) {
        char when[64];
        PRINT('i', "nsh0011", "It's %s. Data for cursor %s is cleaned\n", u_get_time(when, 1),
              id.c_str());
    }
    // The same clean-up as SendData's, through the one routine (its line, the id cleared).
    Recover(ShmRecovery::AnswerStale, id);
    return 1;
}

bool ShareCommObject::TakenRequestIsWhole() {
    // Marked whole: one of ours, read without a copy of the id (it is read once more by
    // GetRequest, on every request).
    if (shm_look::request_marked_whole(request_)) return true;
    // No request at all (every writer writes its id first): a stray "filled" from an odd
    // write of the set, which is put back to its rest with one line.
    if (handed_pid_ == 0 && !shm_look::request_being_written(request_)) {
        RepairEmptySet(1);
        return false;
    }
    const std::string id = shm::get_text(request_, shm::REQ_UNIQUE, shm::REQ_UNIQUE_SIZE);
    // An agent's id carries no process id and the agent no mark: its request is read as
    // the protocol reads it.
    if (!id.empty() && zov_unique_pid(id) <= 0) return true;
    if (zov_shm_test_step) zov_shm_test_step("unmarked");
    // The writer at work holds one token: more in the set is an odd write, which also
    // explains the "filled" taken; its line alone, the excess taken back. A writer that
    // marked its request whole meanwhile may have posted before the take-back, its
    // "filled" among what went back: the one this wait holds stands for it (dropped, the
    // request was left unread until the set was freed under it, and its get lost). Posted
    // after it, its "filled" is an excess the give-back takes, with a line of its own.
    if (ClampSet(1)) return shm_look::request_marked_whole(request_);
    Recover(ShmRecovery::NotARequest, id);
    return false;
}

bool ShareCommObject::TakeFilledNow() {
    struct sembuf op = {static_cast<unsigned short>(shm::SEM_FILLED), -1, IPC_NOWAIT};
    return sem_.SemOp(&op, 1) == 0;
}

ShmRecovery ShareCommObject::SlotVerdict(const unsigned short v[2], bool past_deadline, int* seen,
                                         const std::string& answer) {
    // Done with by its own reader, by the mark that names it: the finished flag is also set
    // by other requesters (attaching, closing what they read) while this one's reader reads.
    const bool done = shm_look::answer_left(data_, answer);
    const bool held = v[shm::SEM_FILLED] == 0;  // by a reader (both 0)
    if (!done && RequesterGaveUp(answer)) {
        // Its requester is gone, or sent a newer request: nobody will read it. Unread
        // ("filled" up), it is taken here at once; held, only when that is seen twice, since
        // a reader that looked at another's answer holds "filled" for a moment.
        if (held ? ++*seen >= 2 : TakeFilledNow())
            return AnswerReaderGone(answer) ? ShmRecovery::ReaderGone : ShmRecovery::ReaderGaveUp;
        return ShmRecovery::None;
    }
    if (done && !held) {
        // A chunk posted after its reader left the answer (LeaveAnswer): nobody takes it.
        return TakeFilledNow() ? ShmRecovery::ReaderLeft : ShmRecovery::None;
    }
    if (done && held) {
        // Read whole, but its reader ended before its close freed the data segment.
        return ++*seen >= 2 ? ShmRecovery::ReaderEnded : ShmRecovery::None;
    }
    if (!past_deadline) {
        *seen = 0;
        return ShmRecovery::None;
    }
    if (!held) return TakeFilledNow() ? ShmRecovery::AnswerUnread : ShmRecovery::None;
    // Held past the wait by a reader alive (stopped, or paused in a debugger): taken back
    // when seen so twice, as if it had ended; it reports the loss when it runs again.
    return ++*seen >= 2 ? ShmRecovery::ReaderStalled : ShmRecovery::None;
}

std::string ShareCommObject::LastAnswer() const {
    if (!last_put_.empty()) return last_put_;
    // Not written by this process (a collector started anew on segments kept while a
    // requester stayed attached), or cleaned away: only the segment can say whose answer
    // it holds, with the checks it gets (a reader of ours gone: cleaned at once).
    return data_ ? shm::get_text(data_, shm::DATA_UNIQUE, shm::DATA_UNIQUE_SIZE) : std::string();
}

shm::PutReader ShareCommObject::ReaderOf(const std::string& held) const {
    // That agent read ours as its own and will not read its own (TAKER_ANSWER_MS).
    if (!held.empty() && held == taker_answer_) return shm::PutReader::Taker;
    return zov_unique_pid(held) > 0 ? shm::PutReader::Ours : shm::PutReader::Agent;
}

bool ShareCommObject::RequesterGaveUp(const std::string& answer) const {
    const long pid = zov_unique_pid(answer);
    if (pid <= 0) return false;
    return !IsServerRunning(static_cast<int>(pid)) || (keeper_ && keeper_->NewerRequestOf(answer));
}

bool ShareCommObject::TakenByAnother(const std::string& last) {
    zov_semun none{};
    return sem_.SemCtl(shm::SEM_FILLED, GETPID, none) != zov_unique_pid(last);
}

bool ShareCommObject::OursBehind(const std::string& answer) const {
    return zov_unique_pid(answer) > 0 || (keeper_ && keeper_->OursWaitBehind());
}

int64_t ShareCommObject::OursWaitingSince(const std::string& answer) const {
    if (!keeper_) return comm_now_ms();
    // The answer of ours being put: its requester waited from when its request was first
    // seen waiting; else the one of ours that waits longest behind this put.
    const int64_t since =
        zov_unique_pid(answer) > 0 ? keeper_->served_since_ms_ : keeper_->ours_seen_ms_;
    return since > 0 ? since : comm_now_ms();
}

int64_t ShareCommObject::ReaderDeadline(shm::PutReader reader, shm::PutWait wait,
                                        const std::string& answer, int64_t begun,
                                        int timeout) const {
    const int64_t put = int64_t{timeout < 0 ? 0 : timeout} * 1000;
    switch (shm::put_bound(reader, OursBehind(answer), wait)) {
        case shm::PutBound::Ours:
            return begun + std::min<int64_t>(put, int64_t{shm::PUT_TIMEOUT_S} * 1000);
        case shm::PutBound::Taker:
            return begun + std::min<int64_t>(put, shm::TAKER_ANSWER_MS);
        case shm::PutBound::Close:
            return begun + std::min<int64_t>(put, shm::PLAIN_READER_PAUSE_MS);
        case shm::PutBound::Behind: {
            const int64_t bound_ms = int64_t{shm::PUT_TIMEOUT_S} * 1000;
            return std::min(begun + std::min(put, bound_ms),
                            std::max(OursWaitingSince(answer) + shm::OURS_BEHIND_MS,
                                     begun + shm::SLOT_STEP_MS));
        }
        case shm::PutBound::Put:
            break;
        case shm::PutBound::Cleaning: {
            // As the protocol's put leaves an unread answer there for its reader's flag, until
            // the protocol's own cleaning, more than CHECK_TIME seconds after it was written.
            const int32_t last = times_ ? shm::get32(times_, shm::REQ_DATA_WRITTEN) : -1;
            if (last == -1) break;
            const int64_t left_s = int64_t{shm::CHECK_TIME} + 1 - shm::age(shm::now32(), last);
            return std::max(begun + put, comm_now_ms() + left_s * 1000);
        }
    }
    return begun + put;
}

int ShareCommObject::TakeSlot(int timeout, bool first, const std::string& answer,
                              const std::string& read_id) {
    struct sembuf take = {static_cast<unsigned short>(shm::SEM_AVAILABLE), -1, 0};
    int64_t begun = comm_now_ms();
    int64_t step = shm::SLOT_FIRST_STEP_MS;
    int seen = 0;  // looks in a row that found the data segment held by nobody who frees it
    // The previous answer's reader is most often at work: a moment's look for its close
    // spares the wake-up; a further chunk's reader copies one chunk, looked for alike.
    if (first ? shm_look::look_then_take(sem_, shm::SEM_AVAILABLE, shm_look::answer_read, data_,
                                         shm_look::slot_looks)
              : shm_look::look_then_take(sem_, shm::SEM_AVAILABLE, shm_look::chunk_step, data_,
                                         shm_look::chunk_looks))
        return 0;
    for (int64_t look = begun + step;;) {
        // The data segment is looked at every step; an agent's kept request goes back
        // when its bound passes meanwhile (the agent may be sending the rest of its get).
        int64_t until = look;
        if (keeper_ && keeper_->request_kept_ && keeper_->keep_until_ms_ > 0)
            until = std::min(until, keeper_->keep_until_ms_);
        const int rc = sem_.SemTimedOpMs(&take, 1, std::max<int64_t>(until - comm_now_ms(), 0));
        if (rc != ZOV_SHM_TIMEOUT || comm_stop_requested()) return rc;
        if (keeper_) keeper_->EndKeepPast();
        if (comm_now_ms() < look) continue;
        step = shm::SLOT_STEP_MS;
        look = comm_now_ms() + step;
        if (ClampSet(0)) continue;
        unsigned short v[2] = {1, 1};
        zov_semun arg{};
        arg.array = v;
        if (sem_.SemCtl(0, GETALL, arg) < 0) return ZOV_SHM_FAILED;
        if (v[shm::SEM_AVAILABLE] != 0) continue;  // freed meanwhile
        // Read already (see PutAnswer): the reader that held the data segment was this
        // answer's, and it is done.
        if (DoneWith(read_id)) return SLOT_READ;
        // Whose reader holds it up: before the first chunk the previous answer's, at a
        // further chunk this answer's own: by the put's own record of the answer it wrote
        // last, whatever the segment says now (any process can write there), or the
        // segment's id where that record holds nothing (LastAnswer).
        const std::string held = first ? LastAnswer() : answer;
        const bool unread = v[shm::SEM_FILLED] != 0;
        // The last chunk of a long answer, unread or held, its reader at work on it a chunk
        // a look, is waited for as its further chunks were (an agent's while ours waits
        // behind too, and not set aside: its agent took the answer put in its place as the
        // rest of its own). Known, with whose it is, by the put's own record, not by the id
        // in the segment (an odd write there made it look unread, or an agent's).
        const bool midway = first && further_written_ && OursBehind(answer);
        const shm::PutWait wait = !first   ? shm::PutWait::Further
                                  : midway ? shm::PutWait::LastChunk
                                  : unread ? shm::PutWait::Unread
                                           : shm::PutWait::Held;
        const int64_t deadline = ReaderDeadline(ReaderOf(held), wait, answer, begun, timeout);
        const ShmRecovery why = SlotVerdict(v, comm_now_ms() >= deadline, &seen, held);
        // An agent's answer, or its further chunk, waiting for an agent's unread one: that
        // reader may be sending the rest of its get, which a request standing in the request
        // segment holds back while this put holds the collector. Read ahead, the request
        // frees the segment.
        if (why == ShmRecovery::None && keeper_ && unread && zov_unique_pid(answer) <= 0 &&
            !held.empty() && zov_unique_pid(held) <= 0)
            keeper_->ReadAhead();
        // An unread answer of ours: its requester may have given it up and be sending its
        // next request, which read ahead tells so (RequesterGaveUp) at the next look.
        if (why == ShmRecovery::None && keeper_ && unread && zov_unique_pid(held) > 0)
            keeper_->ReadAhead();
        // An answer of ours over an agent's unread one sets it aside at the first look:
        // the agent reads it at its next look, up to a second later, and ours is read and
        // the agent's put back long before that.
        // The set is held, as at the end of the wait, once its "filled" is taken here (its
        // agent may take it first: then it reads its own).
        if (why == ShmRecovery::None && wait == shm::PutWait::Unread && MaySetAside(held, answer) &&
            TakeFilledNow() && SetAside(held, answer))
            return SLOT_SET_ASIDE;
        if (why == ShmRecovery::None) continue;
        // An answer of ours held past the put's wait by another reader (an agent that took
        // it, stopped there) while its owner still waits for it: posted again for the owner,
        // whose read is waited for anew. Taken back and cleaned away, the owner waited out its
        // whole wait.
        if (why == ShmRecovery::ReaderStalled) {
            const int again = PutAgainForOwner(held, OwnerPost::Held);
            if (again < 0) return ZOV_SHM_FAILED;
            if (again > 0) {
                begun = comm_now_ms();
                seen = 0;
                continue;
            }
        }
        // An agent's answer our requester does not wait for is set aside, not lost: cleaned
        // away, the agent (still sending the rest of its get) read the next answer as this
        // one, and every block after it the one after its own.
        if (why == ShmRecovery::AnswerUnread && first && SetAside(held, answer))
            return SLOT_SET_ASIDE;
        Recover(why, held, static_cast<int>((comm_now_ms() - begun) / 1000));
        // A further chunk whose reader is gone or late: the rest of the answer is lost.
        if (!first) return ZOV_SHM_TIMEOUT;
        seen = 0;
    }
}

int ShareCommObject::TakeSlotForAnswer(const std::string& answer, int timeout,
                                       const std::string& read_id) {
    if (TakeSetAsideNow(answer)) return 0;
    int rc = TakeSlot(timeout, true, answer, read_id);
    if (rc == SLOT_SET_ASIDE) return 0;
    // Read already (see PutAnswer), once the data segment is taken or at any look.
    if (rc == 0 && DoneWith(read_id)) return SLOT_READ;
    if (rc == SLOT_READ) return rc;
    if (rc == 0 && shm::get32(data_, shm::DATA_READER_DONE) != 1) {
        // The last chunk of a long answer of ours was taken by an agent, which waits for
        // more and closes nothing: posted again for its owner, and waited for.
        const int again = PutAgainForOwner(last_put_, OwnerPost::GivenBack);
        if (again < 0) return ZOV_SHM_FAILED;
        if (again > 0) return TakeSlotForAnswer(answer, timeout, read_id);
    }
    if (rc == 0 && shm::get32(data_, shm::DATA_READER_DONE) != 1) {
        // The data segment is free but its last reader has not set its finished flag: a
        // reader of the plain protocol gives "available" back with its last chunk, then
        // resets the set and sets the flag. Written over now, the next answer was wiped by
        // that reset, and a requester of the protocol lost it; the data segment goes back
        // until the flag shows, as long as the put waits for that reader (a reader stopped
        // there loses nothing more). The protocol's own put waits up to a minute for the
        // flag: a running reader sets it microseconds after its give-back, and one stopped
        // there, or an agent that took the answer as a further chunk of its own and never
        // closes, holds every requester up: PUT_TIMEOUT_S at most once a requester of ours
        // waits behind, and for an answer of ours (which only a plain reader gives back
        // unclosed) PLAIN_READER_PAUSE_MS, after which it is posted again for its owner
        // (comm/shm_put_waits.h), looked at again at each look.
        const shm::PutReader reader = ReaderOf(LastAnswer());
        const int64_t begun = comm_now_ms();
        if (PostHeld(shm::SEM_AVAILABLE) != 0) return ZOV_SHM_FAILED;
        for (long pause = shm::READER_DONE_POLL_US;
             shm::get32(data_, shm::DATA_READER_DONE) != 1 && !comm_stop_requested() &&
             comm_now_ms() <
                 ReaderDeadline(reader, shm::PutWait::Unfinished, answer, begun, timeout);
             pause = std::min(pause * 2, shm::READER_DONE_POLL_MAX_US)) {
            u_pause_us(pause);
            if (keeper_) keeper_->EndKeepPast();
        }
        rc = TakeSlot(timeout, true, answer, read_id);
        if (rc == SLOT_SET_ASIDE) return 0;
        if (rc == SLOT_READ) return rc;
    }
    // Read by a reader of the plain protocol (its flag, and no done mark of ours): it sends
    // its next request at once and reads whatever answer it finds then. Written before that
    // look, the next answer was its loss and its owner's. The protocol's wait for the flag,
    // in 3-second sleeps, leaves room for the look; here a pause does, much shorter. An
    // answer of ours that reader gave back and never closed (an agent in the middle of its
    // own long answer took it as a chunk of that) is its owner's all the same.
    const std::string& last = last_put_;
    if (rc == 0 && !last.empty() && !shm_look::answer_left(data_, last)) {
        const bool closed = shm::get32(data_, shm::DATA_READER_DONE) == 1;
        if (closed) u_pause_us(shm::PLAIN_READER_PAUSE_MS * 1000);
        const int again = PutAgainForOwner(last, closed ? OwnerPost::Closed : OwnerPost::NotClosed);
        if (again < 0) return ZOV_SHM_FAILED;
        if (again > 0) {
            // The agent that took it looked just after its send, and its request is most
            // often the one this answer is for: read in its place, this one stays unread. Kept
            // for, the request segment held every requester back AGENT_KEEP_MS, and our next
            // answer then waited PUT_TIMEOUT_S for it.
            if (zov_unique_pid(answer) <= 0) {
                taker_answer_ = answer;
                if (keeper_) keeper_->GiveBackRequest();
            } else {
                // This answer is ours: that agent's request, sent just before its look, is
                // most often the next one read (GetRequest), and its answer the taker's.
                taker_to_come_ = true;
            }
            // Its owner reads it now, and this answer waits for that read as for any.
            return TakeSlotForAnswer(answer, timeout, read_id);
        }
    }
    if (rc == 0 && DoneWith(read_id)) return SLOT_READ;
    return rc;
}

int ShareCommObject::PutAgainForOwner(const std::string& last, OwnerPost how) {
    // An agent reads whatever answer it finds. One that looked while "filled" stood for a
    // moment over a chunk of ours, before our reader took it, waits in the kernel's queue
    // on "filled" and is handed the next post, whoever's it is: that chunk is lost to its
    // owner, who waits out its whole time-out, and nothing tells the collector but what the
    // agent leaves. A whole answer (one chunk) it closes as a plain reader does (the
    // finished flag, the data-written time -1, no done mark), or, in the middle of its own
    // long answer, gives back with no close, as a chunk of that; a chunk of a long answer it
    // gives back with no mark of ours (DATA_TAKEN still at the chunk before), and waits for
    // more; the first chunk of a long answer so too (its owner, still waiting for it, read
    // the next chunk written over it as a chunk lost, and failed). Or it stops holding it.
    // It leaves the bytes as they were written, with the answer's echo and the chunk's
    // number and check: posted again, its owner reads them (the check holds it to what was
    // meant). Once a chunk, only the answer the put wrote last (its own record) while the
    // data segment still carries its id, not after a recovery cleaned it away, and only
    // while its owner still waits (RequesterGaveUp); taken and closed, or given back, soon
    // after its post (an owner idle since holds the next put up to PUT_TIMEOUT_S).
    if (!times_ || last.empty() || last != last_put_ || last == cleaned_ ||
        zov_unique_pid(last) <= 0 || !shm_look::answer_is(data_, last))
        return 0;
    const bool closed = how == OwnerPost::Closed;
    if ((closed || how == OwnerPost::GivenBack) &&
        shm::age(shm::now32(), posted_s_) > shm::PUT_TIMEOUT_S)
        return 0;
    const int32_t number = shm::get32(data_, shm::DATA_CHUNK_NUMBER);
    if (last == put_again_ && number == put_again_number_) return 0;
    const long long bytes = static_cast<long long>(shm::get32(data_, shm::DATA_ROWS)) *
                            shm::get32(data_, shm::DATA_LEN);
    if (closed) {
        if (number != 1 || bytes > shm::DATA_CHUNK_SIZE ||
            shm::get32(data_, shm::DATA_READER_DONE) != 1 ||
            shm::get32(times_, shm::REQ_DATA_WRITTEN) != -1)
            return 0;
    } else if (number < 1 || shm::get32(data_, shm::DATA_TAKEN) != number - 1 ||
               shm::get32(data_, shm::DATA_READER_DONE) != 0 ||
               shm_look::answer_left(data_, last)) {
        return 0;
    }
    // A whole answer (one chunk) its plain reader closes after the give-back: posted before
    // that close, its reset wiped the post, and the owner waited out its time-out; it is put
    // again once closed, or once not closed within that reader's close (PLAIN_READER_PAUSE_MS,
    // the put's table). The first chunk of a long answer, or any chunk held: its owner may
    // itself be at work on it, "available" given back by an odd write before the owner's
    // mark: then the last to take "filled" was the owner, not another reader.
    if (how == OwnerPost::GivenBack && number == 1 && bytes <= shm::DATA_CHUNK_SIZE) return 0;
    if ((!closed && number == 1) || how == OwnerPost::Held) {
        if (!TakenByAnother(last)) return 0;
    }
    // Held: posted again only for a reader that waits for it in the kernel's queue, as our
    // requester waits for its answer (a reader of ours stopped holding its own answer has
    // no other reader to wait for it; it is taken back).
    zov_semun none{};
    if (how == OwnerPost::Held && sem_.SemCtl(shm::SEM_FILLED, GETNCNT, none) < 1) return 0;
    if (RequesterGaveUp(last)) return 0;
    put_again_ = last;
    put_again_number_ = number;
    if (shm_object::tracing())
        PRINT('t', "ush0059", "Chunk %d of %s read by another reader: put again\n", number,
              last.c_str());
    // The agent that took it looks again at once: the pause lets that look pass.
    if (how == OwnerPost::GivenBack || how == OwnerPost::NotClosed)
        u_pause_us(shm::PLAIN_READER_PAUSE_MS * 1000);
    shm::put32(data_, shm::DATA_READER_DONE, 0);
    posted_s_ = shm::now32();
    shm::put32(times_, shm::REQ_DATA_WRITTEN, posted_s_);
    __atomic_thread_fence(__ATOMIC_SEQ_CST);
    return PostChunk() != 0 ? -1 : 1;
}

int ShareCommObject::PostChunk(const std::string& answer) {
    if (PostHeld(shm::SEM_FILLED, answer) == 0) return 0;
    ResetSemaphore(type_);
    PRINT('e', "ush0012", "SendData cannot release 'filled' semaphore\n");
    return -1;
}

bool ShareCommObject::MaySetAside(const std::string& held, const std::string& answer) const {
    return times_ && zov_unique_pid(answer) > 0 && !held.empty() && zov_unique_pid(held) <= 0 &&
           held != taker_answer_ && set_aside_.empty();
}

bool ShareCommObject::SetAside(const std::string& held, const std::string& answer) {
    if (!MaySetAside(held, answer)) return false;
    // The bytes of the chunk it holds: what is left of its answer at that chunk's number,
    // and no fewer than this object may have left non-zero.
    const long long product = static_cast<long long>(shm::get32(data_, shm::DATA_ROWS)) *
                              shm::get32(data_, shm::DATA_LEN);
    const int32_t number = std::max<int32_t>(shm::get32(data_, shm::DATA_CHUNK_NUMBER), 1);
    const long long left =
        (product > 0 ? product : 4) - static_cast<long long>(number - 1) * shm::DATA_CHUNK_SIZE;
    const size_t used = static_cast<size_t>(std::clamp<long long>(
        std::max<long long>(left, static_cast<long long>(chunk_used_)), 0, shm::DATA_CHUNK_SIZE));
    const char* head = data_ + shm::DATA_READER_DONE;
    const char* end = data_ + shm::DATA_CHUNK + used;
    set_aside_.assign(head, end);
    set_aside_.insert(set_aside_.end(), data_ + shm::DATA_ECHO, data_ + shm::DATA_TAKEN + 4);
    if (held != set_aside_id_) set_aside_since_ms_ = comm_now_ms();
    set_aside_id_ = held;
    set_aside_written_ = shm::get32(times_, shm::REQ_DATA_WRITTEN);
    if (shm_object::tracing())
        PRINT('t', "ush0060", "Answer %s not read yet: set aside for %s\n", held.c_str(),
              answer.c_str());
    return true;
}

bool ShareCommObject::TakeSetAsideNow(const std::string& answer) {
    if (set_aside_id_.empty() || !MaySetAside(set_aside_id_, answer)) return false;
    if (shm::get_text(data_, shm::DATA_UNIQUE, shm::DATA_UNIQUE_SIZE) != set_aside_id_) {
        set_aside_id_.clear();  // read, or cleaned away
        return false;
    }
    // Posted and not taken, the data set held by the collector since its post. A reader of
    // ours that woke on that post holds "filled" for a moment to look at the id: waited for
    // (SET_ASIDE_PEEK_MS at most), as a single try that met it fell back to the put's whole
    // wait, and our requesters' sends stood behind it PUT_TIMEOUT_S again. Taken and closed
    // by its agent (the flag back at 1), it is not waited for.
    struct sembuf take[2] = {{static_cast<unsigned short>(shm::SEM_FILLED), -1, 0},
                             {static_cast<unsigned short>(shm::SEM_AVAILABLE), 0, IPC_NOWAIT}};
    const int64_t until = comm_now_ms() + shm::SET_ASIDE_PEEK_MS;
    for (;;) {
        const int rc = sem_.SemTimedOpMs(take, 2, shm::KEEP_STEP_MS);
        if (rc == 0) break;
        if (rc != ZOV_SHM_TIMEOUT || comm_now_ms() >= until ||
            shm::get32(data_, shm::DATA_READER_DONE) != 0 ||
            shm::get_text(data_, shm::DATA_UNIQUE, shm::DATA_UNIQUE_SIZE) != set_aside_id_)
            return false;
    }
    // Put back, it costs every reader of ours a look at another's answer: not for longer
    // than an answer of ours would have waited for it and then set it aside again (set
    // aside at the first look now, it keeps the life it had when set aside at the wait's
    // end: its agent may still be sending the rest of its get).
    if (comm_now_ms() - set_aside_since_ms_ > int64_t{2 * shm::PUT_TIMEOUT_S} * 1000) {
        const std::string id = set_aside_id_;
        set_aside_id_.clear();
        Recover(ShmRecovery::AnswerUnread, id);
        return false;
    }
    return SetAside(set_aside_id_, answer);
}

void ShareCommObject::PutBackSetAside(int timeout) {
    if (set_aside_.empty()) return;
    std::vector<char> saved;
    saved.swap(set_aside_);
    // Its reader is ours, at work: the wait is the one the next answer makes.
    if (TakeSlotForAnswer(set_aside_id_, timeout, {}) != 0) {
        Recover(ShmRecovery::AnswerUnread, set_aside_id_, 0, 0, false);
        set_aside_id_.clear();
        return;
    }
    // The saved bytes: the fields and the chunk's bytes, then our marks (a fixed span).
    constexpr size_t marks = shm::DATA_TAKEN + 4 - shm::DATA_ECHO;
    const size_t head = saved.size() - marks;
    const size_t used = head - static_cast<size_t>(shm::DATA_CHUNK - shm::DATA_READER_DONE);
    shm::put32(data_, shm::DATA_CHUNK_NUMBER, 0);
    __atomic_thread_fence(__ATOMIC_SEQ_CST);
    memcpy(data_ + shm::DATA_READER_DONE, saved.data(), head);
    if (chunk_used_ > used) memset(data_ + shm::DATA_CHUNK + used, 0, chunk_used_ - used);
    chunk_used_ = used;
    memcpy(data_ + shm::DATA_ECHO, saved.data() + head, saved.size() - head);
    shm::put32(data_, shm::DATA_WRITE_INDEX, 0);
    // Its own time: the protocol's cleaning of an unread answer still counts from its write.
    shm::put32(times_, shm::REQ_DATA_WRITTEN, set_aside_written_);
    // The put's record: the answer it wrote last is now the one put back.
    last_put_ = set_aside_id_;
    further_written_ = shm::get32(data_, shm::DATA_CHUNK_NUMBER) > 1;
    __atomic_thread_fence(__ATOMIC_SEQ_CST);
    if (PostChunk() != 0) return;
    if (shm_object::tracing()) PRINT('t', "ush0061", "Answer %s put back\n", set_aside_id_.c_str());
}
