// Task switches: ZEMTSKD, the total context switches, fourteen causes and the rest.
#include "acquire/monitor/smon_counter.h"
#include "acquire/monitor/smon_driver.h"
#include "acquire/monitor/smon_procedure.h"

namespace {

// Its transactions condition writes "AND".
smon::Procedure tskd("TSKD", {.stop_id = 10,
                              .start_id = 20,
                              .xacts_e = 40,
                              .xacts_w = 50,
                              .xacts_s = 60,
                              .xacts_where = "GROUPNAME = \"access\" AND FLDNAME = \"xacts\" "});

// One line of ZEMTSKD: its label, the select list (FLDVALUE for a single counter, SUM(FLDVALUE)
// for several), its condition and its message id.
struct cause {
    const char* label;
    const char* list;
    const char* where;
    int id;
};

// Table order is line order; the message ids step by 100 from 210.
const cause kCauses[] = {
    {"Voluntary Yields", "FLDVALUE", "GROUPNAME = 'kernel' AND FLDNAME = 'yields'", 210},
    {"Cache Search Misses", "SUM(FLDVALUE)",
     "GROUPNAME LIKE 'buffer_%' AND FLDNAME = 'bufread_read_waits'", 310},
    {"System Disk Writes", "SUM(FLDVALUE)",
     "GROUPNAME LIKE 'buffer_%' AND ( FLDNAME = 'write_waits'       OR FLDNAME = "
     "'hk_write_waits' OR FLDNAME = 'restart_io_waits'      )",
     410},
    {"I/O Pacing", "SUM(FLDVALUE)",
     "GROUPNAME LIKE 'buffer_%' AND ( FLDNAME = 'my_start_waits_log'        OR FLDNAME = "
     "'my_start_waits_non-log' OR FLDNAME = 'my_other_waits_non-log'       )",
     510},
    {"Logical Lock Contention", "SUM(FLDVALUE)",
     "GROUPNAME = 'lock'         AND FLDNAME LIKE 'waited_%'             AND (NOT FLDNAME LIKE "
     "'waited_%_ADDR')       ",
     610},
    {"Address Lock Contention", "SUM(FLDVALUE)",
     "GROUPNAME = 'lock'         AND FLDNAME LIKE 'waited_%_ADDR'", 710},
    {"Log Semaphore Contention", "FLDVALUE",
     "GROUPNAME = 'xls'         AND FLDNAME = 'log_lock_waited'", 810},
    {"Group Commit Sleeps", "SUM(FLDVALUE)",
     "GROUPNAME LIKE 'buffer_%'         AND ( FLDNAME = 'my_other_waits_log'              OR "
     "FLDNAME = 'log_lastpage_pending_io_sleeps'     )",
     910},
    {"Last Log Page Writes", "SUM(FLDVALUE)",
     "GROUPNAME LIKE 'buffer_%'         AND FLDNAME = 'last_log_page_writes'", 1010},
    {"Modify Conflicts", "SUM(FLDVALUE)",
     "GROUPNAME LIKE 'buffer_%'         AND ( FLDNAME = 'changing_state_waits'            OR "
     "FLDNAME = 'bufwrite_changing_waits'         OR FLDNAME = 'bufpredirty_write_waits'         "
     "OR FLDNAME = 'bufpredirty_changing_waits'      OR FLDNAME = 'bufnewpage_changing_waits'     "
     "  OR FLDNAME = 'ind_bufguess_changing_waits'     OR FLDNAME = 'ind_bufguess_writing_waits' "
     "        )",
     1110},
    {"I/O Device Contention", "SUM(FLDVALUE)",
     "GROUPNAME LIKE 'disk_%'     AND FLDNAME = 'p_misses'", 1210},
    {"Network Packet Received", "SUM(FLDVALUE)",
     "GROUPNAME = 'network'     AND FLDNAME = 'total_packets_received'", 1310},
    {"Network Packet Sent", "SUM(FLDVALUE)",
     "GROUPNAME = 'network'     AND FLDNAME = 'total_packets_sent'", 1410},
    {"SYSINDEXES Lookup", "SUM(FLDVALUE)",
     "GROUPNAME = 'sysind'     AND FLDNAME LIKE 'ind_bufguess%'", 1510},
};

// Total task switches are context_switches summed over all engines. Each cause is a share of that
// total, and "Other Causes" is what the causes leave.
bool tskd_lines(smon::Lines& out, const smon::sample& s) {
    int64_t total = 0;
    // The total line is written from the raw count before the guard.
    if (!smon::counter("TSKD", "SUM(FLDVALUE)",
                       "GROUPNAME LIKE 'engine_%' AND FLDNAME = 'context_switches'", "tot", 160,
                       &total) ||
        !smon::total_line(out, "Total Task Switches", s, total))
        return false;
    // The guarded total is the whole for every cause and for "Other Causes".
    total = smon::guard(total);
    int64_t causes = 0;
    // Each cause is read and its line written before the next read. A failure ends the body, so
    // run returns null.
    for (const cause& k : kCauses) {
        int64_t v = 0;
        if (!smon::counter("TSKD", k.list, k.where, "tmp", k.id, &v) ||
            !smon::share_line(out, k.label, s, v, total))
            return false;
        // Raw cause counts are added for the remainder.
        causes += v;
    }
    // For example, a total of 1000 with causes summing to 900 gives 100 other causes, also shown
    // as a share of the total.
    const int64_t other = total - causes;
    if (!smon::share_line(out, "Other Causes", s, other, total)) return false;
    return true;
}

}  // namespace

// Reached through the driver's table; null when the sample, a counter or a line fails.
r_exec_chain* tskd_proc() { return tskd.run(tskd_lines); }
