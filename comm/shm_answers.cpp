// The shared-memory transport object's answer side: an answer put into the data slot
// (SendData) and read out of it (GetData).
#include <sys/ipc.h>
#include <sys/sem.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "comm/comm_support.h"
#include "comm/request.h"
#include "comm/share_comm_object.h"
#include "comm/shm_layout.h"
#include "comm/shm_looks.h"
#include "comm/shm_object_aids.h"
#include "comm/shm_timing.h"
#include "comm/test_seams.h"
#include "runtime/dates.h"
#include "runtime/msg.h"
#include "runtime/platform.h"
#include "runtime/trace.h"

using namespace shm_look;
using namespace shm_object;

bool ShareCommObject::DoneWith(const std::string& id) const {
    return !id.empty() && data_ && answer_left(data_, id);
}

int ShareCommObject::SendData(const std::string& unique, int numrow, int lenrow, const char* data,
                              int timeout) {
    const int rc = PutAnswer(unique, numrow, lenrow, data, timeout);
    PutBackSetAside(timeout);
    return rc;
}

// One answer's put, chunk by chunk: what PutAnswer and its steps share.
struct ShareCommObject::AnswerPut {
    AnswerPut(const std::string& id, int rows, int len, const char* data)
        : unique(id),
          slot_id(id.c_str(), strnlen(id.c_str(), shm::DATA_UNIQUE_SIZE - 1)),
          numrow(rows),
          lenrow(len) {
        const long long product =
            (rows > 0 && len > 0) ? static_cast<long long>(rows) * static_cast<long long>(len) : 0;
        payload = product > 0 && data ? data : "NONE";
        remaining = product > 0 && data ? product : 4;
        check = CheckOfNext();
    }
    // The bytes of the next chunk.
    size_t Chunk() const {
        return static_cast<size_t>(std::min<long long>(remaining, shm::DATA_CHUNK_SIZE));
    }
    // The next chunk's check. It is made before the data segment is taken for that chunk
    // (the first while the last answer's reader finishes, each further one while the reader
    // copies the one before), so that it never holds the reader up.
    uint64_t CheckOfNext() const {
        return shm::chunk_check(slot_id, numrow, lenrow, number + 1, payload, Chunk());
    }
    // Once a chunk went: on to the next.
    void Advance() {
        const size_t n = Chunk();
        first = false;
        ++number;
        payload += n;
        remaining -= static_cast<long long>(n);
        if (remaining > 0) check = CheckOfNext();
    }

    const std::string& unique;
    // The id as the data segment carries it (cut as put_text cuts it), which the reader's
    // check uses, and by which the put knows whose answer it writes.
    const std::string slot_id;
    // The done mark that tells this answer read by its reader before a post (an odd write's
    // stray "filled" let it): none when the mark named this id before the put began (the
    // same id sent again, whose last reader's close says nothing of this answer).
    std::string read_id;
    const int numrow, lenrow;
    const char* payload = nullptr;  // the next chunk's bytes
    long long remaining = 0;        // from there
    int32_t number = 0;             // chunks put
    bool first = true;
    uint64_t check = 0;  // the next chunk's
};

bool ShareCommObject::TooLateToSend(const std::string& unique) {
    if (!times_) return false;
    const int32_t now = shm::now32();
    const int32_t written = shm::get32(times_, shm::REQ_WRITTEN);
    const int32_t life = shm::get32(times_, shm::REQ_LIFE);
    if (shm::age(now, written) > life) {
        PRINT('i', "ush0033", "Data for Request '%s' are too late to send(%d,%d,%d)\n",
              unique.c_str(), now, written, life);
        return true;
    }
    const int32_t last = shm::get32(times_, shm::REQ_DATA_WRITTEN);
    if (last != -1 && shm::age(now, last) > shm::CHECK_TIME) {
        Recover(ShmRecovery::AnswerStale,
                shm::get_text(data_, shm::DATA_UNIQUE, shm::DATA_UNIQUE_SIZE));
    }
    return false;
}

