// zemcoll collecting from the scripted test server and asked by zovprobe: the server runs
// in this process (tests/tds), the collector is a child started on definition files the
// caller writes into the server's temporary directory, and zovprobe runs in children with
// the same configuration. The benchmark of the request server uses it too.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "testing/file_text.h"
#include "testing/program_runner.h"
#include "tests/tds/tds_testenv.h"

namespace zemcoll_tds {

// The server's answer to the one cursor below: two columns, one row.
inline constexpr const char one_row_scenario[] = R"(
batch select name, num from t1
  result NAME:varchar(8) NUM:int
  row 'alpha' 1
)";

// One cursor RQ on that answer, its block without the file's closing "end;".
inline constexpr const char rq_block[] = R"(cursor RQ;
  INSERT INTO RQ (NAME, NUM) VALUES (:NAME, :INT!NUM);
  insert_select select name, num from t1;
  interval 60;
  limit 100;
  class 1;
)";

// The process file: the collector every `interval` seconds, `sleep_time` between serving
// turns, and the request server at the same interval.
inline std::string process_file(int sleep_time, int interval = 60) {
    const std::string every = std::to_string(interval);
    return "process collector;\n  type ctlib;\n  interval " + every +
           ";\n  continuous Y;\n  class 1;\n"
           "  sleep " +
           std::to_string(sleep_time) + ";\nprocess ulv;\n  type local;\n  interval " + every +
           ";\n  class 1;\nend;\n";
}

// A process file with an evaluator, which makes the collector read zemeval.ctl.
inline constexpr const char processes_with_evaluator[] = R"(process collector;
  type ctlib;
  interval 60;
  continuous Y;
  class 1;
  sleep 1;
process ulv;
  type local;
  interval 60;
  class 1;
process evaluator;
  type local;
  interval 60;
  class 1;
end;
)";

#ifdef EXAMPLES_DIR
// The example definitions with the demo's short intervals: every process interval and the
// cursors' 60-second ones become `seconds` (the cursors keep an interval equal to the
// collector's, as in the set).
inline std::vector<std::pair<std::string, std::string>> example_files(int seconds) {
    static const std::regex process_interval("(\n  interval )[0-9]+;");
    static const std::regex cursor_interval("(\n  interval )60;");
    const std::string short_one = "$01" + std::to_string(seconds) + ";";
    std::vector<std::pair<std::string, std::string>> files;
    for (const auto& e : std::filesystem::directory_iterator(EXAMPLES_DIR)) {
        const std::string name = e.path().filename();
        if (name == "README.md" || name == "demo-server.scn") continue;
        std::string text = read_file(e.path());
        if (name == "zemproc.ctl") text = std::regex_replace(text, process_interval, short_one);
        if (name == "zemcoll.ctl") text = std::regex_replace(text, cursor_interval, short_one);
        files.emplace_back(name, text);
    }
    return files;
}
#endif

// The rows zovprobe lists for `name` in its output `out` ("Cursor:NAME, Rows:N"); -1 when
// absent.
inline int rows_listed(const std::string& out, const std::string& name) {
    const std::string head = "*********Cursor:" + name + ", Rows:";
    const size_t at = out.find(head);
    return at == std::string::npos ? -1 : std::atoi(out.c_str() + at + head.size());
}

class Collector {
  public:
    ~Collector() {
        std::string error;
        stop(error);
    }

    // Ends a collector that still runs the way a user would, so that it removes its pipes,
    // shared memory and semaphores: SHUTDOWN through zovprobe (unless terminate() sent a
    // stopping signal already), then up to 60 seconds for it to end. A collector still
    // there then is killed (with its group) and the result is false with `error` set.
    bool stop(std::string& error) {
        if (pid() <= 0) return true;
        if (!terminated_) {
            std::string out;
            probe({"-n", "1", "SHUTDOWN"}, out);
        }
        if (wait_exit(60) != -1) return true;
        coll_.stop();
        error = "zemcoll did not end within 60 seconds of being stopped:\n" + output();
        return false;
    }

    // Sends SIGTERM: the collector reports the signal, waits, releases its IPC objects and
    // ends; stop() waits for that.
    void terminate() {
        if (pid() <= 0) return;
        kill(pid(), SIGTERM);
        terminated_ = true;
    }

