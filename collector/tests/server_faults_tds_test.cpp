// zemcoll against a server that stalls, drops its connection or refuses the login: a pass
// spends at most one time-out on it, a dropped connection is made again within the pass,
// refused logins back off, and zovprobe is answered from the rows held all along.
#include <gtest/gtest.h>

// Built where the scripted test server is (freetds-dev installed).
#ifdef ZOVPROBE_PATH

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "testing/text_count.h"
#include "testing/zemcoll_tds.h"

namespace {

using zovtds::LogEntry;
using clock_type = std::chrono::steady_clock;

// The heads of the SQL cursors of these tests, and the rest of a cursor collected every
// `seconds` that keeps only its last sample.
const std::string kCursorCa =
    "cursor CA;\n  INSERT INTO CA (V) VALUES (:INT!V);\n  insert_select select v from ta;\n";
const std::string kCursorCb =
    "cursor CB;\n  INSERT INTO CB (NAME, NUM) VALUES (:NAME, :INT!NUM);\n"
    "  insert_select select name, num from tb;\n";
const std::string kCursorCc =
    "cursor CC;\n  INSERT INTO CC (W) VALUES (:INT!W);\n  insert_select select w from tc;\n";
std::string every(int seconds) {
    return "  interval " + std::to_string(seconds) + ";\n  empty;\n  class 1;\n";
}

// Three SQL cursors collected every pass.
const std::string kCursors =
    kCursorCa + every(1) + kCursorCb + every(1) + kCursorCc + every(1) + "end;\n";

const std::string kTa = "batch select v from ta\n  result V:int\n  row 1\n";
const std::string kTb =
    "batch select name, num from tb\n  result NAME:varchar(8) NUM:int\n  row 'alpha' 1\n"
    "  row 'beta' 2\n";
const std::string kTc = "batch select w from tc\n  result W:int\n  row 3\n";
const std::string kGood = kTa + kTb + kTc;

// What zovprobe prints for CB's rows of the good sample (NAME, then NUM as 4 bytes).
const char* const kGoodCb = "*********Cursor:CB, Rows:2\nalpha.......\n\nbeta........\n\n";

constexpr int kTimeout = 2;   // COLL_DB_TIMEOUT of these tests
constexpr int kInterval = 3;  // seconds between passes: a time-out fits in one
// Room for a loaded sanitizer build on top of what a pass must take.
constexpr auto kSlack = std::chrono::seconds(8);

// The collector's log cut into its failed passes: the text up to each "One or more
// interval cursors failed".
std::vector<std::string> failed_passes(const std::string& log) {
    std::vector<std::string> out;
    size_t from = 0;
    for (size_t at = log.find("CGN1525E"); at != std::string::npos;
         at = log.find("CGN1525E", at + 1)) {
        out.push_back(log.substr(from, at - from));
        from = at + 1;
    }
    return out;
}

class ServerFaultsTds : public ::testing::Test {
  protected:
    // Starts the collector on `scenario`: a pass every `interval` seconds, 2-second
    // time-outs.
    void start(const std::string& scenario, int interval = kInterval,
               const std::string& cursors = kCursors) {
        coll_.interval = interval;
        coll_.collector_env = {"COLL_DB_TIMEOUT=" + std::to_string(kTimeout)};
        std::string error;
        ASSERT_TRUE(coll_.start(scenario, cursors, false, 1, error)) << error;
    }
    void switch_to(const std::string& scenario) {
        std::string error;
        ASSERT_TRUE(coll_.set_scenario(scenario, error)) << error;
    }
    int entries(LogEntry::Kind kind, const std::string& text = "") {
        int n = 0;
        for (const auto& e : coll_.server().log())
            n += e.kind == kind && e.text.find(text) != std::string::npos;
        return n;
    }
    // Waits until the server has logged `n` entries of the kind (holding `text`); the
    // arrival time of the last, or nothing after `seconds`.
    bool wait_entries(LogEntry::Kind kind, int n, int seconds, clock_type::time_point* at,
                      const std::string& text = "") {
        const auto end = clock_type::now() + std::chrono::seconds(seconds);
        while (clock_type::now() < end) {
            if (entries(kind, text) >= n) {
                if (at) *at = clock_type::now();
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // Asks for `name`, checking the answer holds `rows`; the time it took.
    clock_type::duration probe_rows(const std::string& name, const std::string& rows) {
        std::string out;
        const auto t0 = clock_type::now();
        EXPECT_EQ(coll_.probe({"-n", "1", name}, out), 0) << out;
        const auto took = clock_type::now() - t0;
        EXPECT_NE(out.find(rows), std::string::npos) << out << coll_.output();
        return took;
    }
    // The first pass done on good answers.
    void first_pass() {
        ASSERT_TRUE(wait_entries(LogEntry::Batch, 1, 30, nullptr, "from tc")) << coll_.output();
    }
    zemcoll_tds::Collector coll_;
};

long ms(clock_type::duration d) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

// The connection drops in the first cursor and the login that makes it again stalls: the
// pass spends one time-out, skips the two other cursors with one message, and so does
// every pass after it; zovprobe gets the rows of the last good pass meanwhile.
TEST_F(ServerFaultsTds, AStalledLoginCostsOneTimeOutAPass) {
    start(kGood);
    first_pass();
    const int tb = entries(LogEntry::Batch, "from tb");
    const int tc = entries(LogEntry::Batch, "from tc");
    switch_to("login delay 600000\nbatch select v from ta\n  drop\n" + kTb + kTc);
    clock_type::time_point login[4];
    std::future<clock_type::duration> waited;
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(wait_entries(LogEntry::Login, 2 + i, 30, &login[i])) << coll_.output();
        // Asked while the login stalls: answered when the pass has ended.
        if (i == 1)
            waited = std::async(std::launch::async, [this] { return probe_rows("CB", kGoodCb); });
    }
    const clock_type::duration probe_wait = waited.get();
    std::printf("probe waited %ld ms\n", ms(probe_wait));
    EXPECT_LT(probe_wait, std::chrono::seconds(kTimeout) + kSlack);
    for (int i = 1; i < 4; ++i) {
        // One login a pass: the logins come a pass apart.
        std::printf("pass %d: %ld ms\n", i, ms(login[i] - login[i - 1]));
        EXPECT_LT(login[i] - login[i - 1], std::chrono::seconds(kInterval) + kSlack);
    }
    EXPECT_EQ(entries(LogEntry::Batch, "from tb"), tb);
    EXPECT_EQ(entries(LogEntry::Batch, "from tc"), tc);
    ASSERT_TRUE(coll_.wait_for("CGN1525E", 10)) << coll_.output();
    const std::vector<std::string> passes = failed_passes(coll_.log());
    ASSERT_GE(passes.size(), 3u) << coll_.output();
    // The pass of the drop: CA lost the connection, CB's new login stalled, CC skipped.
    EXPECT_EQ(count_of(passes[0], "YPP0243E"), 1u) << passes[0];
    EXPECT_EQ(count_of(passes[0], "YCD0130E"), 1u) << passes[0];
    EXPECT_EQ(count_of(passes[0], "time-out; 1 SQL cursors skipped in this pass"), 1u) << passes[0];
    for (size_t i = 1; i < passes.size(); ++i) {
        const std::string& p = passes[i];
        EXPECT_EQ(count_of(p, "YCD0130E"), 1u) << p;
        EXPECT_EQ(count_of(p, "time-out after 2 seconds"), 1u) << p;
        EXPECT_EQ(count_of(p, "YCD0140E"), 1u) << p;
        EXPECT_EQ(count_of(p, "time-out; 2 SQL cursors skipped in this pass"), 1u) << p;
        EXPECT_EQ(count_of(p, "CGN1521E"), 1u) << p;  // the cursor that tried, not the skipped
    }
}

// One statement stalls in every pass: it times out, and in that first pass the cursor
// after it is skipped; from the next pass on the late cursor runs last, so that the others
// run in every pass (the one before it on a connection made again at the start of each)
// and the late one keeps the rows of its last good run.
TEST_F(ServerFaultsTds, AStalledStatementCostsOneTimeOutAPass) {
    start(kGood);
    first_pass();
    const int tc = entries(LogEntry::Batch, "from tc");
    const int logins = entries(LogEntry::Login);
    const int ta = entries(LogEntry::Batch, "from ta");
    switch_to(kTa + "batch select name, num from tb\n  delay 600000\n" + kTc);
    clock_type::time_point sent[4];
    std::future<clock_type::duration> waited;
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(wait_entries(LogEntry::Batch, entries(LogEntry::Batch, "from tb") + 1, 30,
                                 &sent[i], "from tb"))
            << coll_.output();
        // Asked while the statement stalls.
        if (i == 1)
            waited = std::async(std::launch::async, [this] { return probe_rows("CB", kGoodCb); });
    }
    EXPECT_LT(waited.get(), std::chrono::seconds(kTimeout) + kSlack);
    for (int i = 1; i < 4; ++i)
        EXPECT_LT(sent[i] - sent[i - 1], std::chrono::seconds(kInterval) + kSlack);
    // CC in each pass but the first late one, before CB.
    EXPECT_EQ(entries(LogEntry::Batch, "from tc"), tc + 3);
    EXPECT_GE(entries(LogEntry::Batch, "from ta"), ta + 4);
    // One login a pass: the one after each time-out.
    EXPECT_LE(entries(LogEntry::Login), logins + 4);
    probe_rows("CC", "*********Cursor:CC, Rows:1\n");
    const std::string text = coll_.log();
    EXPECT_NE(text.find("no answer from the server within 2 seconds (time-out)"), std::string::npos)
        << text;
    EXPECT_EQ(text.find("YPP0240W"), std::string::npos) << text;
    const std::vector<std::string> passes = failed_passes(text);
    ASSERT_GE(passes.size(), 3u) << text;
    for (size_t i = 0; i < passes.size(); ++i) {
        EXPECT_EQ(count_of(passes[i], "YPP0242E"), 1u) << passes[i];
        EXPECT_EQ(count_of(passes[i], "time-out; 1 SQL cursors skipped in this pass"),
                  i == 0 ? 1u : 0u)
            << passes[i];
    }
}

// A select of a longer interval (two passes) holds the row of its first run, then answers
// after 5 seconds, past the 2-second time-out: each of its runs costs that one time-out,
// keeps the row and waits its interval; the cursors the time-out made the pass skip run in
// the next pass, and in the pass of its next run it comes last. The server answered
// throughout: no pass is told as one without it.
TEST_F(ServerFaultsTds, ALateSelectCostsOneTimeOutAndHoldsNothingBack) {
    const std::string cursors =
        kCursorCa + every(1) +
        "cursor SLOW;\n  INSERT INTO SLOW (S) VALUES (:INT!S);\n  insert_select select s from "
        "tslow;\n" +
        every(2 * kInterval) + kCursorCb + every(1) + kCursorCc + every(1) + "end;\n";
    const std::string slow = "batch select s from tslow\n  result S:int\n  row 5\n";
    start(kTa + slow + kTb + kTc, kInterval, cursors);
    ASSERT_TRUE(wait_entries(LogEntry::Batch, 1, 30, nullptr, "from tslow")) << coll_.output();
    switch_to(kTa + "batch select s from tslow\n  delay 5000\n  result S:int\n  row 5\n" + kTb +
              kTc);
    // Its first run, then a late one, a pass without it, and the next late one, last.
    ASSERT_TRUE(wait_entries(LogEntry::Batch, 3, 60, nullptr, "from tslow")) << coll_.output();
    const int passes = entries(LogEntry::Batch, "from ta");
    const int tb = entries(LogEntry::Batch, "from tb");
    const int tc = entries(LogEntry::Batch, "from tc");
    // The login of the first pass and the one after the first time-out.
    EXPECT_EQ(entries(LogEntry::Login), 2) << coll_.output();
    EXPECT_GE(passes, 4) << coll_.output();
    // CB and CC in every pass but the one of the first late run.
    EXPECT_EQ(tb, passes - 1) << coll_.output();
    EXPECT_EQ(tc, passes - 1) << coll_.output();
    probe_rows("SLOW", "*********Cursor:SLOW, Rows:1\n");
    probe_rows("CB", kGoodCb);
    const std::string text = coll_.log();
    EXPECT_EQ(count_of(text, "YPP0242E"), 2u) << text;
    EXPECT_EQ(count_of(text, "YCD0140E"), 1u) << text;
    EXPECT_EQ(count_of(text, "time-out; 2 SQL cursors skipped in this pass"), 1u) << text;
    EXPECT_EQ(count_of(text, "YCD0146I"), 0u) << text;
}

// The connection drops in the middle of CB's rows: CB keeps its good sample, the
// connection is made again at once and CC runs in the same pass.
TEST_F(ServerFaultsTds, ADropMidResultIsMadeAgainWithinThePass) {
    start(kGood);
    first_pass();
    const int logins = entries(LogEntry::Login);
    const int tc = entries(LogEntry::Batch, "from tc");
    switch_to(kTa +
              "batch select name, num from tb\n  result NAME:varchar(8) NUM:int\n  row 'x' 9\n"
              "  drop\n  row 'y' 8\n" +
              kTc);
    clock_type::time_point ran[4];
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(wait_entries(LogEntry::Batch, tc + 1 + i, 30, &ran[i], "from tc"))
            << coll_.output();
        // Each pass's CC came on a login made after CB's drop.
        EXPECT_GE(entries(LogEntry::Login), logins + 1 + i);
        const auto waited = probe_rows("CB", kGoodCb);
        EXPECT_LT(waited, kSlack);
    }
    for (int i = 1; i < 4; ++i)
        EXPECT_LT(ran[i] - ran[i - 1], std::chrono::seconds(kInterval) + kSlack);
    std::string out;
    ASSERT_EQ(coll_.probe({"-n", "1", "CB"}, out), 0) << out;
    EXPECT_EQ(out.find("x......"), std::string::npos) << out;
    const std::string text = coll_.log();
    EXPECT_NE(text.find("YPP0243E"), std::string::npos) << text;
    EXPECT_EQ(text.find("YCD0140E"), std::string::npos) << text;
    EXPECT_EQ(text.find("YPP0215E"), std::string::npos) << text;
}

// Every login refused: one attempt in each of the first three passes, then one every fifth
// pass, as the log says; the server's own log counts them.
TEST_F(ServerFaultsTds, RefusedLoginsBackOff) {
    start("login refuse\n" + kGood, 1);
    ASSERT_TRUE(coll_.wait_for("YCD0145E", 30)) << coll_.output();
    // Passes 4 to 7 try nothing; pass 8 tries again.
    for (int passes = 0; passes < 9;) {
        ASSERT_TRUE(coll_.wait_for("CGN1525E", 30)) << coll_.output();
        passes = static_cast<int>(failed_passes(coll_.log()).size());
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const std::vector<std::string> passes = failed_passes(coll_.log());
    const int refused = entries(LogEntry::LoginRefused);
    const int n = static_cast<int>(passes.size());
    auto expected = [](int p) { return (p < 3 ? p : 3) + (p >= 8) + (p >= 13) + (p >= 18); };
    EXPECT_TRUE(refused == expected(n) || refused == expected(n + 1))
        << refused << " refusals in " << n << " passes";
    const std::string text = coll_.log();
    EXPECT_NE(text.find("refused 3 times in a row: one attempt every 5 passes (5 seconds)"),
              std::string::npos)
        << text;
    for (int i = 3; i < 7 && i < n; ++i) {
        EXPECT_EQ(count_of(passes[i], "YCD0130E"), 0u) << passes[i];
        EXPECT_NE(passes[i].find("YCD0141E"), std::string::npos) << passes[i];
    }
    EXPECT_EQ(count_of(text, "YCD0130E"), static_cast<size_t>(refused)) << text;
    // Served meanwhile.
    std::string out;
    EXPECT_EQ(coll_.probe({"-n", "1", "D-STATUS"}, out), 0) << out;
}

// Where a request's wait is counted from, by how the collector comes to find the request
// and by transport, through zemcoll and zovprobe: CA answers 7 s late in every pass, past
// the 6-s time-out, so that each pass spends one time-out; CD is a demand cursor. The
// collector counts the requesters' wait as 9 s, they wait 10 (room for a loaded machine).
struct found_case {
    const char* name;
    bool shm;
    int interval;     // seconds between passes (1: back to back)
    int cd_delay_ms;  // CD's statement
    // Asks zovprobe at the moment the case is about: its status, its output in `out`.
    std::function<int(zemcoll_tds::Collector&, std::string& out)> ask;
    int cd_rows;         // the rows zovprobe lists for CD; -1 either its rows or none
    int login_delay_ms;  // every login to the server takes this long
};

void PrintTo(const found_case& c, std::ostream* os) { *os << c.name; }

class RequestWaits : public ::testing::TestWithParam<found_case> {};

const std::string kCursorCd =
    "cursor CD;\n  INSERT INTO CD (D) VALUES (:INT!D);\n  insert_select select d from td;\n"
    "  demand;\n  stale 0;\n  limit 100;\n  class 1;\n";

// zovprobe asked with `names` once the server received `n` batches of CA (the late one under
// way: from the second pass on CA runs last).
int ask_during_ca(zemcoll_tds::Collector& coll, int n, const std::vector<std::string>& names,
                  std::string& out) {
    if (!coll.wait_batches("from ta", n, 30)) return -1;
    std::vector<std::string> words = {"-n", "1"};
    words.insert(words.end(), names.begin(), names.end());
    return coll.probe(words, out);
}

// Asked at once after the start, while the first pass stalls: no channel yet.
int ask_at_start(zemcoll_tds::Collector& coll, std::string& out) {
    return coll.probe({"-n", "1", "CD"}, out);
}

// Asked while the collector waits between passes.
int ask_between_passes(zemcoll_tds::Collector& coll, std::string& out) {
    if (!coll.wait_for("CGN1525E", 30)) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    return coll.probe({"-n", "1", "CD"}, out);
}

// Asked as ask_between_passes, by a requester that waits exactly the wait the collector
// counts (9 s): its answer must reach it within that, counted from its start.
int ask_within_the_wait(zemcoll_tds::Collector& coll, std::string& out) {
    if (!coll.wait_for("CGN1525E", 30)) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    long got_ms = -1;
    const int status = coll.probe({"-n", "1", "CD"}, out, "*********Cursor:CD", &got_ms);
    std::printf("the answer came %ld ms after the requester started\n", got_ms);
    if (status != 0) return status;
    return got_ms >= 0 && got_ms <= 9000 ? 0 : 98;
}

// The same request, named second: found right after the answer to the first name, with the
// collection due.
int ask_second_name(zemcoll_tds::Collector& coll, std::string& out) {
    return ask_during_ca(coll, 2, {"CB", "CD"}, out);
}

// Found by the look before a cursor of a pass (CA's, the last).
int ask_before_a_cursor(zemcoll_tds::Collector& coll, std::string& out) {
    return ask_during_ca(coll, 2, {"CD"}, out);
}

// Four requesters ask at once, while a pass stalls, for names of every kind (CD twice in
// one): each must end with status 0 and every name it asked answered. Their outputs one
// after another in `out`.
int ask_four_at_once(zemcoll_tds::Collector& coll, std::string& out) {
    if (!coll.wait_batches("from ta", 2, 30)) return -1;
    const std::vector<std::vector<std::string>> asks = {
        {"CB", "CD", "CA"}, {"CD", "CC"}, {"CA", "CD", "CB"}, {"CD", "CD"}};
    std::vector<std::future<std::pair<int, std::string>>> runs;
    for (const auto& names : asks)
        runs.push_back(std::async(std::launch::async, [&coll, names] {
            std::vector<std::string> words = {"-n", "1"};
            words.insert(words.end(), names.begin(), names.end());
            std::string o;
            const int status = coll.probe(words, o);
            return std::make_pair(status, o);
        }));
    int status = 0;
    for (size_t i = 0; i < asks.size(); ++i) {
        auto [s, o] = runs[i].get();
        out += o;
        if (status == 0) status = s;
        for (const std::string& name : asks[i]) {
            const size_t asked =
                static_cast<size_t>(std::count(asks[i].begin(), asks[i].end(), name));
            if (count_of(o, "*********Cursor:" + name + ", Rows:") != asked) {
                std::printf("requester %zu: %s not answered\n", i + 1, name.c_str());
                if (status == 0) status = -2;
            }
        }
    }
    return status;
}

TEST_P(RequestWaits, ARequestIsAnsweredWithinTheWaitItMayHaveLeft) {
    const found_case& k = GetParam();
    const std::string td = "batch select d from td\n  delay " + std::to_string(k.cd_delay_ms) +
                           "\n  result D:int\n  row 7\n  row 8\n";
    const std::string late_ta = "batch select v from ta\n  delay 7000\n  result V:int\n  row 1\n";
    zemcoll_tds::Collector coll;
    coll.interval = k.interval;
    coll.collector_env = {"COLL_DB_TIMEOUT=6", "WAIT_TIMEOUT=9"};
    std::string error;
    const std::string login =
        k.login_delay_ms > 0 ? "login delay " + std::to_string(k.login_delay_ms) + "\n" : "";
    ASSERT_TRUE(coll.start(login + late_ta + kTb + kTc + td,
                           kCursors.substr(0, kCursors.size() - 5) + kCursorCd + "end;\n", k.shm, 1,
                           error))
        << error;
    std::string out;
    const auto t0 = clock_type::now();
    const int status = k.ask(coll, out);
    std::printf("%s: zovprobe %d after %ld ms\n%s", k.name, status, ms(clock_type::now() - t0),
                out.c_str());
    const std::string log = coll.log();
    // Answered within its requester's wait, never left to time out.
    ASSERT_EQ(status, 0) << out << log;
    const int rows = zemcoll_tds::rows_listed(out, "CD");
    if (k.cd_rows >= 0) {
        EXPECT_EQ(rows, k.cd_rows) << out << log;
    }
    // Rows or none for each answer to CD; each none comes with its one YCD0142E.
    size_t none = 0;
    const std::string head = "*********Cursor:CD, Rows:";
    for (size_t at = out.find(head); at != std::string::npos; at = out.find(head, at + 1)) {
        const int n = std::atoi(out.c_str() + at + head.size());
        EXPECT_TRUE(n == 0 || n == 2) << out;
        none += n == 0 ? 1 : 0;
    }
    EXPECT_EQ(count_of(log, "YCD0142E"), none) << log;
}

INSTANTIATE_TEST_SUITE_P(
    FoundHow, RequestWaits,
    ::testing::Values(
        // Shared memory: zovprobe makes the segment and waits in it through the first pass;
        // the collector attaches after that pass. The wait is counted from the segment's
        // making: CD asks with what is left of it and times out; zovprobe gets no row, in
        // its wait.
        found_case{"FirstLookAfterAttach_Shm", true, 10, 7000, ask_at_start, 0, 0},
        // Named pipes: zovprobe's request goes into the collector pipe once it is made, and
        // its wait begins then: CD's rows, fresh.
        found_case{"FirstLookAfterOpen_Pipes", false, 10, 3000, ask_at_start, 2, 0},
        // The second name of one zovprobe, read after the answer to the first and a whole
        // pass: counted from that answer, it still has time for CD's statement.
        found_case{"AfterAnAnswer_Pipes", false, 1, 0, ask_second_name, 2, 0},
        // (Over shared memory zovprobe sends its next name once it has read the answer: the
        // look right after the answer most often finds none yet.)
        found_case{"AfterAnAnswer_Shm", true, 1, 0, ask_second_name, -1, 0},
        found_case{"BetweenPasses_Pipes", false, 10, 3000, ask_between_passes, 2, 0},
        found_case{"BetweenPasses_Shm", true, 10, 3000, ask_between_passes, 2, 0},
        found_case{"BeforeACursorOfAPass_Pipes", false, 10, 0, ask_before_a_cursor, 2, 0},
        found_case{"BeforeACursorOfAPass_Shm", true, 10, 0, ask_before_a_cursor, 2, 0},
        // Passes back to back, four requesters at once: the turn after the pass answers
        // every request waiting when it began (over named pipes each requester's names are
        // all there; over shared memory each sends its next name after an answer, and that
        // one waits for the next turn), not one request a turn, which left the others to
        // wait whole passes past their wait.
        // Between passes the connection is closed (CA's time-out ended the pass), and every
        // login takes 4 s: CD's run logs in first, and its statement, never answered, may
        // take only what the wait leaves after that login; the answer reaches a requester
        // that waits exactly the collector's wait.
        found_case{"AfterALoginInTheRequest_Pipes", false, 20, 600000, ask_within_the_wait, 0,
                   4000},
        found_case{"AfterALoginInTheRequest_Shm", true, 20, 600000, ask_within_the_wait, 0, 4000},
        found_case{"FourRequestersAtOnce_Pipes", false, 1, 0, ask_four_at_once, -1, 0},
        found_case{"FourRequestersAtOnce_Shm", true, 1, 0, ask_four_at_once, -1, 0}),
    [](const ::testing::TestParamInfo<found_case>& info) { return std::string(info.param.name); });

}  // namespace

#endif  // ZOVPROBE_PATH
