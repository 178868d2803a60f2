// Requesters written from the segments' layout and the plain protocol alone, as an agent
// outside the suite is: each reads whatever answer is in the data slot ("all the same"),
// gives "available" back with every chunk, then resets the set and sets the finished flag.
// Against the collector's side they lose no more answers than the protocol itself loses.
#include <poll.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "comm/shm_layout.h"
#include "comm/shm_timing.h"
#include "comm/test_seams.h"
#include "comm/tests/shm_fixture.h"
#include "testing/case_names.h"
#include "testing/log_capture.h"
#include "testing/plain_requester.h"
#include "testing/protocol_agent.h"
#include "testing/text_count.h"

namespace {

class ShmProtocol : public ShmObjectsFixture {
  protected:
    // The collector's side for one request: reads the next one (5 s at most) and puts
    // "answer:" and its id for it; SendData's result, -1 when no request came.
    int AnswerNext(std::string& unique) {
        std::string name, text;
        std::list<std::string> params;
        if (req_->WaitRequest(5000) != 0 || req_->GetRequest(name, unique, params, text, 0) != 0)
            return -1;
        const std::string answer = "answer:" + unique;
        return data_->SendData(unique, 1, static_cast<int>(answer.size()), answer.c_str(),
                               shm::PUT_WAIT_S);
    }
    // Once the puts begun at `begun` are done: they held our requester `ours` PUT_TIMEOUT_S
    // and a margin at most, and its request, read next, is answered and read (`log` shown).
    void ExpectOursServedAfter(std::chrono::steady_clock::time_point begun, pid_t ours,
                               LogCapture& log) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - begun)
                            .count();
        EXPECT_LT(ms, shm::PUT_TIMEOUT_S * 1000 + 1000) << log.text();
        std::string unique;
        EXPECT_EQ(AnswerNext(unique), 0);
        EXPECT_EQ(zov_unique_pid(unique), ours);
        EXPECT_EQ(wait_child(ours), 0) << log.text();
    }
    // A requester of ours in a process of its own: exits 0 once it read its own answer,
    // waiting `wait` seconds at most for it.
    pid_t Ours(const char* name, int wait) {
        return spawn([this, name, wait] {
            std::string unique, got, data;
            int rows = 0, len = 0;
            if (req_->SendRequest(name, {}, unique, nullptr, 5) != 0) return 2;
            if (data_->GetData(unique, got, rows, len, data, wait) != 0) return 3;
            return got == unique && data == "answer:" + unique ? 0 : 4;
        });
    }
    // An agent of the plain protocol (a look a second) in a process of its own: sends
    // its request `unique`, reads one answer once told to (a byte into `go`), and writes
    // what it read (OWN, FOREIGN or NONE) into `heard`. The caller closes `go`, reads
    // `heard` to its end and waits for `agent`.
    struct TellingAgent {
        pid_t agent = -1;
        int go = -1, heard = -1;
    };
    TellingAgent AgentThatReadsWhenTold(const std::string& unique);
    // A requester of ours in a process of its own asking for `name` back to back (each get
    // waiting `wait` seconds at most) until the pipe `stop` comes to its end: exits 0 when
    // every get read its own answer whole (`big` for BIG), 3 at a get that failed, 4 at a
    // wrong answer.
    // With `after` set, it asks only once the collector wrote the first chunk of that answer;
    // its gets may fail `may_fail` times before it exits 3.
    pid_t TightOurs(const char* name, int wait, const int stop[2], const std::string& big,
                    const std::string& after = {}, int may_fail = 0);
    // An agent of the plain protocol (a look a second, a chunk a look) in a process of its
    // own: gets BIG under `unique` and writes into `heard` what it got: OWN (its id and
    // exactly `big`), MIXED (its id, other bytes) or NOT and the id it read.
    pid_t LongAnswerAgent(const std::string& unique, const std::string& big, const int stop[2],
                          const int heard[2]);
    // Serves `kids` (that agent first, then requesters of ours reading `stop`) until all
    // ended or `seconds` passed, ours told to stop once the agent is done; then the agent's
    // answer, read from `heard_fd`, must be its own and whole, and ours must have failed none.
    void ServeAgentBesideOurs(const std::vector<pid_t>& kids, int stop[2], int heard_fd,
                              const std::string& big, int seconds, LogCapture& log);
};

// Reaps whichever of `kids` ended (status: -1 running, its exit status, 100 killed); how
// many still run.
size_t still_running(const std::vector<pid_t>& kids, std::vector<int>& status) {
    size_t running = 0;
    for (size_t i = 0; i < kids.size(); ++i) {
        int st = 0;
        if (status[i] == -1 && waitpid(kids[i], &st, WNOHANG) == kids[i]) {
            status[i] = WIFEXITED(st) ? WEXITSTATUS(st) : 100;
        }
        running += status[i] == -1;
    }
    return running;
}

// What the requesters wrote into the pipe, to its end (`fd` closed).
std::string read_to_end(int fd) {
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
    close(fd);
    return text;
}

// Every answer the collector writes is read by a requester of the protocol (its own, or
// another's "all the same", as the protocol reads) or cleaned away with a line: none is
// wiped unread. Writing the next answer as soon as "available" came back, before the
// reader's closing reset, lost about one answer in three to that reset.
TEST_F(ShmProtocol, EveryAnswerToRequestersOfThePlainProtocolIsRead) {
    constexpr int kRequesters = 3;
    constexpr int kRequests = 8;
    const int ids[4] = {req_->GetShmID(), req_->GetSemID(), data_->GetShmID(), data_->GetSemID()};
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::vector<pid_t> kids;
    for (int k = 0; k < kRequesters; ++k) {
        kids.push_back(spawn([&ids, &fds, k] {
            close(fds[0]);
            ProtocolRequester r(ids[0], ids[1], ids[2], ids[3]);
            for (int i = 0; i < kRequests; ++i) {
                const std::string unique = "P" + std::to_string(k) + "-" +
                                           std::to_string(time(nullptr)) + "-" +
                                           std::to_string(1000 + i);
                if (!r.send("C" + std::to_string(k), unique)) continue;
                // As the requester's get: at most five answers read for one's own.
                for (int attempt = 0; attempt < 5; ++attempt) {
                    std::string bytes;
                    const std::string got = r.get(&bytes);
                    if (got.empty()) break;
                    const std::string line = (bytes == "answer:" + got ? got : "WRONG") + "\n";
                    if (write(fds[1], line.data(), line.size()) < 0) return 2;
                    if (got == unique) break;
                }
            }
            return 0;
        }));
    }
    close(fds[1]);
    // The collector's side: each request answered as it comes, until the requesters end.
    LogCapture log;
    int sent = 0;
    std::vector<int> status(kids.size(), -1);
    for (size_t running = kids.size(); running > 0;) {
        std::string name, unique, data;
        std::list<std::string> params;
        if (req_->GetRequest(name, unique, params, data, 1) == 0) {
            const std::string answer = "answer:" + unique;
            sent += data_->SendData(unique, 1, static_cast<int>(answer.size()), answer.c_str(),
                                    shm::PUT_TIMEOUT_S) == 0;
        }
        running = still_running(kids, status);
    }
    children_.clear();  // all reaped
    for (int st : status) EXPECT_EQ(st, 0);
    const std::string reads = read_to_end(fds[0]);
    EXPECT_EQ(count_of(reads, "WRONG"), 0u) << reads;
    // An answer left when its requesters stopped waiting is cleaned away by the next.
    const size_t cleaned = count_of(log.text(), "USH0044I") + count_of(log.text(), "USH0043I");
    EXPECT_EQ(count_of(reads, "\n") + cleaned, static_cast<size_t>(sent)) << reads << log.text();
    EXPECT_GT(sent, kRequesters * kRequests / 2);
}

// The collector's side as the collector runs it (a request read hands or gives the request
// segment back at once; each answer waits for the last one's reader), serving until every
// child in `kids` ended; the children's exit statuses.
std::vector<int> serve_until_done(ShareCommObject* req, ShareCommObject* data,
                                  const std::vector<pid_t>& kids) {
    req->ServeAnswersThrough(data);
    std::vector<int> status(kids.size(), -1);
    for (size_t running = kids.size(); running > 0;) {
        std::string name, unique, text;
        std::list<std::string> params;
        if (req->WaitRequest(1000) == 0 && req->GetRequest(name, unique, params, text, 0) == 0) {
            const std::string answer = "answer:" + unique;
            data->SendData(unique, 1, static_cast<int>(answer.size()), answer.c_str(),
                           shm::PUT_WAIT_S);
        }
        running = still_running(kids, status);
    }
    return status;
}

// What a requester of the protocol read for its request `unique`: OWN, FOREIGN or NONE.
std::string verdict(const std::string& unique, const std::string& got, const std::string& bytes) {
    return got == unique && bytes == "answer:" + got ? "OWN\n"
           : got.empty()                             ? "NONE\n"
                                                     : "FOREIGN\n";
}

// An id as a requester of the protocol forms it: name, time, count.
std::string plain_unique(const std::string& name, int count) {
    return name + "-" + std::to_string(time(nullptr)) + "-" + std::to_string(1000 + count);
}

// Reads one answer for `unique` and writes what it was into `fd`; false when that fails.
bool read_and_tell(ProtocolRequester& r, const std::string& unique, int fd) {
    std::string bytes;
    const std::string got = r.get(&bytes);
    const std::string line = verdict(unique, got, bytes);
    return write(fd, line.data(), line.size()) >= 0;
}