    // Starts the server on `scenario` and zemcoll on the cursor file `cursors` over the
    // transport (shared memory or named pipes). False with `error` set when either fails
    // to start or the collector does not reach its schedule within 30 seconds.
    // files: more files for the directory, written last (a zemproc.ctl or zemdict.ctl there
    // takes the place of the default one). `prepare`, when given, runs on the directory
    // before the collector starts.
    bool start(const std::string& scenario, const std::string& cursors, bool shm, int sleep_time,
               std::string& error, const std::function<void(const std::string& dir)>& prepare) {
        return start(scenario, cursors, shm, sleep_time, error, {}, prepare);
    }
    bool start(const std::string& scenario, const std::string& cursors, bool shm, int sleep_time,
               std::string& error,
               const std::vector<std::pair<std::string, std::string>>& files = {},
               const std::function<void(const std::string& dir)>& prepare = nullptr) {
        if (!env_.start(scenario, error)) return false;
        shm_ = shm;
        write("zemproc.ctl", process_file(sleep_time, interval));
        write("zemcoll.ctl", cursors);
        write("zemdict.ctl", "name SITE;\n  type CHAR(16);\n  initial test;\nend;\n");
        for (const auto& [name, text] : files) write(name, text);
        if (prepare) prepare(dir());
        // It runs on while the test reads its files: its output goes to stdout.txt.
        // ZOV_TEST_ZEMCOLL names another build's zemcoll (a measurement run by hand).
        testprog::program p =
            program_of(testprog::program_or("ZOV_TEST_ZEMCOLL", ZEMCOLL_PATH).c_str(), {},
                       dir() + "/stdout.txt");
        replace_env(p.env, collector_env);
        if (!coll_.start(p)) return false;
        if (!wait_for("CML1530I", 30, true)) {
            error = "zemcoll did not start:\n" + output();
            return false;
        }
        return true;
    }

    // Set before start: the collector's interval (and the request server's), and more
    // environment for the collector alone ("NAME=value" replaces that variable; an empty
    // value counts as unset).
    int interval = 60;
    std::vector<std::string> collector_env;
    // More environment for both programs, the collector and every zovprobe (set before
    // start); collector_env wins for the collector.
    std::vector<std::string> shared_env;

    const std::string& dir() const { return env_.dir; }
    // The server id of the configuration (COLL_SERVERID).
    const std::string& serverid() const { return env_.section; }
    // Replaces the server's answers (requests under way keep theirs).
    bool set_scenario(const std::string& text, std::string& error) {
        return env_.set_scenario(text, error);
    }
    zovtds::Server& server() { return env_.server; }
    pid_t pid() const { return coll_.pid(); }
    bool shm() const { return shm_; }

    // The configuration both programs share.
    std::vector<std::string> environment() const {
        std::vector<std::string> env = {"COLL_HOME=" + dir(),
                                        "COLL_OUT=" + dir(),
                                        "COLL_PREFIX=" + dir(),
                                        "COLL_LOGONID=sa",
                                        "COLL_PASSWORD=secret",
                                        "COLL_VERSION=syb",
                                        "COLL_HOSTNAME=h1",
                                        "COLL_SERVERID=" + env_.section,
                                        "FREETDSCONF=" + env_.conf_path,
                                        std::string("COLL_USESHM=") + (shm_ ? "1" : "0"),
                                        "WAIT_TIMEOUT=10",
                                        "TZ=UTC",
                                        "LC_ALL=C",
                                        "PATH=/usr/bin:/bin",
                                        "ASAN_OPTIONS=detect_leaks=0"};
        return env;
    }