int ShareCommObject::PutAnswer(const std::string& unique, int numrow, int lenrow, const char* data,
                               int timeout) {
    if (!data_) return ZOV_SHM_FAILED;
    if (TooLateToSend(unique)) return 0;
    char when[64];
    if (tracing()) {
        PRINT('t', "ush0230", "SendData(%s): Entering\n", stamp(when));
        if (unique.empty()) {
            PRINT('e', "ush0015", "Unique name is not supplied\n");
            return ZOV_SHM_FAILED;
        }
    }
    // A requester of ours that has given its answer up for a newer request reads it never:
    // put, it held the next answer up PUT_TIMEOUT_S, and that newer request stood behind
    // it. (One whose process is gone is put and taken back at the next put's first look,
    // ReaderGone: no process id is looked up for every answer.)
    if (keeper_ && keeper_->NewerRequestOf(unique)) {
        Recover(ShmRecovery::ReaderGaveUp, unique, 0, 0, false);
        return 0;
    }
    AnswerPut put(unique, numrow, lenrow, data);
    put.read_id = answer_left(data_, put.slot_id) ? std::string() : put.slot_id;
    // The previous answer must have been read (or cleaned away) before it is overwritten,
    // and each further chunk before the next: TakeSlot waits for that reader as long as
    // ReaderDeadline gives it (the table of comm/shm_put_waits.h).
    while (put.remaining > 0) {
        const int rc = PutChunk(put, timeout);
        if (rc == PUT_AGAIN) continue;
        if (rc != 0) return rc;
        // An agent's request kept for this answer: its bound begins now, and again with each
        // further chunk, which its reader's take of the one before let in (comm/shm_timing.h).
        if (keeper_) keeper_->StartKeep(!put.first);
        put.Advance();
    }
    if (tracing()) {
        PRINT('t', "ush0250", "SendData(%s): Leaving, unique=%s, numrow=%d, lenrow=%d\n",
              stamp(when), unique.c_str(), numrow, lenrow);
    }
    return 0;
}

int ShareCommObject::PutChunk(AnswerPut& put, int timeout) {
    const size_t n = put.Chunk();
    // A whole answer in one chunk, once the last reader is done with the data segment, is
    // written first and put in one call (PostOverRead): a call less on every answer.
    if (put.first && put.remaining == static_cast<long long>(n) && PostOverRead(put, n)) return 0;
    const int rc = put.first ? TakeSlotForAnswer(put.slot_id, timeout, put.read_id)
                             : TakeSlot(timeout, false, put.slot_id);
    if (rc == ZOV_SHM_TIMEOUT) {
        if (tracing()) PRINT('i', "ush0002", "Function SendData Timeout\n");
        return ZOV_SHM_TIMEOUT;
    }
    if (rc == SLOT_READ) {
        // Read whole before its post, its close landing after the last answer's id was put
        // back (PostOverRead): delivered, and the set goes to its rest. Written and posted
        // again, it stood there for nobody; waited for, its reader held the data segment in
        // the recovery's eyes for the put's wait.
        RestDeliveredSet(put.read_id);
        return 0;
    }
    if (rc != 0) {
        PRINT('e', "ush0005", "SendData cannot acquire 'available' semaphore\n");
        return ZOV_SHM_FAILED;
    }
    if (!put.first) {
        // Its reader refused a chunk and left (its mark names this answer): the rest would
        // wait for nobody, up to the put's wait at every chunk.
        if (answer_left(data_, put.slot_id)) {
            Recover(ShmRecovery::ReaderLeft, put.slot_id);
            return ZOV_SHM_TIMEOUT;
        }
        // The chunk before was taken by an agent, not by its owner: posted again, and waited
        // for as before.
        const int again = PutAgainForOwner(put.slot_id, OwnerPost::GivenBack);
        if (again < 0) return ZOV_SHM_FAILED;
        if (again > 0) return PUT_AGAIN;
    }
    if (zov_shm_test_step) zov_shm_test_step("write");
    WriteChunk(put, n);
    return PostChunk(put.read_id) != 0 ? ZOV_SHM_FAILED : 0;
}

void ShareCommObject::WriteChunk(const AnswerPut& put, size_t n) {
    // The number is 0 while the bytes change (see ChunkTorn), from before the id on (a
    // requester's look waits for its id on a numbered chunk).
    shm::put32(data_, shm::DATA_CHUNK_NUMBER, 0);
    if (put.first) {
        shm::put32(data_, shm::DATA_READER_DONE, 0);
        shm::put_text(data_, shm::DATA_UNIQUE, shm::DATA_UNIQUE_SIZE, put.unique);
        shm::put32(data_, shm::DATA_ROWS, put.numrow);
        shm::put32(data_, shm::DATA_LEN, put.lenrow);
        WriteEcho(put.unique);
        shm::put32(data_, shm::DATA_TAKEN, 0);
    }
    __atomic_thread_fence(__ATOMIC_SEQ_CST);
    memcpy(data_ + shm::DATA_CHUNK, put.payload, n);
    // Behind the bytes the chunk is zero: clear only what an earlier chunk left there.
    if (chunk_used_ > n) memset(data_ + shm::DATA_CHUNK + n, 0, chunk_used_ - n);
    chunk_used_ = n;
    // Over what was meant, not what the segment holds now (garbage written there meanwhile
    // must fail the reader's check).
    shm::put_check(data_, put.check);
    shm::put32(data_, shm::DATA_CHUNK_NUMBER, put.number + 1);
    further_written_ = !put.first;
    last_put_ = put.slot_id;
    shm::put32(data_, shm::DATA_WRITE_INDEX, 0);
    posted_s_ = shm::now32();
    if (times_) shm::put32(times_, shm::REQ_DATA_WRITTEN, posted_s_);
}

