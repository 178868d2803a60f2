// The schedule loop, the interval collection, the request-serving turns, the stop and the
// restart.
#include "collector/run/schedule.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "acquire/server_faults.h"
#include "collector/rows/trace_control.h"
#include "collector/run/answer_rule.h"
#include "collector/run/hooks.h"
#include "collector/run/signals.h"
#include "comm/zovcomm.h"
#include "defs/clause_loads.h"
#include "defs/cursor_versions.h"
#include "defs/distrib.h"
#include "model/cursor.h"
#include "model/db_specifics.h"
#include "model/engine_globals.h"
#include "model/timebase.h"
#include "runtime/dates.h"
#include "runtime/files.h"
#include "runtime/msg.h"
#include "runtime/platform.h"
#include "runtime/sleep.h"
#include "runtime/trace.h"

void* ipc_ptr = nullptr;
int g_argc = 0;
char** g_argv = nullptr;

namespace {

int exec_program(const char* path, char* const argv[]) { return execv(path, argv); }
void sleep_seconds(int32_t seconds) {
    if (seconds > 0) u_sleep(static_cast<unsigned>(seconds));
}

int64_t now_of(char* stamp) {
    get_time(stamp);
    return relative_sec(stamp);
}

void set_run_status(distrib* d, const char* stamp, bool failed) {
    std::memcpy(d->time, stamp, sizeof d->time);
    d->time[sizeof d->time - 1] = '\0';
    std::memcpy(d->status, failed ? "FAIL" : "GOOD", 5);
}

int commit(int release) { return engine_runs.commit_collect(release); }

void term_communication(const char* id) {
    if (ipc_ptr == nullptr) return;
    ipc_ptr = zovcomm("term", ipc_ptr, "term");
    if (ipc_ptr != nullptr) PRINT('e', id, "Error terminating ULV IPC environment\n");
}

bool named(const distrib* d, const char* name) {
    return std::strncmp(d->distrib_name, name, sizeof d->distrib_name) == 0;
}

// Runs one due distributor other than the collector by its name.
void dispatch(distrib* d) {
    char stamp[15];
    get_time(stamp);
    int rc = 0;
    if (named(d, "historian")) {
        rc = engine_runs.do_history(stamp);
        set_run_status(d, stamp, rc != 0);
    } else if (named(d, "evaluator")) {
        rc = engine_runs.do_evaluator(stamp, d);
        set_run_status(d, stamp, rc != 0);
    } else if (named(d, "nulv")) {
        rc = engine_runs.do_nulv(d, stamp);
        set_run_status(d, stamp, rc != 0);
    } else if (named(d, "ulv")) {
        serve_requests(d, stamp);
    } else {
        char shifted[15];
        const char* when = stamp;
        if (d->time_offset != 0) when = secs_to_date(shifted, relative_sec(stamp) + d->time_offset);
        engine_runs.distribute(d, when);
    }
}

bool due(const distrib* d, int64_t now, bool is_collector) {
    return d->window_start <= now && d->next_time <= now && (d->state & 1) != 0 &&
           (is_collector || d->held != 'Y');
}

void age_state(distrib* d) {
    if ((d->state & 2) != 0) {
        d->state = static_cast<uint16_t>((d->state & ~2u) | 4u);
    }
}

// Seconds from now until the earliest distributor can be due, at most sleep_time.
int64_t idle_seconds(int64_t now) {
    int64_t limit = sleep_time > 0 ? sleep_time : 1;
    int64_t wait = limit;
    for (distrib* d = distrib_anchor; d != nullptr; d = d->next) {
        if ((d->state & 1) == 0 || (d != collector_at && d->held == 'Y')) continue;
        int64_t at = d->next_time > d->window_start ? d->next_time : d->window_start;
        if (at - now < wait) wait = at - now;
    }
    return wait < 0 ? 0 : wait;
}

// Looks whether a request waits: while none does, a request read after the pass came no
// earlier than now (its requester's wait is counted from here). Without a channel yet
// nothing is seen: a requester may be waiting already (over shared memory it makes the
// segment itself), and the channel tells from when once it is made.
void look_for_requests() {
    auto* anchor = static_cast<comm_anchor*>(ipc_ptr);
    if (anchor != nullptr && zovcomm_wait(anchor, 0) == 0) server_no_request_waits();
}

// One interval run of a due cursor in a pass, with what the cursor had before it.
struct pass_run {
    curs* c;
    bool waited = false;  // it waited in this pass for a cursor it reads
    int32_t due_at = 0;
    char last[sizeof(curs::last_time)] = {};

