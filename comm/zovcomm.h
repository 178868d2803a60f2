// zovcomm: the one entry point of both ends of the collector-agent protocol.
//
//   anchor = zovcomm("init")                requester: a new anchor of type 'P', or null
//   anchor = zovcomm("initc")               collector: a new anchor of type 'C', or null
//   chain  = zovcomm("get", anchor, names)  requester: asks for the blank/comma separated
//                                           cursor names (at most 99 characters, each name
//                                           at most 8) and waits for the answers
//   chain  = zovcomm("get", anchor)         collector: the next waiting request, or null
//   chain  = zovcomm("put", anchor)         collector: sends the answers; null when done
//   anchor = zovcomm("term", anchor)        ends and frees the anchor; always null
//            zovcomm("shut", anchor)        shared memory: detaches this process
//   failed = zovcomm("initsm")              shared memory: sets up the shared objects;
//                                           null when done (or over named pipes), else
//                                           non-null: the caller decides whether to stop
//
// The word is matched without regard to case; an unknown word is logged ("com0100") and
// gives null. A failed "get" or "put" gives null (for "put" the unsent chain) and leaves
// return_code and return_msg in the anchor. The transport is chosen on every call:
// COLL_USESHM unset or beginning with "1" selects shared memory, anything else named
// pipes. The chain belongs to the anchor and is freed by the next call.
//
// The entry point and the records are valid C; the rest of this header is C++.
#pragma once

#include "comm/comm_anchor.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The entry point. Results are pointers on this platform (anchors and chains); "term"
   and "shut" return null; "initsm" returns null when it succeeded and its non-zero
   error code as a pointer-sized value when it failed. It never ends the caller. */
void* zovcomm(const char* word, ...);

#ifdef __cplusplus
}

#include "comm/chain.h"
#include "comm/comm_support.h"

// The collector's wait between serving turns: 1 as soon as a request waits, 0 when none
// came within timeout_ms (0: only looks) or the stop flag is set, -1 when the wait failed
// (error in the anchor). Over shared memory the next "get" then takes the request
// without waiting; over named pipes the collector keeps a write descriptor on its own
// pipe, so a requester that closed its end is never taken for a waiting request.
int zovcomm_wait(comm_anchor* anchor, int timeout_ms);

// Where the wait of the request the last collector's "get" took can have begun, as far as
// the channel can tell: the wall clock in milliseconds since the epoch, no later than that
// requester began to wait for this answer; 0 when the channel cannot tell. No request can
// wait from before the channel was there: over shared memory the request segment's
// creation (whole seconds, rounded down; a requester may have made it, and written its
// request, before the collector attached) and the second a requester of ours formed the
// request's id (just before its wait began), over named pipes the making of the collector
// pipe. Over named pipes also not from before the last answer to the same reply pipe: a
// requester there reads its answers in order and waits for each afresh once it has read
// the one before.
int64_t zovcomm_request_since(comm_anchor* anchor);

// The collector's serving turn. zovcomm_turn_begin marks the requests waiting now as the
// turn's: over named pipes the records in the collector pipe (read into the collector's
// input at once), over shared memory those formed no later than this second (the time in
// the request's id), and the next name of a requester of ours the turn answered, sent within
// a second of that answer (the names of one get at most). zovcomm_turn_waits: 1 when the request
// the next "get" takes is one of the turn's; 2 when it came after the mark, or (shared memory)
// none came within a moment's wait (TURN_SENDER_WAIT_MS, TURN_SLEEPER_WAIT_MS: a requester
// may be waiting to write the segment); 0 when none waits. A request whose id holds no time
// counts as the turn's.
void zovcomm_turn_begin(comm_anchor* anchor);
int zovcomm_turn_waits(comm_anchor* anchor);

// The code of the call in progress, 0 when none (the re-entry guard).
inline constexpr auto& zovcomm_locked = comm_globals.support.locked;

// The most characters of a requester's cursor-name text ("get"). comm_names_text_fits is
// the one check of it: false, with the refusal (no newline) in `why` (cap bytes), when
// `names` is longer.
constexpr int COMM_NAMES_MAX = COMM_NAME_SIZE - 1;
bool comm_names_text_fits(const char* names, char* why, size_t cap);

#endif  // __cplusplus
