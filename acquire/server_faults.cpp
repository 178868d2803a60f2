// The pass gate and the back-off after refused logins.
#include "acquire/server_faults.h"

#include <cstring>

#include "comm/comm_support.h"
#include "comm/shm_timing.h"
#include "ctlib/zemctutl.h"
#include "defs/distrib.h"
#include "model/cursor.h"
#include "model/engine_globals.h"
#include "model/timebase.h"
#include "runtime/msg.h"
#include "runtime/platform.h"
#include "runtime/strings.h"

namespace {

bool in_pass = false;
bool closed = false;
zem_fault_kind closed_by = zem_fault_none;
int64_t closed_at = 0;  // relative seconds
bool reconnected = false;
int skipped = 0;
bool told = false;              // the skip outside a pass was told for this closure
int refusals = 0;               // refused logins in a row
int backoff_left = 0;           // passes still to skip before the next login attempt
long unanswered = 0;            // runs the server did not answer, since the process began
int closed_passes = 0;          // passes in a row that ended with the gate closed
bool late_statement = false;    // the gate closed on a statement's time-out
long late_statements = 0;       // statements that timed out, since the process began
int64_t requests_since_ms = 0;  // no request read from now on came before it (wall clock)
bool in_request = false;        // a request is being answered
int64_t request_since_ms = 0;   // its requester began to wait no earlier (wall clock)
const curs* requested = nullptr;
int request_bound = 0;      // seconds a login or statement of that request may take; 0 no bound
bool request_told = false;  // its YCD0142E was written

// Kept free at the end of a requester's wait for the answer to reach it.
constexpr int64_t request_margin_ms = 500;

int32_t pass_seconds() {
    return collector_at != nullptr && collector_at->interval > 0 ? collector_at->interval : 1;
}

const char* server_name() {
    static char name[sizeof(distrib::server_id) + 1];
    name[0] = '\0';
    if (collector_at != nullptr)
        u_chr2str(name, collector_at->server_id,
                  static_cast<int>(strnlen(collector_at->server_id, sizeof name - 1)));
    return name;
}

void close_gate(zem_fault_kind why) {
    if (closed) return;
    closed = true;
    closed_by = why;
    closed_at = now_relative_sec();
    told = false;
    late_statement = false;
}

// The requesters' wait for an answer, read as they read it (WAIT_TIMEOUT, 45 unset).
int64_t requester_wait() { return get_timeout_value("WAIT_TIMEOUT", shm::REQUESTER_WAIT_S); }

int64_t now_ms() {
    timespec t{};
    u_clock_now(&t);
    return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// The one rule of where the wait of the request in hand is counted from (server_faults.h):
// the latest of the bounds the collector has.
int64_t request_counted_from() {
    return requests_since_ms > request_since_ms ? requests_since_ms : request_since_ms;
}

// The whole seconds of the requester's wait still free for the request in hand, counted from
// where that wait can have begun at the earliest, less the margin; 0 when none is.
int64_t request_seconds_left() {
    const int64_t left =
        requester_wait() * 1000 - (now_ms() - request_counted_from()) - request_margin_ms;
    // Time-outs are whole seconds: less than one still free gets one, so that a statement the
    // server answers at once is asked (a slow one may then overrun the wait by that rest).
    return left < 0 ? 0 : left < 1000 ? 1 : left / 1000;
}

// Writes the request's one YCD0142E: it gets what its cursor holds.
void tell_request(const curs* c, const char* why) {
    if (request_told) return;
    request_told = true;
    PRINT('e', "ycd0142",
          "Cursor %s: no fresh rows (server %s, %s); the request gets the rows it holds, and "
          "the next request asks again\n",
          c != nullptr ? c->cur_name : "", server_name(), why);
}

const char* reason_text(zem_fault_kind why) {
    switch (why) {
        case zem_fault_timeout:
            return "time-out";
        case zem_fault_refused:
            return "refused login";
        case zem_fault_unreachable:
            return "server unreachable";
        case zem_fault_dropped:
            return "connection lost twice";
        default:
            return "connection failed";
    }
}

}  // namespace

void server_pass_begin() {
    in_pass = true;
    closed = false;
    closed_by = zem_fault_none;
    reconnected = false;
    skipped = 0;
    late_statement = false;
    if (backoff_left > 0) {
        --backoff_left;
        ++unanswered;
        close_gate(zem_fault_refused);
    }
}

// The skip messages are errors: the skipped cursors have no data for this pass.
void server_pass_end() {
    if (in_pass && skipped > 0) {
        if (closed_by == zem_fault_refused && refusals >= server_refusals_before_backoff)
            PRINT('e', "ycd0141",
                  "Server %s: login refused %d times in a row; %d SQL cursors skipped in this "
                  "pass, next login attempt in %d passes (%d seconds)\n",
                  server_name(), refusals, skipped, backoff_left + 1,
                  (backoff_left + 1) * pass_seconds());
        else
            PRINT('e', "ycd0140",
                  "Server %s: %s; %d SQL cursors skipped in this pass, the next pass tries "
                  "again\n",
                  server_name(), reason_text(closed_by), skipped);
    }
    // A pass the gate closed on a late statement had the server: it took the login and the
    // statement, so the next login is no return of the server.
    if (in_pass && closed && !late_statement) ++closed_passes;
    // A late statement spares only the rest of its pass a further wait: the server takes
    // logins and answers other statements, so a demand run between passes asks it again (a
    // late one there closes the gate for an interval, as any time-out outside a pass),
    // within what is left of its requester's wait.
    if (in_pass && closed && late_statement) {
        closed = false;
        told = false;
    }
    in_pass = false;
}

bool server_may_run(const curs* c) {
    if (closed && !in_pass && backoff_left == 0 && now_relative_sec() - closed_at >= pass_seconds())
        closed = false;  // no pass came for a whole interval: a demand run may try again
    // A request's run is decided by its own cursor and its own requester's wait: it asks the
    // server when a time-out still fits in what is left of that wait, and only that long.
    bool out_of_time = false;
    if (!closed && in_request && !in_pass) {
        const int64_t left = request_seconds_left();
        const int timeout = zem_db_timeout();
        out_of_time = left < 1;
        request_bound = static_cast<int>(timeout > 0 && timeout < left ? timeout : left);
    }
    if (!closed && !out_of_time) return true;
    ++skipped;
    ++unanswered;
    if (in_request && !in_pass) {
        tell_request(requested,
                     out_of_time ? "no time left in the requester's wait" : reason_text(closed_by));
    } else if (!in_pass && !told) {
        told = true;
        PRINT('e', "ycd0142", "Cursor %s not run: server %s, %s; the next pass tries again\n",
              c != nullptr ? c->cur_name : "", server_name(), reason_text(closed_by));
    }
    return false;
}

void server_no_request_waits() { requests_since_ms = now_ms(); }

void server_request_begin(const curs* c, int64_t since_ms) {
    in_request = true;
    request_since_ms = since_ms;
    requested = c;
    request_bound = 0;
    request_told = false;
}

void server_request_end() {
    in_request = false;
    request_since_ms = 0;
    requested = nullptr;
    request_bound = 0;
}

int server_statement_timeout() {
    return in_request && !in_pass && request_bound > 0 ? request_bound : zem_db_timeout();
}

int server_take_timeout() {
    if (in_request && !in_pass && request_bound > 0) {
        // What the wait leaves now: a login made again within the request (its connection
        // lost earlier) has taken its part, and the statement after it must not take as
        // much again, or the answer comes after its requester gave up.
        const int64_t left = request_seconds_left();
        const int timeout = zem_db_timeout();
        const int64_t bound = timeout > 0 && timeout < left ? timeout : left;
        request_bound = static_cast<int>(bound < 1 ? 1 : bound);
    }
    return server_statement_timeout();
}

int server_skipped() { return skipped; }

long server_unanswered() { return unanswered; }

long server_late_statements() { return late_statements; }

void server_connect_failed(zem_fault_kind why) {
    ++unanswered;
    close_gate(why);
    if (why != zem_fault_refused) return;
    ++refusals;
    if (refusals < server_refusals_before_backoff) return;
    // Each further attempt that is refused waits as long again.
    backoff_left = server_backoff_passes - 1;
    PRINT('e', "ycd0145",
          "Login to server %s refused %d times in a row: one attempt every %d passes (%d "
          "seconds) from now on\n",
          server_name(), refusals, server_backoff_passes, server_backoff_passes * pass_seconds());
}

void server_connect_succeeded() {
    refusals = 0;
    backoff_left = 0;
    if (closed_passes > 0)
        PRINT('i', "ycd0146",
              "Server %s answers again after %d passes without it: the SQL cursors it missed "
              "run now\n",
              server_name(), closed_passes);
    closed_passes = 0;
}

void server_connection_lost(zem_fault_kind why) {
    if (why == zem_fault_timeout) {
        // One slow statement: the server is there, and the cursor's run has happened, as a
        // refused statement's has, when it keeps rows of an answered run (the schedule
        // decides); only the rest of the pass is spared a further wait.
        ++late_statements;
        if (!closed) {
            close_gate(zem_fault_timeout);
            late_statement = true;
        }
        if (in_request && !in_pass) tell_request(requested, "time-out");
        return;
    }
    ++unanswered;
    if (reconnected) {
        ++unanswered;
        close_gate(zem_fault_dropped);
        return;
    }
    reconnected = true;
}

void server_faults_reset() {
    in_pass = false;
    closed = false;
    closed_by = zem_fault_none;
    closed_at = 0;
    reconnected = false;
    skipped = 0;
    told = false;
    refusals = 0;
    backoff_left = 0;
    unanswered = 0;
    closed_passes = 0;
    late_statement = false;
    late_statements = 0;
    requests_since_ms = 0;
    server_request_end();
}
