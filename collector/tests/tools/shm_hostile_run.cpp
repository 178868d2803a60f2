// A hostile run of the shared-memory transport, by hand (too long for the test suite): zemcoll
// on the scripted server, a watcher sampling both semaphore sets, and then, as an operator's
// bad week would have it: protocol agents two and four at once (10 requests each), then a
// requester stopped at each step of its exchange (after its take, after writing its id,
// before its post, while waiting for its answer, between the chunks of a long answer, in
// the spin slot, and after its take past a request's life), each killed once eight zovprobe
// requesters of three requests each ran beside it. Each run prints the highest "available"
// and "filled" of both sets, the wrong answers (taken for success, another's or spoilt) and
// the time-outs and failures. Exit status 1 when a run saw "available" above 1 or a wrong
// answer.
//
//   shm_hostile_run [--runs N] [--bin DIR] [--dying PATH] [--no-life] [--log]
//
// --bin names a directory holding zemcoll and zovprobe (another build's bin/), --dying that
// build's shm_dying_requester; by default the programs of this build. --no-life leaves out
// the step held past a request's life (46 seconds of the run); --log prints the collector's
// lines of the transport.
#include <signal.h>
#include <sys/sem.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace hostile {
std::string zemcoll = HOSTILE_ZEMCOLL, zovprobe = HOSTILE_ZOVPROBE, dying = HOSTILE_DYING;
inline const char* zemcoll_path() { return zemcoll.c_str(); }
inline const char* zovprobe_path() { return zovprobe.c_str(); }
}  // namespace hostile

#define ZEMCOLL_PATH hostile::zemcoll_path()
#define ZOVPROBE_PATH hostile::zovprobe_path()
#include "collector/tests/agent_cursors.h"
#include "testing/child_support.h"
#include "testing/program_runner.h"
#include "testing/protocol_agent.h"
#include "testing/sem_watch.h"
#include "testing/text_count.h"
#include "testing/zemcoll_tds.h"

namespace {

using Clock = std::chrono::steady_clock;

// AGENTk answers k rows; RQ two; BIG 400 rows of 256 bytes (two chunks).
std::string scenario() {
    std::string text;
    for (int k = 1; k <= 4; ++k) {
        text += "batch select n from a" + std::to_string(k) + "\n  result N:int\n";
        for (int r = 1; r <= k; ++r) text += "  row " + std::to_string(r) + "\n";
    }
    return text +
           "batch select name, num from t1\n  result NAME:varchar(8) NUM:int\n"
           "  row 'alpha' 1\n  row 'beta' 22\n"
           "batch select a from b1\n  result A:char(255)\n  repeat 400\n  row 'a{i}'\n";
}

std::string cursors() {
    return agent_cursors(3600) +
           "cursor BIG;\n  INSERT INTO BIG (A) VALUES (:A);\n  insert_select select a from b1;\n"
           "  interval 3600;\n  limit 500;\n  class 1;\nend;\n";
}

// RQ's answer as zovprobe prints it.
const char* const kRqAnswer = "*********Cursor:RQ, Rows:2\nalpha.......\n\nbeta........\n\n";

struct tally {
    std::atomic<int> asked{0}, own{0}, wrong{0}, timeouts{0}, failed{0};
    std::string notes;
};

// `agents` agents ask `requests` times each for their own cursor, all at once; an answer with
// their own id and other rows is wrong, one with another's id lost (the plain protocol's).
void run_agents(const protocol::ipc_ids& ids, int agents, int requests, tally& t) {
    std::vector<std::unique_ptr<protocol::Requester>> attached;
    for (int k = 1; k <= agents; ++k) {
        attached.push_back(std::make_unique<protocol::Requester>());
        if (!attached.back()->attach(ids)) {
            ++t.failed;
            return;
        }
    }
    std::vector<std::thread> threads;
    for (int k = 1; k <= agents; ++k) {
        threads.emplace_back([&, k] {
            protocol::Requester& agent = *attached[static_cast<size_t>(k - 1)];
            for (int i = 0; i < requests; ++i) {
                const protocol::answer a = agent.ask("AGENT" + std::to_string(k), {}, 5);
                ++t.asked;
                if (a.result == protocol::kTimeout)
                    ++t.timeouts;
                else if (a.result != protocol::kOk)
                    ++t.failed;
                else if (a.own() && a.rows == k)
                    ++t.own;
                else if (a.own())
                    ++t.wrong;
            }
        });
    }
    for (auto& th : threads) th.join();
}

// Eight zovprobe requesters of three requests of RQ each, at once.
void run_probes(const std::vector<std::string>& env, tally& t, const std::string& step) {
    std::vector<std::thread> threads;
    std::mutex notes;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] {
            testprog::program p;
            p.path = hostile::zovprobe;
            p.args = {"-n", "3", "RQ"};
            p.env = env;
            p.deadline = std::chrono::seconds(90);
            const testprog::program_result r = testprog::run_program(p);
            const int right = static_cast<int>(count_of(r.out, kRqAnswer));
            const int answers = static_cast<int>(count_of(r.out, "*********Cursor:"));
            t.asked += 3;
            t.own += right;
            t.wrong += answers - right;
            const int timed = static_cast<int>(count_of(r.out, "Share memory time out"));
            t.timeouts += timed;
            t.failed += 3 - answers - timed;
            if (answers < 3 || right < answers) {
                std::lock_guard<std::mutex> hold(notes);
                t.notes += "  " + step + ": zovprobe status " + std::to_string(r.status) + ", " +
                           std::to_string(right) + " right of " + std::to_string(answers) + "\n";
            }
        });
    }
    for (auto& th : threads) th.join();
}

