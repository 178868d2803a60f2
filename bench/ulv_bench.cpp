// The request server end to end: zemcoll collects two interval cursors from the scripted
// test server once (K1: one row of 1024 bytes, M1: 1024 such rows) and serves them; this
// process asks for one of them through zovcomm as zovprobe does (init, get, no printing).
// The baseline is a bare exchange of the same bytes (bench/bare_exchange.h, as
// BM_BareSemaphore and BM_BarePipe of comm_bench): over shared memory the semaphore
// ping-pong, whose waits look up to 100 us before they sleep as the transport's do (the
// ping-pong that always sleeps is measured beside it, unpinned: `sleeping_bare_us` and
// `unpinned_ratio_sleeping_bare`), over named pipes the pipe pair (with the reply pipe's
// 1 MB of room).
//
// Each benchmark makes 2 x kMeasurements measurements, alternately unpinned and pinned;
// one measurement is a number of requests and as many bare exchanges, alternated one by
// one (which of the two goes first swaps every round), and its ratio is the requests' mean
// time over the bare exchanges'. Counters: `unpinned_ratio`, the median ratio of the
// unpinned measurements, as users run requester and collector (where the scheduler puts
// each process is its own choice, for the baseline too); `pinned_ratio`, the same with
// this process, the collector and the bare child pinned to the CPU this process is on (a
// wake-up across CPUs then costs nothing: what is left is the work of each side);
// `ulv_us` and `bare_us`, the median mean times of the unpinned measurements. Targets
// unpinned: named pipes at most 2.5 at 1 KB and 1.5 at 1 MB, shared memory at most 2.5 at
// 1 KB and 2 at 1 MB. BM_UlvConcurrent runs bursts of requester processes at once (its
// first argument: 8, 32 or 64), each asking 100 times for five cursors (K1 to K5, one 1 KB
// row each: 500 requests), seven bursts a transport, alternated; it counts each transport's
// failures and wrong answers, the median rate of its bursts (requests over the time from the
// first get's start to the last one's end, once all are attached), the median and the
// slowest get, and the shared-memory share of the pipes' rate (`shm_share`: the median of
// the rounds' shares, the lowest and highest printed at the end, on standard error). Its
// second argument is the number of busy processes per core it starts for the run (spinning
// at the lowest priority is not what users meet: they run at ours); the rows with busy
// processes are there only when ULV_BUSY_PER_CORE is set (to their number), since they
// take the whole machine. At the end each collector is asked to shut down ("SHUTDOWN")
// and this process detaches, so no process or IPC object is left.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/bare_exchange.h"
#include "comm/comm_state.h"
#include "comm/zovcomm.h"
#include "runtime/env.h"
#include "testing/zemcoll_tds.h"

namespace {

// Four char(255) columns and one char(4): 1024 bytes a row.
const char* const kScenario = R"(
batch select a, b, c, d, e from k1
  result A:char(255) B:char(255) C:char(255) D:char(255) E:char(4)
  row 'a' 'b' 'c' 'd' 'e'
batch select a, b, c, d, e from m1
  result A:char(255) B:char(255) C:char(255) D:char(255) E:char(4)
  repeat 1024
  row 'a{i}' 'b' 'c' 'd' 'e'
)";

std::string cursor(const char* name, const char* table, int limit) {
    return std::string("cursor ") + name + ";\n  INSERT INTO " + name +
           " (A, B, C, D, E) VALUES (:A, :B, :C, :D, :E);\n  insert_select select a, b, c, d, e "
           "from " +
           table + ";\n  interval 3600;\n  limit " + std::to_string(limit) + ";\n  class 1;\n";
}

// One collector per transport, started on first use and kept for the run; the requester
// is this process.
struct Serving {
    zemcoll_tds::Collector coll;
    comm_anchor* anchor = nullptr;
    std::string error;
};

std::unique_ptr<Serving> made[2];
// BM_UlvConcurrent's shared-memory share of the named pipes' requests a second, one line
// a row: the median of its rounds, and the lowest and highest round.
std::vector<std::string> share_lines;

void use_transport(bool shm) {
    static char useshm[2];
    useshm[0] = shm ? '1' : '0';
    env_vars.useshm = useshm;
}

