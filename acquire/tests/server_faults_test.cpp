// The pass gate: one failed connect or time-out per pass, one reconnection per pass, and
// the back-off after refused logins.
#include "acquire/server_faults.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "ctlib/zemctutl.h"
#include "defs/distrib.h"
#include "model/cursor.h"
#include "model/engine_globals.h"
#include "runtime/alloc.h"
#include "testing/clock_fixture.h"
#include "testing/collector_state_fixture.h"
#include "testing/env_guard.h"
#include "testing/log_capture.h"
#include "testing/text_count.h"

namespace {

class ServerFaults : public ::testing::Test {
  protected:
    void SetUp() override {
        collector_at = distrib_new();
        std::memcpy(collector_at->server_id, "ZOVTDS  ", 8);
        collector_at->interval = 60;
    }
    void TearDown() override {
        distrib_free(collector_at);
        collector_at = nullptr;
    }
    // Cursors of one pass that may run, of `n` asked; `fail` says what the first attempt
    // meets (none: it succeeds).
    int pass(int n, zem_fault_kind fail) {
        server_pass_begin();
        int ran = 0;
        for (int i = 0; i < n; ++i) {
            if (!server_may_run(nullptr)) continue;
            ++ran;
            if (ran == 1 && fail != zem_fault_none)
                server_connect_failed(fail);
            else if (ran == 1)
                server_connect_succeeded();
        }
        server_pass_end();
        return ran;
    }
    LogCapture log;
};

TEST_F(ServerFaults, AFailedConnectSkipsTheRestOfThePassWithOneMessage) {
    struct fault_case {
        zem_fault_kind kind;
        const char* words;
    } cases[] = {{zem_fault_timeout, "time-out"},
                 {zem_fault_unreachable, "server unreachable"},
                 {zem_fault_refused, "refused login"}};
    for (const fault_case& k : cases) {
        server_faults_reset();
        LogCapture one;
        EXPECT_EQ(pass(4, k.kind), 1) << k.words;
        EXPECT_EQ(server_skipped(), 3);
        const std::string text = one.text();
        EXPECT_NE(text.find("YCD0140E"), std::string::npos) << text;
        EXPECT_NE(text.find("ZOVTDS: " + std::string(k.words) + "; 3 SQL cursors skipped"),
                  std::string::npos)
            << text;
        EXPECT_EQ(text.find("YCD0140E"), text.rfind("YCD0140E")) << text;
        // The next pass tries again.
        EXPECT_EQ(pass(4, zem_fault_none), 4) << k.words;
    }
}

TEST_F(ServerFaults, ALostConnectionIsMadeAgainOncePerPass) {
    server_pass_begin();
    EXPECT_TRUE(server_may_run(nullptr));
    server_connection_lost(zem_fault_dropped);
    EXPECT_TRUE(server_may_run(nullptr));  // logs in again
    server_connection_lost(zem_fault_dropped);
    EXPECT_FALSE(server_may_run(nullptr));
    server_pass_end();
    EXPECT_TRUE(log.has("connection lost twice; 1 SQL cursors skipped")) << log.text();

    server_pass_begin();
    server_connection_lost(zem_fault_dropped);
    EXPECT_TRUE(server_may_run(nullptr));
    server_pass_end();
}

TEST_F(ServerFaults, ATimeOutInAStatementClosesThePass) {
    server_pass_begin();
    server_connection_lost(zem_fault_timeout);
    EXPECT_FALSE(server_may_run(nullptr));
    EXPECT_FALSE(server_may_run(nullptr));
    server_pass_end();
    EXPECT_TRUE(log.has("time-out; 2 SQL cursors skipped")) << log.text();
    server_pass_begin();
    EXPECT_TRUE(server_may_run(nullptr));
    server_pass_end();
}

// Between passes a demand run may use the server again after a pass that a late statement
// closed (the server answers, only slowly), not after one whose login failed; a demand run
// that is late itself closes the gate for an interval.
TEST_F(ServerFaults, ADemandRunBetweenPassesFollowsALateStatementNotAFailedLogin) {
    struct closed_case {
        const char* name;
        void (*close)();
        bool demand_runs;
    } cases[] = {
        {"late statement", [] { server_connection_lost(zem_fault_timeout); }, true},
        {"failed login", [] { server_connect_failed(zem_fault_unreachable); }, false},
    };
    for (const closed_case& k : cases) {
        server_faults_reset();
        LogCapture one;
        server_pass_begin();
        ASSERT_TRUE(server_may_run(nullptr));
        k.close();
        EXPECT_FALSE(server_may_run(nullptr)) << k.name;  // the rest of the pass: skipped
        server_pass_end();
        EXPECT_EQ(server_may_run(nullptr), k.demand_runs) << k.name;
        if (!k.demand_runs) continue;
        server_connection_lost(zem_fault_timeout);
        EXPECT_FALSE(server_may_run(nullptr)) << k.name;
        EXPECT_TRUE(one.has("YCD0142E")) << one.text();
    }
}

// A request asks the server only while time is left of its requester's wait, counted from
// the latest moment its requester is known not to have begun it: the last look that found no
// request waiting, or what the channel tells (the segment's or the pipe's making, the last
// answer to the same reply pipe); and with no longer a time-out than that less half a second
// (one second at least); otherwise it gets one YCD0142E.
TEST_F(ServerFaults, ARequestAsksTheServerWithinWhatItsWaitLeaves) {
    constexpr int kNone = -1000;  // no look found none / the channel tells nothing
    struct wait_case {
        const char* wait;     // WAIT_TIMEOUT
        const char* timeout;  // COLL_DB_TIMEOUT
        int look;             // second of the last look that found no request waiting
        int channel;          // second before which the channel tells the wait cannot begin
        int since;            // second of the request's run
        bool late_pass;       // a pass that a late statement cut came between
        int bound;            // the statement time-out of its run; 0: not run
    } cases[] = {
        // Counted from the last look.
        {"45", "30", 0, kNone, 0, false, 30},
        {"45", "30", 0, kNone, 30, true, 14},
        {"45", "30", 0, kNone, 43, true, 1},
        {"45", "30", 0, kNone, 44, true, 1},
        {"45", "30", 0, kNone, 45, true, 0},
        {"6", "4", 0, kNone, 3, true, 2},
        {"6", "4", 0, kNone, 5, true, 1},
        {"10", "0", 0, kNone, 2, false, 7},
        // The first request over shared memory, in a segment its requester made 30 s before
        // the collector attached: what is left of its wait, not a whole one.
        {"45", "30", kNone, 0, 30, true, 14},
        {"10", "8", kNone, 0, 8, true, 1},
        {"10", "8", kNone, 0, 10, true, 0},
        // Nothing tells when it began: what its cursor holds, at once.
        {"45", "30", kNone, kNone, 1, false, 0},
        // A bound older than the last look counts for nothing.
        {"10", "8", 0, -20, 3, false, 6},
        // Named pipes, the same requester's next name: from the answer before it, not from a
        // look before that answer.
        {"10", "8", 0, 6, 9, true, 6},
        {"10", "8", 0, 6, 16, true, 0},
    };
    zovtest::env_guard env{"WAIT_TIMEOUT", "COLL_DB_TIMEOUT"};
    curs* c = curs_new();
    std::memcpy(c->cur_name, "LOCKS", 6);
    for (const wait_case& k : cases) {
        SCOPED_TRACE(std::string("wait ") + k.wait + ", time-out " + k.timeout + ", look " +
                     std::to_string(k.look) + ", channel " + std::to_string(k.channel) + ", run " +
                     std::to_string(k.since));
        setenv("WAIT_TIMEOUT", k.wait, 1);
        setenv("COLL_DB_TIMEOUT", k.timeout, 1);
        server_faults_reset();
        LogCapture one;
        zovtest::ClockFixedAt clock;
        if (k.look != kNone) {
            zovtest::clock_fixed_at_state::at = zovtest::kFixedNow + k.look;
            server_no_request_waits();
        }
        if (k.late_pass) {
            server_pass_begin();
            ASSERT_TRUE(server_may_run(nullptr));
            server_connection_lost(zem_fault_timeout);
            server_pass_end();
        }
        zovtest::clock_fixed_at_state::at = zovtest::kFixedNow + k.since;
        const int64_t channel =
            k.channel == kNone ? 0 : (int64_t{zovtest::kFixedNow} + k.channel) * 1000;
        server_request_begin(c, channel);
        EXPECT_EQ(server_may_run(c), k.bound > 0);
        if (k.bound > 0) {
            EXPECT_EQ(server_statement_timeout(), k.bound);
            EXPECT_FALSE(one.has("YCD0142E")) << one.text();
            // Its own statement late: what LOCKS holds, with one YCD0142E.
            server_connection_lost(zem_fault_timeout);
        } else {
            EXPECT_TRUE(one.has("no time left in the requester's wait")) << one.text();
        }
        server_request_end();
        EXPECT_EQ(count_of(one.text(), "YCD0142E"), 1u) << one.text();
        EXPECT_TRUE(one.has("Cursor LOCKS: no fresh rows")) << one.text();
        EXPECT_TRUE(one.has("the next request asks again")) << one.text();
        EXPECT_EQ(server_statement_timeout(), std::atoi(k.timeout));
    }
    U_FREE(c);
    server_faults_reset();
}

TEST_F(ServerFaults, RefusedLoginsAreTriedEveryFifthPassAfterThreeInARow) {
    std::string attempts;
    for (int p = 1; p <= 14; ++p) attempts += pass(3, zem_fault_refused) != 0 ? 'x' : '.';
    // Passes 1 to 3 try once each; then passes 8 and 13.
    EXPECT_EQ(attempts, "xxx....x....x.");
    EXPECT_TRUE(log.has("YCD0145E")) << log.text();
    EXPECT_TRUE(log.has("one attempt every 5 passes (300 seconds)")) << log.text();
    EXPECT_TRUE(log.has("next login attempt in 4 passes (240 seconds)")) << log.text();
    // A login that succeeds ends the back-off.
    while (pass(1, zem_fault_none) == 0) {
    }
    EXPECT_EQ(pass(3, zem_fault_refused), 1);
    EXPECT_EQ(pass(3, zem_fault_none), 3);
}

TEST_F(ServerFaults, ASkipOutsideAPassIsToldOnceAndAWholeIntervalReopens) {
    collector_at->interval = 0;  // a pass length of one second
    server_connect_failed(zem_fault_unreachable);
    EXPECT_FALSE(server_may_run(nullptr));
    EXPECT_FALSE(server_may_run(nullptr));
    const std::string text = log.text();
    EXPECT_NE(text.find("YCD0142E"), std::string::npos) << text;
    EXPECT_EQ(text.find("YCD0142E"), text.rfind("YCD0142E")) << text;
    // No pass came for an interval: a demand run may try again.
    for (int i = 0; i < 300 && !server_may_run(nullptr); ++i) usleep(10000);
    EXPECT_TRUE(server_may_run(nullptr));
}

// The runs the server did not answer are counted (a run during which the count grows has
// not happened); after passes the gate closed, the first good login says once that the
// server answers again; a good login after good passes says nothing.
TEST_F(ServerFaults, TheFirstGoodLoginAfterClosedPassesIsToldOnce) {
    const long before = server_unanswered();
    EXPECT_EQ(pass(3, zem_fault_refused), 1);
    EXPECT_EQ(pass(3, zem_fault_unreachable), 1);
    // One failed login and two skips in each pass.
    EXPECT_EQ(server_unanswered() - before, 6);
    EXPECT_FALSE(log.has("YCD0146I")) << log.text();
    EXPECT_EQ(pass(3, zem_fault_none), 3);
    EXPECT_EQ(server_unanswered() - before, 6);
    EXPECT_TRUE(log.has("Server ZOVTDS answers again after 2 passes without it")) << log.text();
    LogCapture later;
    EXPECT_EQ(pass(3, zem_fault_none), 3);
    EXPECT_FALSE(later.has("YCD0146I")) << later.text();
}

// A statement that times out was answered, late: its run counts as one that happened and
// the pass that it closed had the server, so the next good login tells no return. A
// connection lost twice is a pass without the server: its runs stay due and the next good
// login says the server answers again.
TEST_F(ServerFaults, ALateStatementIsAnAnsweredRunAndNoOutage) {
    struct lost_case {
        zem_fault_kind kind;
        int losses;          // losses in the pass's first cursor
        long unanswered;     // runs the gate counts as not answered: the lost ones, the skip
        bool answers_again;  // the next pass's good login says YCD0146I
    } cases[] = {{zem_fault_timeout, 1, 1, false}, {zem_fault_dropped, 2, 4, true}};
    for (const lost_case& k : cases) {
        server_faults_reset();
        LogCapture one;
        server_pass_begin();
        ASSERT_TRUE(server_may_run(nullptr));
        server_connect_succeeded();
        const long before = server_unanswered();
        for (int i = 0; i < k.losses; ++i) server_connection_lost(k.kind);
        EXPECT_FALSE(server_may_run(nullptr)) << k.kind;  // the cursor after it: skipped
        EXPECT_EQ(server_unanswered() - before, k.unanswered) << k.kind;
        server_pass_end();
        EXPECT_TRUE(one.has("1 SQL cursors skipped in this pass")) << one.text();
        EXPECT_EQ(pass(2, zem_fault_none), 2) << k.kind;
        EXPECT_EQ(one.has("YCD0146I"), k.answers_again) << k.kind << "\n" << one.text();
    }
}

}  // namespace
