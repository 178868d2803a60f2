// The semaphore sets watched from outside, as an operator's watcher samples them, while
// requesters stop where they hold something and are killed there, agents of the plain
// protocol ask beside them, and the collector's side serves all of them through zovcomm:
// "available" never stands above 1 (two writers could take a segment at once), and every
// answer a requester takes is its own and right. The whole hostile sequence (every step,
// zemcoll, agents at the field's pace) is a run by hand: collector/tests/tools.
#include <signal.h>
#include <sys/sem.h>
#include <sys/wait.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "comm/shm_layout.h"
#include "comm/test_seams.h"
#include "comm/tests/shm_fixture.h"
#include "runtime/alloc.h"
#include "runtime/msg.h"
#include "testing/file_text.h"
#include "testing/protocol_agent.h"
#include "testing/sem_watch.h"

namespace {

// The answer to each cursor: BIG 1500 rows of 100 bytes (two chunks), AGENTk k rows of 4,
// any other two rows of 5; the bytes spell the name, so an answer for another is wrong.
std::string answer_of(const std::string& name, int* rows, int* len) {
    *rows = 2;
    *len = 5;
    if (name == "BIG") {
        *rows = 1500;
        *len = 100;
    } else if (name.rfind("AGENT", 0) == 0) {
        *rows = name.back() - '0';
        *len = 4;
    }
    std::string bytes(static_cast<size_t>(*rows * *len), ' ');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = name[i % name.size()];
    return bytes;
}

class ShmWatched : public ShmFixture {
  protected:
    void SetUp() override {
        ShmFixture::SetUp();
        wait_timeout = 10;
    }
    void TearDown() override {
        zov_shm_test_step = nullptr;
        ShmFixture::TearDown();
    }

    // The collector's side in a child, its lines in a log of its own; QUIT ends it.
    void start_collector() {
        log_ = dir_ + "/collector.log";
        collector_ = start_serving_collector(log_, [](curs_list* block) {
            const std::string bytes = answer_of(block->cursor, &block->rows, &block->len);
            block->data = static_cast<char*>(U_MALLOC(bytes.size()));
            memcpy(block->data, bytes.data(), bytes.size());
        });
        zovcomm("initsm");
        track_current();
        ASSERT_TRUE(protocol::read_ids(idfile(), ids_));
    }
    void stop_collector() {
        auto* anchor = static_cast<comm_anchor*>(zovcomm("init"));
        EXPECT_TRUE(quit_collector(anchor, collector_, 5)) << "the collector never quit";
        zovcomm("term", anchor);
    }

    // A requester of this suite in a child: `gets` gets of `name`, stopping itself (SIGSTOP)
    // when an exchange reaches `stop_at` (null: never). Exit status: 0 every answer its own
    // and right, 1 a get failed, 2 a get took a wrong answer for success.
    pid_t start_requester(const char* name, int gets, const char* stop_at = nullptr) {
        return spawn([name, gets, stop_at] {
            static const char* step = nullptr;
            step = stop_at;
            if (step) {
                zov_shm_test_step = [](const char* s) {
                    if (strcmp(s, step) == 0) raise(SIGSTOP);
                };
            }
            auto* anchor = static_cast<comm_anchor*>(zovcomm("init"));
            int rows = 0, len = 0;
            const std::string want = answer_of(name, &rows, &len);
            int failed = 0, wrong = 0;
            for (int g = 0; g < gets; ++g) {
                auto* b = static_cast<curs_list*>(zovcomm("get", anchor, name));
                const bool own = b && b->rows == rows && b->len == len && b->data &&
                                 memcmp(b->data, want.data(), want.size()) == 0;
                if (own) continue;
                ++(anchor->return_code == 0 ? wrong : failed);
                fprintf(stderr, "requester %d, get %d of %s: %s (%d)\n", getpid(), g + 1, name,
                        anchor->return_code == 0 ? "wrong answer" : anchor->return_msg,
                        anchor->return_code);
            }
            fflush(stdout);  // its lines (the child ends with _exit)
            return wrong > 0 ? 2 : failed > 0 ? 1 : 0;
        });
    }

    // An agent of the plain protocol in a child, asking `asks` times for AGENTk and looking
    // every 20 ms. Exit status: 0, or 2 when an answer with its own id had wrong rows (one
    // with another's id is the plain protocol's loss, not a fault of the collector's).
    pid_t start_agent(int k, int asks) {
        const protocol::ipc_ids ids = ids_;
        return spawn([ids, k, asks] {
            protocol::Requester agent;
            agent.look_ms = 20;
            if (!agent.attach(ids)) return 3;
            const std::string name = "AGENT" + std::to_string(k);
            int rows = 0, len = 0;
            const std::string want = answer_of(name, &rows, &len);
            int wrong = 0;
            for (int i = 0; i < asks; ++i) {
                const protocol::answer a = agent.ask(name, {}, 3);
                if (a.own() && (a.rows != rows || a.row_len != len || a.data != want)) ++wrong;
            }
            agent.detach();
            return wrong > 0 ? 2 : 0;
        });
    }

    std::string log_;
    pid_t collector_ = 0;
    protocol::ipc_ids ids_;
};

// Three requesters stop at once, each where it holds something: one between the two chunks
// of its answer (the data segment), one right after its take of the request segment, one
// in the spin slot waiting for that segment. Agents ask beside them (a send may time out
// while the request segment is held, and post "filled" over it, as the plain protocol's
// do; their looks at the set make them its last operator), and so do requesters of ours,
// which get their answers once the collector has freed what the stopped ones hold. Then
// the three are killed, and more ask after them. Freed with a post, the requester stopped
// after its take kept its undo, and killed it gave "available" back over the post: 2.
TEST_F(ShmWatched, AvailableNeverStandsAboveOneThroughStoppedAndKilledRequestersAndAgents) {
    if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "no spin on one processor";
    start_collector();
    SemWatch watch({ids_.request_semid, ids_.data_semid});
    const struct Stop {
        const char* step;
        const char* name;
    } stops[] = {{"chunk", "BIG"}, {"taken", "SMALL"}, {"spin", "SMALL"}};
    std::vector<pid_t> held;
    for (const Stop& s : stops) {
        held.push_back(start_requester(s.name, 1, s.step));
        ASSERT_TRUE(wait_stopped(held.back())) << s.step;
    }
    const pid_t agents[] = {start_agent(1, 3), start_agent(2, 3)};
    std::vector<pid_t> ours;
    for (int i = 0; i < 3; ++i) ours.push_back(start_requester("SMALL", 2));
    for (pid_t p : ours) {
        EXPECT_EQ(wait_child(p), 0) << "a requester beside the stopped ones\n" << read_file(log_);
    }
    for (pid_t p : agents) EXPECT_EQ(wait_child(p), 0) << "an agent beside the stopped ones";
    for (pid_t p : held) {
        kill(p, SIGKILL);
        EXPECT_EQ(wait_child(p), 100 + SIGKILL);
    }
    // After the kills: nothing their undos gave back lets two writers in.
    const pid_t after[] = {start_requester("SMALL", 2), start_requester("SMALL", 2),
                           start_agent(3, 2)};
    for (pid_t p : after) EXPECT_EQ(wait_child(p), 0) << "after the kills";
    watch.stop();
    stop_collector();
    EXPECT_LE(watch.of(0).max[shm::SEM_AVAILABLE], 1)
        << "request set: " << watch.describe(0) << "\n"
        << read_file(log_);
    EXPECT_LE(watch.of(1).max[shm::SEM_AVAILABLE], 1) << "data set: " << watch.describe(1);
}

}  // namespace
