// The synthetic SYSMON of the internal-select benchmarks (64 engines, 16 caches, 256 devices
// and filler groups, 10,000 rows) and the pass of the monitor procedures' selects over it.
// Each benchmark is a program of its own, so everything here stays local to it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "expr/internal_select.h"
#include "expr/select_cursor.h"
#include "testing/cursor_builder.h"

namespace {

// ---- The synthetic SYSMON ----

const char* const kEngineCounters[] = {"clock_ticks",
                                       "cpu_ticks",
                                       "engine_sleeps",
                                       "context_switches",
                                       "max_outstanding_AIOs_engine",
                                       "total_dpoll_completed_aios",
                                       "no_packets_received",
                                       "no_bytes_received",
                                       "no_packets_sent",
                                       "no_bytes_sent"};
const char* const kBufferCounters[] = {"bufsearch_calls",
                                       "bufsearch_finds",
                                       "bufgrab_2k",
                                       "bufgrab_16k",
                                       "bufgrab_dirty_2k",
                                       "bufgrab_dirty_16k",
                                       "bufunkeep_lru",
                                       "bufunkeep_mru",
                                       "prefetch_req",
                                       "prefetch_as_requested",
                                       "prefetch_page_realigned",
                                       "bufgrab_ref_2K",
                                       "bufgrab_ref_16K",
                                       "bufread_read_waits",
                                       "write_waits",
                                       "hk_write_waits",
                                       "restart_io_waits",
                                       "my_start_waits_log",
                                       "my_start_waits_non-log",
                                       "my_other_waits_non-log",
                                       "my_other_waits_log",
                                       "log_lastpage_pending_io_sleeps",
                                       "last_log_page_writes",
                                       "changing_state_waits",
                                       "bufwrite_changing_waits",
                                       "log_page_writes"};
const char* const kDiskCounters[] = {"total_reads", "total_writes", "p_hits", "p_misses"};
const char* const kAccessCounters[] = {"xacts",
                                       "ncinsert",
                                       "cinsert",
                                       "deferred_update",
                                       "direct_inplace_update",
                                       "direct_notinplace_update",
                                       "direct_expensive_update",
                                       "delete",
                                       "delete_deferred",
                                       "locklastpage",
                                       "lklastpg_wait",
                                       "log_page_allocations"};
const char* const kLockKinds[] = {"EX_TAB",  "SH_TAB",  "EX_INT",  "SH_INT", "EX_PAGE",
                                  "UP_PAGE", "SH_PAGE", "EX_ADDR", "SH_ADDR"};
const char* const kXlsCounters[] = {
    "plc_flush_full",   "plc_flush_endxact", "plc_flush_xdeschange", "plc_flush_slr_xact",
    "plc_flush_unpin",  "plc_flush_discard", "plc_flush_pmscan",     "plc_lock_calls",
    "log_lock_granted", "log_lock_waited",   "plc_lock_waits",       "plc_maxused",
    "plc_logrecs"};
constexpr int kEngines = 64;
constexpr int kCaches = 16;
constexpr int kDevices = 256;
constexpr int kRows = 10000;

struct Row {
    std::string group, name;
    int value;
};

// The rows of SYSMON: the named groups, then filler groups up to `count` rows.
std::vector<Row> sysmon_rows(size_t count = kRows) {
    std::vector<Row> rows;
    int v = 1;
    auto add = [&](std::string g, std::string n) { rows.push_back({g, n, (v++ * 37) % 1000}); };
    for (int e = 0; e < kEngines; ++e)
        for (const char* c : kEngineCounters) add("engine_" + std::to_string(e), c);
    for (int b = 0; b < kCaches; ++b)
        for (const char* c : kBufferCounters) add("buffer_" + std::to_string(b), c);
    for (int d = 0; d < kDevices; ++d)
        for (const char* c : kDiskCounters) add("disk_" + std::to_string(d), c);
    for (const char* c : kAccessCounters) add("access", c);
    for (const char* k : kLockKinds)
        for (const char* p : {"granted_", "waited_", "deadlock_"}) add("lock", std::string(p) + k);
    for (const char* c : {"deadlocks", "promoted_EX_TAB", "promoted_SH_TAB"}) add("lock", c);
    for (const char* c : kXlsCounters) add("xls", c);
    add("kernel", "yields");
    add("network", "total_packets_received");
    add("network", "total_packets_sent");
    add("sysind", "ind_bufguess_hits");
    add("sysind", "ind_bufguess_misses");
    for (int f = 0; rows.size() < count; ++f)
        add("filler_" + std::to_string(f / 40), "counter_" + std::to_string(f % 40));
    return rows;
}

// ---- The selects of one pass, with the hand loop's reading of each where-text ----

// A hand-written test of one text field.
struct Match {
    enum Kind { ANY, EQ, PREFIX, PREFIX_SUFFIX, VAR } kind = ANY;
    std::string a, b;  // EQ: a; PREFIX: a; PREFIX_SUFFIX: a ... b; VAR: the variable's text
    bool test(std::string_view s, std::string_view var) const {
        switch (kind) {
            case ANY:
                return true;
            case EQ:
                return s == a;
            case PREFIX:
                return s.substr(0, a.size()) == a;
            case PREFIX_SUFFIX:
                return s.size() >= a.size() + b.size() && s.substr(0, a.size()) == a &&
                       s.substr(s.size() - b.size()) == b;
            case VAR:
                return s == var;
        }
        return false;
    }
};

struct Query {
    bool sum;
    std::string where;
    Match group;
    std::vector<Match> any_of;   // FLDNAME: one of these
    std::vector<Match> none_of;  // FLDNAME: none of these
    int var = -1;                // the work variable the where-text names (index), or -1
};

Match eq(const std::string& s) { return {Match::EQ, s, ""}; }
Match prefix(const std::string& s) { return {Match::PREFIX, s, ""}; }
Match ps(const std::string& p, const std::string& s) { return {Match::PREFIX_SUFFIX, p, s}; }

// The variables of the pass: tmp_grp, buffer_name, diskmon.
enum { VAR_ENGINE = 0, VAR_BUFFER = 1, VAR_DISK = 2 };
const char* const kVarNames[] = {"tmp_grp", "buffer_name", "diskmon"};

// One select of the pass: the query and the value of its variable.
struct Step {
    const Query* q;
    std::string var_text;
};

std::vector<Query> queries;
std::vector<Step> pass;

void build_pass() {
    queries.reserve(400);
    auto q = [&](bool sum, std::string where, Match g, std::vector<Match> any,
                 std::vector<Match> none = {}, int var = -1) {
        queries.push_back(
            {sum, std::move(where), std::move(g), std::move(any), std::move(none), var});
        return &queries.back();
    };
    auto once = [&](const Query* query) { pass.push_back({query, ""}); };
    const Query* xacts =
        q(false, "GROUPNAME = \"access\" and FLDNAME = \"xacts\" ", eq("access"), {eq("xacts")});
    const Query* xacts_tskd =
        q(false, "GROUPNAME = \"access\" AND FLDNAME = \"xacts\" ", eq("access"), {eq("xacts")});

    // Caches: the same conditions over all buffer groups (ZEMCACS) and per cache (ZEMCACD).
    struct CacheCond {
        std::string text;
        std::vector<Match> any, none;
    };
    const CacheCond cache_conds[] = {
        {"FLDNAME = 'bufsearch_calls'", {eq("bufsearch_calls")}, {}},
        {"FLDNAME = 'bufsearch_finds'", {eq("bufsearch_finds")}, {}},
        {"FLDNAME LIKE 'bufgrab_%k'", {ps("bufgrab_", "k")}, {}},
        {"FLDNAME LIKE 'bufgrab_dirty_%'", {prefix("bufgrab_dirty_")}, {}},
        {"FLDNAME = 'bufunkeep_lru'", {eq("bufunkeep_lru")}, {}},
        {"FLDNAME = 'bufunkeep_mru'", {eq("bufunkeep_mru")}, {}},
        {"FLDNAME = 'prefetch_req'", {eq("prefetch_req")}, {}},
        {"( FLDNAME = 'prefetch_as_requested' OR FLDNAME = 'prefetch_page_realigned')",
         {eq("prefetch_as_requested"), eq("prefetch_page_realigned")},
         {}},
        {"FLDNAME LIKE 'bufgrab_%' AND FLDNAME ^= 'bufgrab_2k'",
         {prefix("bufgrab_")},
         {eq("bufgrab_2k")}},
        {"FLDNAME LIKE 'bufgrab_ref_%K' AND FLDNAME ^= 'bufgrab_ref_2K'",
         {ps("bufgrab_ref_", "K")},
         {eq("bufgrab_ref_2K")}},
    };
    std::vector<const Query*> per_cache;
    for (const CacheCond& c : cache_conds)
        per_cache.push_back(q(true, "GROUPNAME = buffer_name AND " + c.text, {Match::VAR, "", ""},
                              c.any, c.none, VAR_BUFFER));
    once(xacts);
    for (int b = 0; b < kCaches; ++b)
        for (const Query* query : per_cache) pass.push_back({query, "buffer_" + std::to_string(b)});
    once(xacts);
    for (const CacheCond& c : cache_conds)
        once(q(true, "GROUPNAME LIKE 'buffer_%' AND " + c.text, prefix("buffer_"), c.any, c.none));

    // Devices.
    once(xacts);
    once(q(true,
           "GROUPNAME LIKE 'disk_%' AND ( FLDNAME = 'total_reads' OR FLDNAME = 'total_writes')",
           prefix("disk_"), {eq("total_reads"), eq("total_writes")}));
    std::vector<const Query*> per_disk;
    for (const char* c : kDiskCounters)
        per_disk.push_back(q(false, std::string("GROUPNAME = diskmon AND FLDNAME = '") + c + "'",
                             {Match::VAR, "", ""}, {eq(c)}, {}, VAR_DISK));
    for (int d = 0; d < kDevices; ++d)
        for (const Query* query : per_disk) pass.push_back({query, "disk_" + std::to_string(d)});

    // Engines: totals (ZEMENGD without the tick totals, ZEMENGS with them) and per engine.
    std::vector<const Query*> totals, per_engine;
    for (const char* c : kEngineCounters) {
        totals.push_back(q(true, std::string("GROUPNAME LIKE 'engine_%' AND FLDNAME = '") + c + "'",
                           prefix("engine_"), {eq(c)}));
        per_engine.push_back(q(false, std::string("GROUPNAME = tmp_grp AND FLDNAME = '") + c + "'",
                               {Match::VAR, "", ""}, {eq(c)}, {}, VAR_ENGINE));
    }
    once(xacts);
    for (size_t i = 2; i < totals.size(); ++i) once(totals[i]);
    for (int e = 0; e < kEngines; ++e)
        for (const Query* query : per_engine)
            pass.push_back({query, "engine_" + std::to_string(e)});
    once(xacts);
    for (const Query* query : totals) once(query);

    // Locks.
    once(xacts);
    const Query* lock_all = q(true,
                              "GROUPNAME = 'lock' AND ( FLDNAME LIKE 'granted%' OR FLDNAME LIKE "
                              "'waited%'        )",
                              eq("lock"), {prefix("granted"), prefix("waited")});
    const Query* deadlocks =
        q(true, "GROUPNAME = 'lock' AND FLDNAME = 'deadlocks'", eq("lock"), {eq("deadlocks")});
    once(lock_all);
    once(deadlocks);
    for (const char* k : kLockKinds)
        for (const char* p : {"granted_", "waited_", "deadlock_"})
            once(q(false, std::string("GROUPNAME = 'lock' AND FLDNAME = '") + p + k + "'",
                   eq("lock"), {eq(std::string(p) + k)}));
    once(q(false, "GROUPNAME = 'access' AND FLDNAME = 'locklastpage'", eq("access"),
           {eq("locklastpage")}));
    once(q(false, "GROUPNAME = 'access' AND FLDNAME = 'lklastpg_wait'", eq("access"),
           {eq("lklastpg_wait")}));
    once(xacts);
    once(lock_all);
    once(q(true, "GROUPNAME = 'lock' AND FLDNAME LIKE 'waited%'", eq("lock"), {prefix("waited")}));
    once(deadlocks);
    once(q(false, "GROUPNAME = 'lock' AND FLDNAME = 'promoted_EX_TAB'", eq("lock"),
           {eq("promoted_EX_TAB")}));
    once(q(false, "GROUPNAME = 'lock' AND FLDNAME = 'promoted_SH_TAB'", eq("lock"),
           {eq("promoted_SH_TAB")}));

    // Transaction log.
    auto xls = [&](bool sum, const std::string& cond, std::vector<Match> any) {
        return q(sum, "GROUPNAME = 'xls' AND " + cond, eq("xls"), std::move(any));
    };
    const Query* flushes = xls(true, "FLDNAME LIKE 'plc_flush_%'", {prefix("plc_flush_")});
    const Query* lock_calls = xls(false, "FLDNAME = 'plc_lock_calls'", {eq("plc_lock_calls")});
    const Query* log_sem = xls(true,
                               "( FLDNAME = 'log_lock_granted' OR FLDNAME = 'log_lock_waited'     "
                               "     )",
                               {eq("log_lock_granted"), eq("log_lock_waited")});
    once(xacts);
    once(flushes);
    once(lock_calls);
    once(log_sem);
    for (const char* c :
         {"plc_flush_full", "plc_flush_endxact", "plc_flush_xdeschange", "plc_flush_slr_xact"})
        once(xls(false, std::string("FLDNAME = '") + c + "'", {eq(c)}));
    once(xls(true,
             "( FLDNAME = 'plc_flush_unpin'      OR FLDNAME = 'plc_flush_discard' OR FLDNAME = "
             "'plc_flush_pmscan'        )",
             {eq("plc_flush_unpin"), eq("plc_flush_discard"), eq("plc_flush_pmscan")}));
    for (const char* c : {"plc_lock_waits", "log_lock_granted", "log_lock_waited"})
        once(xls(false, std::string("FLDNAME = '") + c + "'", {eq(c)}));
    once(xls(false, "FLDNAME = 'plc_maxused'", {eq("plc_maxused")}));
    once(q(true, "GROUPNAME LIKE 'buffer_%' AND FLDNAME = 'log_page_writes'", prefix("buffer_"),
           {eq("log_page_writes")}));
    once(q(false, "GROUPNAME = 'access' AND FLDNAME = 'log_page_allocations'", eq("access"),
           {eq("log_page_allocations")}));
    once(xls(false, "FLDNAME = 'plc_logrecs'", {eq("plc_logrecs")}));
    once(flushes);
    once(lock_calls);
    once(log_sem);

    // SQL activity.
    auto access = [&](bool sum, const std::string& cond, std::vector<Match> any) {
        return q(sum, "GROUPNAME = 'access' AND " + cond, eq("access"), std::move(any));
    };
    once(xacts);
    once(access(true,
                "( FLDNAME = 'ncinsert'                    OR FLDNAME = 'cinsert'                "
                "     OR FLDNAME = 'deferred_update'             OR FLDNAME = "
                "'direct_inplace_update'       OR FLDNAME = 'direct_notinplace_update' OR FLDNAME "
                "= 'direct_expensive_update'     OR FLDNAME = 'delete'                         )",
                {eq("ncinsert"), eq("cinsert"), eq("deferred_update"), eq("direct_inplace_update"),
                 eq("direct_notinplace_update"), eq("direct_expensive_update"), eq("delete")}));
    once(access(true, "( FLDNAME = 'ncinsert'     OR FLDNAME = 'cinsert'         )",
                {eq("ncinsert"), eq("cinsert")}));
    once(access(true,
                "( FLDNAME = 'deferred_update'             OR FLDNAME = 'direct_inplace_update'  "
                "     OR FLDNAME = 'direct_notinplace_update' OR FLDNAME = "
                "'direct_expensive_update'       )",
                {eq("deferred_update"), eq("direct_inplace_update"), eq("direct_notinplace_update"),
                 eq("direct_expensive_update")}));
    for (const char* c : {"delete", "ncinsert", "cinsert", "deferred_update",
                          "direct_inplace_update", "direct_notinplace_update", "delete_deferred"})
        once(access(false, std::string("FLDNAME = '") + c + "'", {eq(c)}));

    // Task switches.
    once(xacts_tskd);
    once(q(true, "GROUPNAME LIKE 'engine_%' AND FLDNAME = 'context_switches'", prefix("engine_"),
           {eq("context_switches")}));
    once(q(false, "GROUPNAME = 'kernel' AND FLDNAME = 'yields'", eq("kernel"), {eq("yields")}));
    auto buf = [&](const std::string& cond, std::vector<Match> any) {
        return q(true, "GROUPNAME LIKE 'buffer_%' " + cond, prefix("buffer_"), std::move(any));
    };
    once(buf("AND FLDNAME = 'bufread_read_waits'", {eq("bufread_read_waits")}));
    once(
        buf("AND ( FLDNAME = 'write_waits'       OR FLDNAME = 'hk_write_waits' OR FLDNAME = "
            "'restart_io_waits'      )",
            {eq("write_waits"), eq("hk_write_waits"), eq("restart_io_waits")}));
    once(buf(
        "AND ( FLDNAME = 'my_start_waits_log'        OR FLDNAME = 'my_start_waits_non-log' "
        "OR FLDNAME = 'my_other_waits_non-log'       )",
        {eq("my_start_waits_log"), eq("my_start_waits_non-log"), eq("my_other_waits_non-log")}));
    once(q(true,
           "GROUPNAME = 'lock'         AND FLDNAME LIKE 'waited_%'             AND (NOT FLDNAME "
           "LIKE 'waited_%_ADDR')       ",
           eq("lock"), {prefix("waited_")}, {ps("waited_", "_ADDR")}));
    once(q(true, "GROUPNAME = 'lock'         AND FLDNAME LIKE 'waited_%_ADDR'", eq("lock"),
           {ps("waited_", "_ADDR")}));
    once(q(false, "GROUPNAME = 'xls'         AND FLDNAME = 'log_lock_waited'", eq("xls"),
           {eq("log_lock_waited")}));
    once(
        buf("        AND ( FLDNAME = 'my_other_waits_log'              OR FLDNAME = "
            "'log_lastpage_pending_io_sleeps'     )",
            {eq("my_other_waits_log"), eq("log_lastpage_pending_io_sleeps")}));
    once(buf("        AND FLDNAME = 'last_log_page_writes'", {eq("last_log_page_writes")}));
    once(buf(
        "        AND ( FLDNAME = 'changing_state_waits'            OR FLDNAME = "
        "'bufwrite_changing_waits'         OR FLDNAME = 'bufpredirty_write_waits'         "
        "OR FLDNAME = 'bufpredirty_changing_waits'      OR FLDNAME = "
        "'bufnewpage_changing_waits'       OR FLDNAME = 'ind_bufguess_changing_waits'     OR "
        "FLDNAME = 'ind_bufguess_writing_waits'         )",
        {eq("changing_state_waits"), eq("bufwrite_changing_waits"), eq("bufpredirty_write_waits"),
         eq("bufpredirty_changing_waits"), eq("bufnewpage_changing_waits"),
         eq("ind_bufguess_changing_waits"), eq("ind_bufguess_writing_waits")}));
    once(q(true, "GROUPNAME LIKE 'disk_%'     AND FLDNAME = 'p_misses'", prefix("disk_"),
           {eq("p_misses")}));
    once(q(true, "GROUPNAME = 'network'     AND FLDNAME = 'total_packets_received'", eq("network"),
           {eq("total_packets_received")}));
    once(q(true, "GROUPNAME = 'network'     AND FLDNAME = 'total_packets_sent'", eq("network"),
           {eq("total_packets_sent")}));
    once(q(true, "GROUPNAME = 'sysind'     AND FLDNAME LIKE 'ind_bufguess%'", eq("sysind"),
           {prefix("ind_bufguess")}));
}

// ---- The two sides ----

struct Fixture {
    cursortest::cursor sysmon{"SYSMON", cursortest::sysmon_columns(2)};
    // One row whose column buffer_name and diskmon are bound to by select_column, as the
    // monitor procedures bind them to CACHEMAP's and SYSDEV's current rows.
    cursortest::cursor bound{"SELVARS", {{"VALUE", 20, 1}}};
    TERM_TABLE* anchor = nullptr;
    char var_text[3][32] = {};
    char* var_ptr[3] = {var_text[0], var_text[1], var_text[2]};
    TERM_TABLE* held[3] = {};
    const columns* group_col = nullptr;
    const columns* name_col = nullptr;
    const columns* value_col = nullptr;