struct step {
    const char* name;    // where the requester stops (shm_dying_requester's steps)
    const char* cursor;  // what it asks for
    int hold_s;          // how long it stays stopped at least before the kill
};

// One run; true when "available" never stood above 1 and no answer was wrong.
bool one_run(int run, bool life, bool show_log) {
    zemcoll_tds::Collector coll;
    std::string error;
    if (!coll.start(scenario(), cursors(), true, 1, error)) {
        printf("run %d: zemcoll did not start: %s\n", run, error.c_str());
        return false;
    }
    std::string idfile;
    const auto end = Clock::now() + std::chrono::seconds(30);
    while ((idfile = protocol::find_idfile(coll.dir())).empty() && Clock::now() < end)
        usleep(50000);
    protocol::ipc_ids ids;
    if (idfile.empty() || !protocol::read_ids(idfile, ids)) {
        printf("run %d: no id file\n", run);
        return false;
    }
    SemWatch watch({ids.request_semid, ids.data_semid});
    const auto watched = Clock::now();
    const auto at_ms = [&] {
        return std::to_string(
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - watched).count());
    };
    tally agents, probes;
    std::string stops;
    const auto begun = Clock::now();
    {
        std::thread two([&] { run_agents(ids, 2, 10, agents); });
        std::thread four([&] { run_agents(ids, 4, 10, agents); });
        two.join();
        four.join();
    }
    stops += " zemcoll pid " + std::to_string(coll.pid()) + ", agents pid " +
             std::to_string(getpid()) + " done " + at_ms() + " ms;";
    std::vector<step> steps = {{"taken", "RQ", 0},  {"available", "RQ", 0}, {"written", "RQ", 0},
                               {"posted", "RQ", 0}, {"chunk", "BIG", 0},    {"spin", "RQ", 0}};
    if (life) steps.push_back({"taken", "RQ", 46});
    for (const step& s : steps) {
        // The spin slot is taken only while the request segment is held: held a moment
        // here (no undo; given back only while still held, should the collector free it).
        const bool spin = strcmp(s.name, "spin") == 0;
        struct sembuf take = {0, -1, 0};
        if (spin) semop(ids.request_semid, &take, 1);
        testprog::program p;
        p.path = hostile::dying;
        p.args = {s.name, s.cursor, "stop"};
        p.env = coll.environment();
        p.output_file = coll.dir() + "/dying.txt";
        p.deadline = std::chrono::seconds(600);
        testprog::started_program held;
        held.start(p);
        const bool is_stopped = wait_stopped(held.pid(), 30);
        if (spin) {
            struct sembuf give[2] = {{0, 0, IPC_NOWAIT}, {0, 1, 0}};
            semop(ids.request_semid, give, 2);
        }
        stops += std::string(" ") + s.name + (is_stopped ? "" : "(not reached)") + " (pid " +
                 std::to_string(held.pid()) + " stopped " + at_ms() + " ms";
        const auto stopped_at = Clock::now();
        run_probes(coll.environment(), probes, s.name);
        while (Clock::now() - stopped_at < std::chrono::seconds(s.hold_s)) usleep(100000);
        held.stop();  // killed (SIGKILL), stopped or not
        stops += ", killed " + at_ms() + " ms)";
    }
    watch.stop();
    const long seconds =
        std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - begun).count();
    const SemWatch::seen request = watch.of(0), data = watch.of(1);
    printf(
        "run %d (%ld s): request set available max %d filled max %d; data set available max "
        "%d filled max %d; agents %d own of %d, wrong %d, time-outs %d, failed %d; "
        "zovprobe %d right of %d, wrong %d, time-outs %d, failed %d; stops:%s\n",
        run, seconds, request.max[0], request.max[1], data.max[0], data.max[1], agents.own.load(),
        agents.asked.load(), agents.wrong.load(), agents.timeouts.load(), agents.failed.load(),
        probes.own.load(), probes.asked.load(), probes.wrong.load(), probes.timeouts.load(),
        probes.failed.load(), stops.c_str());
    if (request.over_samples > 0 || data.over_samples > 0)
        printf("  request set: %s\n  data set: %s\n", watch.describe(0).c_str(),
               watch.describe(1).c_str());
    printf("%s", probes.notes.c_str());
    const std::string log = coll.output();
    for (const char* id : {"USH0042I", "USH0048I", "USH0058I", "USH0049I", "USH0057I"})
        printf("  %s x%zu", id, count_of(log, id));
    printf("\n");
    if (show_log) {
        for (size_t p = log.find("USH0"); p != std::string::npos; p = log.find("USH0", p + 1))
            printf("    %s\n", log.substr(p, log.find('\n', p) - p).c_str());
    }
    fflush(stdout);
    coll.stop(error);
    return request.max[0] <= 1 && data.max[0] <= 1 && agents.wrong == 0 && probes.wrong == 0;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 1;
    bool life = true;
    bool show_log = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--runs" && i + 1 < argc) {
            runs = atoi(argv[++i]);
        } else if (a == "--bin" && i + 1 < argc) {
            const std::string dir = argv[++i];
            hostile::zemcoll = dir + "/zemcoll";
            hostile::zovprobe = dir + "/zovprobe";
        } else if (a == "--dying" && i + 1 < argc) {
            hostile::dying = argv[++i];
        } else if (a == "--no-life") {
            life = false;
        } else if (a == "--log") {
            show_log = true;
        } else {
            fprintf(stderr, "usage: %s [--runs N] [--bin DIR] [--dying PATH] [--no-life] [--log]\n",
                    argv[0]);
            return 2;
        }
    }
    setenv("TZ", "UTC", 1);
    setenv("LC_ALL", "C", 1);
    bool good = true;
    for (int run = 1; run <= runs; ++run) good = one_run(run, life, show_log) && good;
    return good ? 0 : 1;
}