ShmProtocol::TellingAgent ShmProtocol::AgentThatReadsWhenTold(const std::string& unique) {
    const int ids[4] = {req_->GetShmID(), req_->GetSemID(), data_->GetShmID(), data_->GetSemID()};
    int go[2], heard[2];
    if (pipe(go) != 0) return {};
    if (pipe(heard) != 0) {
        close(go[0]);
        close(go[1]);
        return {};
    }
    const pid_t agent = spawn([&ids, &go, &heard, &unique] {
        close(go[1]);
        close(heard[0]);
        ProtocolRequester r(ids[0], ids[1], ids[2], ids[3], 1000);
        if (!r.send("AGENT", unique)) return 2;
        char c = 0;
        if (read(go[0], &c, 1) != 1) return 2;
        return read_and_tell(r, unique, heard[1]) ? 0 : 2;
    });
    close(go[0]);
    close(heard[1]);
    return {agent, go[1], heard[0]};
}

// Agents of the plain protocol that look once a second, as its own waits do, one after
// another: each gets every answer of its own. (Asking at once, they read one another's
// answers "all the same", as with a collector of the plain steps: collector/tests holds
// zemcoll to that.)
TEST_F(ShmProtocol, AgentsThatLookOnceASecondOneAtATimeGetTheirOwnAnswers) {
    constexpr int kAgents = 4;
    constexpr int kRequests = 2;
    const int ids[4] = {req_->GetShmID(), req_->GetSemID(), data_->GetShmID(), data_->GetSemID()};
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t kid = spawn([&ids, &fds] {
        close(fds[0]);
        for (int k = 0; k < kAgents; ++k) {
            ProtocolRequester r(ids[0], ids[1], ids[2], ids[3], 1000);
            for (int i = 0; i < kRequests; ++i) {
                const std::string unique = plain_unique("S" + std::to_string(k), i);
                if (!r.send("C" + std::to_string(k), unique)) continue;
                if (!read_and_tell(r, unique, fds[1])) return 2;
            }
        }
        return 0;
    });
    close(fds[1]);
    const std::vector<int> status = serve_until_done(req_, data_, {kid});
    children_.clear();  // all reaped
    EXPECT_EQ(status[0], 0);
    const std::string reads = read_to_end(fds[0]);
    EXPECT_EQ(count_of(reads, "OWN"), static_cast<size_t>(kAgents * kRequests)) << reads;
}

// What the agent does with the chunk of ours it took: reads it as the plain protocol reads
// (gives each chunk back, closes a whole answer), gives it back and never closes it (as a
// chunk of its own long answer), or holds it without a give-back (stopped there).
enum class TakerDoes { Reads, GivesBack, Holds };

// A chunk an agent that waits in the kernel's queue on "filled" was handed in place of its
// owner: `rows` of 100 bytes (99000 a chunk), the agent waiting from before chunk `taken`
// is posted (1: before the owner asks; 2: while the owner copies the first).
struct taken_case {
    const char* what;
    int rows;
    int taken;
    TakerDoes does = TakerDoes::Reads;
};

// The bytes of an answer of `rows` rows of 100: every chunk its own.
std::string long_answer(int rows) {
    std::string bytes(static_cast<size_t>(rows) * 100, ' ');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + (i / 7) % 26);
    return bytes;
}

int g_tell_fd = -1;  // the owner's pipe to the agent, in the owner's process
int g_data_sem = -1;

// An agent whose look found "filled" up for a moment, before our reader took what it stood
// for, waits in the kernel's queue for it and is handed the next post, a chunk of ours: a
// whole answer, a further chunk or the last one of a long answer. Posted again once the
// agent gave it back (the whole answer: closed), its owner reads the whole answer right
// within its wait, and the next answer follows; so too where the agent gives the whole answer
// back and never closes it (posted again once it has not closed within a plain reader's
// close), or holds it past the put's wait (posted again over its hold). Before, the owner
// waited out its time-out,
// or read the chunk after as this one and failed.
TEST_F(ShmProtocol, AChunkOfOursThatAnAgentInTheKernelsQueueTookIsPutAgainForItsOwner) {
    for (const taken_case& c :
         {taken_case{"a whole answer", 2, 1}, taken_case{"the first chunk", 2500, 1},
          taken_case{"a further chunk", 2500, 2}, taken_case{"the last chunk", 1500, 2},
          taken_case{"a whole answer given back, never closed", 2, 1, TakerDoes::GivesBack},
          taken_case{"a whole answer held", 2, 1, TakerDoes::Holds}}) {
        SCOPED_TRACE(c.what);
        const int ids[4] = {req_->GetShmID(), req_->GetSemID(), data_->GetShmID(),
                            data_->GetSemID()};
        int told[2], heard[2];
        ASSERT_EQ(pipe(told), 0);
        ASSERT_EQ(pipe(heard), 0);
        // The agent: waits in the kernel's queue on "filled" once told, reads as the plain
        // protocol reads, and tells how many bytes it took.
        const pid_t agent = spawn([&ids, &told, &heard, &c] {
            close(told[1]);
            close(heard[0]);
            char go = 0;
            if (read(told[0], &go, 1) != 1) return 2;
            ProtocolRequester r(ids[0], ids[1], ids[2], ids[3], 1000);
            std::string bytes;
            if (c.does == TakerDoes::Reads) {
                r.get(&bytes, true);
            } else {
                // Its take, its copy and, but for a hold, its give-back; no close.
                struct sembuf take = {shm::SEM_FILLED, -1, 0}, give = {shm::SEM_AVAILABLE, 1, 0};
                const char* seg = static_cast<const char*>(shmat(ids[2], nullptr, SHM_RDONLY));
                if (semop(ids[3], &take, 1) != 0 || seg == reinterpret_cast<const char*>(-1))
                    return 2;
                bytes.assign(seg + shm::DATA_CHUNK,
                             static_cast<size_t>(shm::get32(seg, shm::DATA_ROWS)) *
                                 static_cast<size_t>(shm::get32(seg, shm::DATA_LEN)));
                if (c.does == TakerDoes::GivesBack && semop(ids[3], &give, 1) != 0) return 2;
            }
            const std::string line = std::to_string(bytes.size()) + "\n";
            if (write(heard[1], line.data(), line.size()) < 0) return 2;
            close(heard[1]);
            // Held until the test ends it.
            if (c.does == TakerDoes::Holds) pause();
            return 0;
        });
        close(told[0]);
        close(heard[1]);
        auto queued = [this] { return semctl(data_->GetSemID(), shm::SEM_FILLED, GETNCNT) >= 1; };
        if (c.taken == 1) {
            ASSERT_EQ(write(told[1], "x", 1), 1);
            for (int i = 0; i < 1000 && !queued(); ++i) usleep(10000);
            ASSERT_TRUE(queued()) << "the agent never waited on \"filled\"";
        }
        g_tell_fd = c.taken == 1 ? -1 : told[1];
        g_data_sem = data_->GetSemID();
        // The owner, a requester of ours: 0 when its whole answer came.
        const pid_t owner = spawn([this, &c] {
            zov_shm_test_step = [](const char* step) {
                if (g_tell_fd < 0 || strcmp(step, "answer") != 0) return;
                if (write(g_tell_fd, "x", 1) != 1) return;
                g_tell_fd = -1;
                for (int i = 0; i < 1000 && semctl(g_data_sem, shm::SEM_FILLED, GETNCNT) < 1; ++i)
                    usleep(10000);
            };
            std::string unique, got, data;
            int rows = 0, len = 0;
            if (req_->SendRequest("OWN", {}, unique, nullptr, 5) != 0) return 2;
            if (data_->GetData(unique, got, rows, len, data, 8) != 0) return 3;
            const std::string want = c.rows > 2 ? long_answer(c.rows) : "answer:" + unique;
            return got == unique && data == want ? 0 : 4;
        });
        close(told[1]);
        auto serve = [this](std::string& unique, int rows) {
            std::string name, text;
            std::list<std::string> params;
            if (req_->GetRequest(name, unique, params, text, 5) != 0) return -1;
            const std::string answer = rows > 2 ? long_answer(rows) : "answer:" + unique;
            const int len = rows > 2 ? 100 : static_cast<int>(answer.size());
            return data_->SendData(unique, rows > 2 ? rows : 1, len, answer.c_str(),
                                   shm::PUT_WAIT_S);
        };
        std::string own, next;
        ASSERT_EQ(serve(own, c.rows), 0);
        // The next request, from a requester of ours that waits for its answer.
        const pid_t after = spawn([this] {
            std::string unique, got, data;
            int rows = 0, len = 0;
            if (req_->SendRequest("NEXT", {}, unique, nullptr, 5) != 0) return 2;
            if (data_->GetData(unique, got, rows, len, data, 8) != 0) return 3;
            return got == unique && data == "answer:" + unique ? 0 : 4;
        });
        ASSERT_EQ(serve(next, 2), 0);
        EXPECT_EQ(wait_child(owner), 0) << "the owner did not get its answer";
        EXPECT_EQ(wait_child(after), 0) << "the next requester did not get its answer";
        // The agent took one chunk (or the whole short answer), and gave up waiting for
        // more of a long one.
        const std::string took = read_to_end(heard[0]);
        EXPECT_EQ(took, (c.rows > 2 ? "99000" : std::to_string(own.size() + 7)) + "\n");
        if (c.does == TakerDoes::Holds) kill(agent, SIGKILL);
        EXPECT_EQ(wait_child(agent), c.does == TakerDoes::Holds ? 100 + SIGKILL : 0);
    }
}

