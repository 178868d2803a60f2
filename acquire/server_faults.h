// The collector's answer to a server that fails: a pass spends at most one time-out or
// one failed login on it, a connection lost in the middle of a pass is made again once,
// and refused logins are tried less and less often so that a failed-login limit on the
// server does not lock the monitoring account.
//
// The gate is open at the start of every interval pass. A failed connect or a statement
// that timed out closes it: the SQL cursors still to run in that pass are skipped, and the
// pass ends with one message that says why. After a failed connect demand runs are
// skipped too, until the next pass or one collector interval when no pass comes; a late
// statement in a pass closes it for that pass only (one late outside a pass closes it for
// an interval). A request is decided by its own cursor and its own requester's wait: its
// runs ask the server only when a time-out still fits in what is left of that wait, counted
// from the earliest moment the request can have come, and with no longer a time-out;
// otherwise, or when its own statement is late or the server is down, it gets what the
// cursor holds and one YCD0142E. A lost connection (the server closed it) is closed on our
// side too; the next SQL cursor logs in again, once per pass.
#pragma once

#include <cstdint>

struct curs;
// The kinds of server fault (ctlib/zemctutl.h); declared here without the
// Client-Library headers, which the engine's headers keep out.
enum zem_fault_kind : int;

// Refused logins in a row after which logins are only tried every server_backoff_passes
// interval passes.
inline constexpr int server_refusals_before_backoff = 3;
inline constexpr int server_backoff_passes = 5;

// Brackets one interval pass (collect): begin opens the gate, unless a back-off after
// refused logins keeps it closed for this pass; end writes the one message for the SQL
// cursors that the pass skipped.
void server_pass_begin();
void server_pass_end();

// True when cursor c (an SQL cursor) may use the server now. False: the run is skipped;
// the skip is counted, and told once when it happens outside a pass.
bool server_may_run(const curs* c);

// Where a request's wait is counted from: the latest moment at which its requester is known
// not to have begun that wait yet (counted from later, its runs could outlast the wait):
//   what the collector saw                          counted from
//   a look at the channel found no request waiting  that look, for every request read later
//   the channel was made                            what the channel tells: the request
//                                                   segment's creation (shared memory), the
//                                                   making of the collector pipe (named pipes)
//   the request was formed (shared memory)          the second in its id, for our requesters
//   an answer to the same reply pipe (named pipes)  that answer
// The collector looks at the channel before each cursor of a pass, between passes and right
// after each answer it gives. The channel's bounds come with the request (`since_ms` of
// server_request_begin, from zovcomm_request_since). Before the channel is made no look
// can see a request: a requester may wait already (over shared memory it makes the segment
// itself), so none is counted from then. A request with no bound at all is counted as begun
// a whole wait ago: it gets what its cursor holds at once.
void server_no_request_waits();

// Brackets the answer to one request for cursor c: the runs in between are the request's.
// since_ms: the wall clock (ms since the epoch) before which the channel tells that its
// requester cannot have begun to wait, 0 when it cannot tell.
void server_request_begin(const curs* c, int64_t since_ms);
void server_request_end();

// Seconds the next login or statement may take: COLL_DB_TIMEOUT (0 none), or less inside a
// request, where no more than its requester's wait leaves is spent.
int server_statement_timeout();
// The same, taken by a login or statement about to begin: inside a request it is what the
// requester's wait leaves at this moment (at least one second), so that a login and the
// statement after it share the wait; server_statement_timeout tells it afterwards.
int server_take_timeout();

// SQL cursor runs skipped since the pass began: collect tells a skip from a failure by it.
int server_skipped();

// Runs the server did not answer since the process began: skipped ones, failed logins and
// statements that lost their connection. A run during which it grows has not happened
// (collect keeps the cursor due); a statement the server refused or answered too late is
// no such run.
long server_unanswered();

// Statements that timed out since the process began. A run during which it grows met a
// late statement: the schedule counts it as run only when its cursor keeps rows of an
// answered run, and runs that cursor after the others in the next pass.
long server_late_statements();

// The outcome of a connect: a failure closes the gate for the pass (a refusal also counts
// towards the back-off); a success ends the back-off, and after passes that the gate
// closed without the server (not on a late statement) says that the server answers again
// ("ycd0146").
void server_connect_failed(zem_fault_kind why);
void server_connect_succeeded();

// A statement found its connection dead (why: zem_fault_timeout or zem_fault_dropped; the
// caller has closed it). A time-out closes the gate for the pass and counts as a late
// statement, not as a run the server did not answer; a lost connection may be made again
// once per pass, a second loss closes the gate.
void server_connection_lost(zem_fault_kind why);

// For tests: back to the state of a new process.
void server_faults_reset();
