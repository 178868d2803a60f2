// Lock activity: ZEMLCKD one line per lock kind, ZEMLCKS one summary line.
#include <iterator>
#include <string>
#include <vector>

#include "acquire/monitor/smon_counter.h"
#include "acquire/monitor/smon_driver.h"
#include "acquire/monitor/smon_procedure.h"

namespace {

// Both procedures use the usual sample reads, so every rate divides by the sample's elapsed
// seconds or its transactions.
smon::Procedure lckd("LCKD", smon::kUsualReads);
smon::Procedure lcks("LCKS", smon::kUsualReads);

// This condition matches all granted and waited counters of the lock group. Their sum is the total
// of lock requests, the whole for each kind's requests percentage and for the LCKS wait and
// deadlock percentages.
constexpr const char* kLockWhere =
    "GROUPNAME = 'lock' AND ( FLDNAME LIKE 'granted%' OR FLDNAME LIKE 'waited%'        )";

// One ZEMLCKD line: its label, the FLDNAME suffix its three counters share, and the message ids of
// its granted, waited and deadlock reads.
struct lock_kind {
    const char* label;
    const char* suffix;  // null: the last-page locks of group access
    int granted_id;
    int waited_id;
    int deadlock_id;
};

// Table order is line order. The last entry reads two access-group counters and has no deadlock
// read, so its deadlock id 0 is never passed.
const lock_kind kKinds[] = {
    {"EX-Table Requests", "EX_TAB", 220, 250, 280},
    {"SH-Table Requests", "SH_TAB", 310, 340, 370},
    {"EX-Intent Requests", "EX_INT", 410, 440, 470},
    {"SH-Intent Requests", "SH_INT", 510, 540, 570},
    {"EX-Page Requests", "EX_PAGE", 610, 640, 670},
    {"UP-Page Requests", "UP_PAGE", 710, 740, 770},
    {"SH-Page Requests", "SH_PAGE", 810, 840, 870},
    {"EX-Address Requests", "EX_ADDR", 910, 940, 970},
    {"SH-Address Requests", "SH_ADDR", 1010, 1040, 1070},
    {"Last Pg Locks Total", nullptr, 1110, 1140, 0},
};

// The three conditions of each lock kind, made once: the selects find them at the same
// addresses in every call.
struct kind_wheres {
    // Empty deadlock for the last-page kind; the read is skipped for that kind.
    std::string granted, waited, deadlock;
};

// Conditions of kKinds[k]. For example, for EX_TAB the granted condition is "GROUPNAME = 'lock'
// AND FLDNAME = 'granted_EX_TAB'".
const kind_wheres& wheres_of(int k) {
    static const std::vector<kind_wheres> all = [] {
        auto where = [](const char* kind, const char* suffix) {
            return std::string("GROUPNAME = 'lock' AND FLDNAME = '") + kind + "_" + suffix + "'";
        };
        std::vector<kind_wheres> w;
        for (const lock_kind& k : kKinds)
            w.push_back(
                k.suffix ? kind_wheres{where("granted", k.suffix), where("waited", k.suffix),
                                       where("deadlock", k.suffix)}
                         : kind_wheres{"GROUPNAME = 'access' AND FLDNAME = 'locklastpage'",
                                       "GROUPNAME = 'access' AND FLDNAME = 'lklastpg_wait'", ""});
        return w;
    }();
    return all[static_cast<size_t>(k)];
}

bool lckd_lines(smon::Lines& out, const smon::sample& s) {
    const int64_t e = s.elapsed;
    const int64_t x = s.xacts;
    int64_t lock = 0;
    int64_t deadlocks = 0;
    // Read once before the loop. The guarded value is the whole for every kind's requests
    // percentage.
    if (!smon::counter("LCKD", "SUM(FLDVALUE)", kLockWhere, "lock", 160, &lock)) return false;
    lock = smon::guard(lock);
    // Guarded deadlocks are the whole for each kind's deadlock percentage.
    if (!smon::counter("LCKD", "SUM(FLDVALUE)", "GROUPNAME = 'lock' AND FLDNAME = 'deadlocks'",
                       "deadlock", 190, &deadlocks))
        return false;
    deadlocks = smon::guard(deadlocks);
    for (int i = 0; i < static_cast<int>(std::size(kKinds)); ++i) {
        const lock_kind& k = kKinds[i];
        const kind_wheres& w = wheres_of(i);
        int64_t granted = 0;
        int64_t waited = 0;
        int64_t deadlock = 0;
        // The || chain stops at the first failed read. The body then returns false and run gives
        // null.
        if (!smon::counter("LCKD", "FLDVALUE", w.granted.c_str(), "tmp1", k.granted_id, &granted) ||
            !smon::counter("LCKD", "FLDVALUE", w.waited.c_str(), "tmp2", k.waited_id, &waited))
            return false;
        // A kind without a suffix skips this read, so its deadlock stays 0.
        if (k.suffix && !smon::counter("LCKD", "FLDVALUE", w.deadlock.c_str(), "tmp3",
                                       k.deadlock_id, &deadlock))
            return false;
        // For example, 30 granted and 10 waited give 40 requests. Both the granted and waited
        // percentages are then taken of that 40.
        const int64_t requests = granted + waited;
        // Requests stays unguarded for its own count and its share of lock. Only the granted and
        // waited percentages divide by the guarded value.
        const int64_t of = smon::guard(requests);
        using smon::ll;
        using smon::percent;
        using smon::ratio;
        // Seventeen fields: the label, then four groups of rate per second, rate per transaction,
        // count and percentage. The requests count is eight wide and the others seven.
        if (!out.add(
                "\t%s\t\t%8.2f\t\t%8.2f\t\t%8lld\t\t%8.2f\t\t%8.2f\t\t%8.2f\t\t%7lld\t\t%8.2f\t\t%"
                "8.2f\t\t%8.2f\t\t%7lld\t\t%8.2f\t\t%8.2f\t\t%8.2f\t\t%7lld\t\t%8.2f\t",
                k.label, ratio(requests, e), ratio(requests, x), ll(requests),
                percent(requests, lock), ratio(granted, e), ratio(granted, x), ll(granted),
                percent(granted, of), ratio(waited, e), ratio(waited, x), ll(waited),
                percent(waited, of), ratio(deadlock, e), ratio(deadlock, x), ll(deadlock),
                percent(deadlock, deadlocks)))
            return false;
    }
    return true;
}

bool lcks_lines(smon::Lines& out, const smon::sample& s) {
    const int64_t e = s.elapsed;
    const int64_t x = s.xacts;
    int64_t lock = 0;
    int64_t wait = 0;
    int64_t deadlock = 0;
    int64_t ex = 0;
    int64_t sh = 0;
    // This is the same total as in LCKD but with its own ids. It is guarded before printing, so
    // the printed count is the guarded value.
    if (!smon::counter("LCKS", "SUM(FLDVALUE)", kLockWhere, "lock", 160, &lock)) return false;
    lock = smon::guard(lock);
    if (!smon::counter("LCKS", "SUM(FLDVALUE)", "GROUPNAME = 'lock' AND FLDNAME LIKE 'waited%'",
                       "wait", 210, &wait) ||
        !smon::counter("LCKS", "SUM(FLDVALUE)", "GROUPNAME = 'lock' AND FLDNAME = 'deadlocks'",
                       "deadlock", 310, &deadlock) ||
        !smon::counter("LCKS", "FLDVALUE", "GROUPNAME = 'lock' AND FLDNAME = 'promoted_EX_TAB'",
                       "tmp2", 350, &ex) ||
        !smon::counter("LCKS", "FLDVALUE", "GROUPNAME = 'lock' AND FLDNAME = 'promoted_SH_TAB'",
                       "tmp3", 410, &sh))
        return false;
    // Promotions are the EX plus SH table promotions. For example, 3 and 1 give 4, which is
    // printed and is the whole for both shares.
    const int64_t promotions = smon::guard(ex + sh);
    using smon::ll;
    using smon::percent;
    using smon::ratio;
    // Twenty-two fields and no label. Lock and promotions have no percentage; waits, deadlocks, EX
    // and SH have one each.
    if (!out.add(
            "\t%8.2f\t\t%8.2f\t\t%8lld\t\t%8.2f\t\t%8.2f\t\t%7lld\t\t%8.2f\t\t%8.2f\t\t%8.2f\t\t%"
            "7lld\t\t%8.2f\t\t%8.2f\t\t%8.2f\t\t%8lld\t\t%8.2f\t\t%8.2f\t\t%7lld\t\t%8.2f\t\t%"
            "8.2f\t\t%8.2f\t\t%7lld\t\t%8.2f\t",
            ratio(lock, e), ratio(lock, x), ll(lock), ratio(wait, e), ratio(wait, x), ll(wait),
            percent(wait, lock), ratio(deadlock, e), ratio(deadlock, x), ll(deadlock),
            percent(deadlock, lock), ratio(promotions, e), ratio(promotions, x), ll(promotions),
            ratio(ex, e), ratio(ex, x), ll(ex), percent(ex, promotions), ratio(sh, e), ratio(sh, x),
            ll(sh), percent(sh, promotions)))
        return false;
    return true;
}

}  // namespace

// Reached through the driver's table; null when the sample, a counter or a line fails.
r_exec_chain* lckd_proc() { return lckd.run(lckd_lines); }

r_exec_chain* lcks_proc() { return lcks.run(lcks_lines); }
