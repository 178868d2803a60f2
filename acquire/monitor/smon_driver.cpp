#include "acquire/monitor/smon_driver.h"

#include <cstring>

#include "acquire/monitor/smon_counter.h"
#include "expr/internal_select.h"
#include "runtime/msg.h"
#include "runtime/trace.h"

TERM_TABLE* lx_sql_handler = nullptr;

namespace {

// The table the procedures' held terms were taken from (after the last call).
TERM_TABLE* held_terms_table = nullptr;

// Each monitor cursor, its procedure and the cursors that procedure reads: the collector's
// schedule has a monitor cursor wait for these, and for no other.
struct cur_func {
    const char* name;
    r_exec_chain* (*proc)();
    const char* inputs[4];
};

const cur_func cur_func_tb[] = {
    {"ZEMCACD", cacd_proc, {"SYSMON", "ZEMV", "CACHEMAP", nullptr}},
    {"ZEMCACS", cacs_proc, {"SYSMON", "ZEMV", nullptr}},
    {"ZEMSDEVD", devd_proc, {"ZEMV", "SYSMON", "SYSDEV", nullptr}},
    {"ZEMENGD", engd_proc, {"ZEMV", "SYSCCONF", "SYSMON", nullptr}},
    {"ZEMENGS", engs_proc, {"ZEMV", "SYSCCONF", "SYSMON", nullptr}},
    {"ZEMLCKD", lckd_proc, {"ZEMV", "SYSMON", nullptr}},
    {"ZEMLCKS", lcks_proc, {"ZEMV", "SYSMON", nullptr}},
    {"ZEMLOGD", logd_proc, {"ZEMV", "SYSMON", nullptr}},
    // ZEMLOGS shows raw counts: no sample length, so no ZEMV.
    {"ZEMLOGS", logs_proc, {"SYSMON", nullptr}},
    {"ZEMSQLD", sqld_proc, {"ZEMV", "SYSCCONF", "SYSMON", nullptr}},
    {"ZEMTSKD", tskd_proc, {"ZEMV", "SYSMON", nullptr}},
};

}  // namespace

r_exec_chain* smon_curs_driver(const char* name) {
    if (name == nullptr) name = "";
    if (my_trace_all[8])
        PRINT('t', "QWBB010", "cursor %s, len %d\n", name, static_cast<int>(std::strlen(name)));
    for (const cur_func& f : cur_func_tb) {
        if (std::strcmp(f.name, name) != 0) continue;
        // A table freed (and perhaps made again at the same address) since the last call
        // holds none of the held terms: they would name freed or other variables.
        if (lx_sql_handler == nullptr || lx_sql_handler != held_terms_table)
            smon::HeldTerm::forget_all();
        start_exec_sql(lx_sql_handler);
        r_exec_chain* lines = f.proc();
        end_exec_sql(&lx_sql_handler);
        held_terms_table = lx_sql_handler;
        return lines;
    }
    PRINT('e', "SMON010", "Can't find a proc for cursor %s\n", name);
    return nullptr;
}

const char* const* smon_input_cursors(const char* name) {
    if (name == nullptr) return nullptr;
    for (const cur_func& f : cur_func_tb)
        if (std::strcmp(f.name, name) == 0) return f.inputs;
    return nullptr;
}