// Asks each collector to shut down, waits for it, and lets go of the channel.
void end_serving() {
    for (const bool shm : {false, true}) {
        std::unique_ptr<Serving>& s = made[shm ? 1 : 0];
        if (!s) continue;
        use_transport(shm);
        if (s->anchor) {
            zovcomm("get", s->anchor, "SHUTDOWN");
            if (s->coll.wait_exit(30) == -1) fprintf(stderr, "collector did not shut down\n");
            zovcomm("term", s->anchor);
            s->anchor = nullptr;
        }
        if (shm) zovcomm("shut", static_cast<comm_anchor*>(nullptr));
        s.reset();
    }
}

Serving* serving(bool shm) {
    std::unique_ptr<Serving>& s = made[shm ? 1 : 0];
    if (s) return s.get();
    s = std::make_unique<Serving>();
    std::string cursors;
    for (const char* k : {"K1", "K2", "K3", "K4", "K5"}) cursors += cursor(k, "k1", 10);
    if (!s->coll.start(kScenario, cursors + cursor("M1", "m1", 2000) + "end;\n", shm, 10, s->error))
        return s.get();
    // The requester reads the same configuration from its environment.
    for (const std::string& e : s->coll.environment()) {
        const size_t eq = e.find('=');
        setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
    }
    env_vars = ENV_VARS{};
    get_envs(&env_vars);
    wait_timeout = 0;
    if (shm) zovcomm("initsm");
    s->anchor = static_cast<comm_anchor*>(zovcomm("init"));
    if (!s->anchor) s->error = "zovcomm init failed";
    // The collection runs at start: wait until M1 has its rows.
    for (int i = 0; i < 100 && s->anchor; ++i) {
        auto* chain = static_cast<curs_list*>(zovcomm("get", s->anchor, "M1"));
        if (chain && chain->rows == 1024) return s.get();
        usleep(100000);
    }
    if (s->error.empty()) s->error = "M1 never had its rows";
    return s.get();
}

// Pins this process and `peers` to the CPU this process is on, until destroyed; each
// gets back the CPUs it had.
class OneCpu {
  public:
    explicit OneCpu(std::vector<pid_t> peers) : peers_(std::move(peers)) {
        const int cpu = sched_getcpu();
        if (cpu < 0) return;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        peers_.insert(peers_.begin(), 0);
        was_.resize(peers_.size());
        for (size_t i = 0; i < peers_.size(); ++i) {
            if (peers_[i] < 0) continue;
            sched_getaffinity(peers_[i], sizeof was_[i], &was_[i]);
            sched_setaffinity(peers_[i], sizeof one, &one);
        }
    }
    ~OneCpu() {
        for (size_t i = 0; i < was_.size(); ++i)
            if (peers_[i] >= 0) sched_setaffinity(peers_[i], sizeof was_[i], &was_[i]);
    }
    OneCpu(const OneCpu&) = delete;
    OneCpu& operator=(const OneCpu&) = delete;

  private:
    std::vector<pid_t> peers_;
    std::vector<cpu_set_t> was_;
};

