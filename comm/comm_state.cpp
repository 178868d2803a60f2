// The transport's per-process state and its way back to a fresh program's.
#include "comm/comm_state.h"

#include <unistd.h>

#include <list>
#include <string>

#include "comm/collector_claim.h"
#include "comm/comm_object.h"
#include "comm/ipc_idfile.h"
#include "runtime/pipes.h"

constinit comm_state comm_globals;

namespace {

void close_kept(int* fd) {
    if (*fd >= 0) ClosePipe(*fd);
    *fd = -1;
}

// Deletes the requests still queued in the in-process queue.
void drain_queue() {
    std::string name, unique, data;
    std::list<std::string> params;
    while (g_sCommQueue.GetRequest(name, unique, params, data, 0) == 0) {
    }
}

void reset_shared_memory(comm_state::objects_state& s) {
    DestroyShareCommObject();  // as "shut": detaches, and clears the segment pointers
    drain_queue();
    s.count = 0;
    s.request = s.data = nullptr;
    s.share_request = s.share_data = nullptr;
    s.request_segment = s.data_segment = nullptr;
    s.id_pid = 0;
    s.last_sent = 0;
    s.forget_looks();
    s.beside_checked.store(-1);
    s.beside.store(true);
}

void reset_collector(comm_state::collector_state& c) {
    close_kept(&c.write_fd);
    close_kept(&c.answer_fd);
    c.answer_name[0] = '\0';
    c.in_pos = c.in_len = 0;
    c.in_read_filled = false;
    c.in_mark = 0;
    c.turn_began_s = 0;
    c.turn_requesters.clear();
    c.stalled.clear();
    c.name_checked_ms = -1;
    c.made_ms = 0;
    c.made_shm_id = -1;
    c.answered.clear();
    comm_release_collector_claim();  // this process's own: unlocked and removed
    // Inherited by fork: no lock of ours is on them, only the descriptors are.
    for (const comm_held_claim& h : c.claims) close(h.fd);
    c.claims.clear();
    c.claims_of = 0;
}

}  // namespace

void comm_state::reset() {
    reset_shared_memory(shm);
    support.wait_timeout = 0;
    support.col_pipe_name[0] = '\0';
    support.stop_flag = nullptr;
    support.locked = 0;
    pipe.pipe_error = 0;
    pipe.sigpipe_seen = 0;
    pipe.signal_installed = false;
    pipe.sigpipe_ignored = false;
    pipe.pipe_count = 0;
    pipe.prefix_built = false;
    pipe.agt_pipe_prefix[0] = '\0';
    pipe.last_sweep_ms = 0;
    close_kept(&requester.write_pipe_fd);
    requester.need_new_pipe = false;
    requester.reply_pos = requester.reply_len = 0;
    reset_collector(collector);
}