    Fixture() {
        load(kRows);
        group_col = sysmon.get()->insert_columns;
        name_col = group_col->next;
        value_col = name_col->next;
        bound.add({""});
        point_columns(bound.get(), bound.get()->first_row);
        start_exec_sql(nullptr);
        for (int v = 0; v < 3; ++v) declare_C_var(kVarNames[v], 1, &var_ptr[v]);
        end_exec_sql(&anchor);
    }
    // SYSMON holds the rows of sysmon_rows(count) from now on.
    void load(size_t count) {
        sysmon.clear_rows();
        for (const Row& r : sysmon_rows(count))
            sysmon.add({r.group, r.name, std::to_string(r.value)});
        sysmon.point_at_fetch_area();
    }
};

Fixture& fixture() {
    static Fixture* f = [] {
        build_pass();
        return new Fixture();
    }();
    return *f;
}

// Runs the pass through the internal select; the values go to out. The number of failed
// selects (not 0 or 100) is returned.
[[maybe_unused]] long select_pass(Fixture& f, std::vector<int32_t>& out) {
    long failures = 0;
    start_exec_sql(f.anchor);
    for (size_t i = 0; i < pass.size(); ++i) {
        const Step& s = pass[i];
        if (s.q->var == VAR_ENGINE) {
            // tmp_grp: a declared variable over the caller's text.
            std::memcpy(f.var_text[s.q->var], s.var_text.c_str(), s.var_text.size() + 1);
        } else if (s.q->var >= 0) {
            // buffer_name, diskmon: bound to the column of another cursor's row.
            const columns* col = f.bound.get()->insert_columns;
            char* field = f.bound.get()->first_row->text + col->offset;
            std::memset(field, ' ', static_cast<size_t>(col->len));
            std::memcpy(field, s.var_text.data(), s.var_text.size());
            char* text = nullptr;
            // The variable's term held from call to call, as the monitor procedures hold it.
            if (select_column("VALUE", "SELVARS", &text, SEL_TARGET_CHAR, kVarNames[s.q->var],
                              &f.held[s.q->var]) != 0)
                ++failures;
        }
        int32_t value = 1;
        const int rc = perform_select(s.q->sum ? "SUM(FLDVALUE)" : "FLDVALUE", "SYSMON", &value,
                                      s.q->where.c_str(), SEL_TARGET_INT);
        if (rc != 0 && rc != 100) ++failures;
        out[i] = value;
    }
    end_exec_sql(&f.anchor);
    return failures;
}

// ---- The hand-written baselines' shared parts ----

// A field of a row text as a comparison reads it: up to its NUL, trailing blanks dropped.
[[maybe_unused]] std::string_view field(const char* text, const columns* col) {
    size_t n = strnlen(text + col->offset, static_cast<size_t>(col->len));
    while (n > 0 && text[col->offset + n - 1] == ' ') --n;
    return {text + col->offset, n};
}

[[maybe_unused]] bool fld_matches(const Query& q, std::string_view name, std::string_view var) {
    bool ok = false;
    for (const Match& m : q.any_of) ok = ok || m.test(name, var);
    for (const Match& m : q.none_of) ok = ok && !m.test(name, var);
    return ok;
}

// ---- The grouped baseline: how a careful hand-written pass reads the counters ----
//
// Each pass groups the rows anew (the fetch gives a new sample): one walk over the rows chains
// each row to its group's rows, a group found by the previous row's text or by a hash of its
// text. A group's rows get their FLDNAME numbers (a hash of the text) when a select first
// reads the group in the pass; groups no select reads are never named. A LIKE pattern on
// GROUPNAME is matched once per pass against each distinct group text, a FLDNAME condition
// once per pass against each distinct name it meets; a counter is read with a plain digit
// loop when its row is taken. The tables and lists keep their room from pass to pass.

// A counter field: leading blanks, a sign, digits (as strtoll reads SYSMON's counter texts).
[[maybe_unused]] int64_t counter_value(const char* p, size_t width) {
    const char* const end = p + width;
    while (p < end && *p == ' ') ++p;
    bool negative = false;
    if (p < end && (*p == '-' || *p == '+')) negative = *p++ == '-';
    int64_t v = 0;
    while (p < end && static_cast<unsigned char>(*p - '0') < 10) v = v * 10 + (*p++ - '0');
    return negative ? -v : v;
}

// Distinct texts numbered in the order first met: open addressing over a power of two of
// slots, at most half of them taken.
class TextNumbers {
  public:
    static constexpr uint32_t kNone = UINT32_MAX;
    void reset() {
        texts_.clear();
        if (slots_.empty()) slots_.assign(64, 0);
        std::fill(slots_.begin(), slots_.end(), 0);
    }
    uint32_t find(std::string_view s) const {
        const uint32_t at = slots_[slot(s)];
        return at == 0 ? kNone : at - 1;
    }
    uint32_t number(std::string_view s) {
        size_t at = slot(s);
        if (slots_[at] != 0) return slots_[at] - 1;
        if (2 * (texts_.size() + 1) > slots_.size()) {
            slots_.assign(slots_.size() * 2, 0);
            for (uint32_t t = 0; t < texts_.size(); ++t) slots_[slot(texts_[t])] = t + 1;
            at = slot(s);
        }
        texts_.push_back(s);
        slots_[at] = static_cast<uint32_t>(texts_.size());
        return static_cast<uint32_t>(texts_.size() - 1);
    }
    const std::vector<std::string_view>& texts() const { return texts_; }

