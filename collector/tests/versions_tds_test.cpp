// zemcoll on the scripted test server with cursors whose version changes at every pass, both
// ways: the pre-cursor written before the if runs before each run of either version, and the
// iterator written before it iterates (its iterate_where filtering) in either version.
#include <gtest/gtest.h>

// Built where the scripted test server is (freetds-dev installed).
#ifdef ZOVPROBE_PATH

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "testing/zemcoll_tds.h"

namespace {

using zovtds::LogEntry;

// PROCS and DBSPACE read their own last rows in their if: each version's answer leads to the
// other version, so the versions take turns pass by pass (the first pass, with no row yet,
// runs the first version). SRVSTAT runs on its own in the first pass only; after that only
// as PROCS's pre-cursor. DBSPACE iterates over SRVINFO's rows whose MAXCONN is above 0.
const char* const kCursors = R"(cursor SRVSTAT;
  INSERT INTO SRVSTAT (CONNS) VALUES (:INT!CONNS);
  insert_select select conns from srvstat;
  interval 3600;
  empty;
  class 1;
cursor SRVINFO;
  INSERT INTO SRVINFO (SRVNAME, MAXCONN) VALUES (:SRVNAME, :INT!MAXCONN);
  insert_select select srvname, maxconn from srvinfo;
  interval 1;
  empty;
  class 1;
cursor PROCS;
  INSERT INTO PROCS (SPID, BUSY) VALUES (:INT!SPID, :INT!BUSY);
  pre_cursor SRVSTAT;
  if BUSY = 0;
    insert_select select spid, busy from procs_quiet;
  else;
    insert_select select spid, busy from procs_busy;
  endif;
  interval 1;
  empty;
  class 1;
cursor DBSPACE;
  INSERT INTO DBSPACE (DBNAME, TIGHT) VALUES (:DBNAME, :INT!TIGHT);
  iterate SRVINFO;
  iterate_where MAXCONN > 0;
  if TIGHT = 0;
    insert_select select dbname, tight from space_free;
  else;
    insert_select select dbname, tight from space_full;
  endif;
  interval 1;
  empty;
  class 1;
end;
)";

const char* const kScenario = R"(batch select conns from srvstat
  result CONNS:int
  row {n}
batch select srvname, maxconn from srvinfo
  result SRVNAME:varchar(8) MAXCONN:int
  row 'alpha' 100
  row 'beta' 0
  row 'gamma' 50
batch select spid, busy from procs_quiet
  result SPID:int BUSY:int
  row 11 1
batch select spid, busy from procs_busy
  result SPID:int BUSY:int
  row 12 0
batch select dbname, tight from space_free
  result DBNAME:varchar(8) TIGHT:int
  row 'salesdb' 1
batch select dbname, tight from space_full
  result DBNAME:varchar(8) TIGHT:int
  row 'salesdb' 0
)";

// The batches of one pass, from its SRVINFO statement up to the next.
using pass_batches = std::vector<std::string>;

std::vector<pass_batches> passes_of(const std::vector<LogEntry>& log) {
    std::vector<pass_batches> passes;
    for (const LogEntry& e : log) {
        if (e.kind != LogEntry::Batch) continue;
        if (e.text.find("from srvinfo") != std::string::npos) passes.emplace_back();
        if (!passes.empty()) passes.back().push_back(e.text);
    }
    return passes;
}

int count_in(const pass_batches& p, const std::string& what) {
    int n = 0;
    for (const std::string& b : p) n += b.find(what) != std::string::npos;
    return n;
}

std::string show(const pass_batches& p) {
    std::string s;
    for (const std::string& b : p) s += "  " + b + "\n";
    return s;
}

TEST(VersionsTds, PreCursorAndIteratorServeEveryVersionAcrossSwitches) {
    zemcoll_tds::Collector coll;
    coll.interval = 1;
    std::string error;
    ASSERT_TRUE(coll.start(kScenario, kCursors, false, 1, error)) << error;
    // Six whole passes: five version changes, three one way and two the other.
    constexpr int kPasses = 6;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (coll.batches("from srvinfo") <= kPasses && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::vector<pass_batches> passes = passes_of(coll.server().log());
    ASSERT_GT(passes.size(), static_cast<size_t>(kPasses)) << coll.output();

    for (int i = 0; i < kPasses; ++i) {
        const pass_batches& p = passes[static_cast<size_t>(i)];
        const bool first = i % 2 == 0;
        SCOPED_TRACE("pass " + std::to_string(i + 1) + ":\n" + show(p));
        // PROCS ran once, in the version of this turn, right after its pre-cursor.
        const char* procs = first ? "from procs_quiet" : "from procs_busy";
        ASSERT_EQ(count_in(p, "from procs_"), 1);
        EXPECT_EQ(count_in(p, procs), 1);
        EXPECT_EQ(count_in(p, "from srvstat"), 1);
        for (size_t k = 0; k < p.size(); ++k) {
            if (p[k].find("from procs_") == std::string::npos) continue;
            EXPECT_TRUE(k > 0 && p[k - 1].find("from srvstat") != std::string::npos);
        }
        // DBSPACE stepped over alpha and gamma, in the version of this turn.
        const char* space = first ? "from space_free" : "from space_full";
        EXPECT_EQ(count_in(p, "from space_"), 2);
        EXPECT_EQ(count_in(p, space), 2);
    }
    const std::string out = coll.output();
    EXPECT_EQ(out.find("PIT4485"), std::string::npos) << out;
    EXPECT_EQ(out.find("PIT4490"), std::string::npos) << out;
}

}  // namespace

#endif  // ZOVPROBE_PATH
