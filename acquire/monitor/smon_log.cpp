// Transaction log activity: ZEMLOGD twelve labelled lines, ZEMLOGS seven raw counts.
#include "acquire/monitor/smon_counter.h"
#include "acquire/monitor/smon_driver.h"
#include "acquire/monitor/smon_procedure.h"

namespace {

smon::Procedure logd("LOGD", smon::kUsualReads);
// Built without sample reads, so run skips the sample and the body gets a zeroed sample that it
// ignores.
smon::Procedure logs("LOGS");

// Granted plus waited log semaphore requests, shared by the LOGD total and the seventh LOGS count.
constexpr const char* kLogLockWhere =
    "GROUPNAME = 'xls' AND ( FLDNAME = 'log_lock_granted' OR FLDNAME = 'log_lock_waited'          "
    ")";
// Sum of every plc_flush_ counter, the flush total that both procedures report.
constexpr const char* kFlushWhere = "GROUPNAME = 'xls' AND FLDNAME LIKE 'plc_flush_%'";

bool logd_lines(smon::Lines& out, const smon::sample& s) {
    // total reads a counter and writes its line with 100 as the percentage. counted reads a
    // counter and writes its share of of. part writes the share of a value already known.
    auto total = [&](const char* list, const char* where, const char* label, int id,
                     const char* title, int64_t* v) {
        return smon::counter("LOGD", list, where, label, id, v) &&
               smon::total_line(out, title, s, *v);
    };
    auto part = [&](const char* title, int64_t v, int64_t of) {
        return smon::share_line(out, title, s, v, of);
    };
    auto counted = [&](const char* list, const char* where, const char* label, int id,
                       const char* title, int64_t of, int64_t* v) {
        return smon::counter("LOGD", list, where, label, id, v) && part(title, *v, of);
    };
    int64_t tot = 0;
    int64_t tot2 = 0;
    int64_t tot3 = 0;
    // The three totals are written first from their raw counts. Each is guarded only just before
    // its shares use it as their whole.
    if (!total("SUM(FLDVALUE)", kFlushWhere, "tot", 160, "Total PLC Flushes", &tot) ||
        !total("FLDVALUE", "GROUPNAME = 'xls' AND FLDNAME = 'plc_lock_calls'", "tot2", 210,
               "Total PLC Semaphore Req", &tot2) ||
        !total("SUM(FLDVALUE)", kLogLockWhere, "tot3", 310, "Total Log Semaphore Req", &tot3))
        return false;
    tot = smon::guard(tot);
    int64_t v = 0;
    // The five flush causes reuse v. Each line is written before the next read.
    if (!counted("FLDVALUE", "GROUPNAME = 'xls' AND FLDNAME = 'plc_flush_full'", "tmp", 410,
                 "Flushes by Full PLC", tot, &v) ||
        !counted("FLDVALUE", "GROUPNAME = 'xls' AND FLDNAME = 'plc_flush_endxact'", "tmp", 510,
                 "Flushes by End Transaction", tot, &v) ||
        !counted("FLDVALUE", "GROUPNAME = 'xls' AND FLDNAME = 'plc_flush_xdeschange'", "tmp", 610,
                 "Flushes by Change of Database", tot, &v) ||
        !counted("FLDVALUE", "GROUPNAME = 'xls' AND FLDNAME = 'plc_flush_slr_xact'", "tmp", 710,
                 "Flushes by System Log Record", tot, &v) ||
        !counted("SUM(FLDVALUE)",
                 "GROUPNAME = 'xls' AND ( FLDNAME = 'plc_flush_unpin'      OR FLDNAME = "
                 "'plc_flush_discard' OR FLDNAME = 'plc_flush_pmscan'        )",
                 "tmp", 810, "Flushes by Other", tot, &v))
        return false;
    tot2 = smon::guard(tot2);
    int64_t waits = 0;
    // Granted PLC requests are derived, not read: for example, 50 lock calls with 5 waits give 45
    // granted, both as shares of tot2.
    if (!smon::counter("LOGD", "FLDVALUE", "GROUPNAME = 'xls' AND FLDNAME = 'plc_lock_waits'",
                       "tmp2", 910, &waits) ||
        !part("Granted PLC Semaphore Req", tot2 - waits, tot2) ||
        !part("Waited PLC Semaphore Req", waits, tot2))
        return false;
    tot3 = smon::guard(tot3);
    // Both log semaphore lines are read directly, each as a share of the guarded tot3.
    if (!counted("FLDVALUE", "GROUPNAME = 'xls' AND FLDNAME = 'log_lock_granted'", "tmp", 1010,
                 "Granted Log Semaphore Req", tot3, &v) ||
        !counted("FLDVALUE", "GROUPNAME = 'xls' AND FLDNAME = 'log_lock_waited'", "tmp", 1110,
                 "Waited Log Semaphore Req", tot3, &v))
        return false;
    return true;
}

// Seven raw counts on one line with no rates, so the sample is not needed.
bool logs_lines(smon::Lines& out, const smon::sample&) {
    // Read order is field order; the message ids step by 100 from 10.
    static const smon::counter_read values[7] = {
        {"FLDVALUE", "GROUPNAME = 'xls' AND FLDNAME = 'plc_maxused'", "tmp1", 10},
        {"SUM(FLDVALUE)", "GROUPNAME LIKE 'buffer_%' AND FLDNAME = 'log_page_writes'", "tmp2", 110},
        {"FLDVALUE", "GROUPNAME = 'access' AND FLDNAME = 'log_page_allocations'", "tmp3", 210},
        {"FLDVALUE", "GROUPNAME = 'xls' AND FLDNAME = 'plc_logrecs'", "tmp4", 310},
        {"SUM(FLDVALUE)", kFlushWhere, "tmp5", 410},
        {"FLDVALUE", "GROUPNAME = 'xls' AND FLDNAME = 'plc_lock_calls'", "tmp6", 510},
        {"SUM(FLDVALUE)", kLogLockWhere, "tmp7", 610},
    };
    int64_t v[7] = {};
    // A failed read ends the procedure with no line.
    if (!smon::counters("LOGS", values, v)) return false;
    if (!out.add("\t%8lld\t\t%8lld\t\t%8lld\t\t%8lld\t\t%8lld\t\t%8lld\t\t%8lld\t", smon::ll(v[0]),
                 smon::ll(v[1]), smon::ll(v[2]), smon::ll(v[3]), smon::ll(v[4]), smon::ll(v[5]),
                 smon::ll(v[6])))
        return false;
    return true;
}

}  // namespace

r_exec_chain* logd_proc() { return logd.run(logd_lines); }

r_exec_chain* logs_proc() { return logs.run(logs_lines); }
