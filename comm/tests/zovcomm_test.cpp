/*
 * Tests the zovcomm entry point and the helpers behind it: unknown words, splitting of cursor-name
 * text, the shared-memory failure path, an anchor's cursor-block chain, request matching and the
 * re-entry guard. Every test shares env_vars and zovcomm_locked, so a test that changes useshm
 * restores it. The stepping clock records each requested pause instead of waiting, so thirty
 * one-second waits take no real time.
 */
#include "comm/zovcomm.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "comm/request.h"
#include "comm/shm_transport.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/platform.h"
#include "testing/clock_fixture.h"
#include "testing/comm_state_fixture.h"

namespace {

// The configuration counts as read, so zovcomm does not fill env_vars from the
// environment of the test run: set at the start of every test, after the runtime state's
// reset (whose listener the included aids added before this one).
void config_read() { env_vars.coll_home = const_cast<char*>("/nonexistent"); }
// The constant exists only so that the registration runs during static initialisation; its value
// is never read.
[[maybe_unused]] const bool kConfigRead = zovtest::reset_around_each_test_added(config_read);

TEST(ZovcommWords, UnknownWordReturnsNullAndTouchesNothing) {
    comm_anchor a{};
    a.type = 'C';
    a.return_code = 7;
    // "gets" is not a known word, so zovcomm logs and returns before reading any further argument:
    // the return code stays 7 and the guard is never taken.
    EXPECT_EQ(zovcomm("gets", &a), nullptr);
    EXPECT_EQ(a.return_code, 7);
    EXPECT_EQ(zovcomm_locked, 0);
}

TEST(GetCursName, SplitsAtBlanksAndCommas) {
    struct Case {
        const char* text;
        std::vector<std::string> names;
    } cases[] = {
        {" a,b  c", {"a", "b", "c"}},
        {"ABCDEFGHIJ", {"ABCDEFGH", "IJ"}},  // a long run continues inside itself
        {"", {}},
        {" , ,", {}},
        {"ZEMENGD ZEMLCKD ", {"ZEMENGD", "ZEMLCKD"}},
        {"C-STATUS", {"C-STATUS"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> got;
        const char* p = c.text;
        // The separators are skipped here, not by get_curs_name; a zero return at the end of the
        // text ends the loop.
        for (;;) {
            while (*p == ' ' || *p == ',') p++;
            char name[9];
            // The 'x' fill exposes a missing terminator, since name[n] must then be a written NUL.
            memset(name, 'x', sizeof name);
            int n = get_curs_name(p, name);
            if (n == 0) break;
            EXPECT_EQ(name[n], '\0');
            EXPECT_EQ(static_cast<int>(strlen(name)), n);
            got.emplace_back(name);
            // For "ABCDEFGHIJ" the first call copies 8 characters and returns 8, so the next call
            // starts at 'I' and yields "IJ".
            p += n;
        }
        EXPECT_EQ(got, c.names) << c.text;
    }
}

TEST(Transport, SharedMemoryWithoutSharedObjectsGivesError21) {
    char* saved = env_vars.useshm;
    // Unset useshm selects shared memory, and with no shared objects set up the collector's "get"
    // fails.
    env_vars.useshm = nullptr;
    comm_anchor* a = comm_new_anchor('C');
    EXPECT_EQ(zovcomm("get", a, "X"), nullptr);
    EXPECT_EQ(a->return_code, COMM_ERR_SHM_FAILED);
    EXPECT_STREQ(a->return_msg, "Share memory generic error");
    EXPECT_EQ(zovcomm("term", a), nullptr);  // frees it (ASan would report a leak)
    env_vars.useshm = saved;
}

TEST(Chain, BlocksAppendAtTheTailAndFreeWhole) {
    comm_anchor* a = comm_new_anchor('C');
    curs_list* b1 = get_cursor_block(a);
    curs_list* b2 = get_cursor_block(a);
    EXPECT_EQ(a->curs, b1);
    EXPECT_EQ(b1->next, b2);
    EXPECT_EQ(b2->rows, 0);
    // Reply pipes append at the tail too, and len is the path length: "/d/p1" gives 5.
    add_reply_pipe(b1, "/d/p1");
    add_reply_pipe(b1, "/d/p2");
    EXPECT_STREQ(b1->pipe->pipe, "/d/p1");
    EXPECT_EQ(b1->pipe->len, 5);
    EXPECT_STREQ(b1->pipe->next->pipe, "/d/p2");
    // Buffers hung on the second block make a leak checker report them if free_cursor_blocks
    // releases only the blocks.
    b2->data = static_cast<char*>(u_malloc(10, __FILE__, __LINE__, "rows"));
    b2->pipe_buf =
        static_cast<data_request*>(u_malloc(sizeof(data_request), __FILE__, __LINE__, ""));
    free_cursor_blocks(a);
    EXPECT_EQ(a->curs, nullptr);
    comm_free_anchor(a);
}

TEST(Chain, ScanFindsTheSameRequestWhateverItsReplyPipe) {
    comm_anchor* a = comm_new_anchor('C');
    const char* parms[COMM_PARMS] = {"p1"};
    curs_list* b = get_cursor_block(a);
    strcpy(b->cursor, "ABC");
    b->pipe_buf =
        static_cast<data_request*>(u_malloc(sizeof(data_request), __FILE__, __LINE__, ""));
    ASSERT_EQ(comm_request_encode("ABC", 3, "/d/one", parms, b->pipe_buf, nullptr), 0);

    // Only the reply pipe's text may differ: "/d/one" and "/d/two" both have 6 characters and
    // match, while "AB" with "/d/twoo" fails although 2 + 7 equals 3 + 6, and "/d/three" fails on
    // its length of 8.
    struct Case {
        const char* what;
        const char* name;
        const char* reply;
        const char* parm;
        bool found;
    } cases[] = {
        {"same request, other pipe of equal length", "ABC", "/d/two", "p1", true},
        {"other name", "ABD", "/d/two", "p1", false},
        {"prefix of the name", "AB", "/d/twoo", "p1", false},
        {"other parameter", "ABC", "/d/two", "p2", false},
        {"other pipe length", "ABC", "/d/three", "p1", false},
    };
    for (const auto& c : cases) {
        const char* ps[COMM_PARMS] = {c.parm};
        data_request req;
        ASSERT_EQ(comm_request_encode(c.name, static_cast<int>(strlen(c.name)), c.reply, ps, &req,
                                      nullptr),
                  0);
        EXPECT_EQ(scan_cursor_blocks(a, &req) == b, c.found) << c.what;
    }
    comm_free_anchor(a);
}

TEST(Guard, WaitsForTheHolderAndThenProceeds) {
    using zovtest::stepping_clock_state;
    zovtest::SteppingClock clock;
    const std::vector<long>& sleeps = stepping_clock_state::sleeps;
    // The holder lets go during the third second of waiting.
    stepping_clock_state::after_sleep = [] {
        if (stepping_clock_state::sleeps.size() == 3) zovcomm_locked = 0;
    };
    char* saved = env_vars.useshm;
    // A value not beginning with "1" selects named pipes, so "term" on a null anchor goes through
    // comm_run_operation.
    env_vars.useshm = const_cast<char*>("0");
    zovcomm_locked = 4;
    EXPECT_EQ(zovcomm("term", static_cast<comm_anchor*>(nullptr)), nullptr);
    EXPECT_EQ(sleeps.size(), 3u);
    EXPECT_EQ(zovcomm_locked, 0);

    // A holder that never lets go: 30 seconds, then the call proceeds all the same.
    stepping_clock_state::after_sleep = nullptr;
    stepping_clock_state::sleeps.clear();
    zovcomm_locked = 4;
    EXPECT_EQ(zovcomm("term", static_cast<comm_anchor*>(nullptr)), nullptr);
    // take_guard gives up after 30 pauses and takes the guard anyway, and the call clears it to 0
    // on the way out.
    EXPECT_EQ(sleeps.size(), 30u);
    EXPECT_EQ(zovcomm_locked, 0);

    // "shut" never waits.
    stepping_clock_state::sleeps.clear();
    zovcomm_locked = 4;
    // zovcomm_call skips take_guard for "shut" but still clears the guard afterwards.
    EXPECT_EQ(zovcomm("shut", static_cast<comm_anchor*>(nullptr)), nullptr);
    EXPECT_EQ(sleeps.size(), 0u);
    env_vars.useshm = saved;
}

}  // namespace