  private:
    static uint64_t hash(std::string_view s) {
        uint64_t h = 0xCBF29CE484222325ULL ^ s.size();
        size_t i = 0;
        for (; i + 8 <= s.size(); i += 8) {
            uint64_t w;
            std::memcpy(&w, s.data() + i, sizeof w);
            h = (h ^ w) * 0x9E3779B97F4A7C15ULL;
            h ^= h >> 31;
        }
        uint64_t w = 0;
        for (int shift = 0; i < s.size(); ++i, shift += 8)
            w |= static_cast<uint64_t>(static_cast<unsigned char>(s[i])) << shift;
        h = (h ^ w) * 0x9E3779B97F4A7C15ULL;
        return h ^ (h >> 29);
    }
    size_t slot(std::string_view s) const {
        const size_t mask = slots_.size() - 1;
        size_t at = hash(s) & mask;
        while (slots_[at] != 0 && texts_[slots_[at] - 1] != s) at = (at + 1) & mask;
        return at;
    }
    std::vector<std::string_view> texts_;
    std::vector<uint32_t> slots_;  // text number + 1, 0 free
};

struct Grouped {
    static constexpr uint32_t kNone = TextNumbers::kNone;
    // Once, from the queries (as the driver keeps its parses): each query's GROUPNAME
    // pattern by number, the same pattern text one number.
    size_t planned = 0;
    std::vector<uint32_t> pattern_of;  // per query: its pattern's number, or kNone
    std::vector<const Match*> patterns;

