// Everything the transport keeps per process between calls, in one record, comm_globals,
// grouped by side: the request and answer objects of shared memory, what both transports
// share (wait time, stop flag, collector pipe name, re-entry guard), the named pipes'
// common state, the requester's reply pipe and the collector's pipes and claims. The
// names the transport's headers declare (g_nCount, g_pData, wait_timeout,
// comm_pipe::pipe_error, ...) are references to the fields here.
//
// reset() brings a process back to the state of a fresh program, for tests and for a
// program that starts its transport over. It is never called inside an operation.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "comm/comm_anchor.h"

class ZOVCommObject;
class ShareCommObject;

// What the looks of one kind met lately. A partner that does not show within the look
// (it shares our one processor, or the machine is too busy to run it) makes the next
// looks rarer, 1, 2, 4 or 8 waits apart, until one succeeds again. (Up to 1024 apart, the
// misses of an idle spell or of a long answer's build kept the looks off for the next
// thousand exchanges, each then a wake-up: a lone 1 KB request took 38 us in place of 8.)
struct comm_look_history {
    std::atomic<int> misses{0};
    std::atomic<int> skip{0};
};

// A collector's claim this process holds: the locked file and the directory it lies in.
struct comm_held_claim {
    int fd;
    std::string path;
    dev_t dir_dev;
    ino_t dir_ino;
};

struct comm_state {
    // The shared-memory side: the transport objects, the segments they map, the ids.
    struct objects_state {
        int count = 0;                             // ids formed so far (g_nCount)
        ZOVCommObject* request = nullptr;          // g_pCommObjectRequest
        ZOVCommObject* data = nullptr;             // g_pCommObjectData
        ShareCommObject* share_request = nullptr;  // the set-up's objects, as what they are
        ShareCommObject* share_data = nullptr;
        char* request_segment = nullptr;  // g_pRequest: mapped by `request`
        char* data_segment = nullptr;     // g_pData: mapped by `data`
        // The process id that ends every id, asked once per process (0: ask).
        pid_t id_pid = 0;
        // When a requester last sent a request with success (last_succeed_sent_req_tm).
        long last_sent = 0;
        comm_look_history request_looks, slot_looks, answer_looks, chunk_looks;
        // Forgets what the looks met, as a fresh process starts.
        void forget_looks() {
            for (comm_look_history* h :
                 {&request_looks, &slot_looks, &answer_looks, &chunk_looks}) {
                h->misses.store(0);
                h->skip.store(0);
            }
        }
        // Whether a partner can run beside us, read again every BESIDE_RECHECK_US.
        std::atomic<int64_t> beside_checked{-1};
        std::atomic<bool> beside{true};
    };
    // What both transports take from the layer above them.
    struct support_state {
        int wait_timeout = 0;           // seconds; 0 until the first "init"/"initc"
        char col_pipe_name[1024] = "";  // set beforehand by the probe's "-pipe"
        volatile sig_atomic_t* stop_flag = nullptr;
        int locked = 0;  // zovcomm_locked: the call in progress
    };
    // What the two sides of the named-pipe transport share.
    struct pipe_state {
        volatile sig_atomic_t pipe_error = 0;
        volatile sig_atomic_t sigpipe_seen = 0;
        bool signal_installed = false;  // only ever true inside a get or put
        bool sigpipe_ignored = false;   // noted again by every "init"/"initc"
        int pipe_count = 0;             // the last reply-pipe number used
        bool prefix_built = false;
        char agt_pipe_prefix[COMM_NAME_SIZE] = "";
        int64_t last_sweep_ms = 0;  // when gone requesters' pipes were last looked for
    };
    // A requester's reply pipe.
    struct requester_state {
        // A write descriptor kept on the own reply pipe, so reading never sees end of file.
        int write_pipe_fd = -1;
        bool need_new_pipe = false;  // the last request failed: a new reply pipe first
        // Bytes read from the reply pipe beyond the answer part asked for.
        char reply_buf[1 << 16] = {};
        size_t reply_pos = 0;
        size_t reply_len = 0;
    };
    // The collector: its pipe, what was read from it, the kept answer pipe, its claims.
    struct collector_state {
        int write_fd = -1;  // a write descriptor kept on the collector pipe
        unsigned char in_buf[1 << 16] = {};
        size_t in_pos = 0;
        size_t in_len = 0;
        bool in_read_filled = false;  // the last read filled all its room
        // The serving turn's requests: over named pipes those that begin before in_mark
        // in in_buf, over shared memory those formed no later than turn_began_s.
        size_t in_mark = 0;
        int64_t turn_began_s = 0;
        // Over shared memory, the requesters of ours answered in the turn: the process, when
        // (wall clock, seconds) its last answer was put, and how many answers it had.
        struct turn_requester {
            long pid;
            int64_t answered_s;
            int answers;
        };
        std::vector<turn_requester> turn_requesters;
        int answer_fd = -1;  // the reply pipe of the last answer, kept open
        char answer_name[COMM_NAME_SIZE] = "";
        std::vector<std::string> stalled;  // reply pipes that stopped reading
        int64_t name_checked_ms = -1;      // when the pipe's name was last looked at
        std::vector<comm_held_claim> claims;
        pid_t claims_of = 0;  // the process whose claims these are (a forked child holds none)
        // When (wall clock, ms) the channel was made, so that no request can wait from
        // before: "initc" began to make the collector pipe (a requester's open fails while
        // no reader has it open), or the request segment made_shm_id was created (a
        // requester may have made it and waited in it before the collector attached).
        int64_t made_ms = 0;
        int made_shm_id = -1;
        // The reply pipes answered last, with when (wall clock, ms) each answer began to be
        // written: oldest first, at most kAnsweredKept.
        struct answered_pipe {
            std::string name;
            int64_t at_ms;
        };
        static constexpr size_t kAnsweredKept = 32;
        std::vector<answered_pipe> answered;
    };

    objects_state shm;
    support_state support;
    pipe_state pipe;
    requester_state requester;
    collector_state collector;

    // Back to a fresh program's state. Descriptors still open are closed and set to -1;
    // the transport objects are destroyed as "shut" destroys them (each segment is detached,
    // and removed with its set by the last process to let go of it); the
    // in-process queue is emptied; the claims this process holds are given up and their
    // files removed (a forked child's inherited descriptors are only closed); buffers,
    // names, counters and flags go back to their first values. The stop flag is forgotten,
    // not changed. SIGPIPE's disposition is left as it is: the handler is in place only
    // inside a get or put, and reset never runs there.
    void reset();
};
extern constinit comm_state comm_globals;