double seconds_of(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// Measurements of each kind (unpinned and pinned) per benchmark: the ratios' median is
// reported.
constexpr int kMeasurements = 7;

// A bare exchange of either kind.
struct Bare {
    std::unique_ptr<bare::Semaphore> sem;
    std::unique_ptr<bare::Pipe> pipe;
    pid_t child() const { return sem ? sem->child() : pipe->child(); }
    void round_trip(long bytes, std::string& out) {
        if (sem)
            sem->round_trip(bytes, out);
        else
            pipe->round_trip(bytes, out);
    }
};

struct Measurement {
    double ulv_us = 0;
    double bare_us = 0;
    double ratio() const { return bare_us > 0 ? ulv_us / bare_us : 0; }
};

// `rounds` requests for `name` and as many bare exchanges of `bytes`, alternated, after one
// of each untimed. False (error in the anchor) when a request failed or came back short.
bool measure(Serving* s, const char* name, long bytes, Bare& bare_exchange, int rounds,
             Measurement* m) {
    std::string out;
    double ulv = 0, bare_time = 0;
    for (int i = -1; i < rounds; ++i) {
        const bool bare_first = i % 2 != 0;
        auto t0 = std::chrono::steady_clock::now();
        if (bare_first) bare_exchange.round_trip(bytes, out);
        auto t1 = std::chrono::steady_clock::now();
        auto* chain = static_cast<curs_list*>(zovcomm("get", s->anchor, name));
        auto t2 = std::chrono::steady_clock::now();
        if (!bare_first) bare_exchange.round_trip(bytes, out);
        auto t3 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(out.data());
        if (!chain || static_cast<long>(chain->rows) * chain->len != bytes ||
            out.size() != static_cast<size_t>(bytes))
            return false;
        if (i < 0) continue;
        ulv += seconds_of(t2 - t1);
        bare_time += seconds_of(bare_first ? t1 - t0 : t3 - t2);
    }
    m->ulv_us = ulv / rounds * 1e6;
    m->bare_us = bare_time / rounds * 1e6;
    return true;
}

double median_of(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t h = v.size() / 2;
    return v.size() % 2 ? v[h] : (v[h - 1] + v[h]) / 2;
}

void BM_UlvVsBare(benchmark::State& state, bool shm) {
    Serving* s = serving(shm);
    if (!s->error.empty()) {
        state.SkipWithError(s->error.c_str());
        return;
    }
    use_transport(shm);
    const char* name = state.range(0) == 1 ? "K1" : "M1";
    auto* chain = static_cast<curs_list*>(zovcomm("get", s->anchor, name));
    if (!chain || chain->rows != state.range(0)) {
        state.SkipWithError(chain ? "wrong row count" : s->anchor->return_msg);
        return;
    }
    const long bytes = static_cast<long>(chain->rows) * chain->len;
    // About a tenth of a second a measurement.
    const int rounds = bytes > (64 << 10) ? 40 : 400;
    // Over shared memory the baseline looks before it sleeps, as the transport does; the
    // exchange that always sleeps is measured beside it, unpinned.
    Bare bare_exchange, sleeping;
    if (shm) {
        bare_exchange.sem = std::make_unique<bare::Semaphore>(true);
        sleeping.sem = std::make_unique<bare::Semaphore>(false);
    } else {
        bare_exchange.pipe = std::make_unique<bare::Pipe>(1 << 20);
    }
    std::vector<double> unpinned, pinned, ulv_us, bare_us, against_sleeping, sleeping_us;
    int k = 0;
    for (auto _ : state) {
        const bool pin = k++ % 2 != 0;
        std::unique_ptr<OneCpu> one_cpu;
        if (pin)
            one_cpu =
                std::make_unique<OneCpu>(std::vector<pid_t>{s->coll.pid(), bare_exchange.child()});
        Measurement m;
        if (!measure(s, name, bytes, bare_exchange, rounds, &m)) {
            state.SkipWithError(s->anchor->return_msg);
            return;
        }
        (pin ? pinned : unpinned).push_back(m.ratio());
        if (!pin) {
            ulv_us.push_back(m.ulv_us);
            bare_us.push_back(m.bare_us);
        }
        if (!pin && shm) {
            if (!measure(s, name, bytes, sleeping, rounds, &m)) {
                state.SkipWithError(s->anchor->return_msg);
                return;
            }
            against_sleeping.push_back(m.ratio());
            sleeping_us.push_back(m.bare_us);
        }
    }
    state.counters["bytes"] = static_cast<double>(bytes);
    state.counters["ulv_us"] = median_of(ulv_us);
    state.counters["bare_us"] = median_of(bare_us);
    state.counters["unpinned_ratio"] = median_of(unpinned);
    state.counters["pinned_ratio"] = median_of(pinned);
    if (shm) {
        state.counters["sleeping_bare_us"] = median_of(sleeping_us);
        state.counters["unpinned_ratio_sleeping_bare"] = median_of(against_sleeping);
    }
}

constexpr int kGets = 100;  // gets of each requester in a burst
constexpr int kNames = 5;   // cursors a get asks for
constexpr int kMaxRequesters = 64;
constexpr int kBursts = 7;  // bursts of each transport, alternated
constexpr int kRequests = kGets * kNames;

// What one requester process writes back: failed requests, wrong answers, when its gets
// began and ended (steady clock, nanoseconds: one clock for every process of the machine),
// and the microseconds of each get (five answers).
struct RequesterRecord {
    int64_t failures = 0;
    int64_t wrong = 0;
    int64_t begun_ns = 0;
    int64_t ended_ns = 0;
    int32_t get_us[kGets] = {};
};

int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// One requester process: attaches, says it is ready on `fd`, waits until `go` is closed,
// then makes kGets gets of K1 to K5, each answer checked, and writes its record to `fd`.
[[noreturn]] void concurrent_requester(int fd, int go) {
    wait_timeout = 0;
    // As a zovprobe starts: without what this process's own gets of 1 MB answers taught its
    // looks (they missed, and would skip the looks of the first thousand gets here).
    comm_globals.shm.forget_looks();
    auto* anchor = static_cast<comm_anchor*>(zovcomm("init"));
    RequesterRecord record;
    char byte = 'r';
    if (write(fd, &byte, 1) != 1 || read(go, &byte, 1) != 0) _exit(1);
    record.begun_ns = now_ns();
    for (int i = 0; i < kGets; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        auto* chain =
            anchor ? static_cast<curs_list*>(zovcomm("get", anchor, "K1 K2 K3 K4 K5")) : nullptr;
        record.get_us[i] =
            static_cast<int32_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                     std::chrono::steady_clock::now() - t0)
                                     .count());
        if (!chain) {
            record.failures += kNames;
            continue;
        }
        int n = 0;
        for (curs_list* c = chain; c; c = c->next, ++n) {
            if (c->rows != 1 || c->len != 1024 || c->data[0] != 'a' || c->data[255] != 'b' ||
                c->cursor[0] != 'K' || c->cursor[1] != '1' + n)
                record.wrong++;
        }
        if (n != kNames) record.wrong += kNames;
    }
    record.ended_ns = now_ns();
    if (anchor) zovcomm("term", anchor);
    const ssize_t n = write(fd, &record, sizeof record);
    _exit(n == static_cast<ssize_t>(sizeof record) ? 0 : 1);
}

