// The collector's cost while it waits, and its memory over many collections.
//
// BM_IdleCollector: zemcoll on a copy of the example definitions, collecting from zovtds
// playing the demo server (examples/demo-server.scn), once as they are (with the request
// server "ulv") and once without "ulv", beside a sleeping child; the counters are the CPU
// seconds each used over the same wall time (from /proc/<pid>/stat), the collector's share
// of one core, which must stay under 0.5%, and "error_lines", the collector log's error and
// severe lines, which must be 0 (every cursor succeeds: a pass whose cursors fail measures
// the error path; the run fails otherwise). The wall time is ZOV_BENCH_IDLE_SECONDS
// (default 60). The program is ZEMCOLL (default: bin/zemcoll beside this program's build
// directory), the examples ZOV_EXAMPLES (default: the source tree's).
//
// BM_CollectMemory: zemcoll's own main, in a child process, collects the example set from
// zovtds playing the demo server (examples/demo-server.scn) with every interval at one
// second: 300 passes of warm-up, then 2,000 measured passes. Its sleeps advance its clock
// at once instead of waiting, so the passes follow each other as fast as the server
// answers; the request server is left out, since its wait for requests runs on the real
// clock. The heap's bytes in use (mallinfo2) are taken every 100 measured passes, 21
// samples in all, and judged by their trend (bench/heap_trend.h): the heap leaks when the
// line through them climbs by 2 bytes a pass or more and it rose in three steps of four,
// so that allocator noise between two samples never fails the run and a leak of 8 bytes
// a pass always does. ZOV_BENCH_LEAK_BYTES=n plants a leak of n bytes a pass in the
// collector, to see the judgement catch one. Counters: the fitted growth in bytes a
// measured pass, the steps in which the heap rose, and the collector log's error and
// severe lines, which must be none (a pass whose cursors fail measures the error path).
// A leak or an error line fails the program.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/child_pipe.h"
#include "bench/heap_trend.h"
#include "collector/startup/startup.h"
#include "runtime/platform.h"
#include "testing/file_text.h"
#include "testing/program_runner.h"
#include "tests/tds/tds_testenv.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

using benchpipe::self_dir;

std::string zemcoll_path() {
    if (const char* p = std::getenv("ZEMCOLL")) return p;
    return self_dir() + "/../bin/zemcoll";
}

std::string examples_dir() {
    if (const char* p = std::getenv("ZOV_EXAMPLES")) return p;
    return ZOV_SOURCE_DIR "/examples";
}

