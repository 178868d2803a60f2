// The zovcomm words over the shared-memory transport.
#include "comm/shm_transport.h"

#include <sys/shm.h>

#include <algorithm>
#include <cstring>
#include <list>
#include <string>
#include <vector>

#include "comm/chain.h"
#include "comm/comm_support.h"
#include "comm/ipc_idfile.h"
#include "comm/request.h"
#include "comm/share_comm_object.h"
#include "comm/shm_timing.h"
#include "comm/zovcomm.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/msg.h"
#include "runtime/platform.h"
#include "runtime/trace.h"

namespace {

bool objects_present() {
    return g_pCommObjectRequest && g_pCommObjectData && g_pCommObjectRequest->IsGood() &&
           g_pCommObjectData->IsGood();
}

// Without the shared objects nothing can travel: error 21 with a message that says why.
bool require_objects(comm_anchor* anchor) {
    if (objects_present()) return true;
    PRINT('e', "com2110",
          "No shared memory objects in this process (\"initsm\" not run or failed)\n");
    SetError(ZOV_SHM_FAILED, anchor);
    return false;
}

comm_anchor* new_anchor(char type) {
    comm_anchor* anchor = comm_new_anchor(type);
    snprintf(anchor->coll_pipe, sizeof anchor->coll_pipe, "COL");
    snprintf(anchor->ulv_pipe, sizeof anchor->ulv_pipe, "AGT");
    return anchor;
}

comm_anchor* init_probe() {
    if (last_succeed_sent_req_tm == 0) last_succeed_sent_req_tm = static_cast<long>(u_time_now());
    comm_set_wait_timeout("WAIT_TIMEOUT", shm::REQUESTER_WAIT_S);
    return new_anchor('P');
}

comm_anchor* init_collector() {
    comm_set_wait_timeout("COLL_WAIT_TIMEOUT", shm::COLLECTOR_WAIT_S);
    return new_anchor('C');
}

// The parameters of a request record, in order (the closing empty strings left out).
std::list<std::string> record_parms(const data_request* req) {
    const char* parms[COMM_PARMS];
    const int n = comm_request_parms(req, parms);
    return std::list<std::string>(parms, parms + n);
}

curs_list* get_probe_reqs(comm_anchor* anchor) {
    if (u_trace_on(5)) PRINT('t', "ush0400", "Entering: get_probe_reqs\n");
    anchor->return_code = 0;
    comm_drop_requests(anchor);
    if (!require_objects(anchor)) return nullptr;
    std::string name, unique, data;
    std::list<std::string> params;
    // A request read is handed to a requester of ours spinning for the segment (HandOver).
    if (auto* request = zov_share_request()) request->ServeAnswersThrough(zov_share_data());
    // A request the collector's wait took is read at once (the object holds it).
    const int rc = g_pCommObjectRequest->GetRequest(name, unique, params, data, wait_timeout);
    if (rc < 0) {
        SetError(rc, anchor);
        if (u_trace_on(5)) PRINT('t', "ush0410", "Call get_probe_reqs: No request\n");
        return nullptr;
    }
    snprintf(anchor->unique_name, sizeof anchor->unique_name, "%s", unique.c_str());
    const int name_len = static_cast<int>(std::min<size_t>(name.size(), COMM_CURSOR_MAX));
    const char* parms[COMM_PARMS] = {};
    int i = 0;
    for (const std::string& p : params) {
        if (i == COMM_PARMS) break;
        parms[i++] = p.c_str();
    }
    auto* req = static_cast<data_request*>(U_MALLOC(sizeof(data_request)));
    const char* why = "";
    if (comm_request_encode(name.c_str(), name_len, anchor->ulv_pipe, parms, req, &why) != 0) {
        PRINT('e', "com2120", "Request '%s' for cursor '%.14s' refused (%s)\n", unique.c_str(),
              name.c_str(), why);
        U_FREE(req);
        SetError(ZOV_SHM_FAILED, anchor);
        return nullptr;
    }
    return comm_file_request(anchor, req);
}

int send_a_request(comm_anchor* anchor, curs_list* block, std::string& unique) {
    const long now = static_cast<long>(u_time_now());
    if (u_trace_on(5)) {
        PRINT('t', "ush0420", "Time now:%ld, last succeed:%ld\n", now, last_succeed_sent_req_tm);
    }
    if (now - last_succeed_sent_req_tm > shm::RESET_AFTER_S) {
        // Long without a successful send: a partner may have died holding a semaphore.
        // Reset only a set that is confirmed stuck, never one a partner is using.
        bool reset = false;
        for (ShareCommObject* s : {zov_share_request(), zov_share_data()}) {
            if (s) reset = s->ResetIfStuck() || reset;
        }
        if (reset && u_trace_on(4)) PRINT('i', "ush0430", "Reseting semaphores...\n");
    }
    const int rc = g_pCommObjectRequest->SendRequest(block->cursor, record_parms(block->pipe_buf),
                                                     unique, nullptr, wait_timeout);
    if (rc != 0) {
        SetError(rc, anchor);
        return anchor->return_code;
    }
    last_succeed_sent_req_tm = static_cast<long>(u_time_now());
    snprintf(anchor->unique_name, sizeof anchor->unique_name, "%s", unique.c_str());
    return 0;
}

curs_list* get_cursor_data(comm_anchor* anchor, const char* names) {
    if (!comm_requester_blocks(anchor, names)) return nullptr;
    if (!require_objects(anchor)) return nullptr;
    // One request at a time, its answer read before the next is sent: the collector waits
    // for an answer to be read before it writes the next one.
    for (curs_list* b = anchor->curs; b; b = b->next) {
        U_FREE(b->data);
        b->data = nullptr;
        b->rows = 0;
        b->len = 0;
    }
    // Once this get's requests are over, however it ends: the wake-up its sends owe a
    // sleeping requester (comm/shm_looks.h). Paid after each request, it woke a sleeper
    // that then took the spin slot from this get's next send, which slept in its turn: a
    // wake-up and a hand-over of the spin slot per request (measured with the segment's hand-over,
    // 32 and 64 requesters of five cursors each: readers preempted mid-answer, the hand-over's
    // gain lost).
    struct OwedWake {
        ~OwedWake() {
            if (ShareCommObject* request = zov_share_request()) request->WakeOwedSleeper();
        }
    } owed_wake;
    for (curs_list* b = anchor->curs; b; b = b->next) {
        const int64_t start = comm_now_ms();
        std::string own;
        if (send_a_request(anchor, b, own) != 0) return nullptr;
        // Whole seconds left of the wait, counted on the monotonic clock.
        auto left_after = [](int64_t since, long budget) {
            return std::max<long>(0, budget - static_cast<long>((comm_now_ms() - since) / 1000));
        };
        long left = left_after(start, wait_timeout);
        // The answer is read straight into the block's own buffer.
        struct BlockSink : AnswerSink {
            ~BlockSink() override { U_FREE(bytes); }
            void start(size_t total) override {
                U_FREE(bytes);
                bytes = static_cast<char*>(U_MALLOC(total));
                size = 0;
            }
            const char* append(const char* p, size_t n) override {
                memcpy(bytes + size, p, n);
                size += n;
                return bytes + size - n;
            }
            char* bytes = nullptr;
            size_t size = 0;
        } data;
        ShareCommObject* shared = zov_share_data();
        if (!shared) {
            SetError(ZOV_SHM_FAILED, anchor);
            return nullptr;
        }
        std::string found;
        int rows = 0, len = 0;
        for (int attempt = 0; attempt < shm::ANSWER_ATTEMPTS; attempt++) {
            const int64_t begun = comm_now_ms();
            const int rc = shared->GetDataInto(own, found, rows, len, data, static_cast<int>(left));
            if (rc < 0) {
                SetError(rc, anchor);
                return nullptr;
            }
            if (found == own) break;
            left = left_after(begun, left);
            PRINT('i', "tsh0010", "Continue waiting...\n");
        }
        if (found != own) {
            // Someone else's answer to the end: never hand it out as ours.
            PRINT('e', "com2130", "No answer for request %s after %d attempts (last for %s)\n",
                  own.c_str(), shm::ANSWER_ATTEMPTS, found.c_str());
            SetError(ZOV_SHM_FAILED, anchor);
            return nullptr;
        }
        const long long bytes = static_cast<long long>(rows) * len;
        if (rows > 0 && bytes > 0) {
            if (static_cast<long long>(data.size) != bytes) {
                PRINT('e', "com2140", "Answer for %s incomplete (%zu of %lld bytes)\n", own.c_str(),
                      data.size, bytes);
                SetError(ZOV_SHM_FAILED, anchor);
                return nullptr;
            }
            b->data = data.bytes;
            data.bytes = nullptr;
        }
        b->rows = rows;
        b->len = len;
    }
    return anchor->curs;
}

curs_list* get_request(comm_anchor* anchor, const char* names) {
    curs_list* chain = nullptr;
    if (anchor->type == 'P') {
        chain = get_cursor_data(anchor, names);
    } else if (anchor->type == 'C') {
        chain = get_probe_reqs(anchor);
    } else {
        comm_set_error(anchor, COMM_ERR_ANCHOR, "Invalid IPC anchor for get request.");
        return nullptr;
    }
    if (u_trace_on(5)) {
        PRINT('t', "com2010", "get_request() %8s %s\n", anchor->prev_curs,
              anchor->type == 'P' ? anchor->ulv_pipe : anchor->coll_pipe);
    }
    return chain;
}

// The names of one requester's get, at most: one character each, a blank between.
constexpr int kChainMax = COMM_NAMES_MAX / 2 + 1;

// A requester of ours answered in the serving turn (shm_turn).
void note_turn_answer(const comm_anchor* anchor) {
    const std::string id(anchor->unique_name,
                         strnlen(anchor->unique_name, sizeof anchor->unique_name));
    const long pid = zov_unique_pid(id);
    if (pid <= 0) return;
    auto& turn = comm_globals.collector.turn_requesters;
    const int64_t now = static_cast<int64_t>(u_time_now());
    for (auto& r : turn)
        if (r.pid == pid) {
            r.answered_s = now;
            ++r.answers;
            return;
        }
    turn.push_back({pid, now, 1});
}

curs_list* put_request(comm_anchor* anchor) {
    if (!comm_put_allowed(anchor)) return anchor->curs;
    if (!require_objects(anchor)) return anchor->curs;
    for (curs_list* b = anchor->curs; b; b = b->next) {
        for (pipe_list* p = b->pipe; p; p = p->next) {
            snprintf(anchor->ulv_pipe, sizeof anchor->ulv_pipe, "%s", p->pipe);
            const int rows = b->data ? b->rows : 0;
            const int rc = g_pCommObjectData->SendData(anchor->unique_name, rows, b->len, b->data,
                                                       shm::PUT_WAIT_S);
            if (rc < 0) {
                SetError(rc, anchor);
                return anchor->curs;  // the unsent chain stays with the anchor
            }
        }
    }
    if (anchor->type == 'C') note_turn_answer(anchor);
    comm_drop_requests(anchor);
    if (u_trace_on(5)) {
        PRINT('t', "com2010", "put_request() %8s pipe=%s\n", anchor->prev_curs, anchor->ulv_pipe);
    }
    return anchor->curs;
}

// 0 when the shared objects are set up (or named pipes are chosen), else 8. The set-up
// has logged why; the caller decides whether to quit (the collector logs com31400 and
// ends), since an agent that links this library must never be ended by it.
int init_sm_comm() {
    if (!comm_use_shm()) return 0;
    return InitShare(env_vars.serverid, env_vars.ctl_home) != 0 ? 8 : 0;
}

curs_list* shm_get(comm_anchor* anchor, const char* names) {
    if (!anchor) return nullptr;
    anchor->return_code = 0;
    return get_request(anchor, names);
}

curs_list* shm_put(comm_anchor* anchor) {
    if (!anchor) return nullptr;
    anchor->return_code = 0;
    return put_request(anchor);
}

int shm_wait(comm_anchor* anchor, int timeout_ms) {
    anchor->return_code = 0;
    anchor->return_msg[0] = '\0';
    if (!require_objects(anchor)) return -1;
    ShareCommObject* request = zov_share_request();
    if (!request) {
        SetError(ZOV_SHM_FAILED, anchor);
        return -1;
    }
    // 0 at once for a request the last wait saw and no "get" took yet.
    const int rc = request->WaitRequest(timeout_ms);
    if (rc == 0) return 1;
    if (rc == ZOV_SHM_TIMEOUT) return 0;
    SetError(rc, anchor);
    return -1;
}

int64_t shm_since(comm_anchor* anchor) {
    // The segment's creation: a requester that made it may have waited in it before the
    // collector attached. A segment made long ago bounds nothing useful, and its request is
    // then answered with what the collector holds.
    // Read once per segment: a stat on every request cost the request server its pace.
    auto& c = comm_globals.collector;
    ShareCommObject* request = zov_share_request();
    if (!request) return 0;
    const int id = request->GetShmID();
    if (id != c.made_shm_id) {
        struct shmid_ds ds {};
        if (shmctl(id, IPC_STAT, &ds) != 0) return 0;
        c.made_shm_id = id;
        c.made_ms = static_cast<int64_t>(ds.shm_ctime) * 1000;
    }
    // Nor before the second our requester formed the request's id, just as its wait began
    // (an agent's clock is not ours to trust): a request that waited for the segment, or for
    // a pass behind a turn it came too late for, is counted from its own send.
    const std::string own(anchor->unique_name,
                          strnlen(anchor->unique_name, sizeof anchor->unique_name));
    const long long formed = zov_unique_pid(own) > 0 ? zov_unique_time(own) : -1;
    return formed > 0 && formed * 1000 > c.made_ms ? formed * 1000 : c.made_ms;
}

int shm_turn(comm_anchor*, bool begin) {
    auto& c = comm_globals.collector;
    if (begin) {
        c.turn_began_s = static_cast<int64_t>(u_time_now());
        c.turn_requesters.clear();
        return 0;
    }
    ShareCommObject* request = zov_share_request();
    if (!request) return 0;
    std::string id = request->NextRequestId();
    // A requester that waited for the segment writes its request only once the one before
    // was read: while one waits to, its request is waited for a moment.
    // None seen may still sleep for the spin slot: nothing found is then no sign that none
    // waits (2: the turn ends, and nobody's wait is counted from now).
    if (id.empty()) {
        const bool sender = request->RequesterWaitsToSend();
        if (request->WaitRequest(sender ? shm::TURN_SENDER_WAIT_MS : shm::TURN_SLEEPER_WAIT_MS) ==
            0)
            id = request->NextRequestId();
        if (id.empty()) return 2;
    }
    // Ids hold whole seconds: one formed within the turn's first second may have been formed
    // before it began, and counts as the turn's.
    const long long formed = zov_unique_time(id);
    if (formed < 0 || formed <= c.turn_began_s) return 1;
    // A requester of ours sends its next name as soon as it has read the answer before: one
    // sent within a second of its answer in this turn is still of the chain it was waiting
    // for (the names of one get at most), and frees the segment for the requesters behind.
    const long pid = zov_unique_pid(id);
    for (const auto& r : c.turn_requesters)
        if (pid > 0 && r.pid == pid && formed <= r.answered_s + 1 && r.answers < kChainMax)
            return 1;
    return 2;
}

int shm_term(comm_anchor* anchor) {
    if (anchor && anchor->type == 'C') {
        // A request a wait took and no "get" read: free the segment for the next one.
        if (ShareCommObject* request = zov_share_request()) request->DropHeldRequest();
    }
    if (anchor && (anchor->type == 'P' || anchor->type == 'C')) comm_free_anchor(anchor);
    return 0;
}

void shm_shut() {
    if (comm_use_shm()) DestroyShareCommObject();
}

}  // namespace

void SetError(int result, comm_anchor* anchor) {
    if (result == ZOV_SHM_TIMEOUT)
        comm_set_error(anchor, COMM_ERR_SHM_TIMEOUT, "Share memory time out");
    if (result == ZOV_SHM_FAILED)
        comm_set_error(anchor, COMM_ERR_SHM_FAILED, "Share memory generic error");
}

const comm_transport shm_transport_ops = {
    init_probe, init_collector, shm_get,  shm_put,   shm_term,
    shm_shut,   init_sm_comm,   shm_wait, shm_since, shm_turn,
};

void* zovcomm2(const char* word, comm_anchor* anchor, const char* names) {
    const int code = zovcomm_code_of(word);
    if (code == 0) {
        PRINT('e', "com2100", "Invalid function code to ZOVCOMM2: %s\n", word ? word : "(null)");
        return nullptr;
    }
    return comm_run_operation(shm_transport_ops, code, anchor, names);
}