bool ShareCommObject::PostOverRead(const AnswerPut& put, size_t n) {
    // Our reader sets its flag once it has copied the answer, just before its close; a
    // plain reader after its close: from then on nobody reads the data segment, and the
    // next answer may be written before the data segment is taken. The take and the post
    // are then one call, made only while the set is at available 1, filled 0 (the reader's
    // close landed, no excess): else the answer goes the usual way, written again once the
    // data segment is taken. Only over an answer our reader marked done: a flag another
    // requester set (attaching, or closing what it read) while its reader still copies says
    // nothing of this answer.
    if (shm::get32(data_, shm::DATA_READER_DONE) != 1) return false;
    // Should the data segment not come free, its recoveries and their lines go by the last
    // answer's id and flag, as it left them.
    char last_id[shm::DATA_UNIQUE_SIZE];
    memcpy(last_id, data_ + shm::DATA_UNIQUE, sizeof last_id);
    const std::string last(last_id, strnlen(last_id, sizeof last_id - 1));
    if (!answer_left(data_, last)) return false;
    const int32_t last_number = shm::get32(data_, shm::DATA_CHUNK_NUMBER);
    const int32_t last_written = times_ ? shm::get32(times_, shm::REQ_DATA_WRITTEN) : -1;
    put_before_.assign(last_put_);
    const bool last_further = further_written_;
    WriteChunk(put, n);
    struct sembuf take_post[4] = {{static_cast<unsigned short>(shm::SEM_AVAILABLE), -1, IPC_NOWAIT},
                                  {static_cast<unsigned short>(shm::SEM_AVAILABLE), 0, IPC_NOWAIT},
                                  {static_cast<unsigned short>(shm::SEM_FILLED), 0, IPC_NOWAIT},
                                  {static_cast<unsigned short>(shm::SEM_FILLED), 1, 0}};
    // The close most often lands within the look; where no partner runs beside, one try.
    // Tries end once the answer was read (an odd write's stray "filled" let its reader take
    // it before the post): posted then, it stood as a stray over the read answer, which the
    // next answer's reader took for a late one of its own.
    const int64_t now = comm_now_us();
    const bool put_it = shm_look::partner_beside(now)
                            ? shm_look::spaced_tries(
                                  sem_.GetSemID(), take_post, 4,
                                  [&] { return !DoneWith(put.read_id); }, now + shm::LOOK_US) > 0
                            : semop(sem_.GetSemID(), take_post, 4) == 0;
    if (put_it) {
        // Its close landed just before the post (the give-back of the close let the post
        // in): taken out again, as below.
        if (DoneWith(put.read_id)) {
            TakeFilledNow();
            RestDeliveredSet(put.read_id);
        }
        return true;
    }
    // An odd write's stray "filled" let our reader take this answer before it was posted:
    // read whole (its done mark names it), it is delivered, and the set goes to its rest
    // (the reader's close gave nothing back over the stray). The last answer's id put back
    // under that mark left the data segment held by nobody a recovery knows of for the
    // whole put's wait, and the answer was written again for nobody.
    if (DoneWith(put.read_id)) {
        RestDeliveredSet(put.read_id);
        return true;
    }
    if (zov_shm_test_step) zov_shm_test_step("put back");
    // Put back as a chunk is written: numbered 0 while the id changes; finished and closed
    // first, so that a requester taking a stray "filled" meanwhile takes it out rather than
    // read these bytes under the last answer's id.
    shm::put32(data_, shm::DATA_READER_DONE, 1);
    if (times_) shm::put32(times_, shm::REQ_DATA_WRITTEN, last_written);
    shm::put32(data_, shm::DATA_CHUNK_NUMBER, 0);
    __atomic_thread_fence(__ATOMIC_SEQ_CST);
    memcpy(data_ + shm::DATA_UNIQUE, last_id, sizeof last_id);
    shm::put32(data_, shm::DATA_CHUNK_NUMBER, last_number);
    last_put_.swap(put_before_);
    further_written_ = last_further;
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
    std::string foreign;    // the id of another's answer last seen in the data segment
    bool left_one = false;  // such an answer was seen (its id may be empty)
    for (;;) {
        // Waiting requesters queue on "filled" in the order they began to wait, the order
        // of their requests and so of the answers: the post wakes the first in the queue,
        // which most often finds its own answer.
        const int64_t left = deadline - comm_now_ms();
        struct sembuf op = {static_cast<unsigned short>(shm::SEM_FILLED), -1, 0};
        // A requester's answer most often comes within one or two exchanges of its
        // request: it looks a moment for its own id in the data segment, on a chunk
        // numbered (written whole), and takes "filled" without waiting (the wake-up it
        // spares costs more processor time than the look). Another requester's answer is
        // left to its owner meanwhile (OWN_ANSWER_LOOK_US says why the look is that long).
        auto mine = [&unique](const char* seg) { return chunk_posting(seg, unique); };
        const int rc = left > 0 && look_then_take(sem_, shm::SEM_FILLED, mine, data_, answer_looks,
                                                  shm::OWN_ANSWER_LOOK_US)
                           ? 0
                           : sem_.SemTimedOpMs(&op, 1, left < 0 ? 0 : left);
        if (rc != 0) return rc;
        // Every collector side sets the finished flag to 0 before an answer's first chunk:
        // "filled" over a finished answer is a stray token of an odd write of the set. Read,
        // it took the last answer for a late one of this process while the collector wrote
        // the next over it; it is taken out, and the collector's next put finds the set.
        // Finished means closed: every close (and clean-up) sets the data-written time to
        // -1, and every chunk sets it again. A flag over an answer whose time stands was set
        // by a requester of the plain protocol as it attached, and the answer is taken as any
        // (taken out, it was lost to its reader and the collector waited for it in vain).
        auto finished = [this] {
            return shm::get32(data_, shm::DATA_READER_DONE) == 1 &&
                   !(times_ && shm::get32(times_, shm::REQ_DATA_WRITTEN) != -1);
        };
        if (finished()) continue;
        gotUnique = shm::get_text(data_, shm::DATA_UNIQUE, shm::DATA_UNIQUE_SIZE);
        // Finished after the id was read: a collector that wrote the next answer before
        // the post put the last one back meanwhile (PostOverRead), and the id may be the
        // last answer's over the next one's bytes; the token was a stray all the same.
        __atomic_thread_fence(__ATOMIC_SEQ_CST);
        if (finished()) continue;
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
        // Concurrent requesters share the one data segment: the answer belongs to the
        // requester whose id it carries. Reading it away (and cleaning the data segment)
        // would leave its owner waiting out its whole time-out, so "filled" is given back
        // unread (which hands it to the next requester in the queue at once) and this one
        // waits until another has taken it, then queues again. Seen, not read: only a trace
        // (it is the normal course with several requesters).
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
        // Blocks until "filled" is 0 (taken by the answer's owner, or cleaned away), then
        // until the next post, and looks at the id; in steps of 20 ms, since the data
        // segment may already hold the next answer (this one's, perhaps) when the wait
        // begins, and only the id shows that. The next post is waited for without taking
        // it (one semop takes and gives back): "filled" also goes to 0 while another
        // reader of ours looks at this answer's id, and each that woke then took it in
        // turn to look again. Handed on through the kernel's queue, it never stood posted
        // again: its owner, an agent that looks once a second, found nothing to read until
        // its get timed out, and the collector took the readers' turns for a stalled one.
        struct sembuf zero = {static_cast<unsigned short>(shm::SEM_FILLED), 0, 0};
        struct sembuf posted[2] = {{static_cast<unsigned short>(shm::SEM_FILLED), -1, 0},
                                   {static_cast<unsigned short>(shm::SEM_FILLED), 1, 0}};
        for (bool taken = false;
             shm::get_text(data_, shm::DATA_UNIQUE, shm::DATA_UNIQUE_SIZE) == foreign;) {
            const int64_t step = std::min<int64_t>(deadline - comm_now_ms(), shm::FOREIGN_STEP_MS);
            if (step <= 0) break;
            const int zr =
                taken ? sem_.SemTimedOpMs(posted, 2, step) : sem_.SemTimedOpMs(&zero, 1, step);
            if (zr == 0) {
                taken = !taken;
                continue;
            }
            if (zr != ZOV_SHM_TIMEOUT || comm_stop_requested()) return zr;
        }
        if (comm_now_ms() >= deadline) return ZOV_SHM_TIMEOUT;
    }
}