// The agent that took an answer of ours looked just after its send, and its own answer,
// put next, stays unread. The request segment is not kept for it, and the next answer, of
// ours or another agent's, waits TAKER_ANSWER_MS at most for it, then cleans it away with a
// line: that get is served within a 3-second wait. Before, the keep held every requester
// back AGENT_KEEP_MS and that answer then waited PUT_TIMEOUT_S more; and another agent's
// waited 30 seconds, until the protocol's cleaning, while every requester stood behind it.
// So too where the take is seen at the put of another answer of ours, read before the
// agent's request (in the agent mixes a send of ours stood 7.7 seconds behind that keep
// and the waits that followed).
TEST_F(ShmProtocol, TheUnreadAnswerOfAnAgentThatTookOneOfOursHoldsTheNextAnswerUpLittle) {
    const struct {
        const char* what;
        bool next_agents;   // the next answer an agent's, else ours
        bool ours_between;  // another answer of ours put between the take and the agent's
    } cases[] = {
        {"the next answer ours", false, false},
        {"the next answer an agent's", true, false},
        {"the take seen at the put of another answer of ours", false, true},
    };
    for (const auto& c : cases) {
        const bool next_agents = c.next_agents;
        SCOPED_TRACE(c.what);
        req_->ServeAnswersThrough(data_);
        const int ids[4] = {req_->GetShmID(), req_->GetSemID(), data_->GetShmID(),
                            data_->GetSemID()};
        g_data_sem = data_->GetSemID();
        // The owner of the answer the agent takes, a requester of ours that gets its own
        // answer within 5 seconds (exit 0): once posted, it waits until the agent waits on
        // "filled" ahead of it.
        auto owner_behind_agent = [this] {
            return spawn([this] {
                zov_shm_test_step = [](const char* step) {
                    if (strcmp(step, "posted") != 0) return;
                    for (int i = 0; i < 1000 && semctl(g_data_sem, shm::SEM_FILLED, GETNCNT) < 1;
                         ++i)
                        usleep(10000);
                };
                std::string unique, got, data;
                int rows = 0, len = 0;
                if (req_->SendRequest("OWN", {}, unique, nullptr, 5) != 0) return 2;
                if (data_->GetData(unique, got, rows, len, data, 5) != 0) return 3;
                return got == unique && data == "answer:" + unique ? 0 : 4;
            });
        };
        LogCapture log;
        const pid_t owner = owner_behind_agent();
        std::string name, own, text;
        std::list<std::string> params;
        ASSERT_EQ(req_->WaitRequest(5000), 0);
        ASSERT_EQ(req_->GetRequest(name, own, params, text, 0), 0);
        // Another requester of ours, read before the agent's request; it looks for its
        // answer only when told, once the agent has taken the owner's.
        int told[2];
        ASSERT_EQ(pipe(told), 0);
        pid_t between = -1;
        std::string between_id;
        if (c.ours_between) {
            between = spawn([this, &told] {
                close(told[1]);
                std::string unique, got, data;
                int rows = 0, len = 0;
                if (req_->SendRequest("BETWEEN", {}, unique, nullptr, 5) != 0) return 2;
                char b = 0;
                if (read(told[0], &b, 1) != 1) return 5;
                if (data_->GetData(unique, got, rows, len, data, 5) != 0) return 3;
                return got == unique && data == "answer:" + unique ? 0 : 4;
            });
            std::list<std::string> between_params;
            ASSERT_EQ(req_->WaitRequest(5000), 0);
            ASSERT_EQ(req_->GetRequest(name, between_id, between_params, text, 0), 0);
        }
        close(told[0]);
        // The agent sends, then waits on "filled" at once; it reads the answer of ours.
        int heard[2];
        ASSERT_EQ(pipe(heard), 0);
        const std::string agent_id = plain_unique("AGENT", 1);
        spawn([&ids, &heard, &agent_id] {
            close(heard[0]);
            ProtocolRequester r(ids[0], ids[1], ids[2], ids[3], 1000);
            if (!r.send("AGENT", agent_id)) return 2;
            std::string bytes;
            const std::string line = r.get(&bytes, true) + "\n";
            return write(heard[1], line.data(), line.size()) >= 0 ? 0 : 2;
        });
        close(heard[1]);
        // The agent first in the kernel's queue on "filled", then the owner behind it (its hook
        // waits for the agent there): posted sooner, the owner's hook could miss the agent's
        // moment in the queue and keep the owner out of its get past its wait.
        for (int i = 0; i < 1000 && semctl(g_data_sem, shm::SEM_FILLED, GETNCNT) < 2; ++i)
            usleep(10000);
        const std::string answer = "answer:" + own;
        ASSERT_EQ(data_->SendData(own, 1, static_cast<int>(answer.size()), answer.c_str(),
                                  shm::PUT_WAIT_S),
                  0);
        EXPECT_EQ(read_to_end(heard[0]), own + "\n") << "the agent did not take the owner's answer";
        if (c.ours_between) {
            EXPECT_EQ(write(told[1], "x", 1), 1);
            const std::string between_answer = "answer:" + between_id;
            ASSERT_EQ(data_->SendData(between_id, 1, static_cast<int>(between_answer.size()),
                                      between_answer.c_str(), shm::PUT_WAIT_S),
                      0);
            EXPECT_EQ(wait_child(between), 0) << "the answer between was lost";
        }
        close(told[1]);
        std::string agents;
        ASSERT_EQ(AnswerNext(agents), 0);
        EXPECT_EQ(agents, agent_id);
        EXPECT_EQ(wait_child(owner), 0) << "the owner did not get its answer";
        // Not kept for the agent that will not read its answer: the request segment is free.
        EXPECT_EQ(req_->SemValue(shm::SEM_AVAILABLE), 1) << "kept for the taker's answer";
        // The next requester. Its answer's put waits for the taker's unread one the shorter
        // bound, not PUT_TIMEOUT_S: measured on the put itself, which waits on the collector's
        // own clock, and the requester gets it within its wait. An agent reads whatever
        // answer it finds: this one looks once its answer is put.
        int go[2];
        ASSERT_EQ(pipe(go), 0);
        const pid_t next = next_agents ? spawn([&ids, &go] {
            close(go[1]);
            ProtocolRequester r(ids[0], ids[1], ids[2], ids[3], 1000);
            const std::string unique = plain_unique("NEXT", 2);
            if (!r.send("NEXT", unique)) return 2;
            char c = 0;
            if (read(go[0], &c, 1) != 1) return 2;
            std::string bytes;
            return r.get(&bytes) == unique && bytes == "answer:" + unique ? 0 : 4;
        })
                                       : Ours("NEXT", 10);
        std::string nexts, name2, text2;
        ASSERT_EQ(req_->WaitRequest(5000), 0);
        ASSERT_EQ(req_->GetRequest(name2, nexts, params, text2, 0), 0);
        const std::string next_answer = "answer:" + nexts;
        const auto put_begun = std::chrono::steady_clock::now();
        ASSERT_EQ(data_->SendData(nexts, 1, static_cast<int>(next_answer.size()),
                                  next_answer.c_str(), shm::PUT_WAIT_S),
                  0);
        const auto put_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - put_begun)
                                .count();
        close(go[0]);
        // Only an agent waits for the byte: a requester of ours may have read its answer and
        // ended already, and the pipe then has no reader left.
        if (next_agents) {
            EXPECT_EQ(write(go[1], "x", 1), 1);
        }
        close(go[1]);
        static_assert(shm::TAKER_ANSWER_MS < shm::PUT_TIMEOUT_S * 1000);
        EXPECT_LT(put_ms, shm::PUT_TIMEOUT_S * 1000) << log.text();
        EXPECT_EQ(wait_child(next), 0) << "the next answer was lost\n" << log.text();
        EXPECT_EQ(count_of(log.text(), "USH0044I"), 1u) << log.text();
    }
}

// An agent whose answer stays unread while it sends the rest of its get (here: until it is
// told to read), and two requesters of ours asking meanwhile. The first answer of ours sets
// the agent's aside at the put's first look and puts it back once read (it waited
// PUT_TIMEOUT_S for the agent, which looks once a second: ours behind it twice a sample,
// a get of ours stood six seconds behind agents' answers); the second sets it aside at once, also
// while a reader of ours that woke on the put-back holds "filled" for a moment to look at its id (a
// single try that met that look waited PUT_TIMEOUT_S again). The agent then reads its own answer.
// Cleaned away for ours, the agent read the next answer as its own, or none.
TEST_F(ShmProtocol, AnAgentsUnreadAnswerIsSetAsideForOursAndPutBackForTheAgent) {
    req_->ServeAnswersThrough(data_);
    const std::string agent_id = plain_unique("AGENT", 1);
    const TellingAgent teller = AgentThatReadsWhenTold(agent_id);
    ASSERT_GT(teller.agent, 0);
    // The put of one request's answer, timed on the collector's clock (ms); -1 failed.
    auto serve = [this](std::string& unique, int before_put = -1) -> long {
        std::string name, text;
        std::list<std::string> params;
        if (req_->WaitRequest(5000) != 0 || req_->GetRequest(name, unique, params, text, 0) != 0)
            return -1;
        if (before_put >= 0) {
            // Its requester queued on "filled" first, so that the look's second waiter there
            // is the collector, whenever that requester gets to run.
            const int semid = data_->GetSemID();
            for (int i = 0; i < 2000 && semctl(semid, shm::SEM_FILLED, GETNCNT) < 1; i++)
                usleep(1000);
            if (write(before_put, "g", 1) != 1) return -1;
        }
        const std::string answer = "answer:" + unique;
        const auto begun = std::chrono::steady_clock::now();
        if (data_->SendData(unique, 1, static_cast<int>(answer.size()), answer.c_str(),
                            shm::PUT_WAIT_S) != 0)
            return -1;
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - begun)
            .count();
    };
    LogCapture log;
    std::string got;
    ASSERT_GE(serve(got), 0);
    ASSERT_EQ(got, agent_id);
    const pid_t first = Ours("FIRST", 5);
    const long first_ms = serve(got);
    EXPECT_LT(first_ms, 1000) << "waited for the agent's look";
    EXPECT_EQ(wait_child(first), 0) << "the first answer of ours was lost\n" << log.text();
    // The look of a reader of ours: "filled" held until the collector is seen waiting for it
    // beside the second requester (queued there before the put), and given back at once
    // then. Never seen there (a single try that met the look and fell back to the put's
    // whole wait), the look says so.
    const int semid = data_->GetSemID();
    int held[2], go[2];
    ASSERT_EQ(pipe(held), 0);
    ASSERT_EQ(pipe(go), 0);
    const pid_t looker = spawn([semid, &held, &go] {
        struct sembuf take = {static_cast<unsigned short>(shm::SEM_FILLED), -1, 0};
        struct timespec two_s = {2, 0};
        if (semtimedop(semid, &take, 1, &two_s) != 0) return 2;
        char c = 'h';
        if (write(held[1], &c, 1) != 1 || read(go[0], &c, 1) != 1) return 3;
        bool seen = false;
        for (int i = 0; i < 2000 && !seen; i++) {
            seen = semctl(semid, shm::SEM_FILLED, GETNCNT) >= 2;
            if (!seen) usleep(1000);
        }
        struct sembuf give = {static_cast<unsigned short>(shm::SEM_FILLED), 1, 0};
        if (semop(semid, &give, 1) != 0) return 4;
        return seen ? 0 : 5;
    });
    char c = 0;
    ASSERT_EQ(read(held[0], &c, 1), 1) << "the look never took \"filled\"";
    const pid_t second = Ours("SECOND", 5);
    const long second_ms = serve(got, go[1]);
    EXPECT_EQ(wait_child(looker), 0) << "the collector never waited for the look (5)";
    for (int fd : {held[0], held[1], go[0], go[1]}) close(fd);
    EXPECT_GE(second_ms, 0);
    EXPECT_LT(second_ms, shm::PUT_TIMEOUT_S * 1000 - 500) << "waited for the agent's answer again";
    EXPECT_EQ(wait_child(second), 0) << "the second answer of ours was lost\n" << log.text();
    ASSERT_EQ(write(teller.go, "x", 1), 1);
    close(teller.go);
    EXPECT_EQ(read_to_end(teller.heard), "OWN\n") << log.text();
    EXPECT_EQ(wait_child(teller.agent), 0);
    EXPECT_EQ(count_of(log.text(), "USH00"), 0u) << log.text();
}

