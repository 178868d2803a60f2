// A requester stopped (SIGSTOP) in the middle of reading its answer never makes another
// answer wrong, nor its own: the collector takes the data slot back and answers the next
// requester, and the stopped one, once it runs again, reports what it lost as a failure.
#include <signal.h>
#include <sys/sem.h>
#include <sys/wait.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "comm/shm_layout.h"
#include "comm/test_seams.h"
#include "comm/tests/shm_fixture.h"
#include "testing/elapsed.h"
#include "testing/log_capture.h"
#include "testing/text_count.h"

namespace {

using Clock = std::chrono::steady_clock;

// Forks; the child stops itself (SIGSTOP) when the exchange reaches `step`. Returns the
// child's pid in the parent and 0 in the child, which goes on with its exchange.
pid_t fork_stopping_at(const char* step) {
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid != 0) return pid;
    static const char* stop_at = nullptr;
    stop_at = step;
    zov_shm_test_step = [](const char* s) {
        if (strcmp(s, stop_at) == 0) raise(SIGSTOP);
    };
    return 0;
}

// A child that reads the answer `unique` and stops itself at `step`; its exit status says
// what GetData gave once it ran again: 0 the whole right answer, 1 a failure, 2 success
// with wrong bytes.
pid_t start_stopping_reader(ShareCommObject* data, const std::string& unique, const char* step,
                            const std::string& expected) {
    if (const pid_t pid = fork_stopping_at(step); pid != 0) return pid;
    std::string found, bytes;
    int rows = 0, len = 0;
    const int rc = data->GetData(unique, found, rows, len, bytes, 20);
    if (rc != 0) _exit(1);
    _exit(found == unique && bytes == expected ? 0 : 2);
}

std::string pattern(size_t n, char first) {
    std::string s(n, ' ');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(first + i % 23);
    return s;
}

class ShmStopped : public ShmObjectsFixture {
  protected:
    void TearDown() override {
        zov_shm_test_step = nullptr;
        ShmObjectsFixture::TearDown();
    }
    // A live process that looks at "available" of the request set each time look() asks
    // it, as an agent waiting to write looks once a second: a semop of 0 with IPC_NOWAIT,
    // which, made while "available" is 0, makes the looker the set's last operator.
    struct Looker {
        pid_t pid = 0;
        int ask = -1, done = -1;
        void look() const {
            char b = 'l';
            EXPECT_EQ(write(ask, &b, 1), 1);
            EXPECT_EQ(read(done, &b, 1), 1);
        }
    };
    Looker start_looker() {
        int ask[2], done[2];
        EXPECT_EQ(pipe(ask), 0);
        EXPECT_EQ(pipe(done), 0);
        const int semid = req_->GetSemID();
        Looker l;
        l.pid = spawn([semid, ask, done] {
            close(ask[1]);
            close(done[0]);
            char b = 0;
            while (read(ask[0], &b, 1) == 1) {
                struct sembuf look = {static_cast<unsigned short>(shm::SEM_AVAILABLE), 0,
                                      IPC_NOWAIT};
                semop(semid, &look, 1);
                if (write(done[1], &b, 1) != 1) break;
            }
            return 0;
        });
        close(ask[0]);
        close(done[1]);
        l.ask = ask[1];
        l.done = done[0];
        return l;
    }
};

// A reader stopped at each step of reading a two-chunk answer (150000 bytes): the next
// answer goes out within the put's wait, whole for its own requester, and the stopped
// reader, once it runs again, reports a failure unless it had its whole answer already.
TEST_F(ShmStopped, AReaderStoppedAtAnyStepNeverTakesNorSpoilsAnotherAnswer) {
    const struct Case {
        const char* step;
        int own_sent;       // SendData's result for the stopped reader's answer
        int reader_status;  // 0 its whole right answer, 1 a failure (never 2)
        const char* line;   // what the collector did about it
    } cases[] = {
        // Holds the first chunk: the second cannot go, the answer is lost.
        {"answer", ZOV_SHM_TIMEOUT, 1, "USH0043I"},
        {"chunk", 0, 1, "USH0044I"},  // between the chunks: the second waits unread
        {"read", 0, 0, "USH0043I"},   // read whole, not closed
    };
    int n = 0;
    for (const Case& c : cases) {
        // Its id names a live process (this one), so the collector waits for it as for a
        // reader that lives.
        const std::string own = zov_form_unique("BIGROWS", shm::now32(), ++n, getpid());
        const std::string other = zov_form_unique("SRVSTAT", shm::now32(), ++n, 434343);
        const std::string big = pattern(150000, 'A');
        const pid_t reader = start_stopping_reader(data_, own, c.step, big);
        children_.push_back(reader);
        LogCapture log;
        ASSERT_EQ(data_->SendData(own, 1500, 100, big.data(), 1), c.own_sent) << c.step;
        ASSERT_TRUE(wait_stopped(reader)) << c.step;
        const std::string small = "the other requester's rows";
        const auto begun = Clock::now();
        ASSERT_EQ(data_->SendData(other, 1, static_cast<int>(small.size()), small.data(), 1), 0)
            << c.step;
        EXPECT_LT(ms_since(begun), 2500) << c.step;
        EXPECT_NE(log.text().find(c.line), std::string::npos) << c.step << "\n" << log.text();
        kill(reader, SIGCONT);
        EXPECT_EQ(wait_child(reader), c.reader_status) << c.step;
        // The other answer is still whole for its own requester, and the slot at rest.
        std::string found, bytes;
        int rows = 0, len = 0;
        ASSERT_EQ(data_->GetData(other, found, rows, len, bytes, 2), 0) << c.step;
        EXPECT_EQ(found, other) << c.step;
        EXPECT_EQ(bytes, small) << c.step;
        EXPECT_EQ(data_->SemValue(shm::SEM_AVAILABLE), 1) << c.step;
        EXPECT_EQ(data_->SemValue(shm::SEM_FILLED), 0) << c.step;
    }
}

// A child that sends a request named `name` and stops itself at `step`; its exit status
// once it runs again: 0 sent, 1 not sent.
pid_t start_stopping_writer(ShareCommObject* req, const char* name, const char* step) {
    if (const pid_t pid = fork_stopping_at(step); pid != 0) return pid;
    std::string unique;
    _exit(req->SendRequest(name, {}, unique, nullptr, 5) == 0 ? 0 : 1);
}