bool ShareCommObject::AnswerLost(const std::string& gotUnique) {
    if (answer_is(data_, gotUnique)) return false;
    // The collector took the data segment from this reader while it made no progress
    // (stopped, or paused longer than the collector waits) and cleaned the answer away, or
    // wrote another's there: what is left of it is gone, and the bytes in the data segment
    // are not its.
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

bool ShareCommObject::ReadAroundPutBack(const std::string& gotUnique, int32_t rows, int32_t len,
                                        const char* copy, size_t n) {
    __atomic_thread_fence(__ATOMIC_ACQUIRE);
    if (answer_is(data_, gotUnique) && shm::get32(data_, shm::DATA_CHUNK_NUMBER) == 1) return false;
    // An answer in one chunk that a stray "filled" of an odd write let this reader take
    // before its post, while the collector, its post refused by the odd values, put the last
    // answer's id back around the bytes (PostOverRead): only the id and the number moved. A
    // copy that holds against the check is this answer whole. Refused, the get failed with
    // its answer in hand (USH0046I), and the collector wrote and posted it again for
    // nobody; kept, its done mark tells the collector that it was read, and nothing more of
    // the data segment or its set is touched (the segment is the collector's again).
    uint64_t check = 0;
    if (!shm::get_check(data_, &check) ||
        shm::chunk_check(gotUnique, rows, len, 1, copy, n) != check)
        return false;
    if (zov_shm_test_step) zov_shm_test_step("read around");
    shm::put_text(data_, shm::DATA_LEFT, shm::DATA_LEFT_SIZE, gotUnique);
    if (tracing())
        PRINT('t', "ush0270",
              "GetData: get unique=%s, numrow=%d, lenrow=%d, read around its put-back\n",
              gotUnique.c_str(), rows, len);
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

bool ShareCommObject::CloseRead(const std::string& gotUnique) {
    // Taken over meanwhile (see AnswerLost): the data segment and its set are the
    // collector's now.
    if (!answer_is(data_, gotUnique)) return false;
    shm::put32(data_, shm::DATA_WRITE_INDEX, 0);
    shm::put32(data_, shm::DATA_READ_INDEX, 0);
    if (times_) shm::put32(times_, shm::REQ_DATA_WRITTEN, -1);
    shm::put_text(data_, shm::DATA_LEFT, shm::DATA_LEFT_SIZE, gotUnique);
    shm::put32(data_, shm::DATA_READER_DONE, 1);
    // Last, the data segment goes back to the collector. A reset in place of this (the plain
    // protocol's) wiped an answer the collector had written after it took the data segment
    // from a reader that had stopped here; nothing of this answer may be written after
    // this.
    if (GiveHeldAvailable() < 0) ResetSemaphore(type_);
    return true;
}

int ShareCommObject::GiveHeldAvailable() {
    // Only while the set is as this reader holds it (both 0): taken from it meanwhile (the
    // collector's clean-up of a reader that made no progress resets the set to 1/0), a
    // plain post stood "available" at 2, and two chunks could be written at once.
    struct sembuf give[3] = {{static_cast<unsigned short>(shm::SEM_FILLED), 0, IPC_NOWAIT},
                             {static_cast<unsigned short>(shm::SEM_AVAILABLE), 0, IPC_NOWAIT},
                             {static_cast<unsigned short>(shm::SEM_AVAILABLE), 1, 0}};
    if (semop(sem_.GetSemID(), give, 3) == 0) return 0;
    if (errno == EAGAIN) return 1;
    PRINT('e', "ush0027", "semop() failed: %s\n", strerror(errno));
    return -1;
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
    const int taken = TakeAnswer(unique, gotUnique, deadline);
    const int rc = ReadAnswer(taken, unique, gotUnique, numrow, lenrow, sink, timeout);
    // A late answer of this process is only read away: one written over or cleaned away
    // while it was read (a stray "filled" of an odd write let it be taken as the collector
    // wrote the next answer over it) says nothing of this request's answer, which is waited
    // for as after any late one. Refused, it failed the get whose answer was on its way.
    if (taken == 0 && rc == ZOV_SHM_FAILED && !unique.empty() && gotUnique != unique) return 0;
    return rc;
}

int ShareCommObject::ReadAnswer(int rc, const std::string& unique, const std::string& gotUnique,
                                int& numrow, int& lenrow, AnswerSink& sink, int timeout) {
    if (rc == 0 && !ReadCounts(gotUnique, numrow, lenrow)) return ZOV_SHM_FAILED;
    const long long product = static_cast<long long>(numrow) * lenrow;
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
    ChunkCopy last_check;
    if (rc == 0) out->start(static_cast<size_t>(remaining));
    while (rc == 0) {
        const size_t n = static_cast<size_t>(std::min<long long>(remaining, shm::DATA_CHUNK_SIZE));
        ++number;
        if (numbered && ChunkTorn(gotUnique, number, false)) return ZOV_SHM_FAILED;
        const char* copy = out->append(data_ + shm::DATA_CHUNK, n);
        if (copy && number == 1 && remaining == static_cast<long long>(n) &&
            ReadAroundPutBack(gotUnique, numrow, lenrow, copy, n))
            return 0;
        // Each chunk, once copied, must still be in the data segment under this answer's
        // id, and the same chunk from before the copy to after it.
        if (AnswerLost(gotUnique)) return ZOV_SHM_FAILED;
        if (numbered && ChunkTorn(gotUnique, number, true)) return ZOV_SHM_FAILED;
        // The check is verified over the copy, which is this reader's own: read before the
        // data segment goes back, it is verified after, while the collector writes the next
        // chunk.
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
        if (!last) shm::put32(data_, shm::DATA_TAKEN, number);
        const int given = last ? 0 : GiveHeldAvailable();
        if (given < 0) {
            PRINT('e', "ush0014", "GetData cannot release 'available' semaphore\n");
            break;
        }
        // Not as this reader held it: the collector took the data segment back meanwhile.
        if (given > 0 && AnswerLost(gotUnique)) return ZOV_SHM_FAILED;
        // A chunk that fails its check: the answer is refused. Not the last chunk: the
        // counts it was read by may be the garbage, so the rest is not read by them (a
        // count too high waited for chunks never sent, one too low left chunks unread, and
        // either held the collector up to its put's wait): the flag tells the collector
        // that this reader left, and it sends no more. The last chunk's check is verified
        // once the close has freed the data segment (the collector's next answer waits for
        // nothing but the close).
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
        // the collector waits finds the data segment cleaned, or another's answer, which it
        // leaves.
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
    return EndRead(gotUnique, numrow, lenrow, number, last_check, other) ? 0 : ZOV_SHM_FAILED;
}

bool ShareCommObject::ReadCounts(const std::string& gotUnique, int& numrow, int& lenrow) {
    if (zov_shm_test_step) zov_shm_test_step("answer");
    numrow = shm::get32(data_, shm::DATA_ROWS);
    lenrow = shm::get32(data_, shm::DATA_LEN);
    const long long product = static_cast<long long>(numrow) * lenrow;
    if (numrow >= 0 && lenrow >= 0 && product <= COMM_ANSWER_MAX) return true;
    PRINT('e', "ush0039", "GetData: impossible answer (%d rows of %d bytes) for %s\n", numrow,
          lenrow, gotUnique.c_str());
    CleanData();
    return false;
}

bool ShareCommObject::EndRead(const std::string& gotUnique, int numrow, int lenrow, int32_t chunks,
                              const ChunkCopy& last, bool refused) {
    if (zov_shm_test_step) zov_shm_test_step("read");
    // A one-chunk answer whose close finds the last answer's id put back around its bytes
    // (PostOverRead) was read whole all the same: its done mark tells the collector so.
    // Closed by nobody, it was taken for the last answer's reader ended (USH0045I), and
    // written and posted again for nobody.
    if (!CloseRead(gotUnique) && chunks == 1 && last.copy)
        ReadAroundPutBack(gotUnique, numrow, lenrow, last.copy, last.n);
    if (last.copy && ChunkSpoilt(gotUnique, numrow, lenrow, last.number, last.copy, last.n,
                                 last.check, last.marked))
        return false;
    if (refused) return false;
    if (tracing()) {
        char when[64];
        PRINT('t', "ush0270", "GetData(%s): get unique=%s, numrow=%d, lenrow=%d\n", stamp(when),
              gotUnique.c_str(), numrow, lenrow);
    }
    return true;
}
