// The shared-memory exchange when a partner dies or does not read: a requester that dies
// holding the request segment stalls nobody, a collector frees a set whose writer died
// without the undo, and an answer nobody reads holds the collector only for the put's
// time-out.
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "comm/shm_layout.h"
#include "comm/test_seams.h"
#include "comm/tests/shm_fixture.h"
#include "testing/elapsed.h"
#include "testing/log_capture.h"
#include "testing/text_count.h"

namespace {

using Clock = std::chrono::steady_clock;

class ShmFailures : public ShmObjectsFixture {
  protected:
    void TearDown() override {
        zov_shm_test_step = nullptr;
        ShmObjectsFixture::TearDown();
    }
    // Runs `body` in a child process and waits for it; its status (100 + signal).
    template <class Body>
    int in_child(Body body) {
        const pid_t pid = fork();
        if (pid == 0) {
            body();
            _exit(0);
        }
        return child_status(pid);
    }
};

TEST_F(ShmFailures, ARequesterThatDiesHoldingTheRequestSegmentFreesItAtOnce) {
    // Killed after it took "available" (and wrote its request's id): the system gives
    // "available" back at once.
    zov_shm_test_step = [](const char* step) {
        if (strcmp(step, "available") == 0) raise(SIGKILL);
    };
    std::string unique;
    ASSERT_EQ(in_child([&] { req_->SendRequest("LOST", {}, unique, nullptr, 0); }), 100 + SIGKILL);
    zov_shm_test_step = nullptr;
    EXPECT_EQ(req_->SemValue(shm::SEM_AVAILABLE), 1);
    EXPECT_EQ(req_->SemValue(shm::SEM_FILLED), 0);
    std::string name, got, data;
    std::list<std::string> params;
    {
        // The next writer gets the segment at once and names the request that was lost.
        LogCapture log;
        const auto begun = Clock::now();
        ASSERT_EQ(req_->SendRequest("NEXT", {}, unique, nullptr, 5), 0);
        EXPECT_LT(ms_since(begun), 1000);
        EXPECT_NE(log.text().find("USH0041I"), std::string::npos) << log.text();
        EXPECT_NE(log.text().find("Request LOST-"), std::string::npos) << log.text();
    }
    ASSERT_EQ(req_->GetRequest(name, got, params, data, 0), 0);
    EXPECT_EQ(name, "NEXT");
    EXPECT_EQ(got, unique);
    // A whole exchange: the collector cleared the id it read, the next writer finds none.
    EXPECT_EQ(shm::get_text(req_->GetSegment(), shm::REQ_UNIQUE, shm::REQ_UNIQUE_SIZE), "");
    {
        LogCapture log;
        ASSERT_EQ(req_->SendRequest("B", {}, unique, nullptr, 0), 0);
        EXPECT_EQ(log.text().find("USH0041I"), std::string::npos) << log.text();
    }
    ASSERT_EQ(req_->GetRequest(name, got, params, data, 0), 0);
    // The undo of each exchange was cancelled by its post: the set is at rest.
    EXPECT_EQ(req_->SemValue(shm::SEM_AVAILABLE), 1);
    EXPECT_EQ(req_->SemValue(shm::SEM_FILLED), 0);
}

TEST_F(ShmFailures, ACollectorFreesWithinASecondASetWhoseWriterDiedWithoutTheUndo) {
    // A partner of the plain protocol takes "available" and dies.
    const int semid = req_->GetSemID();
    pid_t writer = 0;
    {
        const pid_t pid = fork();
        if (pid == 0) {
            struct sembuf take = {0, -1, 0};
            _exit(semop(semid, &take, 1) == 0 ? 0 : 1);
        }
        writer = pid;
        ASSERT_EQ(child_status(pid), 0);
    }
    EXPECT_EQ(req_->SemValue(shm::SEM_AVAILABLE), 0);
    LogCapture log;
    const auto begun = Clock::now();
    EXPECT_EQ(req_->WaitRequest(1500), ZOV_SHM_TIMEOUT);
    EXPECT_EQ(req_->SemValue(shm::SEM_AVAILABLE), 1);
    EXPECT_EQ(req_->SemValue(shm::SEM_FILLED), 0);
    EXPECT_NE(log.text().find("USH0042I"), std::string::npos) << log.text();
    EXPECT_NE(log.text().find("process " + std::to_string(writer)), std::string::npos)
        << log.text();
    EXPECT_LT(ms_since(begun), 5000);

    // A holder that lives (this process) is left alone.
    struct sembuf take = {0, -1, 0};
    ASSERT_EQ(semop(semid, &take, 1), 0);
    EXPECT_FALSE(req_->FreeDeadWriter());
    EXPECT_EQ(req_->SemValue(shm::SEM_AVAILABLE), 0);
    set_sems(req_, 1, 0);
}

// The previous answer in the data slot, and what becomes of the next one: it waits for a
// reader as long as the reader's kind is given, whatever the reader does. A reader of ours
// gets the put's time-out at most, and so does any reader before an answer of ours; an
// agent's unread answer before an agent's waits until the protocol's own cleaning, 30
// seconds after it was written (given the put's time-out only, an agent whose get sends
// several requests before it reads lost its answers). An agent's unread answer before
// ours is set aside, not lost: put back once ours was read (here by a requester of ours
// in a process of its own), with its own data-written time. A collector started anew on the
// segments kept while a requester stayed attached knows the previous answer by its id alone:
// one of ours whose reader died holding it is cleaned at once, not waited for as nobody's.
TEST_F(ShmFailures, TheNextAnswerWaitsForAReaderAsLongAsItsKindIsGiven) {
    req_->ServeAnswersThrough(data_);
    const std::string next_ours = zov_form_unique("NEXT", shm::now32(), 2, getpid());
    const std::string next_agents = "NEXT-000946684800-0002";
    const std::string agents = "OLD-000946684800-0001";  // no process in its id
    const std::string ours = zov_form_unique("OLD", shm::now32(), 3, getpid());
    const pid_t gone = fork();
    ASSERT_GE(gone, 0);
    if (gone == 0) _exit(0);
    ASSERT_EQ(child_status(gone), 0);
    const std::string ours_gone = zov_form_unique("OLD", shm::now32(), 4, gone);
    struct Case {
        const char* what;
        const std::string& old;   // the previous answer's id
        const std::string& next;  // the answer put now
        int age_s;                // how long ago the previous one was written
        int taken;                // "filled" of the old answer taken by a reader (that holds it)
        int read_whole;    // its reader (one of ours) marked it read and ended before freeing it
        int sent;          // SendData's result
        const char* line;  // the one line about it; none when null
        long at_least_ms;  // how long SendData waited
        long below_ms;
        bool set_aside = false;    // the old answer is put back once the next was read
        bool ours_behind = false;  // a requester of ours waits in the spin slot meanwhile
        bool restarted = false;    // the next put by a collector attached anew, its record empty
        int put_s = 1;             // the next put's wait
    } cases[] = {
        {"ours, nobody took it", ours, next_ours, 0, 0, 0, 0, "USH0044I", 900, 3000},
        // Cleaned once more than CHECK_TIME seconds old: 2 to 3 seconds from here.
        {"an agent's before an agent's, nobody took it", agents, next_agents, shm::CHECK_TIME - 2,
         0, 0, 0, "USH0044I", 1900, 4500},
        // ... but not while a requester of ours waits behind it: ours wins there as before an
        // answer of ours (the put's wait for ours, here 1 s).
        {"an agent's before an agent's, ours behind", agents, next_agents, 0, 0, 0, 0, "USH0044I",
         900, 3000, false, true},
        // Our requester is not held up by an agent that has not read: set aside at the put's
        // first look (the agent looks once a second), not the 30 s to the protocol's cleaning.
        {"an agent's before ours, nobody took it", agents, next_ours, 0, 0, 0, 0, nullptr, 0, 900,
         true},
        // A live reader that makes no progress loses the slot as one that ended would.
        {"an agent's, a reader holds it", agents, next_ours, 0, 1, 0, 0, "USH0043I", 900, 3000},
        {"read whole, slot not freed", ours, next_ours, 0, 1, 1, 0, "USH0045I", 200, 3000},
        // The collector killed while a reader of ours held its chunk, the reader killed too,
        // and an agent's answer put first after the restart with the protocol's own wait.
        {"ours, its reader died holding it, the collector restarted", ours_gone, next_agents, 0, 1,
         0, 0, "USH0031I", 0, 2000, false, false, true, 5},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(data_->SendData(c.old, 1, 3, "old", 0), 0) << c.what;
        shm::put32(req_->GetSegment(), shm::REQ_DATA_WRITTEN, shm::now32() - c.age_s);
        if (c.taken) {
            struct sembuf take = {shm::SEM_FILLED, -1, IPC_NOWAIT};
            ASSERT_EQ(semop(data_->GetSemID(), &take, 1), 0);
        }
        if (c.read_whole) {
            shm::put_text(data_->GetSegment(), shm::DATA_LEFT, shm::DATA_LEFT_SIZE, c.old);
            shm::put32(data_->GetSegment(), shm::DATA_READER_DONE, 1);
        }
        const int32_t old_written = shm::get32(req_->GetSegment(), shm::REQ_DATA_WRITTEN);
        // The put returns once its answer was read: its reader runs beside it.
        const pid_t reader = c.set_aside ? spawn([this, &c] {
            std::string found, data;
            int rows = 0, len = 0;
            return data_->GetData(c.next, found, rows, len, data, 5) == 0 && data == "new" ? 0 : 3;
        })
                                         : -1;
        int32_t* slot = reinterpret_cast<int32_t*>(req_->GetSegment() + shm::REQ_SPIN_SLOT);
        if (c.ours_behind) *slot = static_cast<int32_t>(getpid());
        // Attached to the kept segments as a collector started anew attaches.
        std::unique_ptr<ShareCommObject> restarted;
        if (c.restarted) {
            restarted = std::make_unique<ShareCommObject>(ZOV_SHARE_DATA, data_->GetShmID(),
                                                          data_->GetSemID(), ZOV_SHARE_BY_ID);
            ASSERT_TRUE(restarted->IsGood());
            restarted->PairWith(req_);
            req_->ServeAnswersThrough(restarted.get());
        }
        ShareCommObject* put = c.restarted ? restarted.get() : data_;
        LogCapture log;
        const auto begun = Clock::now();
        EXPECT_EQ(put->SendData(c.next, 1, 3, "new", c.put_s), c.sent) << c.what;
        const long waited = ms_since(begun);
        *slot = 0;
        if (c.restarted) {
            req_->ServeAnswersThrough(data_);
            restarted.reset();
            g_pData = data_->GetSegment();
        }
        EXPECT_GE(waited, c.at_least_ms) << c.what;
        EXPECT_LT(waited, c.below_ms) << c.what;
        EXPECT_EQ(count_of(log.text(), c.line ? c.line : "USH00"), c.line ? 1u : 0u)
            << c.what << "\n"
            << log.text();
        // The line names the answer taken back.
        if (c.line) {
            EXPECT_NE(log.text().find(c.old), std::string::npos) << c.what << "\n" << log.text();
        }
        int rows = 0, len = 0;
        std::string found, data;
        if (c.set_aside) {
            EXPECT_EQ(wait_child(reader), 0) << c.what << ": the answer of ours was not read";
            char* seg = data_->GetSegment();
            EXPECT_EQ(shm::get_text(seg, shm::DATA_UNIQUE, shm::DATA_UNIQUE_SIZE), c.old);
            EXPECT_EQ(std::string(seg + shm::DATA_CHUNK, 4), std::string("old", 4));
            EXPECT_EQ(shm::get32(seg, shm::DATA_READER_DONE), 0);
            EXPECT_EQ(shm::get32(req_->GetSegment(), shm::REQ_DATA_WRITTEN), old_written);
            EXPECT_EQ(data_->SemValue(shm::SEM_FILLED), 1) << c.what << ": not posted again";
            EXPECT_EQ(data_->SemValue(shm::SEM_AVAILABLE), 0) << c.what;
            set_sems(data_, 1, 0);
            shm::put32(seg, shm::DATA_READER_DONE, 1);
        } else if (c.sent == 0) {
            ASSERT_EQ(data_->GetData(c.next, found, rows, len, data, 0), 0) << c.what;
            EXPECT_EQ(data, "new") << c.what;
        } else {
            EXPECT_EQ(data_->SemValue(shm::SEM_FILLED), 0) << c.what << ": left to its reader";
            set_sems(data_, 1, 0);
            shm::put32(data_->GetSegment(), shm::DATA_READER_DONE, 1);
        }
    }
}

// Eight requesters each send a request and wait; the collector answers them in the order
// their requests came, and each reads only its own answer, well within its time.
TEST_F(ShmFailures, ConcurrentRequestersEachReadTheirOwnAnswer) {
    constexpr int kChildren = 8;
    constexpr int kRounds = 20;
    std::vector<pid_t> kids;
    for (int k = 0; k < kChildren; ++k) {
        const pid_t pid = fork();
        if (pid == 0) {
            for (int r = 0; r < kRounds; ++r) {
                std::string unique, found, data;
                const std::string name = "K" + std::to_string(k);
                if (req_->SendRequest(name.c_str(), {}, unique, nullptr, 10) != 0) _exit(10);
                int rows = 0, len = 0;
                if (data_->GetData(unique, found, rows, len, data, 10) != 0) _exit(11);
                if (found != unique || data != name + "-" + unique) _exit(12);
            }
            _exit(0);
        }
        kids.push_back(pid);
    }
    for (int served = 0; served < kChildren * kRounds; ++served) {
        std::string name, unique, data;
        std::list<std::string> params;
        ASSERT_EQ(req_->GetRequest(name, unique, params, data, 10), 0) << served;
        const std::string answer = name + "-" + unique;
        ASSERT_EQ(data_->SendData(unique, 1, static_cast<int>(answer.size()), answer.c_str(), 3),
                  0);
    }
    for (pid_t pid : kids) EXPECT_EQ(child_status(pid), 0);
    // The last answer was read: the slot is at rest.
    EXPECT_EQ(data_->SemValue(shm::SEM_AVAILABLE), 1);
    EXPECT_EQ(data_->SemValue(shm::SEM_FILLED), 0);
}

// What the collector answers to request `unique` for cursor `name`: bytes made from the
// id, so that any other answer, or garbage, differs. BIG spans three chunks.
std::string answer_for(const std::string& name, const std::string& unique, int* rows, int* len) {
    *rows = name == "BIG" ? 2 : 3;
    *len = name == "BIG" ? 120000 : 7;
    std::string bytes(static_cast<size_t>(*rows) * static_cast<size_t>(*len), '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = unique[i % unique.size()] ^ (i & 0x1f);
    return bytes;
}

// A process with the segments' permissions writes 0 or 1 into the answer's counts and
// random bytes into its chunk, every millisecond, while requesters loop: whatever it
// spoils, no requester takes a wrong answer for a success (the chunks' checks fail them),
// also when it zeroes the check's marker each time (our answers carry the echo, and so
// must carry the check).
TEST_F(ShmFailures, GarbageWrittenDuringTransfersIsNeverTakenForAnAnswer) {
    constexpr int kRequesters = 3;
    for (const bool zero_marker : {false, true}) {
        char* seg = data_->GetSegment();
        const pid_t garbage = fork();
        ASSERT_GE(garbage, 0);
        if (garbage == 0) {
            unsigned seed = static_cast<unsigned>(getpid());
            for (;;) {
                const unsigned r = rand_r(&seed);
                switch (r % 3) {
                    case 0:
                        shm::put32(seg, shm::DATA_ROWS, static_cast<int32_t>((r >> 4) & 1));
                        break;
                    case 1:
                        shm::put32(seg, shm::DATA_LEN, static_cast<int32_t>((r >> 4) & 1));
                        break;
                    default: {
                        // Mostly where the short answers lie, now and then anywhere.
                        const int span = (r >> 4) % 4 == 0 ? shm::DATA_CHUNK_SIZE - 16 : 64;
                        const int at = shm::DATA_CHUNK + static_cast<int>((r >> 8) % span);
                        for (int i = 0; i < 16; ++i) seg[at + i] = static_cast<char>(rand_r(&seed));
                    }
                }
                if (zero_marker) shm::put32(seg, shm::DATA_CHECK, 0);
                usleep(1000);
            }
        }
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        std::vector<pid_t> kids;
        for (int k = 0; k < kRequesters; ++k) {
            const pid_t pid = fork();
            if (pid == 0) {
                close(fds[0]);
                int counts[2] = {0, 0};  // taken right, taken wrong
                const auto begun = Clock::now();
                for (int i = 0; ms_since(begun) < 2500; ++i) {
                    const std::string name = i % 4 == 3 ? "BIG" : "SMALL";
                    std::string unique, found, data;
                    if (req_->SendRequest(name.c_str(), {}, unique, nullptr, 3) != 0) continue;
                    int rows = 0, len = 0, want_rows = 0, want_len = 0;
                    // As the suite's requester reads: an earlier answer of this process (one
                    // whose reading garbage cut short) comes back under its own id, and is
                    // read away; only an answer under this request's id is taken.
                    int rc = 0;
                    for (int attempt = 0; attempt < 5 && rc == 0 && found != unique; ++attempt)
                        rc = data_->GetData(unique, found, rows, len, data, 3);
                    if (rc != 0 || found != unique) continue;
                    const bool right = data == answer_for(name, unique, &want_rows, &want_len) &&
                                       rows == want_rows && len == want_len;
                    ++counts[right ? 0 : 1];
                }
                _exit(write(fds[1], counts, sizeof counts) == sizeof counts ? 0 : 1);
            }
            kids.push_back(pid);
        }
        close(fds[1]);
        LogCapture log;  // the refusals' lines
        for (size_t running = kids.size(); running > 0;) {
            std::string name, unique, data;
            std::list<std::string> params;
            if (req_->GetRequest(name, unique, params, data, 0) == 0) {
                int rows = 0, len = 0;
                const std::string answer = answer_for(name, unique, &rows, &len);
                data_->SendData(unique, rows, len, answer.data(), shm::PUT_TIMEOUT_S);
            } else {
                usleep(200);
            }
            running = 0;
            for (pid_t pid : kids)
                running += kill(pid, 0) == 0 && waitpid(pid, nullptr, WNOHANG) == 0;
        }
        kill(garbage, SIGKILL);
        waitpid(garbage, nullptr, 0);
        int right = 0, wrong = 0;
        for (int counts[2]; read(fds[0], counts, sizeof counts) == sizeof counts;) {
            right += counts[0];
            wrong += counts[1];
        }
        close(fds[0]);
        EXPECT_EQ(wrong, 0) << right << " taken right" << (zero_marker ? ", marker zeroed" : "");
        EXPECT_GT(right, 0) << (zero_marker ? "marker zeroed" : "");
    }
}

}  // namespace