    // Per pass.
    uint32_t pass_no = 0;
    TextNumbers groups, names;
    std::vector<const row_data*> rows;  // by place, oldest first
    std::vector<uint32_t> next;         // per place: the group's next place, or kNone
    std::vector<uint32_t> head, tail;   // per group: its first and last place
    std::vector<uint32_t> named;        // per group: the pass its rows got their names in
    std::vector<uint32_t> name_at;      // per place: the row's name number
    std::vector<std::vector<uint32_t>> pattern_groups;  // per pattern: the groups it takes
    std::vector<uint32_t> pattern_pass;
    std::vector<std::vector<int8_t>> verdict;  // per query, per name: 1 taken, 0 not, -1 unknown
    std::vector<uint32_t> verdict_pass;
    std::vector<uint32_t> eq_group, eq_pass;  // per query: its GROUPNAME = '...' group

    void plan() {
        if (planned == queries.size()) return;
        planned = queries.size();
        pattern_of.assign(queries.size(), kNone);
        patterns.clear();
        for (size_t i = 0; i < queries.size(); ++i) {
            const Match& m = queries[i].group;
            if (m.kind != Match::PREFIX && m.kind != Match::PREFIX_SUFFIX) continue;
            uint32_t k = 0;
            while (k < patterns.size() &&
                   (patterns[k]->kind != m.kind || patterns[k]->a != m.a || patterns[k]->b != m.b))
                ++k;
            if (k == patterns.size()) patterns.push_back(&m);
            pattern_of[i] = k;
        }
        pattern_groups.resize(patterns.size());
        pattern_pass.assign(patterns.size(), 0);
        verdict.resize(queries.size());
        verdict_pass.assign(queries.size(), 0);
        eq_group.assign(queries.size(), kNone);
        eq_pass.assign(queries.size(), 0);
    }

