// The slow-server rule through zemcoll on the scripted server, one case per answer state of
// a cursor and kind of reader: the example set with short passes and time-outs, its server
// changed in the middle of the run (a statement turns late, or stops being late). Each case
// checks what the server received, what zovprobe gets and what the log says.
#include <gtest/gtest.h>

// Built where the scripted test server is (freetds-dev installed).
#ifdef ZOVPROBE_PATH

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "testing/text_count.h"
#include "testing/zemcoll_tds.h"

namespace {

using clock_type = std::chrono::steady_clock;

// Seconds between passes; ZOV_TEST_PASS sets another (10 for a comparison by hand).
int pass_seconds() {
    const char* v = std::getenv("ZOV_TEST_PASS");
    const int n = v != nullptr ? std::atoi(v) : 0;
    return n > 0 ? n : 3;
}

// A text of the statement of each SQL cursor of the set, as the server logs it.
constexpr const char* kSrvstat = "@@cpu_busy";
constexpr const char* kDblist = "master..sysdatabases";
constexpr const char* kProcs = "suser_name(suid)";
constexpr const char* kDbspace = "master..sysusages";
constexpr const char* kSysmon = "master..sysmonitors";
constexpr const char* kSysccconf = "c.value FROM master..syscurconfigs";
constexpr const char* kSysdev = "master..sysdevices";
constexpr const char* kLocks = "master..syslocks";

std::string demo() { return zemcoll_tds::demo_scenario(); }

// The scenario with the answer whose result line begins `result` (every answer: empty)
// held `ms` milliseconds.
std::string late(std::string text, const std::string& result, int ms) {
    const std::string step = "  delay " + std::to_string(ms) + "\n";
    for (size_t at = text.find("  " + result); at != std::string::npos;
         at = text.find("  " + result, at + step.size() + 1))
        text.insert(at, step);
    return text;
}

// The scenario with the answer whose result line begins `result` holding no row.
std::string no_rows(const std::string& text, const std::string& result) {
    const size_t at = text.find("  " + result);
    size_t end = text.find('\n', at) + 1;
    size_t stop = end;
    while (text.compare(stop, 6, "  row ") == 0) stop = text.find('\n', stop) + 1;
    return text.substr(0, end) + text.substr(stop);
}

constexpr auto rows_of = zemcoll_tds::rows_listed;

class SlowRun {
  public:
    // The example set with short passes and `timeout`-second statement time-outs; `edit`,
    // when given, changes the cursor file first.
    bool start(const std::string& scenario, int timeout,
               const std::function<void(std::string&)>& edit, std::string& error) {
        return zemcoll_tds::start_example_set(coll, scenario, pass_seconds(), timeout, 1, edit,
                                              error);
    }
    bool wait_batches(const std::string& text, int n, int seconds) {
        return coll.wait_batches(text, n, seconds);
    }
    zemcoll_tds::Collector coll;
};

struct rule_case {
    const char* name;  // the answer state of the cursor read, and the kind of reader
    int timeout;       // COLL_DB_TIMEOUT
    std::function<void(std::string&)> edit;  // a change to the cursor file, or none
    std::function<std::string()> first;      // the server until the switch
    const char* switch_at;                   // the switch after this statement's first batch
    std::function<std::string()> then;       // the server after it
    const char* until;                       // the case ends after `until_n` batches of this
    int until_n;
    std::function<void(SlowRun&)> check;
};

void PrintTo(const rule_case& c, std::ostream* os) { *os << c.name; }

class AnswerRule : public ::testing::TestWithParam<rule_case> {};

TEST_P(AnswerRule, WhatALateStatementCostsFollowsWhatItsCursorGot) {
    const rule_case& k = GetParam();
    SlowRun run;
    std::string error;
    ASSERT_TRUE(run.start(k.first(), k.timeout, k.edit, error)) << error;
    if (k.switch_at != nullptr) {
        ASSERT_TRUE(run.wait_batches(k.switch_at, 1, 30)) << run.coll.output();
        ASSERT_TRUE(run.coll.set_scenario(k.then(), error)) << error;
    }
    ASSERT_TRUE(run.wait_batches(k.until, k.until_n, 12 * pass_seconds() + 6 * k.timeout))
        << k.until << " " << run.coll.batches(k.until) << "\n"
        << run.coll.output();
    k.check(run);
    std::printf(
        "statements: SRVSTAT %d PROCS %d DBLIST %d DBSPACE %d SYSMON %d SYSCCONF %d "
        "SYSDEV %d LOCKS %d\n",
        run.coll.batches(kSrvstat), run.coll.batches(kProcs), run.coll.batches(kDblist),
        run.coll.batches(kDbspace), run.coll.batches(kSysmon), run.coll.batches(kSysccconf),
        run.coll.batches(kSysdev), run.coll.batches(kLocks));
    const std::string log = run.coll.log();
    std::printf("log: YPP0242E %zu YCD0140E %zu YCD0142E %zu SEL0010W %zu\n",
                count_of(log, "YPP0242E"), count_of(log, "YCD0140E"), count_of(log, "YCD0142E"),
                count_of(log, "SEL0010W"));
    if (std::getenv("ZOV_TEST_PASS") != nullptr) {
        // A comparison by hand: the rows each cursor holds.
        int holding = 0;
        std::string names;
        for (const char* name :
             {"SRVSTAT", "SRVINFO", "DBLIST", "PROCS", "BLOCKED", "DBSPACE", "SYSMON", "ZEMV",
              "SYSCCONF", "SYSDEV", "ZEMENGS", "ZEMSDEVD", "ZEMLOGD", "ZEMSQLD", "ZEMTSKD"}) {
            std::string out;
            if (run.coll.probe({"-n", "1", name}, out) == 0 && rows_of(out, name) > 0) {
                ++holding;
                names += std::string(" ") + name;
            } else if (out.find("Rows:") == std::string::npos) {
                std::printf("%s: %s\n", name, out.substr(0, 200).c_str());
            }
        }
        std::printf("cursors holding rows: %d of 15:%s\n", holding, names.c_str());
    }
}

const char* const kSrvstatResult = "result CPU_BUSY:int";
const char* const kDblistResult = "result DBID:smallint NAME:varchar(30)";
const char* const kSysmonResult = "result GROUPNAME:varchar(30)";
const char* const kNumengResult = "result NUMENG:int";
const char* const kSysdevResult = "result DEVNAME:varchar(30)";
const char* const kLocksResult = "result SPID:smallint DBID:smallint";

// Asks zovprobe for `name` until it lists rows, at most `seconds`: the rows it got last.
int rows_within(SlowRun& r, const char* name, int seconds) {
    const auto end = clock_type::now() + std::chrono::seconds(seconds);
    std::string out;
    int rows = -1;
    while (rows <= 0 && clock_type::now() < end) {
        if (r.coll.probe({"-n", "1", name}, out) == 0) rows = rows_of(out, name);
        if (rows <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    return rows;
}

// zovprobe asks for LOCKS (a demand cursor) once the server received `n` batches of `text`
// (one under way): its status and output.
int ask_locks_during(SlowRun& r, const char* text, int n, std::string& out) {
    if (!r.wait_batches(text, n, 30)) return -1;
    return r.coll.probe({"-n", "1", "LOCKS"}, out);
}

INSTANTIATE_TEST_SUITE_P(
    ExampleSet, AnswerRule,
    ::testing::Values(
        // DBLIST is late on its first answer only: DBSPACE, whose statement holds DBLIST's
        // in-list, waits for it and is sent once, on the databases DBLIST named, never on
        // the placeholder of a list not built.
        rule_case{"NeverAnswered_InList",
                  1,
                  {},
                  [] { return late(demo(), kDblistResult, 2500); },
                  kDblist,
                  [] { return demo(); },
                  kDbspace,
                  1,
                  [](SlowRun& r) {
                      std::this_thread::sleep_for(std::chrono::seconds(pass_seconds() + 1));
                      EXPECT_EQ(r.coll.batches(kDbspace), 1);
                      EXPECT_EQ(r.coll.batches("'ZIP'"), 0);
                      EXPECT_EQ(r.coll.batches("'salesdb'"), 1);
                      std::string out;
                      ASSERT_EQ(r.coll.probe({"-n", "1", "DBSPACE"}, out), 0) << out;
                      EXPECT_EQ(rows_of(out, "DBSPACE"), 5) << out;
                  }},
        // SRVSTAT, PROCS's pre-cursor, is late in every pass: after the first pass it is
        // sent once a pass, at the end, by its own turn; PROCS waits for it, and every
        // other cursor runs from the second pass on.
        rule_case{"NeverAnswered_PreCursor",
                  1,
                  {},
                  [] { return late(demo(), kSrvstatResult, 2500); },
                  nullptr,
                  nullptr,
                  kSrvstat,
                  3,
                  [](SlowRun& r) {
                      EXPECT_EQ(r.coll.batches(kSrvstat), 3);
                      EXPECT_EQ(r.coll.batches(kProcs), 0);
                      EXPECT_EQ(r.coll.batches(kSysdev), 2);
                      EXPECT_EQ(count_of(r.coll.log(), "YCD0140E"), 1u) << r.coll.log();
                  }},
        // SRVSTAT answers, then turns late in every pass: PROCS runs in each pass on the
        // row SRVSTAT kept, without sending SRVSTAT again.
        // (In the first pass PROCS sends it again, as a pre-cursor does; the second pass,
        // where it turns late, skips the cursors after it.)
        rule_case{"AnsweredRows_PreCursor",
                  1,
                  {},
                  [] { return demo(); },
                  kSysdev,
                  [] { return late(demo(), kSrvstatResult, 2500); },
                  kSrvstat,
                  5,
                  [](SlowRun& r) {
                      EXPECT_EQ(r.coll.batches(kSrvstat), 5);
                      EXPECT_EQ(r.coll.batches(kProcs), 3);
                      EXPECT_EQ(r.coll.batches(kSysdev), 3);
                      std::string out;
                      ASSERT_EQ(r.coll.probe({"-n", "1", "SRVSTAT", "PROCS"}, out), 0) << out;
                      EXPECT_EQ(rows_of(out, "SRVSTAT"), 1) << out;
                      EXPECT_GT(rows_of(out, "PROCS"), 0) << out;
                  }},
        // SYSMON is late in every pass: the monitor cursors computed from it wait for it,
        // without a line for each counter they cannot read.
        rule_case{"NeverAnswered_Monitor",
                  1,
                  {},
                  [] { return late(demo(), kSysmonResult, 2500); },
                  nullptr,
                  nullptr,
                  kSysmon,
                  3,
                  [](SlowRun& r) {
                      const std::string log = r.coll.log();
                      EXPECT_EQ(count_of(log, "SEL0010W"), 0u) << log;
                      std::string out;
                      ASSERT_EQ(r.coll.probe({"-n", "1", "ZEMENGS", "SYSDEV"}, out), 0) << out;
                      EXPECT_EQ(rows_of(out, "ZEMENGS"), 0) << out;
                      EXPECT_GT(rows_of(out, "SYSDEV"), 0) << out;
                  }},
        // SYSCCONF (every third pass here) answers with no row, then turns late: it keeps
        // its empty answer and waits its interval like a cursor with rows, instead of being
        // asked again in every pass.
        rule_case{"AnsweredNone_Interval", 1,
                  [](std::string& text) {
                      // Its interval: three passes.
                      static const std::regex interval(
                          "(cursor SYSCCONF;[\\s\\S]*?\n  interval )[0-9]+;");
                      text = std::regex_replace(text, interval,
                                                "$01" + std::to_string(3 * pass_seconds()) + ";",
                                                std::regex_constants::format_first_only);
                  },
                  [] { return no_rows(demo(), kNumengResult); }, kSysccconf,
                  [] { return late(no_rows(demo(), kNumengResult), kNumengResult, 2500); }, kSysdev,
                  8, [](SlowRun& r) { EXPECT_LE(r.coll.batches(kSysccconf), 4); }},
        // Every statement stalls from the second pass on (SRVSTAT, its first, is the third
        // SRVSTAT batch: PROCS sends it too in the first pass), with time-outs longer than
        // half the requesters' wait (10 s here): a demand request made during the stalled pass
        // is answered within its requester's wait. LOCKS is asked with what is left of that
        // wait as its time-out; it stalls too, and the request gets what LOCKS holds (no row)
        // with one YCD0142E.
        rule_case{"NeverAnswered_DemandDuringAStalledPass",
                  6,
                  {},
                  [] { return demo(); },
                  kSysdev,
                  [] { return late(demo(), "result", 30000); },
                  kSrvstat,
                  3,
                  [](SlowRun& r) {
                      std::string out;
                      ASSERT_EQ(r.coll.probe({"-n", "1", "LOCKS"}, out), 0) << out;
                      EXPECT_EQ(rows_of(out, "LOCKS"), 0) << out;
                      EXPECT_EQ(r.coll.batches(kLocks), 1);
                      const std::string log = r.coll.log();
                      EXPECT_EQ(count_of(log, "YCD0142E"), 1u) << log;
                      EXPECT_EQ(count_of(log, "the next request asks again"), 1u) << log;
                  }},
        // SRVSTAT is late in every pass, LOCKS's own statement is fast: a demand request
        // made while SRVSTAT waits at the end of a pass gets LOCKS's rows, fresh, within its
        // requester's wait; another statement's time-out is no reason to refuse it.
        rule_case{"DemandBesideAnotherLateStatement",
                  6,
                  {},
                  [] { return late(demo(), kSrvstatResult, 30000); },
                  nullptr,
                  nullptr,
                  kSrvstat,
                  2,
                  [](SlowRun& r) {
                      for (int n = 3; n <= 4; ++n) {
                          std::string out;
                          ASSERT_EQ(ask_locks_during(r, kSrvstat, n, out), 0) << out;
                          EXPECT_EQ(rows_of(out, "LOCKS"), 2) << out << r.coll.log();
                      }
                      // (The second may be answered from rows LOCKS keeps while fresh.)
                      EXPECT_GE(r.coll.batches(kLocks), 1);
                      EXPECT_EQ(count_of(r.coll.log(), "YCD0142E"), 0u) << r.coll.log();
                  }},
        // SRVSTAT is late in every pass, so passes come back to back: zovprobe asks for
        // DBLIST, LOCKS and SRVINFO while it waits. The collector answers DBLIST after that
        // pass and reads LOCKS after the next one: its wait is counted from DBLIST's answer,
        // not from before that pass, and LOCKS's fast statement gives its rows, fresh.
        rule_case{
            "DemandNamedAfterAnotherName",
            6,
            {},
            [] { return late(demo(), kSrvstatResult, 30000); },
            nullptr,
            nullptr,
            kSrvstat,
            2,
            [](SlowRun& r) {
                ASSERT_TRUE(r.wait_batches(kSrvstat, 3, 30)) << r.coll.output();
                std::string out;
                ASSERT_EQ(r.coll.probe({"-n", "1", "DBLIST", "LOCKS", "SRVINFO"}, out), 0) << out;
                EXPECT_GT(rows_of(out, "DBLIST"), 0) << out;
                EXPECT_EQ(rows_of(out, "LOCKS"), 2) << out << r.coll.log();
                EXPECT_EQ(rows_of(out, "SRVINFO"), 1) << out;
                EXPECT_EQ(r.coll.batches(kLocks), 1);
                EXPECT_EQ(count_of(r.coll.log(), "YCD0142E"), 0u) << r.coll.log();
            }},
        // LOCKS's own statement is late: the request gets what LOCKS holds (no row) within
        // its requester's wait, with one YCD0142E that says the next request asks again.
        rule_case{"DemandBesideItsOwnLateStatement",
                  6,
                  {},
                  [] { return late(demo(), kLocksResult, 30000); },
                  nullptr,
                  nullptr,
                  kSysdev,
                  2,
                  [](SlowRun& r) {
                      std::string out;
                      ASSERT_EQ(r.coll.probe({"-n", "1", "LOCKS"}, out), 0) << out;
                      EXPECT_EQ(rows_of(out, "LOCKS"), 0) << out;
                      EXPECT_EQ(r.coll.batches(kLocks), 1);
                      const std::string log = r.coll.log();
                      EXPECT_EQ(count_of(log, "YCD0142E"), 1u) << log;
                      EXPECT_EQ(count_of(log, "the next request asks again"), 1u) << log;
                  }},
        // DBLIST runs DBSPACE first, whose statement holds DBLIST's in-list: two cursors not
        // sent yet that read each other, on a healthy server. Neither waits for the other
        // for ever: DBSPACE's first run carries the placeholder, as the file orders it, then
        // DBLIST, DBSPACE and PROCS (which bases on DBLIST) hold rows, and no reader waits.
        rule_case{"NotSentYet_PreCursorReadingItsReader", 1,
                  [](std::string& text) {
                      const std::string at = "cursor DBLIST;\n";
                      text.insert(text.find(at) + at.size(), "  pre_cursor DBSPACE;\n");
                  },
                  [] { return demo(); }, nullptr, nullptr, kDbspace, 1,
                  [](SlowRun& r) {
                      for (const char* name : {"DBLIST", "DBSPACE", "PROCS"})
                          EXPECT_GT(rows_within(r, name, 3 * pass_seconds() + 4), 0) << name;
                      EXPECT_GE(r.coll.batches("'ZIP'"), 1);
                      EXPECT_GE(r.coll.batches("'salesdb'"), 1);
                      EXPECT_EQ(count_of(r.coll.log(), "CGN1527I"), 0u) << r.coll.log();
                  }},
        // SYSCCONF is late on its first answer: ZEMENGS and ZEMSQLD, whose procedures read
        // its engine count, wait for it instead of failing on a cursor never answered, and
        // ZEMENGS holds its row within two passes of SYSCCONF's first answer.
        rule_case{"NeverAnswered_MonitorOverSysccconf",
                  1,
                  {},
                  [] { return late(demo(), kNumengResult, 2500); },
                  kSysccconf,
                  [] { return demo(); },
                  kSysccconf,
                  2,
                  [](SlowRun& r) {
                      EXPECT_GT(rows_within(r, "ZEMENGS", 3 * pass_seconds() + 4), 0);
                      const std::string log = r.coll.log();
                      EXPECT_EQ(count_of(log, "ENGS0020E"), 0u) << log;
                      EXPECT_EQ(count_of(log, "SQLD0030E"), 0u) << log;
                  }},
        // SYSDEV is late on its first answer: ZEMSDEVD, whose procedure walks its rows, waits
        // for it and then holds a row for each device.
        rule_case{"NeverAnswered_MonitorOverSysdev",
                  1,
                  {},
                  [] { return late(demo(), kSysdevResult, 2500); },
                  kSysdev,
                  [] { return demo(); },
                  kSysdev,
                  2,
                  [](SlowRun& r) {
                      EXPECT_GT(rows_within(r, "ZEMSDEVD", 3 * pass_seconds() + 4), 0);
                      const std::string log = r.coll.log();
                      EXPECT_EQ(count_of(log, "SEL0010W"), 0u) << log;
                  }}),
    [](const ::testing::TestParamInfo<rule_case>& info) { return std::string(info.param.name); });

}  // namespace

#endif  // ZOVPROBE_PATH
