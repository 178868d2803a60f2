// A requester of this suite that asks without a pause: it sets up like zovprobe
// (configuration from its environment), then gets the cursor named on its command line
// through zovcomm, one get after the other, until SIGTERM. It then prints
// "gets time-outs failures wrong slowest_ms slowest_send_ms": the gets made, those that
// timed out (error 20), failed otherwise, came back with another row count than the second
// word says, the slowest get and, of that one, how long its send took.
// Exit statuses: 0 done, 2 usage, 3 no shared objects, 4 no anchor.
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "comm/comm_anchor.h"
#include "comm/test_seams.h"
#include "comm/zovcomm.h"
#include "runtime/env.h"

namespace {

volatile sig_atomic_t g_stop = 0;
void on_term(int) { g_stop = 1; }

using clock_type = std::chrono::steady_clock;
clock_type::time_point g_posted;  // when the get's request was posted

long ms_between(clock_type::time_point a, clock_type::time_point b) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(b - a).count());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const int rows = atoi(argv[2]);
    struct sigaction sa {};
    sa.sa_handler = on_term;
    sigaction(SIGTERM, &sa, nullptr);
    get_envs(&env_vars);
    if (zovcomm("initsm") != nullptr) return 3;
    auto* anchor = static_cast<comm_anchor*>(zovcomm("init"));
    if (!anchor) return 4;
    zov_shm_test_step = [](const char* step) {
        if (strcmp(step, "posted") == 0) g_posted = clock_type::now();
    };
    long gets = 0, timeouts = 0, failures = 0, wrong = 0, slowest_ms = 0, slowest_send_ms = 0;
    while (!g_stop) {
        const auto t0 = clock_type::now();
        g_posted = t0;
        auto* chain = static_cast<curs_list*>(zovcomm("get", anchor, argv[1]));
        const auto t1 = clock_type::now();
        if (ms_between(t0, t1) > slowest_ms) {
            slowest_ms = ms_between(t0, t1);
            slowest_send_ms = ms_between(t0, g_posted > t0 ? g_posted : t1);
        }
        ++gets;
        if (!chain) {
            if (anchor->return_code == 20)
                ++timeouts;
            else
                ++failures;
        } else if (chain->rows != rows) {
            ++wrong;
        }
    }
    zovcomm("term", anchor);
    zovcomm("shut", static_cast<comm_anchor*>(nullptr));
    printf("%ld %ld %ld %ld %ld %ld\n", gets, timeouts, failures, wrong, slowest_ms,
           slowest_send_ms);
    return 0;
}