    // The rows chained by group, anew.
    void group_rows(Fixture& f) {
        ++pass_no;
        groups.reset();
        names.reset();
        rows.clear();
        next.clear();
        head.clear();
        tail.clear();
        // A group's rows follow each other: a row whose field has the previous row's very
        // bytes is of its group, and only a changed field is read as a text and looked up.
        const size_t at = static_cast<size_t>(f.group_col->offset);
        const size_t width = static_cast<size_t>(f.group_col->len);
        const char* last = nullptr;
        uint32_t last_group = kNone;
        for (const row_data* r = f.sysmon.get()->first_row; r; r = r->next) {
            const char* raw = r->text + at;
            const uint32_t place = static_cast<uint32_t>(rows.size());
            rows.push_back(r);
            next.push_back(kNone);
            uint32_t gr = last_group;
            if (last == nullptr || std::memcmp(raw, last, width) != 0) {
                gr = groups.number(field(r->text, f.group_col));
                last = raw;
                last_group = gr;
                if (gr == head.size()) {
                    head.push_back(place);
                    tail.push_back(place);
                    continue;
                }
            }
            next[tail[gr]] = place;
            tail[gr] = place;
        }
        if (named.size() < head.size()) named.resize(head.size(), 0);
        name_at.resize(rows.size());
    }

