// The example set collected every 10 seconds from the demo server with 2-second time-outs,
// while one statement answers late (after 5 seconds): a slow server costs time, never a
// cursor's rows. A late cursor without rows stays due and the cursors that iterate over it
// follow it; one with rows keeps them and waits its interval; the cursors a time-out made
// a pass skip run in the next pass before the late one; and during a first pass that the
// server stalls no request is answered, as the README says.
#include <gtest/gtest.h>

// Built where the scripted test server is (freetds-dev installed).
#ifdef ZOVPROBE_PATH

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "testing/text_count.h"
#include "testing/zemcoll_tds.h"

namespace {

using clock_type = std::chrono::steady_clock;

constexpr int kPass = 10;  // seconds between passes; every cursor of 60 s runs in each

// A text of the statement of each SQL cursor of the set, as the server logs it.
constexpr const char* kSrvinfo = "@@servername";
constexpr const char* kDblist = "master..sysdatabases";
constexpr const char* kBlocked = "WHERE blocked > 0";
constexpr const char* kDbspace = "master..sysusages";
constexpr const char* kSysmon = "master..sysmonitors";
constexpr const char* kZemv = "STARTTIME = datediff";
constexpr const char* kSysccconf = "master..syscurconfigs";
constexpr const char* kSysdev = "master..sysdevices";

std::string demo() { return zemcoll_tds::demo_scenario(); }

// The demo server with the statement whose result begins `result` answered 5 seconds late.
std::string late_at(const std::string& result) {
    std::string text = demo();
    const size_t at = text.find("  " + result);
    if (at != std::string::npos) text.insert(at, "  delay 5000\n");
    return text;
}

constexpr auto rows_of = zemcoll_tds::rows_listed;

class LateStatementsTds {
  public:
    // Starts the collector on the example set with 10-second passes; `edit` changes the
    // cursor file first.
    bool start(const std::string& scenario, int timeout, std::string& error,
               const std::function<void(std::string&)>& edit = nullptr) {
        return zemcoll_tds::start_example_set(coll, scenario, kPass, timeout, 5, edit, error);
    }
    bool wait_batches(const std::string& text, int n, int seconds) {
        return coll.wait_batches(text, n, seconds);
    }
    zemcoll_tds::Collector coll;
};

// When the late statement answers late.
enum class lateness {
    first_only,   // its first answer only
    after_first,  // every answer after the first
    always,       // every answer
};

struct late_case {
    const char* name;
    const char* late_result;  // the result line of the late statement
    lateness when;
    const char* late_text;  // a text of the late statement, as the server logs it
    std::pair<const char*, const char*> edit;  // a change to the cursor file, or none
    // Waits until the server received `until_n` batches holding `until`, then checks what
    // it received by then (each statement holding the text, `n` times) and the rows that
    // zovprobe gets (-2: any number but 0).
    const char* until;
    int until_n;
    std::vector<std::pair<const char*, int>> sent;
    std::vector<std::pair<const char*, int>> rows;
    size_t timeouts;  // YPP0242E
    size_t skips;     // YCD0140E: passes that skipped cursors after a time-out
};

void PrintTo(const late_case& c, std::ostream* os) { *os << c.name; }

class LateStatements : public ::testing::TestWithParam<late_case>, public LateStatementsTds {};

TEST_P(LateStatements, OneLateStatementCostsATimeOutNotTheRowsOfTheOthers) {
    const late_case& k = GetParam();
    const std::string late = late_at(k.late_result);
    std::string error;
    ASSERT_TRUE(start(k.when == lateness::after_first ? demo() : late, 2, error,
                      [&k](std::string& text) {
                          if (k.edit.first == nullptr) return;
                          const size_t at = text.find(k.edit.first);
                          ASSERT_NE(at, std::string::npos) << k.edit.first;
                          text.replace(at, std::string(k.edit.first).size(), k.edit.second);
                      }))
        << error;
    if (k.when != lateness::always) {
        // The request under way keeps the answers it began with.
        ASSERT_TRUE(wait_batches(k.late_text, 1, 30)) << coll.output();
        ASSERT_TRUE(coll.set_scenario(k.when == lateness::first_only ? demo() : late, error))
            << error;
    }
    const bool reached = wait_batches(k.until, k.until_n, 5 * kPass);
    std::string seen;
    for (const auto& [text, n] : k.sent) {
        const int got = coll.batches(text);
        seen += std::string(text) + " " + std::to_string(got) + "; ";
        EXPECT_EQ(got, n) << text;
    }
    std::printf("statements: %s\n", seen.c_str());
    ASSERT_TRUE(reached) << k.until << " " << coll.batches(k.until) << "\n" << coll.output();
    // Answered when the pass under way has ended.
    std::vector<std::string> words = {"-n", "1"};
    for (const auto& [name, n] : k.rows) words.push_back(name);
    std::string out;
    ASSERT_EQ(coll.probe(words, out), 0) << out;
    for (const auto& [name, n] : k.rows) {
        const int got = rows_of(out, name);
        std::printf("%s Rows:%d\n", name, got);
        if (n == -2)
            EXPECT_GT(got, 0) << name << "\n" << out;
        else
            EXPECT_EQ(got, n) << name << "\n" << out;
    }
    const std::string text = coll.log();
    EXPECT_EQ(count_of(text, "YPP0242E"), k.timeouts) << text;
    EXPECT_EQ(count_of(text, "YCD0140E"), k.skips) << text;
    // The server answered throughout: no pass is told as one without it.
    EXPECT_EQ(count_of(text, "YCD0146I"), 0u) << text;
}

INSTANTIATE_TEST_SUITE_P(
    ExampleSet, LateStatements,
    ::testing::Values(
        // SRVINFO ("once") is late at start-up: asked again in the next pass, after the
        // others; DBSPACE, which iterates over it, follows it in that pass.
        late_case{"OnceCursorLateOnItsFirstRun",
                  "result SRVNAME:varchar(30) MAXCONN:int",
                  lateness::first_only,
                  kSrvinfo,
                  {},
                  kDbspace,
                  1,
                  {{kSrvinfo, 2}, {kDbspace, 1}},
                  {{"SRVINFO", 1}, {"DBSPACE", 5}},
                  1,
                  1},
        // DBSPACE's own statement is late on its first run: asked again in the next pass.
        late_case{"IteratingCursorLateOnItsFirstRun",
                  "result DBNAME:varchar(30) ALLOC_PAGES:int",
                  lateness::first_only,
                  kDbspace,
                  {},
                  kDbspace,
                  2,
                  {{kSrvinfo, 1}, {kDbspace, 2}},
                  {{"SRVINFO", 1}, {"DBSPACE", 5}},
                  1,
                  1},
        // BLOCKED is late in every pass: from the second pass on it runs last, and every
        // cursor after it in the file runs in each pass and holds rows; the demand cursor
        // LOCKS is answered between passes.
        late_case{
            "OneStatementLateEveryPass",
            "result SPID:smallint BLOCKER:smallint WAITSEC:int",
            lateness::always,
            kBlocked,
            {},
            kBlocked,
            3,
            {{kBlocked, 3}, {kDbspace, 1}, {kSysmon, 2}, {kZemv, 2}, {kSysccconf, 2}, {kSysdev, 2}},
            {{"BLOCKED", 0},
             {"DBSPACE", 5},
             {"SYSMON", -2},
             {"ZEMV", 1},
             {"SYSCCONF", 1},
             {"SYSDEV", -2},
             {"ZEMENGS", 1},
             {"LOCKS", 2}},
            3,
            1},
        // DBLIST (every 20 seconds here) holds its rows and is late from its second run
        // on: it keeps them and waits its interval; the cursors its time-out made the pass
        // skip run in the next pass.
        late_case{"ACursorWithRowsLateWaitsItsInterval",
                  "result DBID:smallint NAME:varchar(30) STATUS:smallint",
                  lateness::after_first,
                  kDblist,
                  {"  interval 300;", "  interval 20;"},
                  kSysmon,
                  3,
                  {{kDblist, 2}, {kSysmon, 3}},
                  {{"DBLIST", 5}},
                  1,
                  1}),
    [](const ::testing::TestParamInfo<late_case>& info) { return std::string(info.param.name); });

// The server stalls the first login, with 15-second time-outs: the collector's request
// pipe comes after the first pass, so a probe during that pass gives up ("Open Pipe error
// 2") after its ten tries a second apart. The pass spends its one time-out and skips the
// other SQL cursors; requests are answered from then on, the next pass collects everything
// on a new login, and SHUTDOWN ends the collector at once.
TEST(StalledFirstPass, NoRequestIsAnsweredUntilTheFirstPassEnds) {
    LateStatementsTds t;
    std::string error;
    ASSERT_TRUE(t.start("login delay 600000\n" + demo(), 15, error)) << error;
    // The login under way keeps its delay; the next one is answered.
    auto logins = [&t] {
        int n = 0;
        for (const auto& e : t.coll.server().log()) n += e.kind == zovtds::LogEntry::Login;
        return n;
    };
    const auto end = clock_type::now() + std::chrono::seconds(30);
    while (logins() == 0 && clock_type::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(logins(), 1) << t.coll.output();
    ASSERT_TRUE(t.coll.set_scenario(demo(), error)) << error;
    std::string out;
    const auto asked = clock_type::now();
    EXPECT_NE(t.coll.probe({"-n", "1", "SRVSTAT"}, out), 0) << out;
    EXPECT_NE(out.find("Open Pipe error 2"), std::string::npos) << out;
    EXPECT_GE(clock_type::now() - asked, std::chrono::seconds(9)) << out;
    EXPECT_EQ(t.coll.batches(""), 0);
    ASSERT_TRUE(t.coll.wait_for("YCD0140E", 60)) << t.coll.output();
    // The next pass: a login and every statement.
    ASSERT_TRUE(t.wait_batches(kSysdev, 1, 3 * kPass)) << t.coll.output();
    EXPECT_EQ(logins(), 2);
    EXPECT_EQ(t.coll.probe({"-n", "1", "SRVSTAT", "SYSMON"}, out), 0) << out;
    EXPECT_EQ(rows_of(out, "SRVSTAT"), 1) << out;
    EXPECT_GT(rows_of(out, "SYSMON"), 0) << out;
    ASSERT_EQ(t.coll.probe({"-n", "1", "SHUTDOWN"}, out), 0) << out;
    EXPECT_EQ(t.coll.wait_exit(10), 0) << t.coll.output();
    const std::string text = t.coll.log();
    EXPECT_EQ(count_of(text, "YCD0130E"), 1u) << text;
    EXPECT_NE(text.find("time-out after 15 seconds"), std::string::npos) << text;
    EXPECT_EQ(count_of(text, "YCD0140E"), 1u) << text;
    EXPECT_NE(text.find("Quit request received."), std::string::npos) << text;
}

}  // namespace

#endif  // ZOVPROBE_PATH
