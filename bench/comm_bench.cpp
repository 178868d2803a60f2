// Round trip of one request with a 1 KB and a 1 MB answer through zovcomm, over shared
// memory and over FIFOs, each against a bare exchange of the same bytes between two
// processes in the same run: a semaphore ping-pong through one 99000-byte chunk area
// (the transport's own chunking) and a pipe ping-pong. A collector stub runs in a child
// process; the requester is this process. Compare the times of
//   BM_ShmZovcomm/N with BM_BareSemaphore/N, and BM_FifoZovcomm/N with BM_BarePipe/N.
// BM_AgentKeepGiveBack measures how soon the request segment an agent's request kept goes
// back once the agent read its answer, against a bare wake-up chain of two processes.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <list>
#include <string>
#include <vector>

#include "bench/bare_exchange.h"
#include "comm/share_comm_object.h"
#include "comm/shm_layout.h"
#include "comm/zovcomm.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "testing/plain_requester.h"

namespace {

const std::string& payload() {
    static const std::string bytes = [] {
        std::string s(1 << 20, '\0');
        for (size_t i = 0; i < s.size(); i++) s[i] = static_cast<char>('a' + i % 26);
        return s;
    }();
    return bytes;
}

// A private directory for the id file and the FIFOs, under $TMPDIR when it is set (else
// /tmp), and the configuration that points there. Removed at exit.
char bench_dir_path[4096] = "";

char* bench_dir() {
    if (!bench_dir_path[0]) {
        const char* tmp = std::getenv("TMPDIR");
        if (tmp == nullptr || *tmp == '\0') tmp = "/tmp";
        const int n =
            snprintf(bench_dir_path, sizeof bench_dir_path, "%s/zovcomm_bench_XXXXXX", tmp);
        if (n < 0 || static_cast<size_t>(n) >= sizeof bench_dir_path) std::abort();
        if (!mkdtemp(bench_dir_path)) std::abort();
        std::atexit([] {  // children end with _exit and never run this
            std::error_code ec;
            std::filesystem::remove_all(bench_dir_path, ec);
        });
    }
    return bench_dir_path;
}

void configure(const char* useshm) {
    static char useshm_text[16];
    snprintf(useshm_text, sizeof useshm_text, "%s", useshm ? useshm : "");
    env_vars.coll_home = bench_dir();
    env_vars.localtmpdir = bench_dir();
    env_vars.tmpdir = bench_dir();
    env_vars.useshm = useshm ? useshm_text : nullptr;
    env_vars.serverid = const_cast<char*>("BENCH");
    env_vars.db_type = const_cast<char*>("ZEM100");
    env_vars.hostname = const_cast<char*>("h1");
    wait_timeout = 10;
}

// The collector stub: answers "K1" with one 1024-byte row and "M1" with 1024 of them,
// until "STOP". Over FIFOs it waits on its pipe with poll (the pipe "get" never waits).
[[noreturn]] void collector(int ready_fd, bool shm) {
    if (shm) zovcomm("initsm");
    auto* a = static_cast<comm_anchor*>(zovcomm("initc"));
    if (!a || write(ready_fd, "r", 1) != 1) _exit(2);
    close(ready_fd);
    for (;;) {
        if (!shm) {
            struct pollfd p = {a->coll_pipe_fd, POLLIN, 0};
            poll(&p, 1, 1000);
        }
        auto* chain = static_cast<curs_list*>(zovcomm("get", a, nullptr));
        if (!chain) continue;
        const bool stop = strcmp(chain->cursor, "STOP") == 0;
        chain->len = 1024;
        chain->rows = strcmp(chain->cursor, "M1") == 0 ? 1024 : stop ? 0 : 1;
        if (chain->rows > 0) {
            chain->data = static_cast<char*>(U_MALLOC(chain->rows * 1024));
            memcpy(chain->data, payload().data(), static_cast<size_t>(chain->rows) * 1024);
        }
        zovcomm("put", a);
        if (stop) break;
    }
    zovcomm("term", a);
    if (shm) zovcomm("shut", static_cast<comm_anchor*>(nullptr));
    _exit(0);
}

void zovcomm_round_trip(benchmark::State& state, bool shm) {
    configure(shm ? nullptr : "0");
    int ready[2];
    if (pipe(ready) != 0) std::abort();
    pid_t child = fork();
    if (child == 0) {
        close(ready[0]);
        collector(ready[1], shm);
    }
    close(ready[1]);
    char c;
    if (read(ready[0], &c, 1) != 1) state.SkipWithError("collector did not start");
    close(ready[0]);
    if (shm) zovcomm("initsm");
    auto* a = static_cast<comm_anchor*>(zovcomm("init"));
    const char* name = state.range(0) == 1024 ? "K1" : "M1";
    for (auto _ : state) {
        auto* chain = static_cast<curs_list*>(zovcomm("get", a, name));
        if (!chain || static_cast<long>(chain->rows) * chain->len != state.range(0)) {
            state.SkipWithError(a->return_msg);
            break;
        }
        benchmark::DoNotOptimize(chain->data);
    }
    zovcomm("get", a, "STOP");
    zovcomm("term", a);
    if (shm) zovcomm("shut", static_cast<comm_anchor*>(nullptr));
    waitpid(child, nullptr, 0);
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_ShmZovcomm(benchmark::State& state) { zovcomm_round_trip(state, true); }
void BM_FifoZovcomm(benchmark::State& state) { zovcomm_round_trip(state, false); }

// The bare exchanges (bench/bare_exchange.h) of the same bytes.
void BM_BareSemaphore(benchmark::State& state) {
    bare::Semaphore exchange;
    std::string out;
    for (auto _ : state) {
        exchange.round_trip(state.range(0), out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_BarePipe(benchmark::State& state) {
    bare::Pipe exchange;
    std::string out;
    for (auto _ : state) {
        exchange.round_trip(state.range(0), out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

// ---- The give-back of an agent's kept request segment ----

int64_t now_us() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool sem_step(int semid, unsigned short number, short delta) {
    struct sembuf b = {number, delta, 0};
    return semop(semid, &b, 1) == 0;
}

// An agent of the plain protocol: takes the request segment, then `reads` times posts a
// request, reads its answer as the protocol reads it (the chunk, "available" back, the set
// reset, the finished flag) and, asleep in the kernel, takes the request segment again;
// writes the microseconds from each read's end to that take into `fd`.
[[noreturn]] void keep_agent(int req_shm, int req_sem, int data_shm, int data_sem, int reads,
                             int fd) {
    ProtocolRequester agent(req_shm, req_sem, data_shm, data_sem, 1);
    std::vector<int64_t> us;
    if (!agent.take()) _exit(2);
    for (int i = 0; i < reads; ++i) {
        char unique[64];
        snprintf(unique, sizeof unique, "KEEP-%012ld-%04d", static_cast<long>(time(nullptr)),
                 i % 10000);
        if (!agent.post("CK", unique)) _exit(2);
        // Read once the answer is there, at no step of the collector's.
        while (semctl(data_sem, shm::SEM_FILLED, GETVAL) == 0) usleep(100);
        usleep(static_cast<useconds_t>(137 * i % 1000));
        std::string bytes;
        if (agent.get(&bytes) != unique) _exit(2);
        const int64_t read_at = now_us();
        if (!agent.take()) _exit(2);
        us.push_back(now_us() - read_at);
    }
    sem_step(req_sem, shm::SEM_AVAILABLE, 1);
    const size_t bytes = us.size() * sizeof us[0];
    _exit(write(fd, us.data(), bytes) == static_cast<ssize_t>(bytes) ? 0 : 1);
}

// The bare chain: the agent releases one semaphore (its read) and sleeps on another; the
// partner, asleep on the first, posts the second.
[[noreturn]] void bare_agent(int semid, int reads, int fd) {
    std::vector<int64_t> us;
    for (int i = 0; i < reads; ++i) {
        usleep(static_cast<useconds_t>(137 * i % 1000) + 200);
        const int64_t read_at = now_us();
        if (!sem_step(semid, 0, 1) || !sem_step(semid, 1, -1)) _exit(2);
        us.push_back(now_us() - read_at);
    }
    const size_t bytes = us.size() * sizeof us[0];
    _exit(write(fd, us.data(), bytes) == static_cast<ssize_t>(bytes) ? 0 : 1);
}

std::vector<int64_t> read_delays(int fd, int reads) {
    std::vector<int64_t> us(static_cast<size_t>(reads));
    size_t got = 0;
    const size_t want = us.size() * sizeof us[0];
    for (ssize_t n;
         got < want && (n = read(fd, reinterpret_cast<char*>(us.data()) + got, want - got)) > 0;)
        got += static_cast<size_t>(n);
    close(fd);
    us.resize(got / sizeof us[0]);
    std::sort(us.begin(), us.end());
    return us;
}

double at_fraction(const std::vector<int64_t>& sorted, double f) {
    return sorted.empty()
               ? 0
               : static_cast<double>(sorted[static_cast<size_t>(f * (sorted.size() - 1))]);
}

void BM_AgentKeepGiveBack(benchmark::State& state) {
    constexpr int kReads = 200;
    for (auto _ : state) {
        ShareCommObject req(ZOV_SHARE_REQUEST, shm::REQ_SIZE, IPC_PRIVATE, 1, ZOV_SHM_CREATE_FLAGS,
                            ZOV_SHM_CREATE_FLAGS);
        ShareCommObject data(ZOV_SHARE_DATA, shm::DATA_SIZE, IPC_PRIVATE, 1, ZOV_SHM_CREATE_FLAGS,
                             ZOV_SHM_CREATE_FLAGS);
        if (!req.IsGood() || !data.IsGood()) {
            state.SkipWithError("no shared objects");
            return;
        }
        data.PairWith(&req);
        req.ServeAnswersThrough(&data);
        int fds[2];
        if (pipe(fds) != 0) std::abort();
        const pid_t agent = fork();
        if (agent == 0) {
            close(fds[0]);
            keep_agent(req.GetShmID(), req.GetSemID(), data.GetShmID(), data.GetSemID(), kReads,
                       fds[1]);
        }
        close(fds[1]);
        // The collector's side as the collector runs it, until the agent ended.
        for (int st = 0; waitpid(agent, &st, WNOHANG) == 0;) {
            std::string name, unique, text;
            std::list<std::string> params;
            if (req.WaitRequest(200) == 0 && req.GetRequest(name, unique, params, text, 0) == 0) {
                const std::string answer = "answer:" + unique;
                data.SendData(unique, 1, static_cast<int>(answer.size()), answer.c_str(),
                              shm::PUT_WAIT_S);
            }
        }
        const std::vector<int64_t> ours = read_delays(fds[0], kReads);
        // The bare chain beside it.
        const int semid = semget(IPC_PRIVATE, 2, IPC_CREAT | 0600);
        unsigned short zero[2] = {0, 0};
        semctl(semid, 0, SETALL, zero);
        if (pipe(fds) != 0) std::abort();
        const pid_t bare_kid = fork();
        if (bare_kid == 0) {
            close(fds[0]);
            bare_agent(semid, kReads, fds[1]);
        }
        close(fds[1]);
        for (int i = 0; i < kReads && sem_step(semid, 0, -1); ++i) sem_step(semid, 1, 1);
        const std::vector<int64_t> bare_us = read_delays(fds[0], kReads);
        waitpid(bare_kid, nullptr, 0);
        semctl(semid, 0, IPC_RMID);
        if (ours.size() != kReads || bare_us.size() != kReads) {
            state.SkipWithError("an agent failed");
            return;
        }
        state.counters["giveback_median_us"] = at_fraction(ours, 0.5);
        state.counters["giveback_p90_us"] = at_fraction(ours, 0.9);
        state.counters["giveback_max_us"] = static_cast<double>(ours.back());
        state.counters["bare_median_us"] = at_fraction(bare_us, 0.5);
        state.counters["bare_p90_us"] = at_fraction(bare_us, 0.9);
        state.counters["median_ratio"] =
            at_fraction(ours, 0.5) / std::max(1.0, at_fraction(bare_us, 0.5));
    }
}

}  // namespace

BENCHMARK(BM_AgentKeepGiveBack)->Iterations(1)->UseRealTime();
BENCHMARK(BM_ShmZovcomm)->Arg(1024)->Arg(1 << 20)->UseRealTime();
BENCHMARK(BM_BareSemaphore)->Arg(1024)->Arg(1 << 20)->UseRealTime();
BENCHMARK(BM_FifoZovcomm)->Arg(1024)->Arg(1 << 20)->UseRealTime();
BENCHMARK(BM_BarePipe)->Arg(1024)->Arg(1 << 20)->UseRealTime();

int main(int argc, char** argv) {
    // Both ends are long-running processes that keep their heap between requests: large
    // answer buffers come from the heap, not from fresh mappings whose first touch costs a
    // page fault per 4 KB (tens of microseconds each on a virtual machine). The bare
    // exchanges reuse one buffer; this gives the transport the same footing.
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