// A writer stopped holding the request segment, alive: the collector's wait frees the
// segment within 5 seconds; the next request is read right; the stopped writer, run
// again, posts nothing, and killed, gives nothing back over the reset.
TEST_F(ShmStopped, AWriterStoppedHoldingTheRequestSegmentIsFreedWithinFiveSeconds) {
    const struct Case {
        const char* step;
        bool resume;  // SIGCONT (else SIGKILL) after the next request was read
    } cases[] = {{"available", true}, {"written", false}};
    for (const Case& c : cases) {
        const pid_t writer = start_stopping_writer(req_, "STOPPED", c.step);
        children_.push_back(writer);
        ASSERT_TRUE(wait_stopped(writer)) << c.step;
        LogCapture log;
        const auto begun = Clock::now();
        while (req_->SemValue(shm::SEM_AVAILABLE) == 0 && ms_since(begun) < 6000) {
            EXPECT_EQ(req_->WaitRequest(1000), ZOV_SHM_TIMEOUT) << c.step;
        }
        EXPECT_LT(ms_since(begun), 5000) << c.step;
        EXPECT_NE(log.text().find("USH0048I"), std::string::npos) << c.step << log.text();
        std::string unique, name, got, data;
        std::list<std::string> params;
        ASSERT_EQ(req_->SendRequest("NEXT", {"p1"}, unique, nullptr, 1), 0) << c.step;
        ASSERT_EQ(req_->GetRequest(name, got, params, data, 1), 0) << c.step;
        EXPECT_EQ(name, "NEXT") << c.step;
        EXPECT_EQ(got, unique) << c.step;
        EXPECT_EQ(params, std::list<std::string>{"p1"}) << c.step;
        if (c.resume) {
            kill(writer, SIGCONT);
            EXPECT_EQ(wait_child(writer), 1) << c.step << ": its request was dropped";
        } else {
            kill(writer, SIGKILL);
            EXPECT_EQ(wait_child(writer), 100 + SIGKILL) << c.step;
        }
        EXPECT_EQ(req_->SemValue(shm::SEM_AVAILABLE), 1) << c.step;
        EXPECT_EQ(req_->SemValue(shm::SEM_FILLED), 0) << c.step;
    }
}

// A writer stopped right after it took the request segment, freed by the collector's wait
// and run again while the next writer holds the segment, writes nothing into it (its take
// went with the reset), reports its request not sent, and ends giving nothing back (the
// reset dropped its undo); the next writer's request is read whole. Run again, it wrote its
// id and request over the next writer's and posted them, and that writer's request was
// lost; freed by a post instead of a reset, its undo gave "available" back as it ended,
// while the next writer held the set.
TEST_F(ShmStopped, AWriterFreedRightAfterItsTakeWritesNothingWhenRunAgain) {
    LogCapture log;  // the writer's lines too
    const pid_t writer = start_stopping_writer(req_, "STOPPED", "taken");
    children_.push_back(writer);
    ASSERT_TRUE(wait_stopped(writer));
    const auto begun = Clock::now();
    while (req_->SemValue(shm::SEM_AVAILABLE) == 0 && ms_since(begun) < 6000) {
        EXPECT_EQ(req_->WaitRequest(1000), ZOV_SHM_TIMEOUT);
    }
    EXPECT_LT(ms_since(begun), 5000);
    // Held with no id in it: put back to its rest (the hold's own line).
    EXPECT_NE(log.text().find("USH0058I"), std::string::npos) << log.text();
    // The next writer, its request written whole but not yet posted, lets the stopped one
    // run to its end.
    static pid_t resumed = 0;
    static int status = -1;
    static int available_after = -1;
    static ShareCommObject* req = nullptr;
    resumed = writer;
    req = req_;
    zov_shm_test_step = [](const char* step) {
        if (strcmp(step, "written") != 0) return;
        kill(resumed, SIGCONT);
        int st = 0;
        if (waitpid(resumed, &st, 0) == resumed && WIFEXITED(st)) status = WEXITSTATUS(st);
        // Ended: nothing of its take is given back while the next writer holds the set.
        available_after = req->SemValue(shm::SEM_AVAILABLE);
    };
    std::string unique, name, got, data;
    std::list<std::string> params;
    EXPECT_EQ(req_->SendRequest("NEXT", {"p1"}, unique, nullptr, 1), 0);
    zov_shm_test_step = nullptr;
    children_.clear();  // reaped by the step
    EXPECT_EQ(status, 1) << "the stopped writer sent nothing";
    EXPECT_EQ(available_after, 0) << "its undo gave 'available' back over the next writer's hold";
    ASSERT_EQ(req_->GetRequest(name, got, params, data, 1), 0);
    EXPECT_EQ(name, "NEXT");
    EXPECT_EQ(got, unique);
    EXPECT_EQ(params, std::list<std::string>{"p1"});
    EXPECT_EQ(log.text().find("USH0041I"), std::string::npos) << log.text();
    EXPECT_NE(log.text().find("USH0051I"), std::string::npos) << log.text();
    EXPECT_EQ(req_->SemValue(shm::SEM_AVAILABLE), 1);
    EXPECT_EQ(req_->SemValue(shm::SEM_FILLED), 0);
}

// A writer that waited while the collector reset the request set (its holder stopped
// right after its take) and then took it sends its request, though an agent looked at the
// set between its take and its check of it: the look made the agent the set's last
// operator on "available", which the writer took for another's take after a reset of its
// own, gave its request up and left the set held until the collector freed it again.
TEST_F(ShmStopped, AWriterThatTookTheSetAfterAResetSendsThoughAnAgentLookedAtIt) {
    const pid_t holder = start_stopping_writer(req_, "HOLDER", "taken");
    children_.push_back(holder);
    ASSERT_TRUE(wait_stopped(holder));
    // The next writer waits for the set, and stops right after its take.
    const pid_t writer = start_stopping_writer(req_, "NEXT", "taken");
    children_.push_back(writer);
    const Looker looker = start_looker();
    LogCapture log;
    const auto begun = Clock::now();
    while (req_->SemValue(shm::SEM_AVAILABLE) == 0 && ms_since(begun) < 6000) {
        EXPECT_EQ(req_->WaitRequest(1000), ZOV_SHM_TIMEOUT);
        if (log.has("USH0058I")) break;  // the holder's hold reset
    }
    ASSERT_TRUE(wait_stopped(writer)) << log.text();
    looker.look();
    kill(writer, SIGCONT);
    std::string name, got, data;
    std::list<std::string> params;
    ASSERT_EQ(req_->GetRequest(name, got, params, data, 3), 0) << log.text();
    EXPECT_EQ(name, "NEXT");
    EXPECT_EQ(wait_child(writer), 0) << "it sent its request";
    EXPECT_FALSE(log.has("USH0051I")) << log.text();
    for (pid_t p : {holder, looker.pid}) {
        kill(p, SIGKILL);
        EXPECT_EQ(wait_child(p), 100 + SIGKILL);
    }
    close(looker.ask);
    close(looker.done);
    EXPECT_EQ(req_->SemValue(shm::SEM_AVAILABLE), 1);
    EXPECT_EQ(req_->SemValue(shm::SEM_FILLED), 0);
}