// What the bursts of one transport gave.
struct BurstResults {
    long requests = 0, failures = 0, wrong = 0;
    std::vector<double> per_second;  // one a burst
    std::vector<int32_t> get_us;
};

bool read_whole(int fd, void* to, size_t size) {
    size_t got = 0;
    for (ssize_t n; got < size && (n = read(fd, static_cast<char*>(to) + got, size - got)) > 0;)
        got += static_cast<size_t>(n);
    return got == size;
}

// One burst: `requesters` processes attach to the transport's collector, and once all are
// ready they make their gets at once. Its rate is the requests over the time from the
// first get's start to the last one's end, so neither starting the processes nor
// attaching is counted.
void burst(bool shm, int requesters, BurstResults* r) {
    use_transport(shm);
    int go[2];
    if (pipe(go) != 0) std::abort();
    std::vector<std::pair<pid_t, int>> kids;
    for (int k = 0; k < requesters; ++k) {
        int fds[2];
        if (pipe(fds) != 0) std::abort();
        const pid_t pid = fork();
        if (pid == 0) {
            close(fds[0]);
            close(go[1]);
            concurrent_requester(fds[1], go[0]);
        }
        close(fds[1]);
        kids.emplace_back(pid, fds[0]);
    }
    close(go[0]);
    for (auto& kid : kids) {
        char byte;
        if (!read_whole(kid.second, &byte, 1)) byte = 0;  // its record fails below
    }
    close(go[1]);
    int64_t first = INT64_MAX, last = 0;
    long done = 0;
    for (auto& [pid, fd] : kids) {
        RequesterRecord record;
        const bool whole = read_whole(fd, &record, sizeof record);
        close(fd);
        int status = 0;
        waitpid(pid, &status, 0);
        r->requests += kRequests;
        if (!whole) {
            r->failures += kRequests;
            continue;
        }
        r->failures += record.failures;
        r->wrong += record.wrong;
        done += kRequests;
        first = std::min(first, record.begun_ns);
        last = std::max(last, record.ended_ns);
        r->get_us.insert(r->get_us.end(), record.get_us, record.get_us + kGets);
    }
    r->per_second.push_back(
        last > first ? static_cast<double>(done) * 1e9 / static_cast<double>(last - first) : 0);
}

// Busy processes, `per_core` for each core, each spinning until destroyed.
class BusyLoad {
  public:
    explicit BusyLoad(int per_core) {
        const long cores = sysconf(_SC_NPROCESSORS_ONLN);
        for (long i = 0; i < per_core * cores; ++i) {
            const pid_t pid = fork();
            if (pid == 0) {
                for (unsigned long n = 0;; ++n) benchmark::DoNotOptimize(n);
            }
            if (pid > 0) pids_.push_back(pid);
        }
    }
    ~BusyLoad() {
        for (pid_t pid : pids_) kill(pid, SIGKILL);
        for (pid_t pid : pids_) waitpid(pid, nullptr, 0);
    }
    BusyLoad(const BusyLoad&) = delete;
    BusyLoad& operator=(const BusyLoad&) = delete;