    // A run the server did not answer has not happened, nor has one that waited for or
    // read a cursor not answered yet: the cursor stays due, and runs in the next pass that
    // reaches the server ("once" cursors too), not an interval later.
    void not_happened() {
        c->unanswered = 1;
        c->next_time = due_at;
        std::memcpy(c->last_time, last, sizeof c->last_time);
    }
};

// Runs r's cursor, unless the answer table has it wait for a cursor it reads; true when
// the run failed.
bool run_in_pass(pass_run& r, int64_t pass_now, const char* pass_str) {
    curs* c = r.c;
    r.due_at = c->next_time;
    std::memcpy(r.last, c->last_time, sizeof r.last);
    look_for_requests();
    r.waited = reader_waits_before_pre_cursors(c);
    if (r.waited) {
        if (c->trace != 0)
            PRINT('t', "cgn1526", "Cursor %s waits for a cursor it reads\n", c->cur_name);
        answer_note_wait(c);
        r.not_happened();
        return false;
    }
    c->next_time = static_cast<int32_t>(pass_now + c->interval);
    if (c->trace != 0) {
        char when[64];
        PRINT('t', "cgn1520", "Interval collection at %s for %s\n", u_get_time(when, 2),
              c->cur_name);
    }
    std::memcpy(c->last_time, pass_str, sizeof c->last_time);
    const int skipped = server_skipped();
    const long unanswered = server_unanswered();
    const int32_t late_before = c->late;
    int rc = engine_runs.get_cursor_data(static_cast<int32_t>(pass_now), c);
    // A cursor skipped after the server failed is told once for the whole pass.
    if (rc != 0 && server_skipped() == skipped)
        PRINT('e', "cgn1521", "Interval collection failed for cursor %s\n", c->cur_name);
    c->unanswered = 0;
    // Its own statement timed out in this run (run_cursor stamps it).
    const bool timed_out = c->late != 0 && c->late != late_before;
    const bool reached = server_unanswered() == unanswered;
    const answer_rule& rule = answer_rules[answer_state_of(c)];
    if (!reached || (timed_out && rule.late == late_effect::stays_due) || reader_waits(c))
        r.not_happened();
    return rc != 0;
}

}  // namespace

int (*restart_exec)(const char* path, char* const argv[]) = exec_program;
void (*serving_sleep)(int32_t seconds) = sleep_seconds;

namespace {

// The cursors due in this pass, in file order: those late in an earlier pass in late_ones,
// the rest in in_order. False when a stop or a re-initialisation cut the pass short.
bool due_cursors(const distrib* collector, int64_t pass_now, std::vector<curs*>& in_order,
                 std::vector<curs*>& late_ones) {
    for (curs* c = cur_anchor; c != nullptr; c = c->next) {
        if (test_go_home()) return false;
        if (database_info.status == reDoInit) {
            if (u_trace_on(5))
                PRINT('t', "cgn1514", "Exiting collection loop because of reDoInit\n");
            return false;
        }
        const bool tr = u_trace_on(5) && c->trace != 0;
        const char* why = nullptr;
        if (c->held == 'Y') {
            why = "held";
            if (c->held_stat[0] == 0 && c->held_stat[1] == 0 && c->held_stat[2] == 0) c->held = 'N';
        } else if (c->demand != 0) {
            why = "demand";
        } else if (c->klass < 0 || c->klass >= distrib_max_classes ||
                   collector->classes[c->klass] == 0) {
            why = "class";
        } else {
            if (c->window_end <= pass_now) set_window_c(c, pass_now);
            if (c->window_start > pass_now)
                why = "window";
            else if (pass_now < c->next_time)
                why = "interval time";
        }
        if (why != nullptr) {
            if (tr) {
                const char* id = why[0] == 'h'   ? "cgn1515"
                                 : why[0] == 'd' ? "cgn1516"
                                 : why[0] == 'c' ? "cgn1517"
                                 : why[0] == 'w' ? "cgn1518"
                                                 : "cgn1519";
                PRINT('t', id, "Bypassing cursor %s, why = %s\n", c->cur_name, why);
            }
            continue;
        }
        (answer_late_stamp(c) != 0 ? late_ones : in_order).push_back(c);
    }
    return true;
}

}  // namespace