// A writer that finds another's id over its own (a writer freed and run again wrote it
// late, with no reset since this one's take) gives its request up and, as it ends, gives
// nothing back: the segment is the other's, whose request is read and answered. Its undo
// gave "available" back as it ended, and the set stood at 2 once the collector had read the
// other's request.
TEST_F(ShmStopped, AWriterWhoseIdWasWrittenOverEndsGivingNothingBack) {
    LogCapture log;
    const pid_t writer = start_stopping_writer(req_, "MINE", "available");
    children_.push_back(writer);
    ASSERT_TRUE(wait_stopped(writer));
    const std::string other = zov_form_unique("LATE", shm::now32(), 1, getpid());
    shm::put_text(req_->GetSegment(), shm::REQ_UNIQUE, shm::REQ_UNIQUE_SIZE, other);
    kill(writer, SIGCONT);
    EXPECT_EQ(wait_child(writer), 1) << "its request was given up";
    EXPECT_NE(log.text().find("USH0051I"), std::string::npos) << log.text();
    EXPECT_EQ(req_->SemValue(shm::SEM_AVAILABLE), 0) << "given back as it ended";
    // The late writer's post is read; the set goes back to its rest.
    shm::put_text(req_->GetSegment(), shm::REQ_NAME, shm::REQ_NAME_SIZE, "LATE");
    shm::put32(req_->GetSegment(), shm::REQ_WRITTEN, shm::now32());
    shm::put32(req_->GetSegment(), shm::REQ_WHOLE, 1);
    struct sembuf post = {static_cast<unsigned short>(shm::SEM_FILLED), 1, 0};
    ASSERT_EQ(semop(req_->GetSemID(), &post, 1), 0);
    std::string name, got, data;
    std::list<std::string> params;
    ASSERT_EQ(req_->GetRequest(name, got, params, data, 1), 0);
    EXPECT_EQ(got, other);
    EXPECT_EQ(req_->SemValue(shm::SEM_AVAILABLE), 1);
    EXPECT_EQ(req_->SemValue(shm::SEM_FILLED), 0);
}

// A writer stopped holding the request segment is freed within its bound also while agents
// look at the set: the collector timed a hold from when it last saw the set's last operator
// on "available" change, and each look makes the looker that operator, so with two agents
// looking in turn the clock began again at every wait step, and the hold lasted as long as
// the looks went on.
TEST_F(ShmStopped, AHoldIsFreedWithinItsBoundWhileAgentsLookAtTheSet) {
    const struct Case {
        const char* step;
        int64_t bound_ms;  // the hold's own bound and two wait steps
        const char* line;
    } cases[] = {
        {"taken", shm::EMPTY_HOLD_MS + 2 * shm::REQUEST_WAIT_STEP_MS, "USH0058I"},
        {"available", shm::WRITER_STALL_MS + 2 * shm::REQUEST_WAIT_STEP_MS, "USH0048I"},
    };
    for (const Case& c : cases) {
        const pid_t writer = start_stopping_writer(req_, "STOPPED", c.step);
        children_.push_back(writer);
        ASSERT_TRUE(wait_stopped(writer)) << c.step;
        const Looker lookers[] = {start_looker(), start_looker()};
        LogCapture log;
        const auto begun = Clock::now();
        // The two look in turn, one before each wait step.
        for (int turn = 0;
             req_->SemValue(shm::SEM_AVAILABLE) == 0 && ms_since(begun) < 3 * c.bound_ms; ++turn) {
            lookers[turn % 2].look();
            EXPECT_EQ(req_->WaitRequest(1000), ZOV_SHM_TIMEOUT) << c.step;
        }
        EXPECT_LT(ms_since(begun), c.bound_ms) << c.step;
        EXPECT_NE(log.text().find(c.line), std::string::npos) << c.step << log.text();
        for (const Looker& l : lookers) {
            kill(l.pid, SIGKILL);
            EXPECT_EQ(wait_child(l.pid), 100 + SIGKILL) << c.step;
            close(l.ask);
            close(l.done);
        }
        kill(writer, SIGKILL);
        EXPECT_EQ(wait_child(writer), 100 + SIGKILL) << c.step;
        EXPECT_EQ(req_->SemValue(shm::SEM_AVAILABLE), 1) << c.step;
        EXPECT_EQ(req_->SemValue(shm::SEM_FILLED), 0) << c.step;
    }
}

// A set above its rest value (a late undo of a holder, a broken partner) is brought back
// wherever the collector looks, with one line, and the request in it is still served.
TEST_F(ShmStopped, SemaphoresAboveTheirRestValueAreTakenBack) {
    const struct Case {
        unsigned short available, filled;
        bool request_pending;  // a request was written (it is read after the repair)
    } cases[] = {{2, 0, false}, {3, 0, false}, {1, 1, true}, {0, 2, true}};
    for (const Case& c : cases) {
        std::string unique, name, got, data;
        std::list<std::string> params;
        if (c.request_pending) {
            ASSERT_EQ(req_->SendRequest("PEND", {}, unique, nullptr, 0), 0);
        }
        set_sems(req_, c.available, c.filled);
        LogCapture log;
        if (c.request_pending) {
            // Seen while the collector holds the request.
            ASSERT_EQ(req_->GetRequest(name, got, params, data, 0), 0);
            EXPECT_EQ(got, unique);
        } else {
            EXPECT_TRUE(req_->FreeDeadWriter());
        }
        EXPECT_NE(log.text().find("USH0049I"), std::string::npos) << log.text();
        EXPECT_EQ(req_->SemValue(shm::SEM_AVAILABLE), 1) << c.available << c.filled;
        EXPECT_EQ(req_->SemValue(shm::SEM_FILLED), 0) << c.available << c.filled;
        // Data set: the answer goes out once, and its reader leaves the set at rest.
        set_sems(data_, c.available, c.filled);
        const std::string id = zov_form_unique("A", shm::now32(), 1, 434343);
        ASSERT_EQ(data_->SendData(id, 1, 3, "abc", 1), 0);
        int rows = 0, len = 0;
        ASSERT_EQ(data_->GetData(id, got, rows, len, data, 1), 0);
        EXPECT_EQ(data, "abc");
        EXPECT_EQ(data_->SemValue(shm::SEM_AVAILABLE), 1) << c.available << c.filled;
        EXPECT_EQ(data_->SemValue(shm::SEM_FILLED), 0) << c.available << c.filled;
    }
}