// An agent's answer nobody reads (its agent read one of ours in its place, or stopped
// looking) is set aside and put back for twice PUT_TIMEOUT_S at most (as long as when the
// first answer of ours waited PUT_TIMEOUT_S for it first): an answer of ours after
// that cleans it away. Put back for good, every reader of ours that woke on its post found
// another's answer and waited for it to be taken, and the tight requesters of the agent
// mixes got a few gets a second, with time-outs, until its cleaning 30 seconds on.
TEST_F(ShmProtocol, AnAgentsAnswerNobodyReadsIsPutBackForAWhileOnly) {
    req_->ServeAnswersThrough(data_);
    const int ids[4] = {req_->GetShmID(), req_->GetSemID(), data_->GetShmID(), data_->GetSemID()};
    const std::string agent_id = plain_unique("AGENT", 1);
    const pid_t agent = spawn([&ids, &agent_id] {
        ProtocolRequester r(ids[0], ids[1], ids[2], ids[3], 1000);
        return r.send("AGENT", agent_id) ? 0 : 2;
    });
    ASSERT_EQ(wait_child(agent), 0);
    LogCapture log;
    std::string got;
    ASSERT_EQ(AnswerNext(got), 0);
    ASSERT_EQ(got, agent_id);
    // Set aside once (at the put's first look) and put back.
    const pid_t first = Ours("FIRST", 10);
    ASSERT_EQ(AnswerNext(got), 0);
    EXPECT_EQ(wait_child(first), 0);
    char* seg = data_->GetSegment();
    EXPECT_EQ(shm::get_text(seg, shm::DATA_UNIQUE, shm::DATA_UNIQUE_SIZE), agent_id);
    EXPECT_EQ(count_of(log.text(), "USH0044I"), 0u) << log.text();
    // Past twice PUT_TIMEOUT_S from then, the next answer of ours cleans it away, at once.
    usleep((2 * shm::PUT_TIMEOUT_S * 1000 + 200) * 1000);
    const pid_t second = Ours("SECOND", 10);
    const auto begun = std::chrono::steady_clock::now();
    ASSERT_EQ(AnswerNext(got), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - begun,
              std::chrono::milliseconds(shm::PUT_TIMEOUT_S * 1000 - 500))
        << "waited for the agent's answer again";
    EXPECT_EQ(wait_child(second), 0);
    EXPECT_EQ(count_of(log.text(), "USH0044I"), 1u) << log.text();
    EXPECT_NE(log.text().find("Answer " + agent_id + " not read in time"), std::string::npos)
        << log.text();
    EXPECT_NE(shm::get_text(seg, shm::DATA_UNIQUE, shm::DATA_UNIQUE_SIZE), agent_id)
        << "put back again";
}

// Requesters of ours waiting beside an agent's unread answer leave it posted for its owner.
// Each that woke as another took the answer to look at its id took it in turn to look
// again, and through the kernel's queue it went round them: with six waiting, "filled"
// stood at 0 at 97 looks in 100, and the agent, which looks once a second, found nothing
// to read (in the agent mixes, the collector's put that waited for it judged its reader
// stalled and cleaned the agent's answer away).
TEST_F(ShmProtocol, RequestersOfOursWaitingBesideAnAgentsUnreadAnswerLeaveItPosted) {
    req_->ServeAnswersThrough(data_);
    const std::string agent_id = plain_unique("AGENT", 1);
    const TellingAgent teller = AgentThatReadsWhenTold(agent_id);
    ASSERT_GT(teller.agent, 0);
    LogCapture log;
    std::string agent_got, name, text;
    std::list<std::string> params;
    ASSERT_EQ(req_->WaitRequest(5000), 0);
    ASSERT_EQ(req_->GetRequest(name, agent_got, params, text, 0), 0);
    ASSERT_EQ(agent_got, agent_id);
    // Six requesters of ours, each read and queued for its answer, when the agent's
    // answer comes.
    std::vector<pid_t> ours;
    std::vector<std::string> uniques;
    for (const char* who : {"R0", "R1", "R2", "R3", "R4", "R5"}) {
        ours.push_back(Ours(who, 10));
        std::string unique;
        params.clear();
        ASSERT_EQ(req_->WaitRequest(5000), 0) << who;
        ASSERT_EQ(req_->GetRequest(name, unique, params, text, 0), 0) << who;
        uniques.push_back(unique);
    }
    const int semid = data_->GetSemID();
    // How many wait in the kernel's queue on "filled": to take it (GETNCNT) or for it to be
    // taken (GETZCNT); the first that `count` shows `six` within five seconds.
    auto until_six = [semid](int count) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        int n = 0;
        while ((n = semctl(semid, shm::SEM_FILLED, count)) != 6 &&
               std::chrono::steady_clock::now() < end)
            usleep(1000);
        return n;
    };
    ASSERT_EQ(until_six(GETNCNT), 6) << "not all six queued for their answers";
    const std::string agent_answer = "answer:" + agent_id;
    ASSERT_EQ(data_->SendData(agent_id, 1, static_cast<int>(agent_answer.size()),
                              agent_answer.c_str(), shm::PUT_WAIT_S),
              0);
    // Each looks at it once and then waits for it to be taken; after that nobody takes it.
    EXPECT_EQ(until_six(GETZCNT), 6) << "the six did not all come to wait for its owner";
    int taken = 0;
    for (int look = 0; look < 500; ++look) {
        taken += semctl(semid, shm::SEM_FILLED, GETVAL) == 0;
        usleep(1000);
    }
    EXPECT_EQ(taken, 0) << "taken at " << taken << " of 500 looks";
    ASSERT_EQ(write(teller.go, "x", 1), 1);
    close(teller.go);
    EXPECT_EQ(read_to_end(teller.heard), "OWN\n") << log.text();
    EXPECT_EQ(wait_child(teller.agent), 0);
    for (size_t i = 0; i < ours.size(); ++i) {
        const std::string answer = "answer:" + uniques[i];
        ASSERT_EQ(data_->SendData(uniques[i], 1, static_cast<int>(answer.size()), answer.c_str(),
                                  shm::PUT_WAIT_S),
                  0);
        EXPECT_EQ(wait_child(ours[i]), 0) << uniques[i];
    }
    EXPECT_EQ(count_of(log.text(), "USH00"), 0u) << log.text();
}