    // Runs zovprobe with `words`; its status (100 + 9 when it ran 30 seconds and was
    // killed), its output in `out`. With `mark`, *mark_ms is the time from the start until
    // the output first held it (-1 never).
    int probe(const std::vector<std::string>& words, std::string& out, const char* mark = nullptr,
              long* mark_ms = nullptr) {
        const auto begun = std::chrono::steady_clock::now();
        if (mark_ms) *mark_ms = -1;
        testprog::program p = program_of(ZOVPROBE_PATH, words, "");
        p.dir.clear();  // zovprobe runs where the test runs
        p.deadline = std::chrono::seconds(30);
        const testprog::program_result r = testprog::run_program(p, [&](const std::string& so_far) {
            if (mark && mark_ms && *mark_ms < 0 && so_far.find(mark) != std::string::npos) {
                *mark_ms = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                 std::chrono::steady_clock::now() - begun)
                                                 .count());
            }
        });
        out = r.out;
        return r.status;
    }

    // Runs one more zemcoll with the same configuration and `words`, its standard output
    // and error in `out`; its status (100 + 9 when it ran `seconds` and was killed). Each
    // "NAME=value" of `env` replaces that variable of the configuration.
    int run_another(const std::vector<std::string>& words, std::string& out, int seconds,
                    const std::vector<std::string>& env = {}) {
        testprog::program p = program_of(ZEMCOLL_PATH, words, "");
        replace_env(p.env, env);
        p.merge_stderr = true;
        p.deadline = std::chrono::seconds(seconds);
        const testprog::program_result r = testprog::run_program(p);
        out = r.out;
        return r.status;
    }

    // Everything the collector wrote: its standard output and its log files.
    std::string output() const { return files_text(true); }
    // Its log files alone (its standard output echoes their errors, so a line counted in
    // output() may be counted twice).
    std::string log() const { return files_text(false); }

    // Waits until the output holds `text`; with while_running, false as soon as the
    // collector has ended.
    bool wait_for(const std::string& text, int seconds, bool while_running = false) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < end) {
            if (output().find(text) != std::string::npos) return true;
            // Ended: what it wrote last may hold the text all the same.
            if (while_running && wait_exit(0) != -1)
                return output().find(text) != std::string::npos;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    // Exit status (100 + signal), or -1 when it is still running after `seconds`.
    int wait_exit(int seconds) { return coll_.wait_exit(std::chrono::seconds(seconds)); }

    // The batches the server received whose text holds `text`.
    int batches(const std::string& text) {
        int n = 0;
        for (const auto& e : env_.server.log())
            if (e.kind == zovtds::LogEntry::Batch && e.text.find(text) != std::string::npos) ++n;
        return n;
    }

    // Waits until the server has received `n` batches holding `text`.
    bool wait_batches(const std::string& text, int n, int seconds) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (batches(text) < n && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return batches(text) >= n;
    }

  private:
    std::string files_text(bool with_stdout) const {
        std::string all;
        for (const auto& e : std::filesystem::directory_iterator(dir()))
            if (e.path().extension() == ".out" ||
                (with_stdout && e.path().filename() == "stdout.txt"))
                all += read_file(e.path());
        return all;
    }
    // Each "NAME=value" of `more` replaces that variable of `env`, or is added.
    static void replace_env(std::vector<std::string>& env, const std::vector<std::string>& more) {
        for (const std::string& e : more) {
            const std::string name = e.substr(0, e.find('=') + 1);
            std::erase_if(env, [&](const std::string& v) { return v.starts_with(name); });
            env.push_back(e);
        }
    }

    void write(const std::string& name, const std::string& text) {
        std::ofstream(dir() + "/" + name, std::ios::binary | std::ios::trunc) << text;
    }

    // A program of ours run in the directory with the shared configuration; argv[0] is
    // its path. Without `output_file` its output is captured.
    testprog::program program_of(const char* path, const std::vector<std::string>& words,
                                 const std::string& output_file) const {
        testprog::program p;
        p.path = path;
        p.args = words;
        p.env = environment();
        replace_env(p.env, shared_env);
        p.dir = dir();
        p.output_file = output_file;
        return p;
    }

    zovtds::TestEnv env_;
    bool shm_ = false;
    bool terminated_ = false;
    // Last: dropped first, the collector ends (with its group) before the server goes.
    testprog::started_program coll_;
};

#ifdef EXAMPLES_DIR
// The example set's server (the demo's scenario).
inline std::string demo_scenario() {
    return read_file(std::string(EXAMPLES_DIR) + "/demo-server.scn");
}

// Starts `coll` on `scenario` and the example set with `pass`-second passes, statement
// time-outs of `timeout` seconds and `sleep_time` between serving turns; `edit`, when given,
// changes the cursor file first.
inline bool start_example_set(Collector& coll, const std::string& scenario, int pass, int timeout,
                              int sleep_time, const std::function<void(std::string&)>& edit,
                              std::string& error) {
    std::vector<std::pair<std::string, std::string>> files = example_files(pass);
    std::string cursors;
    for (auto& [name, text] : files)
        if (name == "zemcoll.ctl") {
            if (edit) edit(text);
            cursors = text;
        }
    coll.collector_env = {"COLL_DB_TIMEOUT=" + std::to_string(timeout)};
    return coll.start(scenario, cursors, false, sleep_time, error, files);
}
#endif

}  // namespace zemcoll_tds