// After an odd write of the request set, the collector's wait takes a stray "filled" while a
// writer of ours, which took one of the excess, is still writing; the writer marks its
// request whole and posts before the collector takes the excess back. Its "filled" is among
// what goes back: the token the wait holds stands for it, and the request is read, not left
// in the segment until the set is freed under it (its get then waited out its whole time).
TEST_F(ShmStopped, ARequestPostedWhileTheCollectorTakesBackAnExcessIsRead) {
    set_sems(req_, 3, 2);
    const pid_t writer = fork_stopping_at("written");
    if (writer == 0) {
        std::string sent;
        _exit(req_->SendRequest("LATE", {}, sent, nullptr, 10) == 0 ? 0 : 1);
    }
    children_.push_back(writer);
    ASSERT_TRUE(wait_stopped(writer, 10));
    static pid_t resumed;
    static int posted;
    resumed = writer;
    posted = -1;
    zov_shm_test_step = [](const char* step) {
        if (strcmp(step, "unmarked") != 0 || posted != -1) return;
        kill(resumed, SIGCONT);
        int status = 0;
        posted =
            waitpid(resumed, &status, 0) == resumed && WIFEXITED(status) ? WEXITSTATUS(status) : 2;
    };
    LogCapture log;
    ASSERT_EQ(req_->WaitRequest(1500), 0) << log.text();
    zov_shm_test_step = nullptr;
    EXPECT_EQ(posted, 0) << "the writer was let go at the collector's look at the set";
    std::string name, unique, data;
    std::list<std::string> params;
    ASSERT_EQ(req_->GetRequest(name, unique, params, data, 0), 0);
    EXPECT_EQ(name, "LATE");
    EXPECT_EQ(req_->SemValue(shm::SEM_AVAILABLE), 1);
    EXPECT_EQ(req_->SemValue(shm::SEM_FILLED), 0);
    EXPECT_EQ(count_of(log.text(), "USH0049I"), 1u) << log.text();
}

TEST_F(ShmStopped, AnOutOfRangeRequestLifeIsRepairedAndLoggedOnce) {
    for (int32_t bad : {-1, 0, 1000000}) {
        LogCapture log;
        for (int turn = 0; turn < 2; ++turn) {
            shm::put32(req_->GetSegment(), shm::REQ_LIFE, bad);
            std::string unique, name, got, data;
            std::list<std::string> params;
            ASSERT_EQ(req_->SendRequest("A", {}, unique, nullptr, 0), 0);
            EXPECT_EQ(req_->GetRequest(name, got, params, data, 0), 0) << bad << " refused";
            EXPECT_EQ(shm::get32(req_->GetSegment(), shm::REQ_LIFE), shm::REQ_LIFE_DEFAULT);
        }
        EXPECT_EQ(count_of(log.text(), "USH0050I"), 1u) << bad << "\n" << log.text();
        std::string unique, name, got, data;
        std::list<std::string> params;
        ASSERT_EQ(req_->SendRequest("A", {}, unique, nullptr, 0), 0);
        ASSERT_EQ(req_->GetRequest(name, got, params, data, 0), 0);
    }
}

}  // namespace

namespace {

// Garbage written into a segment (a hostile or broken partner) costs at most the turn it
// lands in: the next exchange is served and answered right, and nothing crashes.
TEST_F(ShmStopped, GarbageInTheSegmentsCostsAtMostOneTurn) {
    const struct Case {
        const char* what;
        bool request;  // in the request segment (else the data segment)
        int offset;
        int32_t value;  // one word; -2: every byte of the segment's header and fields 0xA5
    } cases[] = {
        {"request written in the future", true, shm::REQ_WRITTEN, 0x7fffffff},
        {"data written long ago", true, shm::REQ_DATA_WRITTEN, 0},
        {"data written in the future", true, shm::REQ_DATA_WRITTEN, 0x7fffffff},
        {"indexes", true, shm::REQ_READ_INDEX, 77},
        {"request segment", true, 0, -2},
        {"reader-finished flag", false, shm::DATA_READER_DONE, 7},
        {"counts", false, shm::DATA_ROWS, -5},
        {"data segment", false, 0, -2},
    };
    int n = 0;
    for (const Case& c : cases) {
        char* seg = c.request ? req_->GetSegment() : data_->GetSegment();
        if (c.value == -2) {
            // Everything but the attach count, which the system's detach bookkeeping keeps.
            memset(seg + 4, 0xA5, c.request ? shm::REQ_SIZE - 4 : shm::DATA_CHUNK - 4);
        } else {
            shm::put32(seg, c.offset, c.value);
        }
        int served = 0;
        for (int turn = 0; turn < 2 && served == 0; ++turn) {
            std::string unique, name, got, data;
            std::list<std::string> params;
            const std::string cursor = "C" + std::to_string(++n);
            if (req_->SendRequest(cursor.c_str(), {"p"}, unique, nullptr, 1) != 0) continue;
            if (req_->GetRequest(name, got, params, data, 1) != 0) continue;
            ASSERT_EQ(got, unique) << c.what;
            ASSERT_EQ(name, cursor) << c.what;
            const std::string answer = "rows of " + unique;
            if (data_->SendData(unique, 1, static_cast<int>(answer.size()), answer.c_str(), 1) != 0)
                continue;
            int rows = 0, len = 0;
            std::string found;
            if (data_->GetData(unique, found, rows, len, data, 2) != 0) continue;
            EXPECT_EQ(found, unique) << c.what;
            EXPECT_EQ(data, answer) << c.what;
            served = 1;
        }
        EXPECT_EQ(served, 1) << c.what << ": refused for more than one turn";
        EXPECT_EQ(req_->SemValue(shm::SEM_AVAILABLE), 1) << c.what;
        EXPECT_EQ(data_->SemValue(shm::SEM_AVAILABLE), 1) << c.what;
    }
}

}  // namespace

