// SQL activity: ZEMSQLD, eleven lines of inserted, updated and deleted rows.
#include "acquire/monitor/smon_counter.h"
#include "acquire/monitor/smon_driver.h"
#include "acquire/monitor/smon_procedure.h"

namespace {

// NUMENG is read between ZEMV and the transactions, but no no_engines_id is set, so zero engines
// is not an error. The body never uses numeng.
smon::Procedure sqld(
    "SQLD",
    {.stop_id = 10, .start_id = 20, .xacts_e = 40, .xacts_w = 50, .xacts_s = 60, .numeng_id = 30});

bool sqld_lines(smon::Lines& out, const smon::sample& s) {
    const char* sum = "SUM(FLDVALUE)";
    // Writes a share in the given format: the three totals with the eight-wide count, each kind
    // with the seven-wide count.
    auto line = [&](const char* format, const char* label, int64_t v, int64_t of) {
        return smon::share_line(out, label, s, v, of, format);
    };
    int64_t sql = 0;
    // All seven insert, update and delete counters summed. The total line is written from the raw
    // count, then the guarded value becomes the whole for the three totals.
    if (!smon::counter(
            "SQLD", sum,
            "GROUPNAME = 'access' AND ( FLDNAME = 'ncinsert'                    OR FLDNAME = "
            "'cinsert'                     OR FLDNAME = 'deferred_update'             OR FLDNAME "
            "= 'direct_inplace_update'       OR FLDNAME = 'direct_notinplace_update' OR FLDNAME = "
            "'direct_expensive_update'     OR FLDNAME = 'delete'                         )",
            "sql", 100, &sql) ||
        !smon::total_line(out, "Total SQL Activity", s, sql))
        return false;
    sql = smon::guard(sql);
    int64_t tot1 = 0;
    int64_t tot2 = 0;
    int64_t tot3 = 0;
    // Each total is read and its line written before the next read. The || chain stops at the
    // first failure.
    if (!smon::counter("SQLD", sum,
                       "GROUPNAME = 'access' AND ( FLDNAME = 'ncinsert'     OR FLDNAME = "
                       "'cinsert'         )",
                       "tot1", 160, &tot1) ||
        !line(smon::kWideShareFormat, "Inserted Total", tot1, sql) ||
        !smon::counter("SQLD", sum,
                       "GROUPNAME = 'access' AND ( FLDNAME = 'deferred_update'             OR "
                       "FLDNAME = 'direct_inplace_update'       OR FLDNAME = "
                       "'direct_notinplace_update' OR FLDNAME = 'direct_expensive_update'       )",
                       "tot2", 210, &tot2) ||
        !line(smon::kWideShareFormat, "Updated Total", tot2, sql) ||
        !smon::counter("SQLD", "FLDVALUE", "GROUPNAME = 'access' AND FLDNAME = 'delete'", "tot3",
                       310, &tot3) ||
        !line(smon::kWideShareFormat, "Deleted Total", tot3, sql))
        return false;
    // group picks which total a kind is a share of.
    struct kind {
        const char* label;
        const char* where;
        int id;
        int group;  // 1 inserts, 2 updates, 3 deletes
    };
    static const kind kinds[] = {
        {"Inserted Heap Table", "GROUPNAME = 'access' AND FLDNAME = 'ncinsert'", 410, 1},
        {"Inserted Clustered Table", "GROUPNAME = 'access' AND FLDNAME = 'cinsert'", 510, 1},
        {"Updated Deferred", "GROUPNAME = 'access' AND FLDNAME = 'deferred_update'", 610, 2},
        {"Updated Direct In-place", "GROUPNAME = 'access' AND FLDNAME = 'direct_inplace_update'",
         710, 2},
        {"Updated Direct Cheap", "GROUPNAME = 'access' AND FLDNAME = 'direct_notinplace_update'",
         810, 2},
        {"Deleted Deferred", "GROUPNAME = 'access' AND FLDNAME = 'delete_deferred'", 910, 3},
    };
    // The totals are guarded only after their own lines, so those lines show raw counts.
    tot1 = smon::guard(tot1);
    tot2 = smon::guard(tot2);
    tot3 = smon::guard(tot3);
    int64_t deferred_deletes = 0;
    for (const kind& k : kinds) {
        int64_t v = 0;
        // For example, "Updated Deferred" has group 2, so its percentage is of tot2.
        const int64_t of = k.group == 1 ? tot1 : k.group == 2 ? tot2 : tot3;
        if (!smon::counter("SQLD", "FLDVALUE", k.where, "tmp", k.id, &v) ||
            !line(smon::kShareFormat, k.label, v, of))
            return false;
        // Only the deferred-deletes entry has group 3, so this keeps its count for the derived
        // line.
        if (k.group == 3) deferred_deletes = v;
    }
    // Direct deletes are derived: for example, 20 deletes with 8 deferred give 12, shown as a
    // share of tot3.
    if (!line(smon::kShareFormat, "Deleted Direct", tot3 - deferred_deletes, tot3)) return false;
    return true;
}

}  // namespace

r_exec_chain* sqld_proc() { return sqld.run(sqld_lines); }
