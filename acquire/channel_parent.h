// The collector's side of the parent-child SQL channel: a distributor runs its cursors
// through a database access program kept running as its child (call type I), one request
// and one answer at a time.
//
// A request is a few records ended by !Z: !X X (send column headers) when the cursor's
// layout is not known yet, !X A (cursor name), !X I (request id), !X R (row limit), !S S
// (the statement). The answer is status, column and row records ended by !Z; its rows are
// merged into the cursor. Nothing of the collector's cursor path sends requests here: the
// operations are entry points of their own.
//
// An answer is taken only whole: a child that stays silent past the channel's read time-out
// (COLL_WAIT_TIMEOUT), ends its output or cannot be written to is ended, and the next
// request starts a new one. The stored password reaches the child in its own environment
// (COLL_PASSWORD), never on its command line.
#pragma once

#include <cstdint>

#include "acquire/cursor_release.h"
#include "runtime/child.h"
#include "runtime/pcc.h"

struct curs;
struct distrib;
struct _anchorDBdata;

// distrib::state bit: a channel child runs, is connected and takes requests.
inline constexpr uint16_t DIST_CHANNEL_CONNECTED = 8;

// What the channel operations report (StartDBAP, run_cursor_DB, get_cursor_DB, StopDBAP).
// A failed send passes pcc_send_sql's code up unchanged, and an answer the child's own
// return code (print_return: 0, 10, 11, 12), which may be any value of the type; so two
// names share a value where two operations mean different things by it.
enum channel_result : int {
    CHANNEL_OK = 0,
    CHANNEL_NOT_STARTED = 1,  // no child could be started (or it answered it is not connected)
    CHANNEL_NO_ROWS = 1,      // get_cursor_DB: no row arrived and no dummy row was made
    CHANNEL_SHORT_WRITE = pcc_short_write,
    CHANNEL_BROKEN = 2,     // get_cursor_DB: no request block, a broken answer or a failed merge
    CHANNEL_NO_ANSWER = 3,  // no complete answer (time-out, end of output): the child is ended
    CHANNEL_REFUSED = 5,    // the request cannot travel (statement or name); nothing was sent
    CHANNEL_NO_STDIN = pcc_no_stdin,
    CHANNEL_WRITE_FAILED = pcc_write_failed,
    CHANNEL_ID_MISMATCH = 112,
};

// Request ids run 1 to this and wrap: the field is four digits wide.
inline constexpr int32_t channel_max_request_id = 9999;

// The channel block of one distributor (distrib::dbapsa), made zero-filled by the first
// StartDBAP and kept as long as the distributor.
struct dist_anchored_dbapsa {
    int32_t outstanding;               // answers still to read: one per request sent whole
    execopt opts;                      // the child; opts.ihandle is set while one runs
    char buffer[pcc_record_size + 2];  // every record sent and read; room for "\n" and NUL
};

// The request block of one cursor (curs::cur_memory), made zero-filled by its first request.
struct cur_memory_s {
    int32_t request_id;  // the last id sent, 1 to channel_max_request_id
    char name[16];       // the time stamp the answer's rows are merged under
    int16_t cols_done;   // a row of the current layout arrived: later !C records are not taken
};

// Starts the child when none runs (the program u_db_type(0) + "sql", from COLL_BINPATH when
// it is there, else on the search path; -rdbms, -logonid and I on its command line), or
// reconnects a running child that was disconnected (!X C, answer read). CHANNEL_OK when a
// connected child runs; CHANNEL_NOT_STARTED when it cannot be started or answered with
// code 0 but not connected; a send result (CHANNEL_SHORT_WRITE, CHANNEL_NO_STDIN,
// CHANNEL_WRITE_FAILED) or CHANNEL_NO_ANSWER when the reconnect could not be made (the
// child is then ended); the child's code when it answered that it could not connect.
channel_result StartDBAP(distrib* d);

// Sends one request for cursor c; name (at most 15 characters) is the time stamp its rows
// are merged under. CHANNEL_OK sent whole (the block's outstanding count goes up by one);
// CHANNEL_NOT_STARTED no child could be started; CHANNEL_REFUSED refused before anything
// was sent (a statement longer than a record or holding a line break, a name too long, a
// statement that cannot be built this run); else the first failing send result
// (CHANNEL_SHORT_WRITE, CHANNEL_NO_STDIN, CHANNEL_WRITE_FAILED), after which the child is
// ended.
channel_result run_cursor_DB(distrib* d, curs* c, char* name);

// Reads the answer for cursor c and merges its rows; with c null reads the answers to all
// outstanding requests. The last status record's return code (CHANNEL_OK success);
// CHANNEL_NO_ROWS no row and no dummy row (sqlcode -1); CHANNEL_BROKEN no request block, a
// broken answer or a row that fails to merge (the cursor is held); CHANNEL_NO_ANSWER no
// complete answer (the child is ended); CHANNEL_ID_MISMATCH request id mismatch; a result
// above 99 of a nested read.
channel_result get_cursor_DB(distrib* d, curs* c);

// Reads and drops records up to the end of the current answer. 0.
int FlushInputToZ(dist_anchored_dbapsa* block, char* name);

// The first cursor of cur_anchor whose name equals name exactly, or null.
curs* LocateCurs(distrib* d, char* name);

// Mode 0 commit (!X O), mode 1 disconnect (!X D), each with its answer read; mode 2 stops
// the child (!X D when connected, !X S FORCE, then it is ended). CHANNEL_OK when every
// record went (also with no child to stop); else the first failing send result, or
// CHANNEL_NO_ANSWER when an answer did not come whole (the child is then ended). A sum of
// send results named no one failure (2 + 104 reads as neither), so the first one that
// failed is the result: in mode 2 the later records are still tried and fail for the same
// cause.
channel_result StopDBAP(distrib* d, int mode);

// Adds the next column description to anchor: name (trailing blanks cut), its length as
// both value length and width, its offset behind the previous column; type letter C gives
// the character kind, D, I and N the number kind, another letter "fxr1205" and no kind.
// 0; 1 when every announced column is described already (nothing changed).
int gcbd_set1col(char* name, char type, int length, _anchorDBdata* anchor);
