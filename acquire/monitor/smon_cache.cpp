// Data cache activity: ZEMCACD one line per named cache (CACHEMAP), ZEMCACS one line over
// every buffer group.
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "acquire/monitor/smon_counter.h"
#include "acquire/monitor/smon_driver.h"
#include "acquire/monitor/smon_procedure.h"
#include "expr/internal_select.h"
#include "runtime/msg.h"

namespace {

// Both read the transactions before ZEMV.
constexpr smon::sample_reads kCacheReads = {.stop_id = 100,
                                            .start_id = 110,
                                            .xacts_e = 30,
                                            .xacts_w = 40,
                                            .xacts_s = 50,
                                            .xacts_first = true};
// The two procedures' prefixes CACD and CACS also begin the message ids built by smon::msg_id,
// e.g. CACD and id 160 give CACD0160.
smon::Procedure cacd("CACD", kCacheReads);
smon::Procedure cacs("CACS", kCacheReads);
// These keep the cache_name and buffer_name work variables between calls; the driver sets them
// back to null when it starts on a term table they were not taken from.
smon::HeldTerm cachename_term;
smon::HeldTerm buffername_term;

// read through hit6 (ten fields) are filled from kCacheCounters; miss, unkeeps and denied are
// derived afterwards in read_cache.
struct cache_counters {
    int64_t read, hit, miss, tot2, hit2, hit3, hit4, unkeeps, tot4, hit5, denied, tot5, hit6;
};

// The counters read for one group condition, in order.
struct cache_counter {
    // Appended to the group condition after " AND ".
    const char* condition;
    // Names the counter in the W message when no SYSMON row matches.
    const char* label;
    // The first of the counter's three message ids: id, id + 10, id + 20.
    int id;
    int64_t cache_counters::*value;
};
// The ids step by 30, so one counter's three ids never meet the next one's: 160, 170, 180, then
// 190. The order must match cache_wheres, which builds the conditions in this order.
const cache_counter kCacheCounters[] = {
    {"FLDNAME = 'bufsearch_calls'", "read", 160, &cache_counters::read},
    {"FLDNAME = 'bufsearch_finds'", "hit", 190, &cache_counters::hit},
    {"FLDNAME LIKE 'bufgrab_%k'", "tot2", 220, &cache_counters::tot2},
    {"FLDNAME LIKE 'bufgrab_dirty_%'", "hit2", 250, &cache_counters::hit2},
    {"FLDNAME = 'bufunkeep_lru'", "hit3", 280, &cache_counters::hit3},
    {"FLDNAME = 'bufunkeep_mru'", "hit4", 310, &cache_counters::hit4},
    {"FLDNAME = 'prefetch_req'", "tot4", 340, &cache_counters::tot4},
    {"( FLDNAME = 'prefetch_as_requested' OR FLDNAME = 'prefetch_page_realigned')", "hit5", 370,
     &cache_counters::hit5},
    {"FLDNAME LIKE 'bufgrab_%' AND FLDNAME ^= 'bufgrab_2k'", "tot5", 400, &cache_counters::tot5},
    {"FLDNAME LIKE 'bufgrab_ref_%K' AND FLDNAME ^= 'bufgrab_ref_2K'", "hit6", 430,
     &cache_counters::hit6},
};

// The conditions of the counters under one group condition, made once: the selects find
// them at the same addresses in every call.
const std::vector<std::string>& cache_wheres(const char* group) {
    // std::map never moves its elements, so a group's strings keep their addresses across calls
    // and when other groups are added.
    static std::map<std::string, std::vector<std::string>, std::less<>> made;
    std::vector<std::string>& w = made[group];
    // An empty vector means a new group. For example, "GROUPNAME LIKE 'buffer_%'" and the first
    // counter give "GROUPNAME LIKE 'buffer_%' AND FLDNAME = 'bufsearch_calls'".
    if (w.empty())
        for (const cache_counter& c : kCacheCounters)
            w.push_back(std::string(group) + " AND " + c.condition);
    return w;
}

// The counters of one group condition, with the derived values and their guards.
bool read_cache(const char* prefix, const char* group, cache_counters* k) {
    const std::vector<std::string>& wheres = cache_wheres(group);
    for (size_t i = 0; i < std::size(kCacheCounters); ++i) {
        const cache_counter& c = kCacheCounters[i];
        // Uses the ids id, id + 10 and id + 20. The loop stops at the first failed read, after its
        // message, and later fields keep the zero the callers start with. When no row matches, the
        // field is 1.
        if (!smon::counter(prefix, "SUM(FLDVALUE)", wheres[i].c_str(), c.label, c.id,
                           &(k->*c.value)))
            return false;
    }
    // miss is taken before read's guard, so a zero read and hit give a miss of 0. The guards turn
    // read, tot4, tot5 and unkeeps into nonzero divisors for the percents.
    k->miss = k->read - k->hit;
    k->read = smon::guard(k->read);
    k->tot2 = smon::guard(k->tot2);
    k->unkeeps = smon::guard(k->hit3 + k->hit4);
    k->tot4 = smon::guard(k->tot4);
    // denied is computed from the guarded tot4, so when tot4 and hit5 are both 0, denied is 1 - 0
    // = 1.
    k->denied = k->tot4 - k->hit5;
    k->tot5 = smon::guard(k->tot5);
    return true;
}

// The 34 values after the cache name.
#define CACHE_FORMAT                                                                             \
    "\t%5.1f\t\t%5.1f\t\t%7lld\t\t%5.1f\t\t%5.1f\t\t%7lld\t\t%5.1f\t\t%5.1f\t\t%5.1f\t\t%7lld"   \
    "\t\t%5.1f\t\t%5.1f\t\t%5.1f\t\t%7lld\t\t%5.1f\t\t%5.1f\t\t%5.1f\t\t%7lld\t\t%5.1f\t\t%5.1f" \
    "\t\t%5.1f\t\t%7lld\t\t%5.1f\t\t%5.1f\t\t%5.1f\t\t%7lld\t\t%5.1f\t\t%5.1f\t\t%5.1f\t\t%7lld" \
    "\t\t%5.1f\t\t%5.1f\t\t%7lld\t\t%5.1f\t"

// For each counter, this gives the rate per second of sample (e), the rate per transaction (x) and
// the raw count. All but tot5 add a percent of their total: hit and miss of read, hit3 and hit4 of
// unkeeps, hit5 and denied of tot4, hit6 of tot5. That makes 34 values, in CACHE_FORMAT's order.
#define CACHE_VALUES(k, e, x)                                                                     \
    smon::ratio(k.read, e), smon::ratio(k.read, x), smon::ll(k.read), smon::ratio(k.hit, e),      \
        smon::ratio(k.hit, x), smon::ll(k.hit), smon::percent(k.hit, k.read),                     \
        smon::ratio(k.miss, e), smon::ratio(k.miss, x), smon::ll(k.miss),                         \
        smon::percent(k.miss, k.read), smon::ratio(k.hit3, e), smon::ratio(k.hit3, x),            \
        smon::ll(k.hit3), smon::percent(k.hit3, k.unkeeps), smon::ratio(k.hit4, e),               \
        smon::ratio(k.hit4, x), smon::ll(k.hit4), smon::percent(k.hit4, k.unkeeps),               \
        smon::ratio(k.hit5, e), smon::ratio(k.hit5, x), smon::ll(k.hit5),                         \
        smon::percent(k.hit5, k.tot4), smon::ratio(k.denied, e), smon::ratio(k.denied, x),        \
        smon::ll(k.denied), smon::percent(k.denied, k.tot4), smon::ratio(k.tot5, e),              \
        smon::ratio(k.tot5, x), smon::ll(k.tot5), smon::ratio(k.hit6, e), smon::ratio(k.hit6, x), \
        smon::ll(k.hit6), smon::percent(k.hit6, k.tot5)

// One line over all buffer_% groups summed, with no cache name in front.
bool cacs_lines(smon::Lines& out, const smon::sample& s) {
    cache_counters k{};
    return read_cache("CACS", "GROUPNAME LIKE 'buffer_%'", &k) &&
           out.add(CACHE_FORMAT, CACHE_VALUES(k, s.elapsed, s.xacts));
}

// One line of the current CACHEMAP row's cache.
bool cache_line(smon::Lines& out, const smon::sample& s) {
    char* cache_name = nullptr;
    char* buffer_name = nullptr;
    // A nonzero return means the column could not be selected; the cache then gets no line and the
    // failure is returned.
    if (select_column("CACHENAME", "CACHEMAP", &cache_name, SEL_TARGET_CHAR, "cache_name",
                      cachename_term.slot()) != 0) {
        PRINT('e', "CACD0135", "Can't get column CACHEMAP.CACHENAME\n");
        return false;
    }
    // The name is copied: the engine may reuse its text during the selects.
    const std::string name = cache_name ? cache_name : "";
    // Also sets the work variable buffer_name, which the group condition "GROUPNAME = buffer_name"
    // below refers to.
    if (select_column("BUFFERNAME", "CACHEMAP", &buffer_name, SEL_TARGET_CHAR, "buffer_name",
                      buffername_term.slot()) != 0) {
        PRINT('e', "CACD0140", "Can't get column CACHEMAP.BUFFERNAME\n");
        return false;
    }
    // Zero start, so counters after a failed read stay 0.
    cache_counters k{};
    // Own large grabs, no running total: later caches would show the earlier ones' grabs.
    return read_cache("CACD", "GROUPNAME = buffer_name", &k) &&
           out.add("\t%s\t" CACHE_FORMAT, name.c_str(), CACHE_VALUES(k, s.elapsed, s.xacts));
}

bool cacd_lines(smon::Lines& out, const smon::sample& s) {
    // Calls cache_line for the CACHEMAP rows, with 120 and 130 as ids for its own messages. The
    // lambda stops the run by returning false.
    return smon::for_each_row("CACD", "CACHEMAP", 120, 130, [&] { return cache_line(out, s); });
}

}  // namespace

r_exec_chain* cacs_proc() { return cacs.run(cacs_lines); }

r_exec_chain* cacd_proc() { return cacd.run(cacd_lines); }