  private:
    std::vector<pid_t> pids_;
};

// Bursts over named pipes and shared memory alternately (which goes first swaps every
// round), each against its own collector; the shared-memory share is the median of the
// rounds' shares.
void BM_UlvConcurrent(benchmark::State& state) {
    for (const bool shm : {false, true}) {
        Serving* s = serving(shm);
        if (!s->error.empty()) {
            state.SkipWithError(s->error.c_str());
            return;
        }
    }
    const int requesters = static_cast<int>(state.range(0));
    const int busy = static_cast<int>(state.range(1));
    BurstResults pipes, shm;
    std::vector<double> shares;
    BusyLoad load(busy);
    for (auto _ : state) {
        for (int round = 0; round < kBursts; ++round) {
            const bool shm_first = round % 2 != 0;
            burst(shm_first, requesters, shm_first ? &shm : &pipes);
            burst(!shm_first, requesters, shm_first ? &pipes : &shm);
            const double p = pipes.per_second.back();
            shares.push_back(p > 0 ? shm.per_second.back() / p : 0);
        }
    }
    for (auto [name, r] : {std::pair{"pipe", &pipes}, std::pair{"shm", &shm}}) {
        const std::string n(name);
        std::sort(r->get_us.begin(), r->get_us.end());
        state.counters[n + "_req_per_s"] = median_of(r->per_second);
        state.counters[n + "_failures"] = static_cast<double>(r->failures);
        state.counters[n + "_wrong"] = static_cast<double>(r->wrong);
        // A get is five answers: its time bounds the slowest of them.
        state.counters[n + "_median_get_ms"] =
            r->get_us.empty() ? 0 : r->get_us[r->get_us.size() / 2] / 1000.0;
        state.counters[n + "_max_get_ms"] = r->get_us.empty() ? 0 : r->get_us.back() / 1000.0;
    }
    state.counters["requests"] = static_cast<double>(pipes.requests + shm.requests);
    state.counters["shm_share"] = median_of(shares);
    state.counters["requesters"] = requesters;
    state.counters["busy_per_core"] = busy;
    std::sort(shares.begin(), shares.end());
    char line[200];
    snprintf(line, sizeof line,
             "UlvConcurrent %d requesters, %d busy a core: shared memory at %.0f%% of named "
             "pipes' requests a second (median of %d rounds; lowest %.0f%%, highest %.0f%%)\n",
             requesters, busy, 100.0 * median_of(shares), kBursts, 100.0 * shares.front(),
             100.0 * shares.back());
    share_lines.emplace_back(line);
}

void BM_UlvShm(benchmark::State& state) { BM_UlvVsBare(state, true); }
void BM_UlvPipe(benchmark::State& state) { BM_UlvVsBare(state, false); }

}  // namespace

// The argument is the row count: 1 (1 KB) or 1024 (1 MB).
BENCHMARK(BM_UlvShm)->Arg(1)->Arg(1024)->Iterations(2 * kMeasurements)->UseRealTime();
BENCHMARK(BM_UlvPipe)->Arg(1)->Arg(1024)->Iterations(2 * kMeasurements)->UseRealTime();
BENCHMARK(BM_UlvConcurrent)
    ->Args({8, 0})
    ->Args({32, 0})
    ->Args({kMaxRequesters, 0})
    ->Apply([](benchmark::internal::Benchmark* b) {
        const char* busy = getenv("ULV_BUSY_PER_CORE");
        if (busy && atoi(busy) > 0) b->Args({8, atoi(busy)});
    })
    ->Iterations(1)
    ->UseRealTime();

int main(int argc, char** argv) {
    // As zovprobe: a reader that went away is seen as EPIPE, never as a signal (so the
    // transport need not set a handler around every get).
    signal(SIGPIPE, SIG_IGN);
    // As in comm_bench: large buffers from the heap, not fresh mappings each time.
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    // On standard error, so that --benchmark_format=json output stays one JSON document.
    for (const std::string& line : share_lines) fputs(line.c_str(), stderr);
    end_serving();
    benchmark::Shutdown();
    return 0;
}