// An agent's get of three names: its second request read while its first answer waits
// unread, a requester of ours takes the request segment before its third. The put of the
// second answer waits for the first's reader, the agent, which cannot send its third
// request past ours, nor read before it has. Read ahead, ours frees the segment: the agent
// sends, reads its three answers, and ours is answered after the agent's second. Before,
// the agent's third request timed out unsent after ten seconds.
TEST_F(ShmProtocol, ARequestStandingBeforeAnAgentsNextIsReadAheadWhileItsAnswerWaits) {
    req_->ServeAnswersThrough(data_);
    const int ids[4] = {req_->GetShmID(), req_->GetSemID(), data_->GetShmID(), data_->GetSemID()};
    int go[2], heard[2];
    ASSERT_EQ(pipe(go), 0);
    ASSERT_EQ(pipe(heard), 0);
    const pid_t agent = spawn([&ids, &go, &heard] {
        close(go[1]);
        close(heard[0]);
        ProtocolRequester r(ids[0], ids[1], ids[2], ids[3], 1000);
        std::vector<std::string> sent;
        for (int n = 0; n < 3; ++n) {
            char c = 0;
            if (n == 2 && read(go[0], &c, 1) != 1) return 2;
            const std::string unique = plain_unique("G" + std::to_string(n), n);
            if (r.send("G" + std::to_string(n), unique)) sent.push_back(unique);
        }
        for (const std::string& unique : sent) {
            if (!read_and_tell(r, unique, heard[1])) return 2;
        }
        return 0;
    });
    close(go[0]);
    close(heard[1]);
    LogCapture log;
    std::string name, unique, text;
    std::list<std::string> params;
    auto put = [this](const std::string& id) {
        const std::string answer = "answer:" + id;
        return data_->SendData(id, 1, static_cast<int>(answer.size()), answer.c_str(),
                               shm::PUT_WAIT_S);
    };
    for (int n = 0; n < 2; ++n) {
        ASSERT_EQ(req_->WaitRequest(5000), 0);
        ASSERT_EQ(req_->GetRequest(name, unique, params, text, 0), 0);
        ASSERT_EQ(name, "G" + std::to_string(n));
        if (n == 0) {
            ASSERT_EQ(put(unique), 0);
        }
    }
    const std::string second = unique;
    const pid_t ours = Ours("OURS", 10);
    for (int i = 0; i < 500 && req_->SemValue(shm::SEM_FILLED) == 0; ++i) usleep(10000);
    ASSERT_EQ(req_->SemValue(shm::SEM_FILLED), 1) << "ours never posted";
    ASSERT_EQ(write(go[1], "x", 1), 1);
    close(go[1]);
    const auto begun = std::chrono::steady_clock::now();
    ASSERT_EQ(put(second), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(5))
        << "the agent's first answer was read only once its third request timed out";
    for (const char* want : {"OURS", "G2"}) {
        params.clear();
        ASSERT_EQ(req_->WaitRequest(5000), 0) << want;
        ASSERT_EQ(req_->GetRequest(name, unique, params, text, 0), 0) << want;
        ASSERT_EQ(name, want);
        ASSERT_EQ(put(unique), 0) << want;
    }
    EXPECT_EQ(wait_child(ours), 0) << log.text();
    EXPECT_EQ(read_to_end(heard[0]), "OWN\nOWN\nOWN\n") << log.text();
    EXPECT_EQ(wait_child(agent), 0);
    EXPECT_EQ(count_of(log.text(), "USH0044I"), 0u) << log.text();
}

// An agent's get that names a long answer (two chunks) first, and a requester of ours that
// takes the request segment before the agent's second request: the put of the long answer
// waits for the agent to take its first chunk, and the agent reads nothing before it has
// sent its second request. Read ahead, ours frees the segment, and the agent reads both
// answers whole. Before, the long answer's put and the agent's send waited on each other
// until the put's wait for the chunk ran out, and the rest of the long answer was lost.
TEST_F(ShmProtocol, ARequestStandingWhileAnAgentsLongAnswerIsPutIsReadAhead) {
    req_->ServeAnswersThrough(data_);
    const int ids[4] = {req_->GetShmID(), req_->GetSemID(), data_->GetShmID(), data_->GetSemID()};
    constexpr int kRows = 1500;  // two chunks of 100-byte rows
    int go[2], heard[2];
    ASSERT_EQ(pipe(go), 0);
    ASSERT_EQ(pipe(heard), 0);
    const pid_t agent = spawn([&ids, &go, &heard] {
        close(go[1]);
        close(heard[0]);
        ProtocolRequester r(ids[0], ids[1], ids[2], ids[3], 1000);
        std::vector<std::string> sent;
        for (int n = 0; n < 2; ++n) {
            char c = 0;
            if (n == 1 && read(go[0], &c, 1) != 1) return 2;
            const std::string unique = plain_unique(n == 0 ? "LONG" : "SHORT", n);
            if (r.send(n == 0 ? "LONG" : "SHORT", unique)) sent.push_back(unique);
        }
        for (const std::string& unique : sent) {
            std::string bytes;
            const std::string got = r.get(&bytes);
            const bool whole = unique.starts_with("LONG") ? bytes == long_answer(kRows)
                                                          : bytes == "answer:" + unique;
            const std::string line = got == unique && whole ? "OWN\n" : "NOT " + got + "\n";
            if (write(heard[1], line.data(), line.size()) < 0) return 2;
        }
        return 0;
    });
    close(go[0]);
    close(heard[1]);
    LogCapture log;
    std::string name, unique, text;
    std::list<std::string> params;
    ASSERT_EQ(req_->WaitRequest(5000), 0);
    ASSERT_EQ(req_->GetRequest(name, unique, params, text, 0), 0);
    ASSERT_EQ(name, "LONG");
    const std::string long_id = unique;
    // Ours waits for the segment (kept for the agent); the agent is told to send its second
    // request once ours has stood in the segment and the segment is free again: only a read
    // ahead frees it while the put waits for the agent. (Told as ours stood there, the agent
    // looked again a second later, and on a loaded machine the put, ours waiting behind it,
    // gave the agent's answer up before the agent had sent and read.)
    const pid_t ours = spawn([this] {
        std::string id, got, data;
        int rows = 0, len = 0;
        if (req_->SendRequest("OURS", {}, id, nullptr, 10) != 0) return 2;
        if (data_->GetData(id, got, rows, len, data, 10) != 0) return 3;
        return got == id && data == "answer:" + id ? 0 : 4;
    });
    std::thread teller([&] {
        for (int i = 0; i < 500 && req_->SemValue(shm::SEM_FILLED) == 0; ++i) usleep(1000);
        for (int i = 0; i < 5000 && req_->SemValue(shm::SEM_AVAILABLE) == 0; ++i) usleep(1000);
        if (write(go[1], "x", 1) != 1) return;
        close(go[1]);
    });
    const std::string bytes = long_answer(kRows);
    const auto begun = std::chrono::steady_clock::now();
    ASSERT_EQ(data_->SendData(long_id, kRows, 100, bytes.c_str(), shm::PUT_WAIT_S), 0);
    teller.join();
    EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(8));
    for (const char* want : {"OURS", "SHORT"}) {
        params.clear();
        ASSERT_EQ(req_->WaitRequest(5000), 0) << want;
        ASSERT_EQ(req_->GetRequest(name, unique, params, text, 0), 0) << want;
        ASSERT_EQ(name, want);
        const std::string answer = "answer:" + unique;
        ASSERT_EQ(data_->SendData(unique, 1, static_cast<int>(answer.size()), answer.c_str(),
                                  shm::PUT_WAIT_S),
                  0)
            << want;
    }
    EXPECT_EQ(wait_child(ours), 0) << log.text();
    EXPECT_EQ(read_to_end(heard[0]), "OWN\nOWN\n") << log.text();
    EXPECT_EQ(wait_child(agent), 0);
}

// The last chunk of an agent's long answer, still unread when an answer of ours is put
// (read before, as a request read ahead is), is not set aside: its agent, at work on the
// answer, looks for the chunk within a second and takes whatever is posted then. Set
// aside, the answer of ours, its requester stopped before it could read it, was taken by
// the agent as the rest of its own. So also with the answer's id blanked or written over
// by an odd write meanwhile: the put knows the chunk from what it wrote itself.
struct last_chunk_case {
    const char* name;
    const char* id;  // written over the answer's id before the next put (nullptr: left)
};

void PrintTo(const last_chunk_case& c, std::ostream* os) { *os << c.name; }

class ShmProtocolLastChunk : public ShmProtocol,
                             public ::testing::WithParamInterface<last_chunk_case> {};

TEST_P(ShmProtocolLastChunk, TheLastChunkOfAnAgentsLongAnswerIsNotSetAsideForOurs) {
    const last_chunk_case& c = GetParam();
    req_->ServeAnswersThrough(data_);
    const int ids[4] = {req_->GetShmID(), req_->GetSemID(), data_->GetShmID(), data_->GetSemID()};
    constexpr int kRows = 2500;  // three chunks of 100-byte rows
    LogCapture log;
    std::string name, ours_id, long_id, text;
    std::list<std::string> params;
    // Ours posts its request, then stops before it looks for its answer.
    const pid_t ours = spawn([this] {
        std::string id, got, data;
        int rows = 0, len = 0;
        if (req_->SendRequest("OURS", {}, id, nullptr, 20) != 0) return 2;
        raise(SIGSTOP);
        if (data_->GetData(id, got, rows, len, data, 20) != 0) return 3;
        return got == id && data == "answer:" + id ? 0 : 4;
    });
    ASSERT_EQ(req_->WaitRequest(5000), 0);
    ASSERT_EQ(req_->GetRequest(name, ours_id, params, text, 0), 0);
    ASSERT_EQ(name, "OURS");
    int status = 0;
    ASSERT_EQ(waitpid(ours, &status, WUNTRACED), ours);
    ASSERT_TRUE(WIFSTOPPED(status));
    int heard[2];
    ASSERT_EQ(pipe(heard), 0);
    const std::string agent_id = plain_unique("LONG", 1);
    const pid_t agent = spawn([&ids, &heard, &agent_id] {
        close(heard[0]);
        ProtocolRequester r(ids[0], ids[1], ids[2], ids[3], 1000);
        r.set_chunk_pause_ms(900);
        if (!r.send("LONG", agent_id)) return 2;
        std::string bytes;
        const std::string got = r.get(&bytes);
        const std::string line =
            got == agent_id && bytes == long_answer(kRows) ? "OWN\n" : "NOT " + got + "\n";
        return write(heard[1], line.data(), line.size()) < 0 ? 2 : 0;
    });
    close(heard[1]);
    params.clear();
    ASSERT_EQ(req_->WaitRequest(5000), 0);
    ASSERT_EQ(req_->GetRequest(name, long_id, params, text, 0), 0);
    ASSERT_EQ(long_id, agent_id);
    const std::string bytes = long_answer(kRows);
    ASSERT_EQ(data_->SendData(long_id, kRows, 100, bytes.c_str(), shm::PUT_WAIT_S), 0)
        << log.text();
    if (c.id) shm::put_text(data_->GetSegment(), shm::DATA_UNIQUE, shm::DATA_UNIQUE_SIZE, c.id);
    const std::string answer = "answer:" + ours_id;
    EXPECT_EQ(data_->SendData(ours_id, 1, static_cast<int>(answer.size()), answer.c_str(),
                              shm::PUT_WAIT_S),
              0);
    EXPECT_EQ(read_to_end(heard[0]), "OWN\n") << log.text();
    EXPECT_EQ(wait_child(agent), 0);
    kill(ours, SIGCONT);
    EXPECT_EQ(wait_child(ours), 0) << log.text();
}

