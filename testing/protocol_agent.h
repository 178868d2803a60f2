// Both ends of the shared-memory exchange written from its byte layout and its steps
// alone, as an agent of the outside framework would write them, so that the tests can hold
// our collector and requesters against what such agents do (and against a collector side
// that serves them by the plain steps). Nothing here uses comm/: the segments,
// semaphores and fields are taken at their byte offsets.
//
// The requester looks at "filled" once a second (that pace is part of the exchange: agents
// in the field poll that slowly), reads an answer whatever request id it carries, and tells
// whether the answer was its own, so that a test can count the requests that were lost.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <map>
#include <string>
#include <vector>

namespace protocol {

// The six numbers of the IPC id file: the partner found alive by its writer (-1 when the
// writer created the objects), the writer, then the request segment, its semaphore set,
// the data segment and its set.
struct ipc_ids {
    int partner = -1, writer = -1, request_shmid = -1, request_semid = -1, data_shmid = -1,
        data_semid = -1;
};

// Sets the request counter of this process (the count part of the ids it forms): agents
// forked from one process start from the same count, and would form the same ids.
void set_request_count(int n);

// Reads an id file ("%d %d %d %d %d %d"); false when it cannot be read or holds fewer.
bool read_ids(const std::string& path, ipc_ids& ids);
// Writes one ("%d %d %d %d %d %d\n"); false on failure.
bool write_ids(const std::string& path, const ipc_ids& ids);
// The id file of the collector whose temporary directory is `dir`: the file that has its
// lock file ("<name>-lk") beside it; empty when there is none.
std::string find_idfile(const std::string& dir);

// What one request came back with.
struct answer {
    int result = -1;         // 0 an answer was read, -10 time-out, -1 other failure
    std::string unique;      // the id sent
    std::string got_unique;  // the id found with the answer
    int rows = 0;
    int row_len = 0;
    std::string data;  // rows x row_len bytes ("NONE" for an empty answer)
    bool own() const { return result == 0 && got_unique == unique; }
};

// Results of the transfer steps.
constexpr int kOk = 0;
constexpr int kTimeout = -10;
constexpr int kFailed = -1;

// A requester attached to the two segments named by an id file.
class Requester {
  public:
    Requester() = default;
    Requester(const Requester&) = delete;
    Requester& operator=(const Requester&) = delete;
    ~Requester();

    // Attaches both segments (raising each attach count); false when either fails.
    bool attach(const ipc_ids& ids);
    // Lowers the attach counts and detaches; the one that takes a count below 1 removes
    // that segment and its semaphore set (the last one attached owns them).
    void detach();

    // Posts a request for `name` (at most 16 parameters) and reads one answer, each step
    // waiting at most `timeout` seconds in one-second looks.
    answer ask(const std::string& name, const std::vector<std::string>& params, int timeout);

    // The two steps on their own. send_request forms the request id ("<name>-<seconds,
    // 12 digits>-<counter, 4 digits>") and returns it in `unique`.
    int send_request(const std::string& name, const std::vector<std::string>& params,
                     std::string& unique, int timeout);
    int get_data(const std::string& unique, std::string& got_unique, int& rows, int& row_len,
                 std::string& data, int timeout);

    // How often its waits look, in milliseconds: the field's agents look once a second;
    // a test may make one look more often, to meet more of the others' steps.
    int look_ms = 1000;

  private:
    char* request_ = nullptr;
    char* data_ = nullptr;
    int request_shmid_ = -1, request_semid_ = -1, data_shmid_ = -1, data_semid_ = -1;
};

// One cursor the reference collector serves: `rows` rows of `row_len` bytes, each row
// filled with `fill` (0 rows: an empty answer).
struct cursor_answer {
    int rows = 0;
    int row_len = 0;
    char fill = 'x';
};

// A collector side that creates the objects, writes the id file and serves a fixed set of
// cursors by the plain steps; the reference against which our collector is measured.
class Collector {
  public:
    Collector() = default;
    Collector(const Collector&) = delete;
    Collector& operator=(const Collector&) = delete;
    ~Collector();

    // Creates both segments and semaphore sets, initialises them and writes `idfile` with
    // this process as writer and -1 as partner. False on failure.
    bool create(const std::string& idfile);
    // Removes the objects (and nothing else).
    void remove();
    const ipc_ids& ids() const { return ids_; }

    // Serves until `stop` is set: takes a request (looking once a second, request_wait_s
    // seconds a get, as the collector's get waits COLL_WAIT_TIMEOUT) and answers it from
    // `cursors` (an unknown name gets an empty answer). Counts the requests taken. A set
    // `stop` ends the waits at their next look.
    void serve(const std::map<std::string, cursor_answer>& cursors, const std::atomic<bool>& stop);
    int served() const { return served_.load(); }

    int get_request(std::string& name, std::string& unique, std::vector<std::string>& params,
                    int timeout);
    int send_data(const std::string& unique, int rows, int row_len, const char* bytes, int timeout);

    // The pause between two looks at the previous reader's finished flag; the exchange
    // pauses 3 seconds, 20 times. Tests may look more often to stay short: the bound stays
    // 60 seconds, and looking sooner only answers sooner.
    int finished_look_ms = 3000;
    // The seconds of each get's wait for a request (the collector's COLL_WAIT_TIMEOUT,
    // 5 when unset): after each, the next get looks again at once.
    int request_wait_s = 5;

  private:
    const std::atomic<bool>* stop_ = nullptr;  // while serving
    char* request_ = nullptr;
    char* data_ = nullptr;
    ipc_ids ids_;
    std::atomic<int> served_{0};
};

}  // namespace protocol