// User plus system CPU seconds of a process so far.
double cpu_seconds(pid_t pid) {
    const std::string text = read_file("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) utime = std::atol(field.c_str());
        if (i == 15) stime = std::atol(field.c_str());
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Starts the program with its output discarded; it runs until the bench stops it (the
// deadline only guards a bench that never does).
bool spawn(testprog::started_program& child, const std::string& path,
           const std::vector<std::string>& args, const std::vector<std::string>& env,
           const std::string& dir, int seconds) {
    testprog::program p;
    p.path = path;
    p.args = args;
    p.env = env;
    p.dir = dir;
    p.output_file = "/dev/null";
    p.deadline = std::chrono::seconds(seconds + 60);
    return child.start(p);
}

// The log a collector of the benchmarks writes in dir.
std::string collector_log(const std::string& dir) { return dir + "/benchhost_em_ZOVTDS_col.out"; }

// The error and severe lines of a collector log (the first few are printed).
long error_lines(const std::string& log_path) {
    long errors = 0;
    std::istringstream log(read_file(log_path));
    static const std::regex failure("^[A-Z]+[0-9]{4}[ES] \\(");
    for (std::string line; std::getline(log, line);)
        // GGN1505S is the collector's own last line at its end.
        if (std::regex_search(line, failure) && line.compare(0, 7, "GGN1505") != 0) {
            if (errors++ < 5) std::fprintf(stderr, "collector: %s\n", line.c_str());
        }
    return errors;
}

bool g_failed = false;

void idle_run(benchmark::State& state, bool with_ulv) {
    const int seconds = std::getenv("ZOV_BENCH_IDLE_SECONDS") != nullptr
                            ? std::atoi(std::getenv("ZOV_BENCH_IDLE_SECONDS"))
                            : 60;
    zovtds::TestEnv server;
    std::string error;
    if (!server.start(read_file(examples_dir() + "/demo-server.scn"), error)) {
        state.SkipWithError(("zovtds: " + error).c_str());
        g_failed = true;
        return;
    }
    const std::string dir = server.dir;
    for (const auto& e : fs::directory_iterator(examples_dir()))
        fs::copy(e.path(), dir + "/" + e.path().filename().string());
    if (!with_ulv) {
        std::string text = read_file(dir + "/zemproc.ctl");
        const size_t at = text.find("process ulv;");
        if (at != std::string::npos) text = text.substr(0, at) + "end;\n";
        std::ofstream(dir + "/zemproc.ctl", std::ios::trunc) << text;
    }
    const std::vector<std::string> env = {"FREETDSCONF=" + server.conf_path,
                                          "COLL_HOME=" + dir,
                                          "COLL_CTL_HOME=" + dir,
                                          "COLL_OUT=" + dir,
                                          "COLL_PREFIX=" + dir,
                                          "TMPDIR=" + dir,
                                          "COLL_SERVERID=ZOVTDS",
                                          "COLL_LOGONID=demo",
                                          "COLL_PASSWORD==zovdemo",
                                          "COLL_VERSION=zem",
                                          "COLL_HOSTNAME=benchhost",
                                          "COLL_USESHM=0",
                                          "COLL_WRAPLINES=0",
                                          "PATH=/usr/bin:/bin"};
    double coll_cpu = 0, sleeper_cpu = 0;
    for (auto _ : state) {
        testprog::started_program coll, sleeper;
        if (!spawn(coll, zemcoll_path(), {}, env, dir, seconds) ||
            !spawn(sleeper, "/bin/sleep", {std::to_string(seconds + 5)}, env, dir, seconds)) {
            state.SkipWithError("cannot start the programs");
            break;
        }
        // Start-up (reading the definitions) is not idling: count from a second in.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const double c0 = cpu_seconds(coll.pid()), s0 = cpu_seconds(sleeper.pid());
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        coll_cpu = cpu_seconds(coll.pid()) - c0;
        sleeper_cpu = cpu_seconds(sleeper.pid()) - s0;
        coll.stop();
        sleeper.stop();
    }
    // A log without the start line would count no errors for the wrong reason.
    if (read_file(collector_log(dir)).find("CML1530I") == std::string::npos) {
        state.SkipWithError("the collector's log has no start line");
        g_failed = true;
        return;
    }
    const long errors = error_lines(collector_log(dir));
    state.counters["collector_cpu_s"] = coll_cpu;
    state.counters["sleeper_cpu_s"] = sleeper_cpu;
    state.counters["core_percent"] = 100.0 * coll_cpu / seconds;
    state.counters["error_lines"] = static_cast<double>(errors);
    if (errors > 0) {
        state.SkipWithError("a cursor failed: the run measured an error path");
        g_failed = true;
    }
}

void BM_IdleCollector(benchmark::State& state) { idle_run(state, state.range(0) != 0); }
BENCHMARK(BM_IdleCollector)->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kSecond);

// The collector's own main, run in a child process: its sleeps advance its clock at once
// instead of waiting, each pass's sleep of whole seconds is counted, the bytes in use on
// the heap are taken at the end of the warm-up and every kStepPasses passes after it, and
// then the collector is asked to stop as a signal would.
constexpr long kWarmPasses = 300;
constexpr long kMeasuredPasses = 2000;
constexpr long kStepPasses = 100;
constexpr long kSamples = kMeasuredPasses / kStepPasses + 1;
long g_offset_ms = 0;
long g_passes = 0;
size_t g_heap[kSamples];  // a fixed array: taking a sample allocates nothing
int g_report_fd = -1;
long g_leak_bytes = 0;  // planted leak a pass (ZOV_BENCH_LEAK_BYTES)

void shifted_clock(struct timespec* out) {
    clock_gettime(CLOCK_REALTIME, out);
    out->tv_sec += g_offset_ms / 1000;
}

void counted_sleep(long ms) {
    g_offset_ms += ms;
    // Only the schedule sleeps whole seconds between passes.
    if (ms < 1000 || ms % 1000 != 0) return;
    ++g_passes;
    if (g_leak_bytes > 0) benchmark::DoNotOptimize(std::malloc(g_leak_bytes));  // never freed
    const long measured = g_passes - kWarmPasses;
    if (measured < 0 || measured % kStepPasses != 0) return;
    g_heap[measured / kStepPasses] = mallinfo2().uordblks;
    if (measured == kMeasuredPasses) {
        std::string report;
        for (size_t bytes : g_heap) report += std::to_string(bytes) + " ";
        report += "\n";
        if (write(g_report_fd, report.data(), report.size()) < 0) _exit(122);
        raise(SIGTERM);
    }
}

void quick_exit_process(int status) {
    std::fflush(nullptr);
    _exit(status);
}

[[noreturn]] void collector_child(const std::string& dir, const std::string& conf) {
    if (chdir(dir.c_str()) != 0) _exit(120);
    const int out = open((dir + "/zemcoll.stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(out, 1);
    dup2(out, 2);
    const std::pair<const char*, std::string> vars[] = {
        {"FREETDSCONF", conf},          {"COLL_HOME", dir},
        {"COLL_CTL_HOME", dir},         {"COLL_OUT", dir},
        {"COLL_PREFIX", dir},           {"TMPDIR", dir},
        {"COLL_SERVERID", "ZOVTDS"},    {"COLL_LOGONID", "demo"},
        {"COLL_PASSWORD", "=zovdemo"},  {"COLL_VERSION", "zem"},
        {"COLL_HOSTNAME", "benchhost"}, {"COLL_USESHM", "0"},
        {"COLL_WRAPLINES", "0"}};
    for (const auto& [name, value] : vars) setenv(name, value.c_str(), 1);
    u_platform_set(u_platform_ops{shifted_clock, counted_sleep, quick_exit_process});
    char name[] = "zemcoll";
    char* argv[] = {name, nullptr};
    zemcoll_main(1, argv);
}

// The example set with every interval at one second, without the request server (its wait
// for requests runs on the real clock).
bool prepare_example_set(const std::string& dir) {
    for (const auto& e : fs::directory_iterator(examples_dir()))
        fs::copy(e.path(), dir + "/" + e.path().filename().string());
    for (const char* file : {"zemproc.ctl", "zemcoll.ctl"}) {
        std::string text = read_file(dir + "/" + file);
        text = std::regex_replace(text, std::regex("\n(  interval )[0-9]+;"), "\n$011;");
        text = std::regex_replace(text, std::regex("\n(  sleep )[0-9]+;"), "\n$011;");
        if (std::string(file) == "zemproc.ctl") {
            const size_t at = text.find("process ulv;");
            if (at == std::string::npos) return false;
            text = text.substr(0, at) + "end;\n";
        }
        std::ofstream(dir + "/" + file, std::ios::trunc) << text;
    }
    return true;
}

void BM_CollectMemory(benchmark::State& state) {
    zovtds::TestEnv env;
    std::string error;
    if (!env.start(read_file(examples_dir() + "/demo-server.scn"), error)) {
        state.SkipWithError(("zovtds: " + error).c_str());
        g_failed = true;
        return;
    }
    if (!prepare_example_set(env.dir)) {
        state.SkipWithError("the example set has no process ulv");
        g_failed = true;
        return;
    }
    if (const char* leak = std::getenv("ZOV_BENCH_LEAK_BYTES")) g_leak_bytes = std::atol(leak);
    benchheap::heap_trend trend;
    long errors = 0;
    for (auto _ : state) {
        int report[2];
        if (pipe(report) != 0) break;
        const pid_t child = fork();
        if (child == 0) {
            close(report[0]);
            g_report_fd = report[1];
            collector_child(env.dir, env.conf_path);
        }
        close(report[1]);
        std::string text;
        char buf[128];
        for (ssize_t n; (n = read(report[0], buf, sizeof buf)) > 0;) text.append(buf, n);
        close(report[0]);
        int status = 0;
        waitpid(child, &status, 0);
        std::vector<double> samples;
        std::istringstream words(text);
        for (double bytes; words >> bytes;) samples.push_back(bytes);
        if (static_cast<long>(samples.size()) != kSamples || !WIFEXITED(status) ||
            WEXITSTATUS(status) != 0) {
            state.SkipWithError("the collector ended before its passes were done");
            g_failed = true;
            return;
        }
        trend = benchheap::judge_heap_trend(samples, kStepPasses);
        // Every cursor of the set must succeed: an error or severe line means a pass
        // measured a failure path.
        errors += error_lines(collector_log(env.dir));
    }
    state.counters["heap_bytes_per_pass"] = trend.bytes_per_pass;
    state.counters["rising_steps"] = trend.rising;
    state.counters["passes"] = static_cast<double>(kMeasuredPasses);
    state.counters["error_lines"] = static_cast<double>(errors);
    std::fprintf(stderr,
                 "heap bytes per pass %.2f (fitted over %ld samples, rising in %d of %d steps) "
                 "over %ld passes, %ld error lines\n",
                 trend.bytes_per_pass, kSamples, trend.rising, trend.steps, kMeasuredPasses,
                 errors);
    if (trend.grows || errors > 0) {
        state.SkipWithError("the heap grew over the passes, or a pass failed");
        g_failed = true;
    }
}
BENCHMARK(BM_CollectMemory)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

// The memory and error checks fail the program, so that a run by hand or by a script sees it.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return g_failed ? 1 : 0;
}
