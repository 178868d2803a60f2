// The layer under the transports: function codes, wait time, choice of transport.
#include "comm/comm_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "runtime/env.h"
#include "testing/comm_state_fixture.h"
#include "testing/env_guard.h"

namespace {

// The status codes are compared by programs linked with libzovcomm, which know the numbers:
// a name may move, its value may not.
static_assert(ZOV_SHM_TIMEOUT == -10 && ZOV_SHM_FAILED == -1);
static_assert(COMM_ERR_WAIT == 1 && COMM_ERR_PIPE_OUT == 3 && COMM_ERR_PIPE_IN == 4 &&
              COMM_ERR_ANCHOR == 8 && COMM_ERR_SHM_TIMEOUT == 20 && COMM_ERR_SHM_FAILED == 21);

// Matching ignores case but not length: a trailing space, a prefix, a longer word, an empty string
// and null all give 0.
TEST(ZovcommWords, TableWithoutRegardToCase) {
    struct Case {
        const char* word;
        int code;
    } cases[] = {
        {"init", 1},  {"initc", 2},
        {"get", 3},   {"GET", 3},
        {"Put", 4},   {"term", 5},
        {"shut", 6},  {"initsm", 7},
        {"gets", 0},  {"", 0},
        {"ini", 0},   {"init ", 0},
        {nullptr, 0}, {"initsmxxxxxxxxxxxxxxxxxx", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(zovcomm_code_of(c.word), c.code) << (c.word ? c.word : "(null)");
    }
}

// The loop asserts a word for every code from ZOVCOMM_INIT to ZOVCOMM_INITSM, so the codes have no
// gaps; zovcomm_word_of gives null just outside that range.
TEST(ZovcommWords, EachCodeNamesTheWordThatGivesItBack) {
    for (int code = ZOVCOMM_INIT; code <= ZOVCOMM_INITSM; code++) {
        ASSERT_NE(zovcomm_word_of(code), nullptr) << code;
        EXPECT_EQ(zovcomm_code_of(zovcomm_word_of(code)), code);
    }
    EXPECT_EQ(zovcomm_word_of(0), nullptr);
    EXPECT_EQ(zovcomm_word_of(ZOVCOMM_INITSM + 1), nullptr);
}

// Unset, empty, zero, negative, non-numeric and overflowing values all fall back to the default
// (45 here), while "7s" keeps its leading 7.
TEST(WaitTime, GetTimeoutValueTable) {
    zovtest::env_guard g{"ZOV_TEST_WAIT"};
    struct Case {
        const char* value;  // null: unset
        int expected;
    } cases[] = {
        {nullptr, 45}, {"", 45},   {"0", 45},    {"10", 10},          {"7s", 7},
        {"abc", 45},   {"-5", 45}, {"120", 120}, {"99999999999", 45},
    };
    for (const auto& c : cases) {
        if (c.value)
            setenv("ZOV_TEST_WAIT", c.value, 1);
        else
            unsetenv("ZOV_TEST_WAIT");
        EXPECT_EQ(get_timeout_value("ZOV_TEST_WAIT", 45), c.expected)
            << (c.value ? c.value : "(unset)");
    }
}

// The wait time is fixed by the first call of the process: that call keeps its default 45 because
// its variable holds 0, and the second call changes nothing though its variable holds 9.
TEST(WaitTime, FirstInitOfTheProcessWins) {
    zovtest::env_guard g{"WAIT_TIMEOUT", "COLL_WAIT_TIMEOUT"};
    setenv("WAIT_TIMEOUT", "0", 1);
    setenv("COLL_WAIT_TIMEOUT", "9", 1);
    comm_set_wait_timeout("WAIT_TIMEOUT", 45);
    EXPECT_EQ(wait_timeout, 45);
    comm_set_wait_timeout("COLL_WAIT_TIMEOUT", 5);
    EXPECT_EQ(wait_timeout, 45);
}

// The choice is read from env_vars.useshm, set here directly rather than through setenv; unset,
// "1" and "1abc" choose shared memory, while "0", "no", empty and "2" do not.
TEST(Transport, CollUseShmChoosesTheTransport) {
    char* saved = env_vars.useshm;
    struct Case {
        const char* value;
        bool shm;
    } cases[] = {{nullptr, true}, {"1", true}, {"1abc", true}, {"0", false},
                 {"no", false},   {"", false}, {"2", false}};
    for (const auto& c : cases) {
        env_vars.useshm = const_cast<char*>(c.value);
        EXPECT_EQ(comm_use_shm(), c.shm) << (c.value ? c.value : "(unset)");
    }
    // Put back so later tests in the process see its own setting.
    env_vars.useshm = saved;
}

}  // namespace