int collect(distrib* collector) {
    int failures = 0;
    int collected = 0;
    char pass_str[15];
    const int64_t pass_now = now_of(pass_str);
    server_pass_begin();
    std::vector<pass_run> runs;
    std::vector<curs*> in_order;
    std::vector<curs*> late_ones;
    const bool whole = due_cursors(collector, pass_now, in_order, late_ones);
    if (!whole) late_ones.clear();
    // Their statements are sent at their own turn only, after the others.
    answer_pass_begin(late_ones);
    for (curs* c : in_order) {
        if (test_go_home() || database_info.status == reDoInit) break;
        if (c->held == 'Y') continue;  // held by a run before it in this pass
        c->bypass = 1;
        runs.push_back(pass_run{c});
        if (run_in_pass(runs.back(), pass_now, pass_str))
            ++failures;  // a count: negative codes must not cancel positive ones
        ++collected;
        c->bypass = 0;
    }
    // A cursor whose statement came late in an earlier pass runs after the others, the one
    // late longest ago first: should it time out again, it costs its own rows and no one
    // else's, and two such cursors take turns at the end of the pass. So does a reader whose
    // pre-cursor, sent by its readers only, came late.
    std::stable_sort(late_ones.begin(), late_ones.end(), [](const curs* a, const curs* b) {
        return answer_late_stamp(a) < answer_late_stamp(b);
    });
    for (curs* c : late_ones) {
        if (test_go_home() || database_info.status == reDoInit) break;
        answer_pass_ran(c);
        c->bypass = 1;
        runs.push_back(pass_run{c});
        if (run_in_pass(runs.back(), pass_now, pass_str)) ++failures;
        ++collected;
        c->bypass = 0;
    }
    // A cursor that waited for one it reads follows it in this pass once that one is
    // answered (a reader of a reader after both).
    for (bool again = true; again;) {
        again = false;
        for (pass_run& r : runs) {
            if (test_go_home() || database_info.status == reDoInit) break;
            if (!r.waited || statement_held_back(r.c) || reader_waits_before_pre_cursors(r.c))
                continue;
            r.c->bypass = 1;
            if (run_in_pass(r, pass_now, pass_str)) ++failures;
            ++collected;
            r.c->bypass = 0;
            again = again || !r.waited;
        }
    }
    // One that ran before a cursor it reads found the server gone stays due with it.
    for (bool again = true; again;) {
        again = false;
        for (pass_run& r : runs)
            if (r.c->unanswered == 0 && reader_waits(r.c)) {
                r.not_happened();
                again = true;
            }
    }
    answer_pass_end();
    server_pass_end();
    if (test_go_home()) return 1;
    char end_str[15];
    get_time(end_str);
    if (failures != 0) {
        commit(0);
        set_run_status(collector, end_str, true);
        return failures;
    }
    for (curs* c = cur_anchor; c != nullptr; c = c->next)
        std::memcpy(c->last_time, pass_str, sizeof c->last_time);
    if (collected != 0) commit(0);
    set_run_status(collector, end_str, false);
    return 0;
}

