// A requester that dies, or stops, at one step of a shared-memory exchange, as one killed
// there or paused (Ctrl-Z, a debugger) would: it sets up like zovprobe (configuration from
// its environment), asks for the cursor named second on its command line and, when the
// exchange reaches the step named first, kills itself (SIGKILL, so nothing of its own runs
// after) or, with a third word "stop", stops itself (SIGSTOP) and goes on when continued.
// Steps: "taken" (it took the request segment, nothing written yet), "available" (it wrote
// its request's id), "written" (the whole request, not posted), "posted", "answer" (it took
// its answer's first chunk), "chunk" (between two chunks), "read" (the whole answer read,
// the slot not given back).
// Exit statuses: 0 the get succeeded (once continued), 1 it failed, 2 usage, 3 no shared
// objects, 4 no anchor, 5 the step never came.
#include <signal.h>

#include <cstring>

#include "comm/share_comm_object.h"
#include "comm/test_seams.h"
#include "comm/zovcomm.h"
#include "runtime/env.h"

namespace {
const char* die_at = nullptr;
int how = SIGKILL;
bool reached = false;
}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 && !(argc == 4 && strcmp(argv[3], "stop") == 0)) return 2;
    die_at = argv[1];
    if (argc == 4) how = SIGSTOP;
    zov_shm_test_step = [](const char* step) {
        if (strcmp(step, die_at) != 0) return;
        reached = true;
        raise(how);
    };
    get_envs(&env_vars);
    if (zovcomm("initsm") != nullptr) return 3;
    auto* anchor = static_cast<comm_anchor*>(zovcomm("init"));
    if (!anchor) return 4;
    const bool got = zovcomm("get", anchor, argv[2]) != nullptr;
    if (!reached) return 5;
    return got ? 0 : 1;
}