INSTANTIATE_TEST_SUITE_P(
    Ids, ShmProtocolLastChunk,
    ::testing::Values(last_chunk_case{"id_as_written", nullptr}, last_chunk_case{"id_blanked", ""},
                      last_chunk_case{"id_of_another_agent", "OTHER-1797400000-0001"}),
    case_names(&last_chunk_case::name));

// An agent's request is read ahead only for a requester of ours waiting behind it (the
// spin slot held): read ahead for nobody, it let its agent go on to look for answers beside
// the agent whose answer waited, and each took the other's.
TEST_F(ShmProtocol, AnAgentsRequestIsReadAheadOnlyForARequesterOfOursWaitingBehindIt) {
    req_->ServeAnswersThrough(data_);
    const int ids[4] = {req_->GetShmID(), req_->GetSemID(), data_->GetShmID(), data_->GetSemID()};
    const std::string agent_id = plain_unique("AGENT", 1);
    const pid_t agent = spawn([&ids, &agent_id] {
        ProtocolRequester r(ids[0], ids[1], ids[2], ids[3], 1000);
        return r.send("AGENT", agent_id) ? 0 : 2;
    });
    ASSERT_EQ(wait_child(agent), 0);
    ASSERT_EQ(req_->SemValue(shm::SEM_FILLED), 1);
    EXPECT_FALSE(req_->ReadAhead());
    EXPECT_EQ(req_->SemValue(shm::SEM_FILLED), 1) << "read ahead for nobody";
    int32_t* slot = reinterpret_cast<int32_t*>(req_->GetSegment() + shm::REQ_SPIN_SLOT);
    *slot = static_cast<int32_t>(getpid());
    EXPECT_TRUE(req_->ReadAhead());
    *slot = 0;
    EXPECT_EQ(req_->SemValue(shm::SEM_FILLED), 0);
    // Served in its turn, as a request read now.
    std::string name, unique, text;
    std::list<std::string> params;
    ASSERT_EQ(req_->WaitRequest(0), 0);
    ASSERT_EQ(req_->GetRequest(name, unique, params, text, 0), 0);
    EXPECT_EQ(unique, agent_id);
    EXPECT_EQ(name, "AGENT");
}

// Of the requests read ahead, those of ours are answered first, agents' after them in the
// order they came: an agent's long answer holds the data segment a look (a second) a chunk,
// and a requester of ours read ahead behind two agents' requests waited for both answers,
// twice a sample, past its get's wait.
TEST_F(ShmProtocol, RequestsOfOursReadAheadAreAnsweredBeforeAgentsReadAheadBeforeThem) {
    req_->ServeAnswersThrough(data_);
    const int ids[4] = {req_->GetShmID(), req_->GetSemID(), data_->GetShmID(), data_->GetSemID()};
    int32_t* slot = reinterpret_cast<int32_t*>(req_->GetSegment() + shm::REQ_SPIN_SLOT);
    // A requester of ours waits behind, queued in the kernel (nothing is handed to it).
    *slot = static_cast<int32_t>(getpid()) | shm::SPIN_QUEUED;
    auto agent_sends = [this, &ids](const std::string& unique) {
        return spawn([&ids, unique] {
            ProtocolRequester r(ids[0], ids[1], ids[2], ids[3], 1000);
            return r.send(unique.substr(0, unique.find('-')), unique) ? 0 : 2;
        });
    };
    auto posted = [this] {
        for (int i = 0; i < 500 && req_->SemValue(shm::SEM_FILLED) == 0; ++i) usleep(10000);
        return req_->SemValue(shm::SEM_FILLED) == 1;
    };
    // As while an agent's answer is put: its finished flag 0, so no request read ahead keeps
    // the request segment for its agent.
    char* data = data_->GetSegment();
    shm::put32(data, shm::DATA_READER_DONE, 0);
    const std::string first = plain_unique("AGENT1", 1), last = plain_unique("AGENT2", 2);
    ASSERT_EQ(wait_child(agent_sends(first)), 0);
    ASSERT_TRUE(req_->ReadAhead());
    const pid_t ours = Ours("OURS", 10);
    ASSERT_TRUE(posted()) << "ours never posted";
    ASSERT_TRUE(req_->ReadAhead());
    ASSERT_EQ(wait_child(agent_sends(last)), 0);
    ASSERT_TRUE(req_->ReadAhead());
    *slot = 0;
    shm::put32(data, shm::DATA_READER_DONE, 1);
    LogCapture log;
    std::vector<std::string> order;
    for (int n = 0; n < 3; ++n) {
        std::string unique;
        std::string name, text;
        std::list<std::string> params;
        ASSERT_EQ(req_->GetRequest(name, unique, params, text, 0), 0);
        order.push_back(zov_unique_pid(unique) == ours ? "OURS" : unique);
        if (zov_unique_pid(unique) == ours) {
            const std::string answer = "answer:" + unique;
            ASSERT_EQ(data_->SendData(unique, 1, static_cast<int>(answer.size()), answer.c_str(),
                                      shm::PUT_WAIT_S),
                      0);
            EXPECT_EQ(wait_child(ours), 0) << log.text();
        }
    }
    EXPECT_EQ(order, (std::vector<std::string>{"OURS", first, last}));
}

// A get of several names as the protocol's requester makes it: every request sent first,
// then one answer read per block, in order. The collector gives the request segment back
// once it read a request, and each answer waits in the data slot until the one before it
// was read: each block reads its own. Kept until the first answer was read, the segment
// held the next request back until the slot was taken back (USH0044I), and each block read
// another's answer.
TEST_F(ShmProtocol, AGetOfSeveralNamesSendsThemAllAndEachBlockReadsItsOwnAnswer) {
    const struct Case {
        int names;
        int look_ms;  // how often the requester's waits look
        int gets;
    } cases[] = {{2, 10, 4}, {3, 10, 4}, {2, 1000, 2}};
    const int ids[4] = {req_->GetShmID(), req_->GetSemID(), data_->GetShmID(), data_->GetSemID()};
    for (const Case& c : cases) {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        const pid_t kid = spawn([&ids, &fds, &c] {
            close(fds[0]);
            ProtocolRequester r(ids[0], ids[1], ids[2], ids[3], c.look_ms);
            for (int g = 0; g < c.gets; ++g) {
                std::vector<std::string> sent;
                for (int n = 0; n < c.names; ++n) {
                    const std::string unique = plain_unique("N" + std::to_string(n), g);
                    if (r.send("N" + std::to_string(n), unique)) sent.push_back(unique);
                }
                for (const std::string& unique : sent) {
                    if (!read_and_tell(r, unique, fds[1])) return 2;
                }
            }
            return 0;
        });
        close(fds[1]);
        LogCapture log;
        const std::vector<int> status = serve_until_done(req_, data_, {kid});
        children_.clear();  // all reaped
        const std::string what =
            std::to_string(c.names) + " names, looks " + std::to_string(c.look_ms) + " ms";
        EXPECT_EQ(status[0], 0) << what;
        const std::string reads = read_to_end(fds[0]);
        EXPECT_EQ(count_of(reads, "OWN"), static_cast<size_t>(c.gets * c.names)) << what << "\n"
                                                                                 << reads;
        EXPECT_EQ(count_of(log.text(), "USH0044I"), 0u) << what << "\n" << log.text();
    }
}

// An agent whose send timed out posts "filled" when it finds both semaphores at 0, which is
// also the moment between another writer's take and its id. That writer keeps the request
// segment: nobody gets in before its request is read, and each reads its own answer. Put
// to its rest at the stray post, the set let a second writer in beside the first one's
// request, and agents read each other's answers.
TEST_F(ShmProtocol, AStrayPostBetweenAWritersTakeAndItsIdLeavesTheSegmentToThatWriter) {
    const int ids[4] = {req_->GetShmID(), req_->GetSemID(), data_->GetShmID(), data_->GetSemID()};
    int taken[2], go[2], fds[2];
    ASSERT_EQ(pipe(taken), 0);
    ASSERT_EQ(pipe(go), 0);
    ASSERT_EQ(pipe(fds), 0);
    char byte = 0;
    const pid_t writer = spawn([&] {
        for (int fd : {taken[0], go[1], fds[0]}) close(fd);  // a peer's end ends its read
        ProtocolRequester r(ids[0], ids[1], ids[2], ids[3]);
        if (!r.take() || write(taken[1], "t", 1) != 1 || read(go[0], &byte, 1) != 1) return 3;
        const std::string unique = plain_unique("W", 0);
        return r.post("CW", unique) && read_and_tell(r, unique, fds[1]) ? 0 : 4;
    });
    const pid_t late = spawn([&] {
        for (int fd : {taken[1], go[0], fds[0]}) close(fd);
        if (read(taken[0], &byte, 1) != 1) return 3;
        struct sembuf stray = {1, 1, 0};  // its time-out's post of "filled"
        if (semop(ids[1], &stray, 1) != 0) return 3;
        usleep(400 * 1000);  // the collector's wait takes it and looks at the set
        const std::string held = semctl(ids[1], 0, GETVAL) == 0 ? "HELD\n" : "FREED\n";
        if (write(fds[1], held.data(), held.size()) < 0 || write(go[1], "g", 1) != 1) return 3;
        // Its next request comes after the writer's.
        ProtocolRequester r(ids[0], ids[1], ids[2], ids[3]);
        const std::string unique = plain_unique("L", 1);
        return r.send("CL", unique) && read_and_tell(r, unique, fds[1]) ? 0 : 4;
    });
    for (int fd : {taken[0], taken[1], go[0], go[1], fds[1]}) close(fd);
    LogCapture log;
    const std::vector<int> status = serve_until_done(req_, data_, {writer, late});
    children_.clear();  // all reaped
    EXPECT_EQ(status, (std::vector<int>{0, 0}));
    const std::string reads = read_to_end(fds[0]);
    EXPECT_EQ(count_of(reads, "HELD"), 1u) << reads << log.text();
    EXPECT_EQ(count_of(reads, "OWN"), 2u) << reads << log.text();
}

