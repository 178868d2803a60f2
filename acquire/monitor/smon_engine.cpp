// Engine activity: ZEMENGD one line per engine (at most 100), ZEMENGS one line of totals.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "acquire/monitor/smon_counter.h"
#include "acquire/monitor/smon_driver.h"
#include "acquire/monitor/smon_procedure.h"
#include "expr/internal_select.h"
#include "runtime/msg.h"

namespace {

// Both read NUMENG between ZEMV and the transactions; the lines of single engines need one.
constexpr smon::sample_reads engine_reads(const char* no_engines_id) {
    smon::sample_reads r = smon::kUsualReads;
    r.numeng_id = 20;
    r.no_engines_id = no_engines_id;
    return r;
}
smon::Procedure engs("ENGS", engine_reads(nullptr));
smon::Procedure engd("ENGD", engine_reads("ENGD0025"));

const char* const kEngineCounters[8] = {"engine_sleeps",
                                        "context_switches",
                                        "max_outstanding_AIOs_engine",
                                        "total_dpoll_completed_aios",
                                        "no_packets_received",
                                        "no_bytes_received",
                                        "no_packets_sent",
                                        "no_bytes_sent"};
// E ids of tot1..tot8 (W and S follow by 10 and 20; tot5 and tot6 share theirs).
const int kTotIds[8] = {160, 220, 250, 280, 300, 300, 330, 360};
// E ids of one engine's tmp1..tmp8 (tmp7's S and tmp8's E share 660).
const int kTmpIds[8] = {460, 490, 520, 550, 580, 610, 640, 660};

// The conditions of the eight counters over all engines ("GROUPNAME LIKE 'engine_%' ...")
// or over the engine in tmp_grp, made once: the selects find them at the same addresses in
// every call.
const std::string& counter_where(bool all_engines, int i) {
    static const std::vector<std::string> wheres = [] {
        std::vector<std::string> w;
        for (const char* group : {"GROUPNAME LIKE 'engine_%'", "GROUPNAME = tmp_grp"})
            for (const char* c : kEngineCounters)
                w.push_back(std::string(group) + " AND FLDNAME = '" + c + "'");
        return w;
    }();
    return wheres[static_cast<size_t>((all_engines ? 0 : 8) + i)];
}

// tot1..tot8: the eight counters summed over all engines.
bool engine_totals(const char* prefix, int64_t* tot) {
    for (int i = 0; i < 8; ++i) {
        const std::string label = "tot" + std::to_string(i + 1);
        if (!smon::counter(prefix, "SUM(FLDVALUE)", counter_where(true, i).c_str(), label.c_str(),
                           kTotIds[i], &tot[i]))
            return false;
    }
    return true;
}

// busy = cpu * 100 / clock in integer arithmetic; clock not positive: 100 after the W message.
float busy_of(const char* cursor, const char* id, int64_t clock, int64_t cpu) {
    if (clock > 0) return static_cast<float>(cpu * 100 / clock);
    PRINT('w', id,
          "In cursor %s there is an attempt to divide by tck1=0: the quotient is assumed to be "
          "1.\n",
          cursor);
    return 100.0f;
}

// The busy percent from the clock and cpu ticks, summed over all engines or of the engine in
// tmp_grp. False after a counter's message.
bool busy_percent(const char* prefix, const char* cursor, bool all_engines, float* busy) {
    static const smon::counter_read kTicks[2][2] = {
        {{"SUM(FLDVALUE)", "GROUPNAME LIKE 'engine_%' AND FLDNAME = 'clock_ticks'", "tck1", 400},
         {"SUM(FLDVALUE)", "GROUPNAME LIKE 'engine_%' AND FLDNAME = 'cpu_ticks'", "tck2", 430}},
        {{"FLDVALUE", "GROUPNAME = tmp_grp AND FLDNAME = 'clock_ticks'", "tck1", 400},
         {"FLDVALUE", "GROUPNAME = tmp_grp AND FLDNAME = 'cpu_ticks'", "tck2", 430}},
    };
    int64_t ticks[2] = {};
    if (!smon::counters(prefix, kTicks[all_engines ? 0 : 1], ticks)) return false;
    *busy = busy_of(cursor, smon::msg_id(prefix, 455).c_str(), ticks[0], ticks[1]);
    return true;
}

bool engs_lines(smon::Lines& out, const smon::sample& s) {
    const int64_t elapsed = s.elapsed;
    const int64_t numeng = s.numeng;
    const int64_t xacts = s.xacts;
    float busy = 0;
    if (!busy_percent("ENGS", "ZEMENGS", true, &busy)) return false;
    const float idle = 100.0f - busy;
    int64_t tot[8] = {};
    if (!engine_totals("ENGS", tot)) return false;
    if (!out.add("\t%2lld\t\t%7lld\t\t%7lld\t\t%7d\t\t%7d\t\t%7lld\t\t%7lld\t\t%7lld\t\t%7lld\t\t%"
                 "7lld\t\t%7lld\t\t%7lld\t\t%7lld\t",
                 smon::ll(numeng), smon::ll(elapsed), smon::ll(xacts), static_cast<int>(idle),
                 static_cast<int>(busy), smon::ll(tot[0]), smon::ll(tot[1]), smon::ll(tot[2]),
                 smon::ll(tot[3]), smon::ll(tot[4]), smon::ll(tot[5]), smon::ll(tot[6]),
                 smon::ll(tot[7])))
        return false;
    return true;
}

bool engd_lines(smon::Lines& out, const smon::sample& s) {
    // The group of the engine being read: "engine_" and its number, at most two digits. The
    // work variable tmp_grp keeps pointing at it between calls, so it outlives the call.
    static char group[10];
    static char* group_text = group;
    std::memcpy(group, "engine_xx", sizeof group);
    constexpr int kNumberAt = 7;
    const int64_t elapsed = s.elapsed;
    const int64_t numeng = s.numeng;
    const int64_t xacts = s.xacts;
    int64_t tot[8] = {};
    if (!engine_totals("ENGD", tot)) return false;
    for (int64_t& t : tot) t = smon::guard(t);
    if (declare_C_var("tmp_grp", SEL_TARGET_CHAR, &group_text) != 0) {
        PRINT('e', "ENGD0395", "tmp_grp declaration failed\n");
        return false;
    }
    for (int64_t n = 0; n < numeng; ++n) {
        if (n > 99) {
            PRINT('t', "ENGD0390",
                  "Stopped selecting data for cursor ZEMENGD since number of engines > 100\n");
            break;
        }
        std::snprintf(group + kNumberAt, sizeof group - kNumberAt, "%i", static_cast<int>(n));
        float busy = 0;
        if (!busy_percent("ENGD", "ZEMENGD", false, &busy)) return false;
        const float idle = 100.0f - busy;
        int64_t tmp[8] = {};
        for (int i = 0; i < 8; ++i) {
            const std::string label = "tmp" + std::to_string(i + 1);
            if (!smon::counter("ENGD", "FLDVALUE", counter_where(false, i).c_str(), label.c_str(),
                               kTmpIds[i], &tmp[i]))
                return false;
        }
        using smon::ll;
        using smon::percent;
        using smon::ratio;
        const int64_t e = elapsed;
        const int64_t x = xacts;
        if (!out.add("\t%s%i\t\t%7lld\t\t%7lld\t\t%7d\t\t%7d\t\t%7.1f\t\t%7.1f\t\t%7lld\t\t%"
                     "7.1f\t\t%7.1f\t\t%7.1f\t\t%7lld\t\t%7.1f\t\t%7lld\t\t%7lld\t\t%7.1f\t\t%"
                     "7.1f\t\t%7lld\t\t%7.1f\t\t%7.1f\t\t%7.1f\t\t%7lld\t\t%7.1f\t\t%7.1f\t\t%"
                     "7.1f\t\t%7lld\t\t%7.1f\t\t%7.1f\t\t%7.1f\t\t%7lld\t\t%7.1f\t",
                     "engine", static_cast<int>(n), ll(e), ll(x), static_cast<int>(idle),
                     static_cast<int>(busy), ratio(tmp[0], e), ratio(tmp[0], x), ll(tmp[0]),
                     percent(tmp[0], tot[0]), ratio(tmp[1], e), ratio(tmp[1], x), ll(tmp[1]),
                     percent(tmp[1], tot[1]), ll(tmp[2]), ll(tmp[3]), ratio(tmp[4], e),
                     ratio(tmp[4], x), ll(tmp[4]), percent(tmp[4], tot[4]), ratio(tmp[5], e),
                     ratio(tmp[5], x), ll(tmp[5]), percent(tmp[5], tot[5]), ratio(tmp[6], e),
                     ratio(tmp[6], x), ll(tmp[6]), percent(tmp[6], tot[6]), ratio(tmp[7], e),
                     ratio(tmp[7], x), ll(tmp[7]), percent(tmp[7], tot[7])))
            return false;
    }
    return true;
}

}  // namespace

r_exec_chain* engs_proc() { return engs.run(engs_lines); }

r_exec_chain* engd_proc() { return engd.run(engd_lines); }