    // The group's rows with their FLDNAME numbers.
    void name_group(Fixture& f, uint32_t gr) {
        if (named[gr] == pass_no) return;
        named[gr] = pass_no;
        for (uint32_t p = head[gr]; p != kNone; p = next[p])
            name_at[p] = names.number(field(rows[p]->text, f.name_col));
    }

    // Whether the query's FLDNAME condition takes the name.
    bool takes(size_t qi, uint32_t name) {
        std::vector<int8_t>& v = verdict[qi];
        if (verdict_pass[qi] != pass_no) {
            verdict_pass[qi] = pass_no;
            v.assign(names.texts().size(), -1);
        }
        if (name >= v.size()) v.resize(names.texts().size(), -1);
        if (v[name] < 0) v[name] = fld_matches(queries[qi], names.texts()[name], {}) ? 1 : 0;
        return v[name] != 0;
    }

    // The groups a GROUPNAME pattern takes, matched once per pass.
    const std::vector<uint32_t>& pattern(uint32_t k) {
        std::vector<uint32_t>& taken = pattern_groups[k];
        if (pattern_pass[k] != pass_no) {
            pattern_pass[k] = pass_no;
            taken.clear();
            const std::vector<std::string_view>& texts = groups.texts();
            for (uint32_t gr = 0; gr < texts.size(); ++gr)
                if (patterns[k]->test(texts[gr], {})) taken.push_back(gr);
        }
        return taken;
    }