// An agent's request keeps the request segment until its answer is read, and it goes back
// with the read: before each read "available" is still held, and after it the agent's next
// take, asleep in the kernel as the next writer that waits is, gets the segment. (How soon
// it goes back is measured by BM_AgentKeepGiveBack in bench/comm_bench.cpp: given back on a
// look a millisecond apart, agents that kept step lost every turn to the reader.)
TEST_F(ShmProtocol, AnAgentsKeptSegmentIsHeldUntilTheReadAndGoesBackWithIt) {
    constexpr int kReads = 20;
    const int ids[4] = {req_->GetShmID(), req_->GetSemID(), data_->GetShmID(), data_->GetSemID()};
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t agent = spawn([&] {
        close(fds[0]);
        ProtocolRequester r(ids[0], ids[1], ids[2], ids[3], 1);
        if (!r.take()) return 3;
        for (int i = 0; i < kReads; ++i) {
            const std::string unique = plain_unique("K", i);
            if (!r.post("CK", unique)) return 3;
            // Read once the answer is there, at no step of the collector's.
            while (semctl(ids[3], 1, GETVAL) == 0) usleep(100);
            usleep(static_cast<useconds_t>(137 * i % 1000));
            const std::string held = semctl(ids[1], 0, GETVAL) == 0 ? "KEPT\n" : "FREE\n";
            std::string bytes;
            if (r.get(&bytes) != unique) return 4;
            if (!r.take()) return 5;
            if (write(fds[1], held.data(), held.size()) < 0) return 5;
        }
        struct sembuf back = {0, 1, 0};
        return semop(ids[1], &back, 1) == 0 ? 0 : 6;
    });
    close(fds[1]);
    const std::vector<int> status = serve_until_done(req_, data_, {agent});
    children_.clear();  // all reaped
    ASSERT_EQ(status[0], 0);
    const std::string reads = read_to_end(fds[0]);
    EXPECT_EQ(count_of(reads, "KEPT"), static_cast<size_t>(kReads)) << reads;
}

// Our requester against a collector side written from the protocol alone, which leaves
// each request's id in the segment once read: a request left so was answered, and the
// next get logs nothing of a request "never finished" (it used to, for every request).
TEST_F(ShmFixture, ARequesterLogsNoUnfinishedRequestAgainstACollectorThatLeavesTheId) {
    protocol::Collector collector;
    ASSERT_TRUE(collector.create(idfile()));
    collector.finished_look_ms = 10;
    std::atomic<bool> stop{false};
    std::thread serving([&] {
        collector.serve({{"ROWS", protocol::cursor_answer{2, 5, 'r'}}}, stop);
    });
    LogCapture log;
    ASSERT_EQ(zovcomm("initsm"), nullptr);
    auto* anchor = static_cast<comm_anchor*>(zovcomm("init"));
    ASSERT_NE(anchor, nullptr);
    for (int get = 0; get < 2; ++get) {
        auto* block = static_cast<curs_list*>(zovcomm("get", anchor, "ROWS"));
        ASSERT_NE(block, nullptr) << get << ": " << anchor->return_msg;
        EXPECT_EQ(std::string(block->data, 10), "rrrrrrrrrr") << get;
    }
    stop = true;
    serving.join();
    zovcomm("term", anchor);
    DestroyShareCommObject();
    collector.remove();
    EXPECT_EQ(log.text().find("USH0041I"), std::string::npos) << log.text();
}

// What holds the data segment before an agent's answer is put while a requester of ours
// waits behind it (its request posted, or the spin slot held): an agent that took the
// previous answer as a further chunk of its own long answer, and never closes it (its
// finished flag stays 0); or an agent stopped holding the previous answer. (Once the agent's
// own answer has begun, its chunks are waited for with the protocol's patience:
// AnAgentsLongAnswerOnceBegunIsFinishedBesideTightRequestersOfOurs.)
struct behind_case {
    const char* name;
    const char* previous;  // the previous answer: "taken" (flag 0) or "held"
};

void PrintTo(const behind_case& c, std::ostream* os) { *os << c.name; }

class ShmProtocolBehind : public ShmProtocol, public ::testing::WithParamInterface<behind_case> {};

// The put waits for such a reader PUT_TIMEOUT_S at most, in every wait, and our requester's
// get is served within that and a margin. Before, each of these waited the protocol's put
// wait (PUT_WAIT_S) while ours stood read: beside agents whose gets name two cursors and a
// long answer, zovprobe's samples took up to 41 s, or timed out.
TEST_P(ShmProtocolBehind, OurRequesterWaitsForAnAgentsReaderNoLongerThanForOurs) {
    const behind_case& c = GetParam();
    req_->ServeAnswersThrough(data_);
    const int ids[4] = {req_->GetShmID(), req_->GetSemID(), data_->GetShmID(), data_->GetSemID()};
    LogCapture log;
    {
        const std::string agent_id = plain_unique("EARLIER", 1);
        ASSERT_EQ(data_->SendData(agent_id, 1, 6, "answer", shm::PUT_WAIT_S), 0);
        // As a plain reader takes a chunk; a further one it gives back, and closes nothing.
        struct sembuf take = {static_cast<unsigned short>(shm::SEM_FILLED), -1, 0};
        struct sembuf give = {static_cast<unsigned short>(shm::SEM_AVAILABLE), 1, 0};
        ASSERT_EQ(semop(ids[3], &take, 1), 0);
        if (std::string(c.previous) == "taken") {
            ASSERT_EQ(semop(ids[3], &give, 1), 0);
        }
    }
    // The agent sends its request, and reads its answer (looking once a second).
    const std::string agent_id = plain_unique("AGENT", 2);
    const pid_t agent = spawn([&ids, &agent_id] {
        ProtocolRequester r(ids[0], ids[1], ids[2], ids[3], 1000);
        if (!r.send("AGENT", agent_id)) return 2;
        std::string bytes;
        return r.get(&bytes) == agent_id ? 0 : 3;
    });
    std::string name, unique, text;
    std::list<std::string> params;
    ASSERT_EQ(req_->WaitRequest(5000), 0);
    ASSERT_EQ(req_->GetRequest(name, unique, params, text, 0), 0);
    ASSERT_EQ(unique, agent_id);
    const pid_t ours = Ours("OURS", 8);
    for (int i = 0; i < 200 && !req_->OursWaitBehind(); ++i) usleep(10000);
    ASSERT_TRUE(req_->OursWaitBehind());
    const std::string bytes = "answer:" + agent_id;
    const auto begun = std::chrono::steady_clock::now();
    data_->SendData(agent_id, 1, static_cast<int>(bytes.size()), bytes.c_str(), shm::PUT_WAIT_S);
    ExpectOursServedAfter(begun, ours, log);
    EXPECT_EQ(wait_child(agent), 0) << "the agent lost its answer";
}

// Two agents' answers in a row, each waiting for a reader that does not come (the previous
// answer taken as a further chunk and never closed, then the first agent's answer unread, its
// agent sending the rest of its get), while a requester of ours waits behind both: the two
// puts together hold ours OURS_BEHIND_MS (less than PUT_TIMEOUT_S) and a margin at most.
// Bounded wait by wait, ours stood PUT_TIMEOUT_S behind each in turn.
TEST_F(ShmProtocol, AgentsAnswersInARowHoldOurRequesterNoLongerTogetherThanOne) {
    req_->ServeAnswersThrough(data_);
    const int ids[4] = {req_->GetShmID(), req_->GetSemID(), data_->GetShmID(), data_->GetSemID()};
    LogCapture log;
    ASSERT_EQ(data_->SendData(plain_unique("EARLIER", 1), 1, 6, "answer", shm::PUT_WAIT_S), 0);
    struct sembuf take = {static_cast<unsigned short>(shm::SEM_FILLED), -1, 0};
    struct sembuf give = {static_cast<unsigned short>(shm::SEM_AVAILABLE), 1, 0};
    ASSERT_EQ(semop(ids[3], &take, 1), 0);
    ASSERT_EQ(semop(ids[3], &give, 1), 0);
    std::string agent_ids[2], name, unique, text;
    std::list<std::string> params;
    pid_t agents[2];
    for (int k = 0; k < 2; ++k) {
        agent_ids[k] = plain_unique("AGENT", 2 + k);
        const std::string id = agent_ids[k];
        agents[k] = spawn([&ids, id] {
            ProtocolRequester r(ids[0], ids[1], ids[2], ids[3], 1000);
            if (!r.send("AGENT", id)) return 2;
            pause();  // sending the rest of its get
            return 0;
        });
        params.clear();
        ASSERT_EQ(req_->WaitRequest(5000), 0);
        ASSERT_EQ(req_->GetRequest(name, unique, params, text, 0), 0);
        ASSERT_EQ(unique, agent_ids[k]);
    }
    const pid_t ours = Ours("OURS", 8);
    for (int i = 0; i < 200 && !req_->OursWaitBehind(); ++i) usleep(10000);
    ASSERT_TRUE(req_->OursWaitBehind());
    const auto begun = std::chrono::steady_clock::now();
    for (const std::string& id : agent_ids) {
        const std::string bytes = "answer:" + id;
        data_->SendData(id, 1, static_cast<int>(bytes.size()), bytes.c_str(), shm::PUT_WAIT_S);
    }
    ExpectOursServedAfter(begun, ours, log);
    for (const pid_t a : agents) {
        kill(a, SIGKILL);
        wait_child(a);
    }
}