void serve_requests(distrib* d, const char* now_str) {
    distrib* c = collector_at;
    char stamp[15];
    std::memcpy(stamp, now_str, sizeof stamp);
    for (;;) {
        int rc = engine_runs.do_ulv();
        if (test_go_home()) break;
        set_run_status(d, stamp, rc < 0);
        const int64_t t = now_of(stamp);
        const int32_t next = c != nullptr ? c->next_time : 0;
        if (t >= next) {
            if (u_trace_on(4))
                PRINT('t', "BWQ0003", "Go to collect at %d, collection time: %d\n",
                      static_cast<int>(t), next);
            break;
        }
        int64_t s = next - t;
        if (s > sleep_time) s = sleep_time;
        if (s < 1) s = 1;
        if (u_trace_on(4))
            PRINT('t', "BWQ0001",
                  "Go to sleep for %d sec at %d; %d sec remain(s) until next collection\n",
                  static_cast<int>(s), static_cast<int>(t), static_cast<int>(next - t));
        serving_sleep(static_cast<int32_t>(s));
        // The pause ends early when a request waits: the turn then serves it.
        const int64_t woke = now_of(stamp);
        if (u_trace_on(4))
            PRINT('t', "BWQ0002", "Get up time: %d, next collection time: %d\n",
                  static_cast<int>(woke), next);
        if (woke >= next) {
            if (u_trace_on(4))
                PRINT('t', "BWQ0004", "Go to collect at %d, collection time: %d\n",
                      static_cast<int>(woke), next);
            break;
        }
    }
}

void stop_collector() {
    if (database_info.connected != 0) commit(-1);
    term_communication("cgn1523");
    char now[64];
    PRINT('a', "cgn1524", "Quit request received. %s\n", u_get_time(now, 2));
    quitting(0);
    u_exit(0);
}

void close_on_exec_all() {
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) return;
    const int own = dirfd(dir);
    while (dirent* e = readdir(dir)) {
        const int fd = std::atoi(e->d_name);
        if (fd <= 2 || fd == own) continue;
        const int flags = fcntl(fd, F_GETFD);
        if (flags >= 0) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    }
    closedir(dir);
}

void restart_collector() {
    char now[64];
    PRINT('s', "cgn1522", "Restarting collector %s\n", u_get_time(now, 2));
    // The run that asked for the restart (a resetdb decode) is committed before the status
    // says down: a commit on a connection marked down does nothing, and its work would go.
    if (database_info.connected != 0) commit(-1);
    database_info.status = down;
    // The running image, wherever argv[0] was found.
    const char* self = "/proc/self/exe";
    if (file_exists(self, FE_VERBOSE | FE_EXEC) != 0) {
        u_sleep(5);
        return;
    }
    term_communication("cgn1523");
    quitting(-1);
    close_on_exec_all();
    restart_exec(self, g_argv);
    std::fprintf(stderr, "zemcoll: restart failed: %s\n", std::strerror(errno));
    std::abort();
}

void schedule_pass() {
    char now_str[15];
    const int64_t now = now_of(now_str);
    if (test_go_home()) stop_collector();
    if (database_info.status == reDoInit) {
        restart_collector();
        return;
    }
    bool ran = false;
    if (distrib* c = collector_at; c != nullptr) {
        if (c->window_end <= now) set_window(c, now);
        if (due(c, now, true)) {
            std::memcpy(last_version_update_time, now_str, sizeof last_version_update_time);
            bool versions_changed = false;
            tune_up_cursor_versions(now_str, &versions_changed);
            if (versions_changed) engine_runs.redo_edit_passes();
            if (collect(c) != 0) PRINT('e', "cgn1525", "One or more interval cursors failed\n");
            c->next_time = static_cast<int32_t>(now + c->interval);
            ran = true;
        }
    }
    for (distrib* d = distrib_anchor; d != nullptr; d = d->next) {
        if (test_go_home()) return;
        if (d == collector_at) continue;
        if (d->window_end <= now) set_window(d, now);
        if (!due(d, now, false)) continue;
        dispatch(d);
        d->next_time = static_cast<int32_t>(now + d->interval);
        ran = true;
    }
    if (test_go_home()) return;
    if (reset_trace != 0) reset_tracing();
    if (collector_at != nullptr) age_state(collector_at);
    for (distrib* d = distrib_anchor; d != nullptr; d = d->next)
        if (d != collector_at) age_state(d);
    // Wait for the next due time instead of spinning; a signal ends the wait.
    char later[15];
    int64_t wait = idle_seconds(now_of(later));
    if (wait == 0 && !ran) wait = 1;
    if (wait > 0 && !test_go_home()) u_sleep(static_cast<unsigned>(wait));
}

void schedule() {
    for (;;) schedule_pass();
}