    uint32_t eq(size_t qi) {
        if (eq_pass[qi] != pass_no) {
            eq_pass[qi] = pass_no;
            eq_group[qi] = groups.find(queries[qi].group.a);
        }
        return eq_group[qi];
    }
};

// The counters of the pass, the grouping included; 1 where no row matches.
template <class Value>
void grouped_values(Fixture& f, Grouped& g, std::vector<Value>& out) {
    g.plan();
    g.group_rows(f);
    const size_t value_at = static_cast<size_t>(f.value_col->offset);
    const size_t value_width = static_cast<size_t>(f.value_col->len);
    for (size_t i = 0; i < pass.size(); ++i) {
        const Step& s = pass[i];
        const Query& q = *s.q;
        const size_t qi = static_cast<size_t>(&q - queries.data());
        int64_t sum = 0, last = 0;
        uint32_t last_place = 0;
        bool taken = false;
        auto read = [&](uint32_t gr) {
            g.name_group(f, gr);
            for (uint32_t p = g.head[gr]; p != Grouped::kNone; p = g.next[p]) {
                if (!g.takes(qi, g.name_at[p])) continue;
                const int64_t v = counter_value(g.rows[p]->text + value_at, value_width);
                sum += v;
                // Without SUM the last row taken gives the value.
                if (!taken || p > last_place) {
                    last = v;
                    last_place = p;
                }
                taken = true;
            }
        };
        if (q.group.kind == Match::EQ || q.group.kind == Match::VAR) {
            const uint32_t gr = q.group.kind == Match::EQ ? g.eq(qi) : g.groups.find(s.var_text);
            if (gr != Grouped::kNone) read(gr);
        } else if (q.group.kind == Match::ANY) {
            for (uint32_t gr = 0; gr < g.head.size(); ++gr) read(gr);
        } else {
            for (uint32_t gr : g.pattern(g.pattern_of[qi])) read(gr);
        }
        out[i] = !taken ? Value{1} : static_cast<Value>(q.sum ? sum : last);
    }
}

}  // namespace