INSTANTIATE_TEST_SUITE_P(Waits, ShmProtocolBehind,
                         ::testing::Values(behind_case{"previous_never_closed", "taken"},
                                           behind_case{"previous_held", "held"}),
                         case_names(&behind_case::name));

// The bytes of an answer of `rows` rows of 100, each row naming its number: a row out of
// place, or another answer's bytes among them, fails the comparison.
std::string numbered_rows(int rows) {
    std::string bytes;
    bytes.reserve(static_cast<size_t>(rows) * 100);
    char row[128];
    for (int i = 0; i < rows; ++i) {
        snprintf(row, sizeof row, "row %06d %089d", i, i);
        bytes.append(row, 100);
    }
    return bytes;
}

// The collector's side as the collector runs it: BIG is answered with `big` (rows of 100
// bytes), every other name with "answer:" and its id; served while `more()` says so (asked
// between requests).
template <class More>
void serve_mix(ShareCommObject* req, ShareCommObject* data, const std::string& big, More more) {
    req->ServeAnswersThrough(data);
    while (more()) {
        std::string name, unique, text;
        std::list<std::string> params;
        if (req->WaitRequest(200) != 0 || req->GetRequest(name, unique, params, text, 0) != 0)
            continue;
        const std::string answer = name == "BIG" ? big : "answer:" + unique;
        const int rows = name == "BIG" ? static_cast<int>(big.size() / 100) : 1;
        const int len = name == "BIG" ? 100 : static_cast<int>(answer.size());
        data->SendData(unique, rows, len, answer.c_str(), shm::PUT_WAIT_S);
    }
}

pid_t ShmProtocol::TightOurs(const char* name, int wait, const int stop[2], const std::string& big,
                             const std::string& after, int may_fail) {
    return spawn([this, name, wait, stop, &big, &after, may_fail] {
        int failed = 0;
        close(stop[1]);
        const char* seg = data_->GetSegment();
        for (int i = 0; i < 2000 && !after.empty(); ++i) {
            if (shm::get_text(seg, shm::DATA_UNIQUE, shm::DATA_UNIQUE_SIZE) == after &&
                shm::get32(seg, shm::DATA_CHUNK_NUMBER) >= 1)
                break;
            usleep(5000);
        }
        for (;;) {
            struct pollfd told = {stop[0], POLLIN, 0};
            if (poll(&told, 1, 0) > 0) return 0;
            std::string id, got, data;
            int rows = 0, len = 0;
            if (req_->SendRequest(name, {}, id, nullptr, wait) != 0 ||
                data_->GetData(id, got, rows, len, data, wait) != 0) {
                if (++failed > may_fail) return 3;
                continue;
            }
            const std::string want = std::string(name) == "BIG" ? big : "answer:" + id;
            if (got != id || data != want) return 4;
        }
    });
}

pid_t ShmProtocol::LongAnswerAgent(const std::string& unique, const std::string& big,
                                   const int stop[2], const int heard[2]) {
    const int ids[4] = {req_->GetShmID(), req_->GetSemID(), data_->GetShmID(), data_->GetSemID()};
    return spawn([ids, unique, &big, stop, heard] {
        close(stop[1]);
        close(heard[0]);
        ProtocolRequester r(ids[0], ids[1], ids[2], ids[3], 1000);
        r.set_chunk_pause_ms(1000);
        if (!r.send("BIG", unique)) return 2;
        std::string bytes;
        const std::string got = r.get(&bytes);
        const std::string line = got != unique  ? "NOT " + got + "\n"
                                 : bytes == big ? std::string("OWN\n")
                                                : "MIXED\n";
        return write(heard[1], line.data(), line.size()) < 0 ? 2 : 0;
    });
}

void ShmProtocol::ServeAgentBesideOurs(const std::vector<pid_t>& kids, int stop[2], int heard_fd,
                                       const std::string& big, int seconds, LogCapture& log) {
    std::vector<int> status(kids.size(), -1);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    serve_mix(req_, data_, big, [&] {
        const size_t running = still_running(kids, status);
        // Ours stop once the agent is done.
        if (status[0] != -1 && stop[1] >= 0) {
            close(stop[1]);
            stop[1] = -1;
        }
        return running > 0 && std::chrono::steady_clock::now() < end;
    });
    if (stop[1] >= 0) close(stop[1]);
    EXPECT_EQ(read_to_end(heard_fd), "OWN\n") << log.text();
    EXPECT_EQ(status[0], 0);
    for (size_t k = 1; k < kids.size(); ++k)
        EXPECT_EQ(status[k], 0) << "requester of ours " << k << " (3 failed, 4 wrong)\n"
                                << log.text();
}

// Five chunks of rows of 100 bytes (99000 bytes a chunk).
constexpr int kFiveChunkRows = 4500;

// An agent of the plain protocol, a look a second (a chunk a look), reads a five-chunk
// answer beside two requesters of ours that ask back to back from its first chunk on
// (asking before, their answers stood posted at the agent's first look, which reads
// whatever it finds): the agent's answer, once begun, is waited for chunk by chunk as the
// protocol's own put waits, and ours wait for it within their own wait (20 s here; the
// agent takes about five). The agent's answer is its own, whole, its rows in order, and ours
// fail none. Bounded with the waits before answers, the answer was cut after its third or
// fourth chunk: the agent read the next answer posted, one of ours, as the rest of its
// own, and that requester of ours timed out.
TEST_F(ShmProtocol, AnAgentsLongAnswerOnceBegunIsFinishedBesideTightRequestersOfOurs) {
    const std::string big = numbered_rows(kFiveChunkRows);
    int stop[2], heard[2];
    ASSERT_EQ(pipe(stop), 0);
    ASSERT_EQ(pipe(heard), 0);
    const std::string agent_id = plain_unique("BIG", 1);
    const pid_t agent = LongAnswerAgent(agent_id, big, stop, heard);
    close(heard[1]);
    std::vector<pid_t> kids = {agent};
    for (const char* name : {"Q1", "Q2"}) kids.push_back(TightOurs(name, 20, stop, big, agent_id));
    close(stop[0]);
    LogCapture log;
    ServeAgentBesideOurs(kids, stop, heard[0], big, 40, log);
}

// An agent reading a long answer (a look a second) is stopped after a chunk for longer than
// a reader of ours is waited for (PUT_TIMEOUT_S), and resumed, beside requesters of ours that
// ask back to back: its answer, begun, waits for it, and it reads it whole, its rows in
// order. Ours wait within their own wait and fail none; where the stop outlasts their wait,
// each fails once, and its next get, asked during the stop, is answered once the agent's
// answer is done, its own answer and no late one. Bounded as the waits before answers, the rest was
// cleaned away while it stood, and once resumed it read the answers posted next, ours, as the rest
// of its own. Put for requesters that had given them up (each had asked again since), the answers
// read ahead during the stop were put one after another and each waited for PUT_TIMEOUT_S, while
// the same requesters' next requests stood behind them, and ours failed again and again.
TEST_F(ShmProtocol, AnAgentStoppedAndResumedWithinItsAnswerReadsItWholeAndOursLoseNothing) {
    const struct Case {
        const char* what;
        int rows;          // of the agent's answer, 100 bytes each (99000 bytes a chunk)
        int stopped_at;    // stopped once this chunk is written
        int stop_ms;       // for so long
        int ours, wait_s;  // requesters of ours, and their wait
        int may_fail;      // times each of ours may fail
    } cases[] = {
        {"stopped 3.5 s after its first chunk, beside 2 of ours", 2500, 2, 3500, 2, 20, 0},
        {"stopped 8 s after its second chunk of 5, beside 4 of ours that wait 5 s", kFiveChunkRows,
         3, 8000, 4, 5, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string big = numbered_rows(c.rows);
        int stop[2], heard[2];
        ASSERT_EQ(pipe(stop), 0);
        ASSERT_EQ(pipe(heard), 0);
        const std::string agent_id = plain_unique("BIG", 1);
        const pid_t agent = LongAnswerAgent(agent_id, big, stop, heard);
        close(heard[1]);
        // Stops the agent once it took the chunk before (the next one is written).
        const char* seg = data_->GetSegment();
        const pid_t stopper = spawn([&stop, seg, &agent_id, agent, &c] {
            close(stop[1]);
            for (int i = 0; i < 4000; ++i) {
                if (shm::get_text(seg, shm::DATA_UNIQUE, shm::DATA_UNIQUE_SIZE) == agent_id &&
                    shm::get32(seg, shm::DATA_CHUNK_NUMBER) >= c.stopped_at)
                    break;
                usleep(2000);
            }
            kill(agent, SIGSTOP);
            usleep(static_cast<useconds_t>(c.stop_ms) * 1000);
            return kill(agent, SIGCONT) == 0 ? 0 : 3;
        });
        std::vector<pid_t> kids = {agent};
        const char* names[] = {"Q1", "Q2", "Q3", "Q4"};
        for (int k = 0; k < c.ours; ++k)
            kids.push_back(TightOurs(names[k], c.wait_s, stop, big, agent_id, c.may_fail));
        close(stop[0]);
        LogCapture log;
        ServeAgentBesideOurs(kids, stop, heard[0], big, 60, log);
        EXPECT_EQ(wait_child(stopper), 0);
        children_.clear();  // all reaped
    }
}

}  // namespace