namespace {

// The late bytes a freed writer writes when it runs again, and where.
const char* s_late_at = nullptr;
int s_late_field = 0;
const char* s_late_bytes = nullptr;

void write_late(ShareCommObject* req) {
    const int size = s_late_field == shm::REQ_NAME   ? shm::REQ_NAME_SIZE
                     : s_late_field == shm::REQ_DATA ? shm::REQ_DATA_SIZE
                                                     : shm::REQ_PARM_SIZE;
    shm::put_text(req->GetSegment(), s_late_field, size, s_late_bytes, strlen(s_late_bytes));
}

// A writer stopped after it found its id in the request segment, freed and run again,
// writes the rest of its fields over the next writer's request: played here at the steps
// of that writer's exchange. That writer's answer, made for the fields the collector read,
// is refused (one line), never taken as its own; late bytes after the read change nothing.
TEST_F(ShmStopped, LateBytesOfAFreedWriterNeverGiveAnotherWriterAWrongAnswer) {
    const struct Case {
        const char* at;  // "written": before the writer posts; "posted": before the
                         // collector reads; "read": after it read; nullptr: none
        int field;
        const char* bytes;
        int got;  // GetData's result: 0 the right answer, -1 refused
    } cases[] = {
        {"written", shm::REQ_NAME, "STALE", -1},
        {"posted", shm::REQ_NAME, "STALE", -1},
        {"posted", shm::REQ_PARMS + shm::REQ_PARM_SIZE, "x9", -1},
        {"read", shm::REQ_NAME, "STALE", 0},
        // The data text, which no answer depends on (and which a writer without data leaves
        // as an earlier one wrote it), changes nothing.
        {"posted", shm::REQ_DATA, "late data", 0},
        {nullptr, 0, "", 0},
    };
    for (const Case& c : cases) {
        const std::string what = std::string(c.at ? c.at : "none") + "/" + c.bytes;
        s_late_at = c.at;
        s_late_field = c.field;
        s_late_bytes = c.bytes;
        static ShareCommObject* s_req = nullptr;
        s_req = req_;
        zov_shm_test_step = [](const char* s) {
            if (s_late_at && strcmp(s, s_late_at) == 0) write_late(s_req);
        };
        std::string unique, name, got, data;
        std::list<std::string> params;
        ASSERT_EQ(req_->SendRequest("NEXT", {"p1", "p2"}, unique, nullptr, 1), 0) << what;
        zov_shm_test_step = nullptr;
        if (c.at && strcmp(c.at, "posted") == 0) write_late(req_);
        ASSERT_EQ(req_->GetRequest(name, got, params, data, 1), 0) << what;
        if (c.at && strcmp(c.at, "read") == 0) write_late(req_);
        // The collector's answer is made of the fields it read (under the id it read).
        std::string answer = name + "/";
        for (const std::string& p : params) answer += p + ",";
        ASSERT_EQ(data_->SendData(got, 1, static_cast<int>(answer.size()), answer.c_str(), 1), 0);
        LogCapture log;
        int rows = 0, len = 0;
        std::string found, bytes;
        EXPECT_EQ(data_->GetData(unique, found, rows, len, bytes, 2), c.got) << what << bytes;
        if (c.got == 0) {
            EXPECT_EQ(bytes, "NEXT/p1,p2,") << what;
        }
        EXPECT_EQ(log.has("USH0052E"), c.got != 0) << what << log.text();
        EXPECT_EQ(data_->SemValue(shm::SEM_AVAILABLE), 1) << what;
        EXPECT_EQ(data_->SemValue(shm::SEM_FILLED), 0) << what;
        EXPECT_EQ(shm::get32(data_->GetSegment(), shm::DATA_READER_DONE), 1) << what;
    }
}

// The echo is made of the fields as the collector reads them back: a request whose texts
// are cut to their fields, with an empty slot and more parameters than slots, is answered.
TEST_F(ShmStopped, TheEchoOfARequestCutToItsFieldsIsTaken) {
    std::list<std::string> sent = {"p1", "", std::string(30, 'z'), std::string("a\0b", 3)};
    for (int i = 4; i < 20; i++) sent.push_back("q" + std::to_string(i));
    std::string unique, name, got, data;
    std::list<std::string> params;
    ASSERT_EQ(req_->SendRequest(std::string(20, 'N').c_str(), sent, unique, nullptr, 1), 0);
    ASSERT_EQ(req_->GetRequest(name, got, params, data, 1), 0);
    ASSERT_EQ(data_->SendData(got, 1, 3, "abc", 1), 0);
    LogCapture log;
    int rows = 0, len = 0;
    std::string found, bytes;
    EXPECT_EQ(data_->GetData(unique, found, rows, len, bytes, 1), 0) << log.text();
    EXPECT_EQ(bytes, "abc");
    EXPECT_EQ(shm::get32(data_->GetSegment(), shm::DATA_ECHO), shm::ECHO_MARK);
}

// A reader stopped after its check of a chunk, whose slot the collector took back, gives
// "available" back when it runs again, while another reader holds the first chunk of its
// two-chunk answer (played here): the collector writes the second chunk over the first.
// That reader refuses the answer (one line), never takes it with a chunk read twice, and
// the next answer goes out and is read right.
TEST_F(ShmStopped, ATokenGivenBackLateNeverLetsAReaderTakeAChunkTwice) {
    std::string unique, name, got, data;
    std::list<std::string> params;
    ASSERT_EQ(req_->SendRequest("BIG", {}, unique, nullptr, 1), 0);
    ASSERT_EQ(req_->GetRequest(name, got, params, data, 1), 0);
    const std::string answer = pattern(150000, 'A');
    const pid_t collector =
        spawn([&] { return data_->SendData(unique, 1500, 100, answer.c_str(), 5) == 0 ? 0 : 1; });
    static ShareCommObject* s_slot = nullptr;
    s_slot = data_;
    zov_shm_test_step = [](const char* s) {
        if (strcmp(s, "answer") != 0) return;
        struct sembuf give = {static_cast<unsigned short>(shm::SEM_AVAILABLE), 1, 0};
        semop(s_slot->GetSemID(), &give, 1);
        // The collector takes the token and posts its second chunk.
        const auto begun = Clock::now();
        while (s_slot->SemValue(shm::SEM_FILLED) == 0 && ms_since(begun) < 3000) u_sleep_ms(1);
    };
    LogCapture log;
    int rows = 0, len = 0;
    std::string found, bytes;
    EXPECT_EQ(data_->GetData(unique, found, rows, len, bytes, 5), -1) << bytes.substr(99000, 20);
    zov_shm_test_step = nullptr;
    EXPECT_TRUE(log.has("USH0053E")) << log.text();
    EXPECT_EQ(wait_child(collector), 0);
    const std::string next = zov_form_unique("NEXT", shm::now32(), 1, 434343);
    ASSERT_EQ(data_->SendData(next, 1, 3, "abc", 1), 0);
    ASSERT_EQ(data_->GetData(next, found, rows, len, bytes, 1), 0);
    EXPECT_EQ(bytes, "abc");
}

// A requester spinning for the request segment when the collector reads a request is handed
// the segment in its spin slot, without the semaphore: it writes and posts, and nothing was
// given back in between. Handed over, it holds no undo: stopped before it took the
// hand-over, the collector takes it back at its next wait and gives the segment to the next
// requester at once; killed or stopped once it took it, the collector's request wait frees
// the segment as any writer's (killed: at its first step; stopped: within five seconds),
// the next request is read right, and the stopped one, run again, posts nothing. A "filled"
// an agent's time-out posts while it writes does not stop its own post, nor does a reset of
// the set it waited through (another writer freed meanwhile).
TEST_F(ShmStopped, ARequesterHandedTheSegmentHoldsNobodyWhenItStopsOrDies) {
    if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "no spin on one processor";
    const struct Case {
        const char* what;
        bool resume;        // continued after the hand-over was made
        int signal;         // what the writer does to itself once it holds the segment (0 none)
        int status;         // its exit status
        const char* line;   // the collector's line for it (or none)
        int wait_ms;        // the wait that hands it over
        bool agent_posts;   // an agent's time-out posts "filled" while the writer writes
        bool reset_before;  // the set was reset while the writer waited, before the hand-over
    } cases[] = {
        {"takes it and posts", true, 0, 0, nullptr, 0, false, false},
        {"takes it and posts, an agent's stray post meanwhile", true, 0, 0, nullptr, 0, true,
         false},
        {"takes it and posts, a reset while it waited", true, 0, 0, nullptr, 0, false, true},
        {"stopped before it took it", false, 0, 100 + SIGKILL, nullptr, 0, false, false},
        {"stopped before it took it, the collector waiting", false, 0, 100 + SIGKILL, nullptr, 300,
         false, false},
        {"killed once it took it", true, SIGKILL, 100 + SIGKILL, "USH0042I", 0, false, false},
        {"stopped once it took it", true, SIGSTOP, 1, "USH0048I", 0, false, false},
    };
    req_->ServeAnswersThrough(data_);
    char* seg = req_->GetSegment();
    static int raised = 0;  // the writer's signal to itself; -1: the stray post
    static int semid = -1;
    semid = req_->GetSemID();
    for (const Case& c : cases) {
        // A request waits to be read.
        std::string first, name, unique, data, found;
        std::list<std::string> params;
        int rows = 0, len = 0;
        if (c.reset_before) {
            // Held by a writer that makes no progress.
            set_sems(req_, 0, 0);
        } else {
            ASSERT_EQ(req_->SendRequest("FIRST", {}, first, nullptr, 0), 0) << c.what;
        }
        // A requester spins for it in the slot, and is stopped there: it stops itself as its
        // spin begins (a spin of SEND_SPIN_US is over before a loaded machine lets another
        // process stop it from outside).
        raised = c.agent_posts ? -1 : c.signal;
        fflush(nullptr);
        const pid_t writer = fork();
        if (writer == 0) {
            zov_shm_test_step = [](const char* step) {
                if (strcmp(step, "spin") == 0) raise(SIGSTOP);
                if (strcmp(step, "available") != 0) return;
                if (raised > 0) raise(raised);
                struct sembuf post = {static_cast<unsigned short>(shm::SEM_FILLED), 1, 0};
                if (raised < 0) semop(semid, &post, 1);
            };
            std::string sent;
            _exit(req_->SendRequest("HANDED", {}, sent, nullptr, 10) == 0 ? 0 : 1);
        }
        children_.push_back(writer);
        ASSERT_TRUE(wait_stopped(writer)) << c.what;
        ASSERT_EQ(shm::get32(seg, shm::REQ_SPIN_SLOT), writer) << c.what << ": in its spin slot";
        const int32_t given = shm::get32(seg, shm::REQ_GIVEN);
        LogCapture log;
        if (c.reset_before) {
            // The holder it waited for was freed with a reset; the request read next was
            // posted after it.
            ASSERT_EQ(req_->ResetSemaphore(ZOV_SHARE_REQUEST), 0) << c.what;
            ASSERT_EQ(req_->SendRequest("FIRST", {}, first, nullptr, 0), 0) << c.what;
        }
        // The collector reads the request and hands the segment over; the answer goes.
        ASSERT_EQ(req_->GetRequest(name, unique, params, data, 0), 0) << c.what;
        EXPECT_EQ(shm::get32(seg, shm::REQ_SPIN_SLOT), writer | shm::SPIN_HANDED) << c.what;
        EXPECT_EQ(req_->SemValue(shm::SEM_AVAILABLE), 0) << c.what;
        ASSERT_EQ(data_->SendData(unique, 1, 1, "a", 3), 0) << c.what;
        ASSERT_EQ(data_->GetData(first, found, rows, len, data, 3), 0) << c.what;
        const auto begun = Clock::now();
        if (!c.resume) {
            // Not taken by the next wait (at once, or within its step): taken back, and
            // the segment given at once.
            EXPECT_EQ(req_->WaitRequest(c.wait_ms), ZOV_SHM_TIMEOUT) << c.what;
            EXPECT_EQ(shm::get32(seg, shm::REQ_SPIN_SLOT), writer) << c.what;
            EXPECT_EQ(req_->SemValue(shm::SEM_AVAILABLE), 1) << c.what;
            EXPECT_EQ(shm::get32(seg, shm::REQ_GIVEN), given + 1) << c.what;
            kill(writer, SIGKILL);
        } else {
            kill(writer, SIGCONT);
            // It takes the hand-over at once (clearing its slot).
            while (shm::get32(seg, shm::REQ_SPIN_SLOT) == (writer | shm::SPIN_HANDED) &&
                   ms_since(begun) < 3000) {
            }
            // Its own post comes while the stray one still waits, and goes through.
            if (c.agent_posts) {
                EXPECT_EQ(wait_child(writer), 0) << c.what;
            }
            if (c.signal == SIGKILL) {
                EXPECT_EQ(wait_child(writer), c.status) << c.what;
            } else if (c.signal == SIGSTOP) {
                ASSERT_TRUE(wait_stopped(writer)) << c.what;
            }
            // Taken: its slot is free, "available" was never given back.
            while (c.signal == 0 && req_->WaitRequest(1000) == ZOV_SHM_TIMEOUT &&
                   ms_since(begun) < 3000) {
            }
            if (c.signal == 0) {
                ASSERT_EQ(req_->GetRequest(name, unique, params, data, 0), 0) << c.what;
                EXPECT_EQ(name, "HANDED") << c.what;
                ASSERT_EQ(data_->SendData(unique, 1, 1, "h", 3), 0) << c.what;
            }
            while (c.signal != 0 && req_->SemValue(shm::SEM_AVAILABLE) == 0 &&
                   ms_since(begun) < 6000) {
                EXPECT_EQ(req_->WaitRequest(200), ZOV_SHM_TIMEOUT) << c.what;
            }
            // Posted: given back once its request was read; killed: kept again at the next
            // wait and given back; stopped: the set reset. Never given before.
            EXPECT_LT(ms_since(begun), c.signal == SIGKILL ? 1000 : 5000) << c.what;
            EXPECT_EQ(shm::get32(seg, shm::REQ_GIVEN), given + (c.signal == SIGSTOP ? 0 : 1))
                << c.what << ": given back only once read or taken back";
            EXPECT_EQ(shm::get32(seg, shm::REQ_SPIN_SLOT), 0) << c.what;
        }
        if (c.line) {
            EXPECT_NE(log.text().find(std::string(c.line) + " "), std::string::npos)
                << c.what << log.text();
            EXPECT_NE(log.text().find("process " + std::to_string(writer)), std::string::npos)
                << c.what << log.text();
        }
        // The next request goes through and is read right.
        std::string next;
        if (c.signal == 0 && c.resume) {
            // The handed request's answer is read first; the collector's wait gives back.
            if (!c.agent_posts) {
                ASSERT_EQ(wait_child(writer), 0) << c.what;
            }
            shm::put32(data_->GetSegment(), shm::DATA_READER_DONE, 1);
            set_sems(data_, 1, 0);
            EXPECT_EQ(req_->WaitRequest(0), ZOV_SHM_TIMEOUT) << c.what;
        }
        ASSERT_EQ(req_->SendRequest("NEXT", {}, next, nullptr, 1), 0) << c.what;
        ASSERT_EQ(req_->GetRequest(name, unique, params, data, 1), 0) << c.what;
        EXPECT_EQ(name, "NEXT") << c.what;
        EXPECT_EQ(unique, next) << c.what;
        if (c.signal == SIGSTOP) {
            kill(writer, SIGCONT);
            EXPECT_EQ(wait_child(writer), c.status) << c.what << ": its request was dropped";
        } else if (c.signal == 0 && !c.resume) {
            EXPECT_EQ(wait_child(writer), c.status) << c.what;
        }
        // Back to rest: the last answer's slot free, the segment given back.
        shm::put32(data_->GetSegment(), shm::DATA_READER_DONE, 1);
        set_sems(data_, 1, 0);
        EXPECT_EQ(req_->WaitRequest(0), ZOV_SHM_TIMEOUT) << c.what;
        EXPECT_EQ(req_->SemValue(shm::SEM_AVAILABLE), 1) << c.what;
        EXPECT_EQ(req_->SemValue(shm::SEM_FILLED), 0) << c.what;
    }
}

// An agent's request keeps the request segment from a requester of ours spinning for it
// until the agent's answer is read: handed over, our request was read and the segment went
// back at once, and the next agent's request got in beside the unread answer, which an
// agent's look once a second reads "all the same". So also when an earlier answer to a
// requester of ours waits unread as the agent's request is read (an agent's own is not kept
// so: its reader may be sending the rest of a get of several names). Once its answer is
// read, or kept AGENT_KEEP_MS unread, the segment goes back and the spinner's request is
// read next (the bound runs from the answer's post).
TEST_F(ShmStopped, AnAgentsRequestKeepsTheSegmentFromASpinnerUntilItsAnswerIsRead) {
    if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "no spin on one processor";
    const struct Case {
        const char* what;
        bool read;            // the agent reads its answer
        bool earlier_unread;  // an earlier answer of ours waits unread as it is read
    } cases[] = {{"its answer read", true, false},
                 {"its answer never read", false, false},
                 {"its answer read, an earlier one of ours unread", true, true}};
    req_->ServeAnswersThrough(data_);
    char* seg = req_->GetSegment();
    for (const Case& c : cases) {
        std::string name, unique, data, found;
        std::list<std::string> params;
        int rows = 0, len = 0;
        const std::string earlier = zov_form_unique("EARLIER", shm::now32(), 1, 434343);
        if (c.earlier_unread) {
            ASSERT_EQ(data_->SendData(earlier, 1, 1, "e", 3), 0) << c.what;
        }
        // As an agent writes it: an id of name, time and count.
        const std::string first = "FIRST-001797000000-0002";
        shm::put_text(seg, shm::REQ_UNIQUE, shm::REQ_UNIQUE_SIZE, first);
        shm::put_text(seg, shm::REQ_NAME, shm::REQ_NAME_SIZE, "FIRST");
        shm::put32(seg, shm::REQ_WRITTEN, shm::now32());
        set_sems(req_, 0, 1);
        // A requester of ours spins for the segment (stopped as its spin begins).
        const pid_t writer = fork_stopping_at("spin");
        if (writer == 0) {
            std::string sent;
            _exit(req_->SendRequest("OURS", {}, sent, nullptr, 10) == 0 ? 0 : 1);
        }
        children_.push_back(writer);
        ASSERT_TRUE(wait_stopped(writer)) << c.what;
        ASSERT_EQ(shm::get32(seg, shm::REQ_SPIN_SLOT), writer) << c.what;
        const int32_t given = shm::get32(seg, shm::REQ_GIVEN);
        const auto begun = Clock::now();
        ASSERT_EQ(req_->GetRequest(name, unique, params, data, 0), 0) << c.what;
        ASSERT_EQ(unique, first) << c.what;
        // Kept: neither handed over nor given back.
        EXPECT_EQ(shm::get32(seg, shm::REQ_SPIN_SLOT), writer) << c.what;
        EXPECT_EQ(req_->SemValue(shm::SEM_AVAILABLE), 0) << c.what;
        if (c.earlier_unread) {
            ASSERT_EQ(data_->GetData(earlier, found, rows, len, data, 3), 0) << c.what;
            EXPECT_EQ(data, "e") << c.what;
        }
        // The keep's bound runs from the answer's post.
        const auto put = Clock::now();
        ASSERT_EQ(data_->SendData(unique, 1, 1, "a", 3), 0) << c.what;
        kill(writer, SIGCONT);
        // The spinner spins, then waits in the kernel: nothing comes while the answer waits.
        u_sleep_ms(100);
        EXPECT_EQ(req_->WaitRequest(0), ZOV_SHM_TIMEOUT) << c.what;
        EXPECT_EQ(req_->SemValue(shm::SEM_FILLED), 0) << c.what;
        EXPECT_EQ(shm::get32(seg, shm::REQ_GIVEN), given) << c.what;
        if (c.read) {
            ASSERT_EQ(data_->GetData(first, found, rows, len, data, 3), 0) << c.what;
            EXPECT_EQ(data, "a") << c.what;
        }
        ASSERT_EQ(req_->WaitRequest(3000), 0) << c.what;
        const int64_t waited = ms_since(begun);
        if (c.read) {
            EXPECT_LT(waited, shm::AGENT_KEEP_MS) << c.what;
        } else {
            // The collector reads its clock in whole milliseconds: up to one less.
            EXPECT_GE(ms_since(put), shm::AGENT_KEEP_MS - 1) << c.what;
            EXPECT_LT(waited, shm::AGENT_KEEP_MS + 1000) << c.what;
        }
        EXPECT_EQ(shm::get32(seg, shm::REQ_GIVEN), given + 1) << c.what;
        ASSERT_EQ(req_->GetRequest(name, unique, params, data, 0), 0) << c.what;
        EXPECT_EQ(name, "OURS") << c.what;
        EXPECT_EQ(wait_child(writer), 0) << c.what;
        // Back to rest: the last answer's slot free, the segment given back.
        shm::put32(data_->GetSegment(), shm::DATA_READER_DONE, 1);
        set_sems(data_, 1, 0);
        EXPECT_EQ(req_->WaitRequest(0), ZOV_SHM_TIMEOUT) << c.what;
        EXPECT_EQ(req_->SemValue(shm::SEM_AVAILABLE), 1) << c.what;
        EXPECT_EQ(req_->SemValue(shm::SEM_FILLED), 0) << c.what;
    }
}

// A process queued in the kernel on "available" (an agent's plain take) has the request
// segment before a requester spinning in the spin slot: the collector's wait gives it back
// through the semaphore instead of handing it to the spinner, and the queued one takes it.
TEST_F(ShmStopped, AProcessQueuedInTheKernelHasTheSegmentBeforeASpinner) {
    if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "no spin on one processor";
    req_->ServeAnswersThrough(data_);
    char* seg = req_->GetSegment();
    std::string first, name, unique, data;
    std::list<std::string> params;
    ASSERT_EQ(req_->SendRequest("FIRST", {}, first, nullptr, 0), 0);
    ASSERT_EQ(req_->SemValue(shm::SEM_AVAILABLE), 0) << "a request waits";
    // Queued: a plain take that blocks; it gives the segment back as it found it.
    const int semid = req_->GetSemID();
    const pid_t queued = spawn([semid] {
        struct sembuf take = {static_cast<unsigned short>(shm::SEM_AVAILABLE), -1, 0};
        struct timespec five = {5, 0};
        if (semtimedop(semid, &take, 1, &five) != 0) return 1;
        struct sembuf give = {static_cast<unsigned short>(shm::SEM_AVAILABLE), 1, 0};
        return semop(semid, &give, 1) == 0 ? 0 : 2;
    });
    const auto begun = Clock::now();
    while (semctl(semid, shm::SEM_AVAILABLE, GETNCNT) != 1 && ms_since(begun) < 3000) {
    }
    ASSERT_EQ(semctl(semid, shm::SEM_AVAILABLE, GETNCNT), 1);
    // The spinner stops itself as its spin begins, holding the spin slot.
    fflush(nullptr);
    const pid_t spinner = fork();
    if (spinner == 0) {
        zov_shm_test_step = [](const char* step) {
            if (strcmp(step, "spin") == 0) raise(SIGSTOP);
        };
        std::string sent;
        _exit(req_->SendRequest("SPINNER", {}, sent, nullptr, 10) == 0 ? 0 : 1);
    }
    children_.push_back(spinner);
    ASSERT_TRUE(wait_stopped(spinner));
    ASSERT_EQ(shm::get32(seg, shm::REQ_SPIN_SLOT), spinner);
    // Longer than a look at the queue is trusted.
    std::this_thread::sleep_for(std::chrono::microseconds(2 * shm::QUEUE_LOOK_US));
    ASSERT_EQ(req_->GetRequest(name, unique, params, data, 0), 0);
    EXPECT_EQ(unique, first);
    EXPECT_EQ(shm::get32(seg, shm::REQ_SPIN_SLOT), spinner) << "not handed to the spinner";
    EXPECT_EQ(wait_child(queued), 0) << "the queued process took the segment";
    kill(spinner, SIGKILL);
    EXPECT_EQ(wait_child(spinner), 100 + SIGKILL);
    EXPECT_EQ(req_->SemValue(shm::SEM_AVAILABLE), 1);
    EXPECT_EQ(req_->SemValue(shm::SEM_FILLED), 0);
}

}  // namespace
