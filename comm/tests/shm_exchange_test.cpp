// Requests and answers through the segments, between two processes where the protocol
// needs both ends at once (answers of more than one chunk).
#include <linux/futex.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "comm/shm_layout.h"
#include "comm/shm_looks.h"
#include "comm/test_seams.h"
#include "comm/tests/shm_fixture.h"
#include "testing/log_capture.h"
#include "testing/protocol_agent.h"
#include "testing/text_count.h"

namespace {

class ShmExchange : public ShmObjectsFixture {
  protected:
    void set_word(char* seg, int offset, int32_t value) { memcpy(seg + offset, &value, 4); }
    // One answer under a new id of `name`, sent and read whole: the data set at rest, the
    // done mark naming it. True when it came back as sent.
    bool exchange_whole(const char* name) {
        const std::string id = zov_form_unique(name, shm::now32(), 1, getpid());
        int rows = 0, len = 0;
        std::string found, data;
        return data_->SendData(id, 1, 3, "old", 0) == 0 &&
               data_->GetData(id, found, rows, len, data, 0) == 0 && found == id && data == "old";
    }
};

std::string pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++) s[i] = static_cast<char>('a' + (i * 7 + i / 99000) % 26);
    return s;
}

TEST_F(ShmExchange, PayloadsOfEverySizeCrossBetweenProcesses) {
    struct Case {
        const char* what;
        int rows, len;
    } cases[] = {
        {"no rows (NONE)", 0, 80},
        {"one whole chunk", 99, 1000},
        {"one byte into a second chunk", 1, 99001},
        {"1 MB, eleven chunks", 1024, 1024},
    };
    for (const Case& c : cases) {
        const std::string rows = pattern(static_cast<size_t>(c.rows) * c.len);
        pid_t collector = spawn([&] {
            std::string name, unique, data;
            std::list<std::string> params;
            if (req_->GetRequest(name, unique, params, data, 10) != 0) return 1;
            if (name != "CUR" || params != std::list<std::string>{"p1"}) return 2;
            return data_->SendData(unique, c.rows, c.len, rows.data(), 10) == 0 ? 0 : 3;
        });
        std::string unique, got, data;
        ASSERT_EQ(req_->SendRequest("CUR", {"p1"}, unique, nullptr, 10), 0);
        int r = -1, l = -1;
        ASSERT_EQ(data_->GetData(unique, got, r, l, data, 10), 0) << c.what;
        EXPECT_EQ(got, unique);
        EXPECT_EQ(r, c.rows);
        EXPECT_EQ(l, c.len);
        if (c.rows == 0) {
            EXPECT_EQ(data, "NONE");
        } else {
            EXPECT_TRUE(data == rows) << c.what << ": " << data.size() << " bytes";
        }
        EXPECT_EQ(wait_child(collector), 0) << c.what;
        EXPECT_EQ(data_->SemValue(0), 1);
        EXPECT_EQ(data_->SemValue(1), 0);
    }
}

TEST_F(ShmExchange, ALateRequestIsConsumedAndItsAnswerDropped) {
    std::string unique;
    ASSERT_EQ(req_->SendRequest("CUR", {}, unique, nullptr, 0), 0);
    set_word(req_->GetSegment(), shm::REQ_WRITTEN, shm::now32() - 46);
    std::string name, got, data;
    std::list<std::string> params;
    EXPECT_EQ(req_->GetRequest(name, got, params, data, 0), ZOV_SHM_FAILED);
    EXPECT_EQ(req_->SemValue(0), 1) << "the request was consumed";
    EXPECT_EQ(req_->SemValue(1), 0);
    EXPECT_EQ(data_->SendData(got, 1, 3, "abc", 0), 0) << "dropped counts as sent";
    EXPECT_EQ(data_->SemValue(1), 0) << "nothing was written";
    EXPECT_EQ(shm::get32(data_->GetSegment(), shm::DATA_READER_DONE), 1);

    // 45 seconds is still in time.
    ASSERT_EQ(req_->SendRequest("CUR", {}, unique, nullptr, 0), 0);
    set_word(req_->GetSegment(), shm::REQ_WRITTEN, shm::now32() - 45);
    EXPECT_EQ(req_->GetRequest(name, got, params, data, 0), 0);
}

TEST_F(ShmExchange, AStaleAnswerIsCleanedByTheNextSend) {
    std::string unique;
    ASSERT_EQ(req_->SendRequest("OLD", {}, unique, nullptr, 0), 0);
    std::string name, got, data;
    std::list<std::string> params;
    ASSERT_EQ(req_->GetRequest(name, got, params, data, 0), 0);
    ASSERT_EQ(data_->SendData(got, 1, 3, "old", 0), 0);  // nobody reads it
    set_word(req_->GetSegment(), shm::REQ_DATA_WRITTEN, shm::now32() - 31);

    std::string fresh;
    ASSERT_EQ(req_->SendRequest("NEW", {}, fresh, nullptr, 0), 0);
    ASSERT_EQ(req_->GetRequest(name, got, params, data, 0), 0);
    ASSERT_EQ(data_->SendData(got, 1, 3, "new", 0), 0);
    int rows = 0, len = 0;
    std::string found;
    ASSERT_EQ(data_->GetData(fresh, found, rows, len, data, 0), 0);
    EXPECT_EQ(found, fresh);
    EXPECT_EQ(data, "new");
}

TEST_F(ShmExchange, WaitsGiveUpAtTheirLimit) {
    std::string name, unique, data;
    std::list<std::string> params;
    int rows = 0, len = 0;
    EXPECT_EQ(req_->GetRequest(name, unique, params, data, 0), ZOV_SHM_TIMEOUT);
    EXPECT_EQ(data_->GetData("U", unique, rows, len, data, 0), ZOV_SHM_TIMEOUT);
    EXPECT_EQ(req_->WaitForRead(0), -1);
    EXPECT_EQ(req_->WaitForWrite(0), 0);
    ASSERT_EQ(req_->SendRequest("A", {}, unique, nullptr, 0), 0);
    EXPECT_EQ(req_->WaitForRead(0), 0);
    EXPECT_EQ(req_->SendRequest("B", {}, unique, nullptr, 0), ZOV_SHM_TIMEOUT)
        << "one request at a time";
    EXPECT_EQ(req_->SemValue(1), 1) << "the first request is still there";
}

// The collector looks for the next request after every answer with a zero limit. A zero
// limit given to semtimedop still sleeps until a timer fires: every look that found
// nothing cost two context switches and tens of microseconds.
TEST_F(ShmExchange, ALookWithNoTimeNeverSleeps) {
    auto switches = [] {
        struct rusage u {};
        getrusage(RUSAGE_THREAD, &u);
        return u.ru_nvcsw;
    };
    std::string name, unique, data;
    std::list<std::string> params;
    int rows = 0, len = 0;
    const long before = switches();
    for (int i = 0; i < 50; i++) {
        ASSERT_EQ(req_->WaitRequest(0), ZOV_SHM_TIMEOUT);
        ASSERT_EQ(req_->GetRequest(name, unique, params, data, 0), ZOV_SHM_TIMEOUT);
        ASSERT_EQ(data_->GetData("U", unique, rows, len, data, 0), ZOV_SHM_TIMEOUT);
    }
    EXPECT_LT(switches() - before, 10) << "150 looks";
    ASSERT_EQ(req_->SendRequest("A", {}, unique, nullptr, 0), 0);
    EXPECT_EQ(req_->WaitRequest(0), 0) << "a request that is there is taken by the look";
    EXPECT_EQ(req_->GetRequest(name, unique, params, data, 0), 0);
    EXPECT_EQ(name, "A");
}

TEST_F(ShmExchange, AStuckRequestSetIsFreedOnlyWhenNobodyTouchedItForALifeTime) {
    std::string unique;
    // Freshly used set in the stuck-looking state: a partner may be writing right now.
    ASSERT_EQ(req_->SendRequest("A", {}, unique, nullptr, 0), 0);
    set_sems(req_, 0, 0);
    EXPECT_EQ(req_->SendRequest("B", {}, unique, nullptr, 0), ZOV_SHM_TIMEOUT);
    EXPECT_EQ(req_->SemValue(0), 0);
    EXPECT_EQ(req_->SemValue(1), 0) << "left alone";
    EXPECT_FALSE(req_->ResetIfStuck());

    // A set no operation ever touched since it was made: long idle, so it is taken back
    // (reset: a post of "filled" left a stopped holder's undo to raise "available" to 2).
    ShareCommObject idle(ZOV_SHARE_REQUEST, shm::REQ_SIZE, IPC_PRIVATE, 1, ZOV_SHM_CREATE_FLAGS,
                         ZOV_SHM_CREATE_FLAGS);
    ASSERT_TRUE(idle.IsGood());
    track(&idle);
    set_sems(&idle, 0, 0);
    EXPECT_TRUE(idle.ResetIfStuck());
    EXPECT_EQ(idle.SemValue(0), 1);
    EXPECT_EQ(idle.SemValue(1), 0);
    set_sems(&idle, 0, 0);
    {
        LogCapture log;
        EXPECT_EQ(idle.SendRequest("C", {}, unique, nullptr, 0), ZOV_SHM_TIMEOUT);
        EXPECT_NE(log.text().find("USH0038I"), std::string::npos) << log.text();
    }
    EXPECT_EQ(idle.SemValue(0), 1);
    EXPECT_EQ(idle.SemValue(1), 0);
    g_pRequest = req_->GetSegment();  // `idle` took the process's request segment over
}

TEST_F(ShmExchange, CheckCleansOnlyAnOldPendingAnswer) {
    ASSERT_EQ(data_->SendData("U", 1, 1, "x", 0), 0);
    EXPECT_EQ(data_->Check(), 0);
    set_word(req_->GetSegment(), shm::REQ_DATA_WRITTEN, shm::now32() - 31);
    EXPECT_EQ(data_->Check(), 1);
    EXPECT_EQ(data_->SemValue(0), 1);
    EXPECT_EQ(data_->SemValue(1), 0);
    EXPECT_EQ(shm::get32(req_->GetSegment(), shm::REQ_DATA_WRITTEN), -1);
    EXPECT_EQ(data_->Check(), 0);
}

TEST_F(ShmExchange, AnAnswerWhoseRequesterIsGoneIsCleanedAtOnce) {
    const pid_t gone = fork();
    ASSERT_GE(gone, 0);
    if (gone == 0) _exit(0);
    ASSERT_EQ(child_status(gone), 0);
    const std::string old_id = zov_form_unique("OLD", shm::now32(), 1, gone);
    ASSERT_EQ(data_->SendData(old_id, 1, 3, "old", 0), 0);  // nobody will read it
    EXPECT_TRUE(data_->AnswerReaderGone());

    const std::string fresh = zov_form_unique("NEW", shm::now32(), 2, getpid());
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(data_->SendData(fresh, 1, 3, "new", 0), 0);
    // Below the 3-second wait for a reader, with room for a loaded machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2000));
    EXPECT_FALSE(data_->AnswerReaderGone()) << "our own answer is not taken for gone";
    int rows = 0, len = 0;
    std::string found, data;
    ASSERT_EQ(data_->GetData(fresh, found, rows, len, data, 0), 0);
    EXPECT_EQ(found, fresh);
    EXPECT_EQ(data, "new");
}

// Only an id of our own four-field form ends in a process id. An agent forms its ids as
// name-time-count: their last field is a count, which must never be taken for a process.
TEST_F(ShmExchange, OnlyOurOwnIdsAreReadForTheProcessOfTheReader) {
    const pid_t gone = fork();
    ASSERT_GE(gone, 0);
    if (gone == 0) _exit(0);
    ASSERT_EQ(child_status(gone), 0);
    char agent[64], agent_dashed[64];
    snprintf(agent, sizeof agent, "ABC-000946684800-%04d", static_cast<int>(gone));
    snprintf(agent_dashed, sizeof agent_dashed, "C-STATUS-000946684800-%04d",
             static_cast<int>(gone));
    const struct {
        std::string id;
        long pid;        // zov_unique_pid
        bool gone;       // AnswerReaderGone with that id's answer unread
        long long time;  // zov_unique_time: the time field of either form
    } cases[] = {
        {zov_form_unique("ABC", 946684800, 1, gone), gone, true, 946684800},
        {zov_form_unique("C-STATUS", 946684800, 1, gone), gone, true, 946684800},
        {zov_form_unique("ABC", 946684800, 1, getpid()), getpid(), false, 946684800},
        {"ABC-000946684800-0001", 0, false, 946684800},
        {agent, 0, false, 946684800},
        {agent_dashed, 0, false, 946684800},
        {"ABC-0001-" + std::to_string(gone), 0, false, -1},
        {"-000946684800-0001-" + std::to_string(gone), 0, false, -1},
        {"ABC-000946684800-0001-", 0, false, -1},
        {"ABC-0946684800-0001-77", 0, false, -1},
        {"", 0, false, -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(zov_unique_pid(c.id), c.pid) << c.id;
        EXPECT_EQ(zov_unique_time(c.id), c.time) << c.id;
        ASSERT_EQ(data_->SendData(c.id, 1, 3, "old", 0), 0) << c.id;  // left unread
        EXPECT_EQ(data_->AnswerReaderGone(), c.gone) << c.id;
        set_word(req_->GetSegment(), shm::REQ_DATA_WRITTEN, shm::now32() - 31);
        ASSERT_EQ(data_->Check(), 1) << "cleaned for the next case";
    }
}

// The answer for an agent's id is not wiped at once: it waits for its reader, who reads
// it although no process has the number its id ends in.
TEST_F(ShmExchange, AnAgentsAnswerWaitsForItsReader) {
    const pid_t gone = fork();
    ASSERT_GE(gone, 0);
    if (gone == 0) _exit(0);
    ASSERT_EQ(child_status(gone), 0);
    char agent[64];
    snprintf(agent, sizeof agent, "ABC-%012d-%04d", static_cast<int>(shm::now32()),
             static_cast<int>(gone));
    ASSERT_EQ(data_->SendData(agent, 1, 3, "abc", 0), 0);
    // The next answer, another agent's, waits for the reader instead of wiping it; the stop
    // flag ends the wait here. (One of ours sets it aside, and it is put back once ours
    // was read.)
    static volatile sig_atomic_t stop = 0;
    stop = 0;
    zovcomm_set_stop_flag(&stop);
    std::thread stopper([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        stop = 1;
    });
    char next[64];
    snprintf(next, sizeof next, "NEW-%012d-0002", static_cast<int>(shm::now32()));
    EXPECT_EQ(data_->SendData(next, 1, 3, "new", 1), ZOV_SHM_TIMEOUT);
    stopper.join();
    zovcomm_set_stop_flag(nullptr);
    int rows = 0, len = 0;
    std::string found, data;
    ASSERT_EQ(data_->GetData(agent, found, rows, len, data, 0), 0);
    EXPECT_EQ(found, agent);
    EXPECT_EQ(data, "abc");
}

// A requester of the plain protocol sets the finished flag as it attaches, also while an
// agent's answer waits unread: our requester that finds "filled" over it takes it for the
// answer it is, another's, and leaves it to its reader. Taken for a stray token of an odd
// write and taken out, the answer was lost to its agent, and the collector's next put
// waited for it in vain.
TEST_F(ShmExchange, AnAgentsAnswerFlaggedByAnAttachingRequesterIsLeftToItsReader) {
    const std::string agent = "ABC-000946684800-0001";  // no process in its id
    ASSERT_EQ(data_->SendData(agent, 1, 3, "abc", 0), 0);
    shm::put32(data_->GetSegment(), shm::DATA_READER_DONE, 1);  // an agent attaches
    const std::string own = zov_form_unique("OWN", shm::now32(), 1, getpid());
    int rows = 0, len = 0;
    std::string found, data;
    EXPECT_EQ(data_->GetData(own, found, rows, len, data, 1), ZOV_SHM_TIMEOUT);
    EXPECT_EQ(data_->SemValue(shm::SEM_FILLED), 1) << "the agent's answer taken out";
    ASSERT_EQ(data_->GetData(agent, found, rows, len, data, 0), 0);
    EXPECT_EQ(found, agent);
    EXPECT_EQ(data, "abc");
}

}  // namespace

namespace {

long ms_between(std::chrono::steady_clock::time_point from) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now() - from)
                                 .count());
}

}  // namespace

// The collector gives the request segment back as soon as it read a request, as the
// protocol does: the next request is sent while the last answer waits for its reader, and
// that answer waits for nothing but its reader; the next one waits for it in the slot.
TEST_F(ShmExchange, TheCollectorGivesTheRequestSegmentBackOnceItReadTheRequest) {
    req_->ServeAnswersThrough(data_);
    std::string first, second, name, unique, data, found;
    std::list<std::string> params;
    int rows = 0, len = 0;
    ASSERT_EQ(req_->SendRequest("A", {}, first, nullptr, 0), 0);
    ASSERT_EQ(req_->GetRequest(name, unique, params, data, 0), 0);
    EXPECT_EQ(req_->SemValue(shm::SEM_AVAILABLE), 1) << "read: given back at once";
    ASSERT_EQ(data_->SendData(unique, 1, 1, "a", 3), 0);
    ASSERT_EQ(req_->SendRequest("B", {}, second, nullptr, 0), 0) << "sent while A's answer waits";
    ASSERT_EQ(req_->GetRequest(name, unique, params, data, 0), 0);
    EXPECT_EQ(name, "B");
    EXPECT_EQ(unique, second);
    EXPECT_EQ(req_->SemValue(shm::SEM_AVAILABLE), 1);
    ASSERT_EQ(data_->GetData(first, found, rows, len, data, 0), 0);
    EXPECT_EQ(found, first);
    EXPECT_EQ(data, "a");
    const auto begun = std::chrono::steady_clock::now();
    ASSERT_EQ(data_->SendData(second, 1, 1, "b", 3), 0);
    EXPECT_LT(ms_between(begun), 1000) << "A's answer read: B's goes at once";
    ASSERT_EQ(data_->GetData(second, found, rows, len, data, 0), 0);
    EXPECT_EQ(found, second);
    EXPECT_EQ(data, "b");
}

// An answer of ours nobody reads (or whose reader stopped) holds the next answer no longer
// than the put waits for a reader of ours; then the slot is taken back with its line and
// the next answer goes to its own requester. The request segment is never held meanwhile.
TEST_F(ShmExchange, AnUnreadAnswerHoldsTheNextOneOnlyForThePutsWait) {
    req_->ServeAnswersThrough(data_);
    struct Case {
        const char* what;
        bool taken;        // a reader took "filled" and stopped
        const char* line;  // the one line about the slot
    } cases[] = {
        {"nobody read it", false, "USH0044I"},
        {"its reader stopped holding it", true, "USH0043I"},
    };
    for (const Case& c : cases) {
        std::string sent, next, name, unique, data, found;
        std::list<std::string> params;
        ASSERT_EQ(req_->SendRequest("A", {}, sent, nullptr, 0), 0);
        ASSERT_EQ(req_->GetRequest(name, unique, params, data, 0), 0);
        ASSERT_EQ(data_->SendData(sent, 1, 1, "a", 3), 0);
        if (c.taken) {
            struct sembuf take = {shm::SEM_FILLED, -1, IPC_NOWAIT};
            ASSERT_EQ(semop(data_->GetSemID(), &take, 1), 0);
        }
        ASSERT_EQ(req_->SendRequest("B", {}, next, nullptr, 0), 0) << c.what;
        ASSERT_EQ(req_->GetRequest(name, unique, params, data, 0), 0) << c.what;
        LogCapture log;
        const auto begun = std::chrono::steady_clock::now();
        EXPECT_EQ(data_->SendData(next, 1, 1, "b", shm::PUT_TIMEOUT_S), 0) << c.what;
        const long waited = ms_between(begun);
        EXPECT_GE(waited, shm::PUT_TIMEOUT_S * 1000 - 50) << c.what;
        EXPECT_LT(waited, shm::PUT_TIMEOUT_S * 1000 + 2000) << c.what;
        EXPECT_EQ(count_of(log.text(), c.line), 1u) << c.what << "\n" << log.text();
        EXPECT_EQ(req_->SemValue(shm::SEM_AVAILABLE), 1) << c.what;
        int rows = 0, len = 0;
        ASSERT_EQ(data_->GetData(next, found, rows, len, data, 0), 0) << c.what;
        EXPECT_EQ(found, next) << c.what;
        EXPECT_EQ(data, "b") << c.what;
        EXPECT_EQ(data_->SemValue(shm::SEM_AVAILABLE), 1) << c.what;
        EXPECT_EQ(shm::get32(data_->GetSegment(), shm::DATA_READER_DONE), 1) << c.what;
    }
}

// A reader of the plain protocol gives "available" back with its last chunk, then resets
// the set and sets its finished flag. The next answer waits for that flag as long as the
// put waits for a reader (written before it, the reader's reset wiped it), and no longer.
TEST_F(ShmExchange, TheNextAnswerWaitsForAPlainReadersFlagAsLongAsForTheReader) {
    struct Case {
        const char* what;
        long flag_after_ms;  // -1: never
        long at_least_ms, below_ms;
    } cases[] = {
        {"flag set after a second's look", 1200, 1100, shm::PUT_TIMEOUT_S * 1000},
        {"flag never set", -1, shm::PUT_TIMEOUT_S * 1000 - 50, shm::PUT_TIMEOUT_S * 1000 + 2000},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(data_->SendData("OLD-000946684800-0001", 1, 3, "old", 0), 0);
        // Read by a plain reader up to its close: "available" given, flag still 0.
        set_sems(data_, 1, 0);
        std::atomic<bool> flag_set{false};
        std::thread reader([&] {
            if (c.flag_after_ms < 0) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(c.flag_after_ms));
            flag_set = true;
            shm::put32(data_->GetSegment(), shm::DATA_READER_DONE, 1);
        });
        const std::string next = zov_form_unique("NEXT", shm::now32(), 1, getpid());
        const auto begun = std::chrono::steady_clock::now();
        ASSERT_EQ(data_->SendData(next, 1, 3, "new", shm::PUT_TIMEOUT_S), 0) << c.what;
        const long waited = ms_between(begun);
        reader.join();
        EXPECT_GE(waited, c.at_least_ms) << c.what;
        EXPECT_LT(waited, c.below_ms) << c.what;
        if (c.flag_after_ms >= 0) {
            EXPECT_TRUE(flag_set.load()) << c.what;
        }
        int rows = 0, len = 0;
        std::string found, data;
        ASSERT_EQ(data_->GetData(next, found, rows, len, data, 0), 0) << c.what;
        EXPECT_EQ(data, "new") << c.what;
    }
}

// Once the last reader has set its finished flag, a one-chunk answer is written before the
// slot is taken, and the take and the post are one call once the reader's close lands.
// Until then nothing is posted; a close that never comes is recovered as before, under the
// last answer's id, and the answer written early is the one delivered.
TEST_F(ShmExchange, AnAnswerWrittenAfterTheReadersFlagIsPostedOnlyOnceItsCloseLands) {
    struct Case {
        const char* what;
        long close_after_ms;  // -1: the reader ended before its close
        const char* line;     // the one line about the slot, or nullptr
    } cases[] = {
        {"closed already", 0, nullptr},
        {"closes after the look", 150, nullptr},
        {"ended before its close", -1, "USH0045I"},
    };
    char* seg = data_->GetSegment();
    for (const Case& c : cases) {
        const std::string old = zov_form_unique("OLD", shm::now32(), 1, getpid());
        ASSERT_EQ(data_->SendData(old, 1, 3, "old", 0), 0) << c.what;
        // Read whole by one of ours: "filled" taken, its mark and the flag set, the close
        // to come.
        struct sembuf take = {shm::SEM_FILLED, -1, IPC_NOWAIT};
        ASSERT_EQ(semop(data_->GetSemID(), &take, 1), 0) << c.what;
        shm::put_text(seg, shm::DATA_LEFT, shm::DATA_LEFT_SIZE, old);
        shm::put32(seg, shm::DATA_READER_DONE, 1);
        if (c.close_after_ms == 0) set_sems(data_, 1, 0);
        std::atomic<int> filled_before_close{-1};
        std::thread reader([&] {
            if (c.close_after_ms <= 0) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(c.close_after_ms));
            filled_before_close = data_->SemValue(shm::SEM_FILLED);
            set_sems(data_, 1, 0);
        });
        LogCapture log;
        const std::string next = zov_form_unique("NEXT", shm::now32(), 1, getpid());
        ASSERT_EQ(data_->SendData(next, 1, 3, "new", shm::PUT_TIMEOUT_S), 0) << c.what;
        reader.join();
        if (c.close_after_ms > 0) {
            EXPECT_EQ(filled_before_close.load(), 0) << c.what << ": posted over a held slot";
        }
        if (c.line) {
            EXPECT_EQ(count_of(log.text(), c.line), 1u) << c.what << "\n" << log.text();
            EXPECT_NE(log.text().find(old), std::string::npos) << c.what << "\n" << log.text();
            EXPECT_EQ(log.text().find(next), std::string::npos) << c.what << "\n" << log.text();
        } else {
            EXPECT_EQ(log.text(), "") << c.what;
        }
        EXPECT_EQ(data_->SemValue(shm::SEM_AVAILABLE), 0) << c.what;
        EXPECT_EQ(data_->SemValue(shm::SEM_FILLED), 1) << c.what;
        int rows = 0, len = 0;
        std::string found, data;
        ASSERT_EQ(data_->GetData(next, found, rows, len, data, 0), 0) << c.what;
        EXPECT_EQ(found, next) << c.what;
        EXPECT_EQ(data, "new") << c.what;
    }
}

// An odd write's stray "filled" lets a reader take an answer that the collector wrote
// after it took the data segment, before the post, and the reader's close lands as the
// collector takes the excess back: the answer was delivered, and "filled" is not posted
// over it. Posted, it stood as a stray over the read answer: the next get took it for
// nothing, and the collector waited for a reader that had long closed, a line more.
TEST_F(ShmExchange, AnAnswerReadThroughAStrayBeforeItsPostIsNotPostedOnceRead) {
    ASSERT_TRUE(exchange_whole("OLD"));
    int rows = 0, len = 0;
    std::string found, data;
    set_sems(data_, 1, 1);  // a stray "filled" over the free set
    static ShareCommObject* reader = nullptr;
    static const std::string* answer = nullptr;
    static int read_status = -1;
    struct Unhook {
        ~Unhook() { zov_shm_test_step = nullptr; }
    } unhook;
    reader = data_;
    const std::string fresh = zov_form_unique("NEW", shm::now32(), 2, getpid());
    answer = &fresh;
    // Its reader, another process, takes the stray and reads the answer whole while the
    // collector looks at the set it holds.
    zov_shm_test_step = [](const char* step) {
        if (strcmp(step, "post again") != 0 || !answer) return;
        const std::string* id = answer;
        answer = nullptr;
        read_status = in_child([id] {
            int r = 0, l = 0;
            std::string got, bytes;
            const int rc = reader->GetData(*id, got, r, l, bytes, 1);
            return rc == 0 && got == *id && bytes == "new" ? 0 : 1;
        });
    };
    LogCapture log;
    ASSERT_EQ(data_->SendData(fresh, 1, 3, "new", shm::PUT_TIMEOUT_S), 0);
    zov_shm_test_step = nullptr;
    EXPECT_EQ(read_status, 0) << "the reader did not get the answer before its post";
    EXPECT_EQ(data_->SemValue(shm::SEM_AVAILABLE), 1) << "the set at rest";
    EXPECT_EQ(data_->SemValue(shm::SEM_FILLED), 0) << "posted over the read answer";
    EXPECT_EQ(log.text(), "");
    // The next answer goes at once, with no line.
    const std::string next = zov_form_unique("NEXT", shm::now32(), 3, getpid());
    const auto begun = std::chrono::steady_clock::now();
    ASSERT_EQ(data_->SendData(next, 1, 3, "nxt", shm::PUT_TIMEOUT_S), 0);
    ASSERT_EQ(data_->GetData(next, found, rows, len, data, 0), 0);
    EXPECT_EQ(found, next);
    EXPECT_EQ(data, "nxt");
    EXPECT_LT(ms_between(begun), 1000);
    EXPECT_EQ(log.text(), "");
}

// The same race, the close landing a moment later: the collector found the data segment
// held as it wrote the answer, put the last answer's id back and waits for the data
// segment; the reader's done mark for this answer lands then, the set held by nobody. The
// answer was delivered: the wait ends at its next look, nothing is posted, no line. Taken
// for the last answer's reader stalled, it held the collector the put's whole wait and
// posted the answer again for nobody.
TEST_F(ShmExchange, AnAnswerWhoseCloseLandsWhileTheCollectorWaitsForTheSlotEndsTheWait) {
    ASSERT_TRUE(exchange_whole("OLD"));
    char* seg = data_->GetSegment();
    // As the race leaves it: the last answer's id put back, the set held by nobody.
    shm::put_text(seg, shm::DATA_LEFT, shm::DATA_LEFT_SIZE, "");
    set_sems(data_, 0, 0);
    const std::string fresh = zov_form_unique("NEW", shm::now32(), 2, getpid());
    std::thread close([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        shm::put_text(seg, shm::DATA_LEFT, shm::DATA_LEFT_SIZE, fresh);
    });
    LogCapture log;
    const auto begun = std::chrono::steady_clock::now();
    const int rc = data_->SendData(fresh, 1, 3, "new", shm::PUT_TIMEOUT_S);
    close.join();
    EXPECT_EQ(rc, 0);
    EXPECT_LT(ms_between(begun), 1000);
    EXPECT_EQ(log.text(), "");
    EXPECT_EQ(data_->SemValue(shm::SEM_AVAILABLE), 1) << "the set at rest";
    EXPECT_EQ(data_->SemValue(shm::SEM_FILLED), 0) << "posted again for nobody";
}

// The same race, the reader a moment earlier: it took the stray as the collector, its post
// refused by the odd values, was about to put the last answer's id back, and copies the
// answer once that id stands around the bytes. The copy is the answer whole (its check
// holds): the get has it, and its done mark ends the collector's wait at its next look,
// with no line. Refused, the get failed with its answer in hand, and the collector waited
// the put's whole wait for the last answer's long-closed reader. Where the set held more
// (3:2), the collector takes the data segment at once and writes the answer again before
// the reader's mark lands: nothing is posted then either. A put-back after the copy,
// before the close, leaves the close the last answer's id: the done mark alone tells the
// collector (closed by nobody, it was taken for the last answer's reader ended, USH0045I,
// and posted again for nobody). Each way the data segment is left as the reader's close
// leaves it, and the next answer goes at once: left under the last answer's id, or
// unfinished, the next put waited PUT_TIMEOUT_S for a reader that was long done.
TEST_F(ShmExchange, AnAnswerCopiedAroundTheLastIdPutBackIsTheGetsAndEndsTheWait) {
    struct Case {
        const char* what;
        unsigned short available, filled;  // the odd values the answer is put over
        const char* hold_at;  // the reader's step held until the last answer's id stands again
        bool mark_late;       // its done mark held back until the answer is written again
        size_t lines;         // the odd values told (USH0049I)
    } cases[] = {
        {"a stray, available taken by nobody (0:1)", 0, 1, "answer", false, 0},
        {"an excess of both (3:2), the mark after the answer is written again", 3, 2, "answer",
         true, 1},
        {"a stray (0:1), the put-back after the copy, before the close", 0, 1, "read", false, 0},
    };
    static ShareCommObject* reader = nullptr;
    static const std::string* answer = nullptr;
    static const std::string* last = nullptr;
    static pid_t child = -1;
    static const char* hold_at = nullptr;
    static bool mark_late = false, released = false;
    static int at_answer[2] = {-1, -1};
    static int go[2] = {-1, -1};
    struct Unhook {
        ~Unhook() { zov_shm_test_step = nullptr; }
    } unhook;
    reader = data_;
    int count = 0;
    for (const Case& c : cases) {
        ASSERT_TRUE(exchange_whole("OLD")) << c.what;
        const std::string old =
            shm::get_text(data_->GetSegment(), shm::DATA_UNIQUE, shm::DATA_UNIQUE_SIZE);
        set_sems(data_, c.available, c.filled);
        child = -1;
        hold_at = c.hold_at;
        mark_late = c.mark_late;
        released = false;
        ASSERT_EQ(pipe(at_answer), 0);
        ASSERT_EQ(pipe(go), 0);
        last = &old;
        const std::string fresh = zov_form_unique("NEW", shm::now32(), ++count, getpid());
        answer = &fresh;
        // At the put-back, its reader (another process) takes the stray and holds still until
        // the last answer's id stands again (before its copy, or before its close), then goes
        // on. Held back, its done mark waits for the collector's post of the answer written
        // again.
        zov_shm_test_step = [](const char* step) {
            // Written again only once the reader copied around the put-back.
            if (strcmp(step, "write") == 0 && mark_late && child > 0 && !released) {
                pollfd p{at_answer[0], POLLIN, 0};
                char b = 0;
                if (poll(&p, 1, 5000) != 1 || read(at_answer[0], &b, 1) != 1) child = -3;
                return;
            }
            if (strcmp(step, "post again") == 0 && mark_late && child > 0 && !released) {
                released = true;
                if (write(go[1], "g", 1) != 1) return;
                for (int i = 0; i < 5000 && !shm_look::answer_left(reader->GetSegment(), *answer);
                     i++)
                    usleep(1000);
                return;
            }
            if (strcmp(step, "put back") != 0 || child >= 0) return;
            child = fork();
            if (child == 0) {
                zov_shm_test_step = [](const char* s) {
                    if (strcmp(s, "read around") == 0 && mark_late) {
                        char b = 'r';
                        if (write(at_answer[1], &b, 1) != 1) _exit(3);
                        pollfd p{go[0], POLLIN, 0};
                        if (poll(&p, 1, 5000) != 1) _exit(5);
                        return;
                    }
                    if (strcmp(s, hold_at) != 0) return;
                    char b = 'a';
                    if (write(at_answer[1], &b, 1) != 1) _exit(3);
                    const char* seg = reader->GetSegment();
                    for (int i = 0; i < 5000; i++) {
                        if (shm_look::answer_is(seg, *last) &&
                            shm::get32(seg, shm::DATA_CHUNK_NUMBER) == 1)
                            return;
                        usleep(1000);
                    }
                    _exit(4);
                };
                int r = 0, l = 0;
                std::string got, bytes;
                const int rc = reader->GetData(*answer, got, r, l, bytes, 1);
                _exit(rc == 0 && got == *answer && bytes == "new" ? 0 : 1);
            }
            char b = 0;
            if (child < 0 || read(at_answer[0], &b, 1) != 1) child = -2;
        };
        LogCapture log;
        auto begun = std::chrono::steady_clock::now();
        const int rc = data_->SendData(fresh, 1, 3, "new", shm::PUT_TIMEOUT_S);
        const long waited = ms_between(begun);
        zov_shm_test_step = nullptr;
        ASSERT_GT(child, 0) << c.what << ": the reader did not take the stray";
        int status = 0;
        waitpid(child, &status, 0);
        for (int fd : {at_answer[0], at_answer[1], go[0], go[1]}) close(fd);
        EXPECT_EQ(rc, 0) << c.what;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << c.what << ": the get did not have its answer: " << status;
        EXPECT_EQ(released, c.mark_late) << c.what << ": the answer was not written again";
        EXPECT_LT(waited, 1000) << c.what;
        EXPECT_EQ(count_of(log.text(), "USH0049I"), c.lines) << c.what << "\n" << log.text();
        EXPECT_EQ(count_of(log.text(), "USH00"), c.lines) << c.what << "\n" << log.text();
        EXPECT_EQ(data_->SemValue(shm::SEM_AVAILABLE), 1) << c.what << ": the set at rest";
        EXPECT_EQ(data_->SemValue(shm::SEM_FILLED), 0) << c.what << ": posted again for nobody";
        // The next answer goes at once, and is read as sent.
        const std::string next = zov_form_unique("NEXT", shm::now32(), ++count, getpid());
        begun = std::chrono::steady_clock::now();
        EXPECT_EQ(data_->SendData(next, 1, 4, "next", shm::PUT_TIMEOUT_S), 0) << c.what;
        EXPECT_LT(ms_between(begun), 1000) << c.what << ": the next put waited";
        int rows = 0, len = 0;
        std::string found, bytes;
        EXPECT_EQ(data_->GetData(next, found, rows, len, bytes, 1), 0) << c.what;
        EXPECT_EQ(found, next) << c.what;
        EXPECT_EQ(bytes, "next") << c.what;
        EXPECT_EQ(count_of(log.text(), "USH00"), c.lines) << c.what << "\n" << log.text();
    }
}

// A late answer of this process is only read away: one that fails its read (a stray
// "filled" of an odd write let it be taken while the collector wrote the next answer over
// it) says nothing of the answer this get waits for. Its get goes on waiting, and reads
// its own; refused, the late one failed the get whose answer was on its way.
TEST_F(ShmExchange, ALateAnswerThatFailsItsReadIsReadAwayAndTheOwnOneWaitedFor) {
    struct Case {
        const char* what;
        int offset;     // the word written over, or the byte flipped
        int32_t value;  // -1: flip the byte
        const char* line;
    } cases[] = {
        {"a byte of its chunk", shm::DATA_CHUNK + 3, -1, "USH0054E"},
        {"its row count impossible", shm::DATA_ROWS, -1000, "USH0039E"},
    };
    char* seg = data_->GetSegment();
    int count = 0;
    for (const Case& c : cases) {
        const std::string late = zov_form_unique("LATE", shm::now32(), ++count, getpid());
        const std::string own = zov_form_unique("OWN", shm::now32(), ++count, getpid());
        ASSERT_EQ(data_->SendData(late, 2, 5, "abcdeABCDE", 0), 0) << c.what;
        if (c.value == -1) {
            seg[c.offset] ^= 0x20;
        } else {
            shm::put32(seg, c.offset, c.value);
        }
        LogCapture log;
        int rows = 0, len = 0;
        std::string found, data;
        EXPECT_EQ(data_->GetData(own, found, rows, len, data, 0), 0) << c.what;
        EXPECT_EQ(found, late) << c.what;
        EXPECT_EQ(count_of(log.text(), c.line), 1u) << c.what << "\n" << log.text();
        EXPECT_EQ(data_->SemValue(shm::SEM_AVAILABLE), 1) << c.what << ": the slot at rest";
        EXPECT_EQ(data_->SemValue(shm::SEM_FILLED), 0) << c.what;
        ASSERT_EQ(data_->SendData(own, 1, 3, "own", 0), 0) << c.what;
        EXPECT_EQ(data_->GetData(own, found, rows, len, data, 0), 0) << c.what;
        EXPECT_EQ(found, own) << c.what;
        EXPECT_EQ(data, "own") << c.what;
    }
}

// Garbage written into an answer's counts or bytes after the collector wrote them fails
// the chunk's check: the answer is refused with a line, never taken; the slot goes back
// to rest for the next. A chunk without the check's mark (a collector side that does not
// know it) is taken as it comes.
TEST_F(ShmExchange, AnAnswerChangedInTheSlotFailsItsCheck) {
    struct Case {
        const char* what;
        int offset;     // the word written over (or a byte of the chunk)
        int32_t value;  // -1: flip the byte at offset
        bool unmark;    // clear the check's mark first
        int rc;
    } cases[] = {
        {"untouched", -1, 0, false, 0},
        {"row count 0", shm::DATA_ROWS, 0, false, ZOV_SHM_FAILED},
        {"row count 1", shm::DATA_ROWS, 1, false, ZOV_SHM_FAILED},
        {"row length 1", shm::DATA_LEN, 1, false, ZOV_SHM_FAILED},
        {"a byte of the chunk", shm::DATA_CHUNK + 7, -1, false, ZOV_SHM_FAILED},
        {"the check itself", shm::DATA_CHECK_LOW, 12345, false, ZOV_SHM_FAILED},
        {"an unchecked chunk", shm::DATA_CHUNK + 7, -1, true, 0},
    };
    for (const Case& c : cases) {
        const std::string id = zov_form_unique("CHK", shm::now32(), 1, getpid());
        ASSERT_EQ(data_->SendData(id, 2, 5, "abcdeABCDE", 0), 0) << c.what;
        char* seg = data_->GetSegment();
        if (c.unmark) shm::put32(seg, shm::DATA_CHECK, 0);
        if (c.offset >= 0 && c.value == -1) seg[c.offset] ^= 0x20;
        if (c.offset >= 0 && c.value != -1) shm::put32(seg, c.offset, c.value);
        LogCapture log;
        int rows = 0, len = 0;
        std::string found, data;
        EXPECT_EQ(data_->GetData(id, found, rows, len, data, 0), c.rc) << c.what;
        EXPECT_EQ(count_of(log.text(), "USH0054E"), c.rc == 0 ? 0u : 1u) << c.what << log.text();
        if (c.rc == 0 && !c.unmark) {
            EXPECT_EQ(data, "abcdeABCDE") << c.what;
        }
        EXPECT_EQ(data_->SemValue(shm::SEM_AVAILABLE), 1) << c.what << ": the slot at rest";
        EXPECT_EQ(data_->SemValue(shm::SEM_FILLED), 0) << c.what;
        EXPECT_EQ(shm::get32(seg, shm::DATA_READER_DONE), 1) << c.what;
    }
}

// An answer to a request this collector read carries its echo, and then each of its chunks
// its check: a check marker written over (zeroed, or any other value) fails the chunk with
// the garbage in it, as a wrong check does. An answer without the echo (a collector side
// that knows neither) stays unchecked.
TEST_F(ShmExchange, AnEchoedAnswerWhoseCheckMarkerIsGoneFails) {
    struct Case {
        const char* what;
        bool echoed;     // the echo left as the collector wrote it
        int32_t marker;  // written over the check's marker
        bool garbage;    // a byte of the chunk changed too
        int rc;
    } cases[] = {
        {"marker zeroed, garbage in the chunk", true, 0, true, ZOV_SHM_FAILED},
        {"marker zeroed, chunk untouched", true, 0, false, ZOV_SHM_FAILED},
        {"marker another value", true, 0x12345678, true, ZOV_SHM_FAILED},
        {"no echo, marker zeroed, garbage in the chunk", false, 0, true, 0},
    };
    for (const Case& c : cases) {
        std::string unique, name, got, data;
        std::list<std::string> params;
        ASSERT_EQ(req_->SendRequest("MARK", {}, unique, nullptr, 0), 0) << c.what;
        ASSERT_EQ(req_->GetRequest(name, got, params, data, 0), 0) << c.what;
        ASSERT_EQ(data_->SendData(got, 2, 5, "abcdeABCDE", 0), 0) << c.what;
        char* seg = data_->GetSegment();
        ASSERT_EQ(shm::get32(seg, shm::DATA_ECHO), shm::ECHO_MARK) << c.what;
        if (!c.echoed) shm::put32(seg, shm::DATA_ECHO, 0);
        shm::put32(seg, shm::DATA_CHECK, c.marker);
        if (c.garbage) seg[shm::DATA_CHUNK + 3] ^= 0x20;
        LogCapture log;
        int rows = 0, len = 0;
        std::string found;
        EXPECT_EQ(data_->GetData(unique, found, rows, len, data, 0), c.rc) << c.what;
        EXPECT_EQ(count_of(log.text(), "USH0054E"), c.rc == 0 ? 0u : 1u) << c.what << log.text();
        EXPECT_EQ(data_->SemValue(shm::SEM_AVAILABLE), 1) << c.what << ": the slot at rest";
        EXPECT_EQ(data_->SemValue(shm::SEM_FILLED), 0) << c.what;
    }
}

// Garbage that spoils a long answer's first chunk (its counts, which the reader reads the
// rest by, or its bytes) fails the answer; the reader reads no more of it, and the
// collector, told so by the finished flag, sends no more: the next answer goes through at
// once, where the collector used to wait out its put's time-out on chunks nobody read.
TEST_F(ShmExchange, ALongAnswerRefusedForGarbageHoldsTheCollectorNoLonger) {
    struct Case {
        const char* what;
        int offset;     // the word written over, or the byte flipped
        int32_t value;  // -1: flip the byte
    } cases[] = {
        {"row count lowered (one chunk left to read)", shm::DATA_ROWS, 1},
        {"row count raised (chunks never sent awaited)", shm::DATA_ROWS, 2000},
        {"a byte of the first chunk", shm::DATA_CHUNK + 500, -1},
    };
    static const Case* spoil = nullptr;
    struct Unhook {
        ~Unhook() { zov_shm_test_step = nullptr; }
    } unhook;
    static char* seg = nullptr;
    seg = data_->GetSegment();
    const std::string big(size_t{1024} * 1024, 'x');
    for (const Case& c : cases) {
        const pid_t collector = spawn([&] {
            std::string name, unique, data;
            std::list<std::string> params;
            if (req_->GetRequest(name, unique, params, data, 10) != 0) return 1;
            // Ended at once, not after the put's wait (3 s) for each chunk's reader.
            const auto begun = std::chrono::steady_clock::now();
            if (data_->SendData(unique, 1024, 1024, big.data(), shm::PUT_TIMEOUT_S) !=
                ZOV_SHM_TIMEOUT)
                return 2;
            if (ms_between(begun) > 1000) return 3;
            if (req_->GetRequest(name, unique, params, data, 10) != 0) return 4;
            return data_->SendData(unique, 1, 5, "after", shm::PUT_TIMEOUT_S) == 0 ? 0 : 5;
        });
        spoil = &c;
        zov_shm_test_step = [](const char* step) {
            if (strcmp(step, "answer") != 0 || !spoil) return;
            if (spoil->value == -1) {
                seg[spoil->offset] ^= 0x20;
            } else {
                shm::put32(seg, spoil->offset, spoil->value);
            }
            spoil = nullptr;  // the first chunk only
        };
        LogCapture log;
        std::string unique, found, data;
        int rows = 0, len = 0;
        ASSERT_EQ(req_->SendRequest("BIG", {}, unique, nullptr, 10), 0) << c.what;
        EXPECT_EQ(data_->GetData(unique, found, rows, len, data, 10), ZOV_SHM_FAILED) << c.what;
        EXPECT_EQ(count_of(log.text(), "USH0054E"), 1u) << c.what << log.text();
        zov_shm_test_step = nullptr;
        const auto begun = std::chrono::steady_clock::now();
        ASSERT_EQ(req_->SendRequest("NEXT", {}, unique, nullptr, 10), 0) << c.what;
        EXPECT_EQ(data_->GetData(unique, found, rows, len, data, 10), 0) << c.what;
        EXPECT_EQ(found, unique) << c.what;
        EXPECT_EQ(data, "after") << c.what;
        EXPECT_LT(ms_between(begun), 1000) << c.what;
        EXPECT_EQ(wait_child(collector), 0) << c.what;
        EXPECT_EQ(data_->SemValue(shm::SEM_AVAILABLE), 1) << c.what << ": the slot at rest";
        EXPECT_EQ(data_->SemValue(shm::SEM_FILLED), 0) << c.what;
    }
}

// A long answer stops early only on its own reader's refusal, a mark that names it: the
// finished flag that a requester of the plain protocol sets between two chunks (as it
// attaches, or as it closes whatever it read) and a mark naming another answer leave it
// going, and its reader gets it whole. Taken for a refusal, the flag ended the answer
// (USH0056I) and its reader found it cleaned away.
TEST_F(ShmExchange, ALongAnswerStopsOnlyOnItsOwnReadersRefusal) {
    struct Case {
        const char* what;
        bool attach;       // a requester of the plain protocol attaches (it sets the flag)
        const char* mark;  // else: the flag set, and this mark written (null: none)
    } cases[] = {
        {"a plain requester attaches", true, nullptr},
        {"a plain requester closes what it read", false, nullptr},
        {"another answer marked left", false, "OTHER-001797000000-0001-1"},
    };
    static const Case* meddle = nullptr;
    static protocol::ipc_ids ids;
    ids = {-1, -1, req_->GetShmID(), req_->GetSemID(), data_->GetShmID(), data_->GetSemID()};
    static char* seg = nullptr;
    seg = data_->GetSegment();
    struct Unhook {
        ~Unhook() { zov_shm_test_step = nullptr; }
    } unhook;
    const std::string big = pattern(size_t{3000} * 100);  // four chunks
    for (const Case& c : cases) {
        const pid_t collector = spawn([&] {
            std::string name, unique, data;
            std::list<std::string> params;
            if (req_->GetRequest(name, unique, params, data, 10) != 0) return 1;
            return data_->SendData(unique, 3000, 100, big.data(), shm::PUT_TIMEOUT_S) == 0 ? 0 : 2;
        });
        meddle = &c;
        zov_shm_test_step = [](const char* step) {
            if (strcmp(step, "chunk") != 0 || !meddle) return;
            if (meddle->attach) {
                protocol::Requester plain;
                plain.attach(ids);
            } else {
                if (meddle->mark)
                    shm::put_text(seg, shm::DATA_LEFT, shm::DATA_LEFT_SIZE, meddle->mark);
                shm::put32(seg, shm::DATA_READER_DONE, 1);
            }
            meddle = nullptr;  // after the first chunk only
        };
        LogCapture log;
        std::string unique, found, data;
        int rows = 0, len = 0;
        ASSERT_EQ(req_->SendRequest("BIG", {}, unique, nullptr, 10), 0) << c.what;
        EXPECT_EQ(data_->GetData(unique, found, rows, len, data, 10), 0) << c.what << log.text();
        zov_shm_test_step = nullptr;
        EXPECT_EQ(found, unique) << c.what;
        EXPECT_TRUE(data == big) << c.what << ": " << data.size() << " bytes";
        EXPECT_EQ(wait_child(collector), 0) << c.what << ": the whole answer sent";
        EXPECT_EQ(count_of(log.text(), "USH0056I"), 0u) << c.what << log.text();
        EXPECT_EQ(data_->SemValue(shm::SEM_AVAILABLE), 1) << c.what << ": the slot at rest";
        EXPECT_EQ(data_->SemValue(shm::SEM_FILLED), 0) << c.what;
    }
}

// An agent whose wait for the segment timed out posts "filled" when it finds both
// semaphores at 0, as a taker that died between its steps would leave them, and so also
// while a writer is at work, or just after (its look and its post are two calls). The
// collector used to read that post as a request: an empty or half-written one, answered
// into the slot nobody read (3 s), and the writer's own post then taken back as an excess:
// its request was never read, and zovprobe beside such agents timed out a sample.
TEST_F(ShmExchange, AFilledPostedOverNoWholeRequestIsNotReadAndTheWritersRequestIs) {
    struct Case {
        const char* what;
        const char* step;  // the requester's step the post comes at; nullptr: before it sends
    } cases[] = {
        {"on the free set (a late post)", nullptr},
        {"with the writer's id written, the rest not", "available"},
        {"with the request written, not yet posted", "written"},
    };
    static int semid = -1;
    static const char* post_at = nullptr;
    semid = req_->GetSemID();
    struct Unhook {
        ~Unhook() { zov_shm_test_step = nullptr; }
    } unhook;
    static auto post_filled = [] {
        struct sembuf post = {static_cast<unsigned short>(shm::SEM_FILLED), 1, 0};
        semop(semid, &post, 1);
        // Long enough for the collector, waiting, to take it.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    };
    for (const Case& c : cases) {
        const pid_t collector = spawn([&] {
            LogCapture log;
            std::string name, unique, data;
            std::list<std::string> params;
            if (req_->GetRequest(name, unique, params, data, 10) != 0) return 1;
            if (name != "REAL" || params != std::list<std::string>{"p1"}) return 2;
            if (count_of(log.text(), "USH0057I") != 1) return 3;
            return data_->SendData(unique, 1, 5, "right", 10) == 0 ? 0 : 4;
        });
        post_at = c.step;
        if (!c.step) post_filled();
        zov_shm_test_step = [](const char* step) {
            if (!post_at || strcmp(step, post_at) != 0) return;
            post_at = nullptr;
            post_filled();
        };
        std::string unique, found, data;
        int rows = 0, len = 0;
        ASSERT_EQ(req_->SendRequest("REAL", {"p1"}, unique, nullptr, 10), 0) << c.what;
        zov_shm_test_step = nullptr;
        EXPECT_EQ(data_->GetData(unique, found, rows, len, data, 10), 0) << c.what;
        EXPECT_EQ(found, unique) << c.what;
        EXPECT_EQ(data, "right") << c.what;
        EXPECT_EQ(wait_child(collector), 0) << c.what;
        EXPECT_EQ(req_->SemValue(shm::SEM_AVAILABLE), 1) << c.what << ": the set at rest";
        EXPECT_EQ(req_->SemValue(shm::SEM_FILLED), 0) << c.what;
    }
}

// The repairs outside the collector's waits go through the same routine as the others:
// their line, and the id (with a data set, the answer and its flag) gone with the reset.
TEST_F(ShmExchange, TheRequestersResetAndCheckRepairThroughTheOneRoutine) {
    struct Case {
        const char* what;
        ZOVShareType type;
        bool check;  // Check() on a stale answer, else ResetIfStuck on an untouched set
        const char* line;
    } cases[] = {
        {"request set untouched at 0/0", ZOV_SHARE_REQUEST, false, "USH0055I"},
        {"data set untouched at 0/0", ZOV_SHARE_DATA, false, "USH0055I"},
        {"stale answer, Check()", ZOV_SHARE_DATA, true, "USH0030I"},
    };
    for (const Case& c : cases) {
        // Sets no operation touched since they were made.
        ShareCommObject o(c.type, c.type == ZOV_SHARE_REQUEST ? shm::REQ_SIZE : shm::DATA_SIZE,
                          IPC_PRIVATE, 1, ZOV_SHM_CREATE_FLAGS, ZOV_SHM_CREATE_FLAGS);
        ASSERT_TRUE(o.IsGood()) << c.what;
        track(&o);
        o.PairWith(req_);
        char* seg = o.GetSegment();
        const int id_at = c.type == ZOV_SHARE_REQUEST ? shm::REQ_UNIQUE : shm::DATA_UNIQUE;
        shm::put_text(seg, id_at, 50, std::string("HELD-000946684800-0001"));
        if (c.type == ZOV_SHARE_DATA) shm::put32(seg, shm::DATA_READER_DONE, 0);
        set_sems(&o, 0, c.check ? 1 : 0);
        shm::put32(req_->GetSegment(), shm::REQ_DATA_WRITTEN, shm::now32() - 31);
        LogCapture log;
        if (c.check) {
            EXPECT_EQ(o.Check(), 1) << c.what;
        } else {
            EXPECT_TRUE(o.ResetIfStuck()) << c.what;
        }
        EXPECT_EQ(count_of(log.text(), c.line), 1u) << c.what << log.text();
        EXPECT_EQ(seg[id_at], '\0') << c.what << ": the id goes with the reset";
        EXPECT_EQ(o.SemValue(shm::SEM_AVAILABLE), 1) << c.what;
        EXPECT_EQ(o.SemValue(shm::SEM_FILLED), 0) << c.what;
        if (c.type == ZOV_SHARE_DATA) {
            EXPECT_EQ(shm::get32(seg, shm::DATA_READER_DONE), 1) << c.what;
            EXPECT_EQ(shm::get32(req_->GetSegment(), shm::REQ_DATA_WRITTEN), -1) << c.what;
        }
    }
    g_pRequest = req_->GetSegment();  // the objects above took the process's segments over
    g_pData = data_->GetSegment();
}

// A requester that finds the request segment taken queues on "available" in the kernel
// and is handed it when it is given back: it does not wake up to try again meanwhile (a
// loop of 10 us sleeps slept and woke dozens of times a millisecond, and woke nobody
// when the segment was freed).
TEST_F(ShmExchange, ARequesterWaitingForTheSegmentSleepsInTheKernel) {
    auto switches = [] {
        struct rusage u {};
        getrusage(RUSAGE_THREAD, &u);
        return u.ru_nvcsw;
    };
    for (const long held_ms : {5L, 300L}) {
        set_sems(req_, 0, 0);  // a writer holds it
        std::thread writer([this, held_ms] {
            std::this_thread::sleep_for(std::chrono::milliseconds(held_ms));
            struct sembuf give = {shm::SEM_AVAILABLE, 1, 0};
            semop(req_->GetSemID(), &give, 1);
        });
        std::string unique;
        const long before = switches();
        EXPECT_EQ(req_->SendRequest("A", {}, unique, nullptr, 5), 0) << held_ms;
        const long woke = switches() - before;
        writer.join();
        EXPECT_LE(woke, 6) << held_ms << " ms held";
        set_sems(req_, 1, 0);
    }
}

// Looks that found nothing for a while (an idle collector, a long answer being built) are
// made rarer, but no more than 8 waits apart: the first quick exchanges after the spell
// look again, and do not each wait for a wake-up.
TEST_F(ShmExchange, LooksThatMissedThroughAnIdleSpellResumeWithinEightWaits) {
    if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "no look on one processor";
    ZOVSemaphore sem(req_->GetSemID(), 2, ZOV_SHARE_BY_ID);
    comm_look_history history;
    auto nothing = [](const char*) { return false; };
    auto ready = [](const char*) { return true; };
    set_sems(req_, 1, 0);
    for (int i = 0; i < 40; ++i) {
        ASSERT_FALSE(shm_look::look_then_take(sem, shm::SEM_FILLED, nothing, req_->GetSegment(),
                                              history, 5));
    }
    // Now a partner is at work: each step is there by the time it is looked for.
    int waits = 0;
    for (;; ++waits) {
        set_sems(req_, 0, 1);
        if (shm_look::look_then_take(sem, shm::SEM_FILLED, ready, req_->GetSegment(), history))
            break;
        ASSERT_LT(waits, 100) << "the looks stay off";
    }
    EXPECT_LE(waits, 8);
    set_sems(req_, 1, 0);
}

// A request sent as soon as the collector read the one before waits for that answer to be
// put and read as well as for its own. Meanwhile its requester looks for its own answer
// (OWN_ANSWER_LOOK_US) and leaves the answer before it alone: queued in the kernel on
// "filled" it would take that answer first, give it back unread and wait for its owner,
// and the owner and the collector's next put would wait for its wake-ups.
TEST_F(ShmExchange, ARequesterLookingForItsAnswerLeavesTheAnswerBeforeItAlone) {
    if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "no look on one processor";
    auto* looking_since = static_cast<std::atomic<int64_t>*>(
        mmap(nullptr, sizeof(std::atomic<int64_t>), PROT_READ | PROT_WRITE,
             MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(looking_since, MAP_FAILED);
    looking_since->store(0);
    const int32_t now = shm::now32();
    const std::string before = zov_form_unique("BEFORE", now, 1, getpid());
    const pid_t requester = spawn([&] {
        comm_globals.shm.forget_looks();  // as a requester starts, looks not skipped
        const std::string own = zov_form_unique("OWN", now, 2, getpid());
        std::string found, data;
        int rows = 0, len = 0;
        looking_since->store(comm_now_us());
        if (data_->GetData(own, found, rows, len, data, 5) != 0) return 1;
        return found == own && data == "own" ? 0 : 2;
    });
    const std::string own = zov_form_unique("OWN", now, 2, requester);
    // Bounded: a requester that died before it looked fails the test, not hangs it.
    const auto started = std::chrono::steady_clock::now();
    while (looking_since->load() == 0 &&
           std::chrono::steady_clock::now() - started < std::chrono::seconds(10)) {
    }
    ASSERT_NE(looking_since->load(), 0) << "the requester never began to look";
    // The answer before its own is put while it looks.
    ASSERT_EQ(data_->SendData(before, 1, 6, "before", 3), 0);
    // The first time the requester is seen on "filled": taken by it, or queued in the kernel.
    const int semid = data_->GetSemID();
    const auto begun = std::chrono::steady_clock::now();
    while (semctl(semid, shm::SEM_FILLED, GETPID) != requester &&
           semctl(semid, shm::SEM_FILLED, GETNCNT) == 0 &&
           std::chrono::steady_clock::now() - begun < std::chrono::seconds(3)) {
    }
    const int64_t seen_after = comm_now_us() - looking_since->load();
    EXPECT_GE(seen_after, shm::OWN_ANSWER_LOOK_US) << "on \"filled\" before its look was over";
    // Its owner reads the answer before; the requester's own comes next and is taken.
    std::string found, data;
    int rows = 0, len = 0;
    ASSERT_EQ(data_->GetData(before, found, rows, len, data, 3), 0);
    EXPECT_EQ(found, before);
    EXPECT_EQ(data, "before");
    ASSERT_EQ(data_->SendData(own, 1, 3, "own", 3), 0);
    EXPECT_EQ(wait_child(requester), 0);
    EXPECT_EQ(data_->SemValue(shm::SEM_AVAILABLE), 1);
    EXPECT_EQ(data_->SemValue(shm::SEM_FILLED), 0);
    munmap(looking_since, sizeof(std::atomic<int64_t>));
}

// A process moved from several processors to one stops looking (its partner cannot run
// while it spins) within milliseconds, and looks again as soon once moved
// back: read once a second, a benchmark's pinned and unpinned measurements each ran the
// other's way.
TEST_F(ShmExchange, LooksFollowTheProcessorsTheProcessMayUse) {
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    if (CPU_COUNT(&all) < 2) GTEST_SKIP() << "one processor only";
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &all)) {
            CPU_SET(cpu, &one);
            break;
        }
    }
    auto settles_to = [](bool beside) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
        while (shm_look::partner_beside(comm_now_us()) != beside) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return true;
    };
    ASSERT_TRUE(settles_to(true));
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    EXPECT_TRUE(settles_to(false)) << "still looking on one processor";
    ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
    EXPECT_TRUE(settles_to(true)) << "still not looking on several";
}

// A requester that took the segment from a spin slot leaves the slot at once, but wakes a
// requester asleep for one only when its exchange is over (a wake-up made before its post
// held the segment as long as a whole exchange), and only when a slot is free then.
TEST_F(ShmExchange, ASleeperForASpinSlotIsWokenOnlyOnceTheExchangeIsOver) {
    if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "no spin on one processor";
    char* seg = req_->GetSegment();
    auto* word = reinterpret_cast<int32_t*>(seg + shm::REQ_SPIN_WAKE);
    struct Case {
        const char* what;
        bool slot_free_at_end;  // else the spin slot is held when the exchange ends
        bool woken;             // the sleeper is woken by the end of the exchange
    } cases[] = {{"the spin slot free", true, true}, {"the spin slot held", false, false}};
    for (const Case& c : cases) {
        shm::put32(seg, shm::REQ_SPIN_SLOT, 0);
        set_sems(req_, 0, 0);  // a writer holds the segment
        std::atomic<int64_t> woke_at{-1};
        std::atomic<bool> asleep{false};
        const int32_t seen = __atomic_load_n(word, __ATOMIC_ACQUIRE);
        std::thread sleeper([&] {
            struct timespec ts = {2, 0};
            asleep = true;
            syscall(SYS_futex, word, FUTEX_WAIT, seen, &ts, nullptr, 0);
            woke_at = ms_between(std::chrono::steady_clock::time_point{});
        });
        std::thread writer([this, &asleep] {
            while (!asleep) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            struct sembuf give = {shm::SEM_AVAILABLE, 1, 0};
            semop(req_->GetSemID(), &give, 1);
        });
        std::string unique;
        EXPECT_EQ(req_->SendRequest("A", {}, unique, nullptr, 5), 0) << c.what;
        writer.join();
        EXPECT_EQ(shm::get32(seg, shm::REQ_SPIN_SLOT), 0) << c.what << ": its slot is left";
        EXPECT_NE(__atomic_load_n(word, __ATOMIC_ACQUIRE), seen) << c.what;
        // The exchange goes on (the answer read): nobody was woken meanwhile.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(woke_at.load(), -1) << c.what << ": woken before the exchange was over";
        if (!c.slot_free_at_end) shm::put32(seg, shm::REQ_SPIN_SLOT, getpid());
        const int64_t ended = ms_between(std::chrono::steady_clock::time_point{});
        req_->WakeOwedSleeper();
        sleeper.join();
        if (c.woken) {
            EXPECT_LT(woke_at.load() - ended, 500) << c.what;
        } else {
            EXPECT_GE(woke_at.load() - ended, 1500) << c.what << ": woken to find no slot";
        }
        shm::put32(seg, shm::REQ_SPIN_SLOT, 0);
        set_sems(req_, 1, 0);
    }
}

// The spin slots of the request segment are hints among this suite's requesters: a slot
// left by a process that is gone, garbage there, or a holder that stopped, keeps nobody
// from the segment longer than a few wait steps.
TEST_F(ShmExchange, SpinSlotsWhoseHoldersCannotLeaveHoldNobody) {
    const pid_t gone = fork();
    ASSERT_GE(gone, 0);
    if (gone == 0) _exit(0);
    ASSERT_EQ(child_status(gone), 0);
    const pid_t stopped = spawn([] {
        for (;;) pause();
        return 0;
    });
    ASSERT_EQ(kill(stopped, SIGSTOP), 0);
    struct Case {
        const char* what;
        int32_t holder;  // written into the spin slot
    } cases[] = {
        {"gone", static_cast<int32_t>(gone)},
        {"garbage", -5},
        {"stopped", static_cast<int32_t>(stopped)},
    };
    char* seg = req_->GetSegment();
    for (const Case& c : cases) {
        shm::put32(seg, shm::REQ_SPIN_SLOT, c.holder);
        set_sems(req_, 0, 0);  // a writer holds the segment
        std::thread writer([this] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            struct sembuf give = {shm::SEM_AVAILABLE, 1, 0};
            semop(req_->GetSemID(), &give, 1);
        });
        std::string unique;
        const auto begun = std::chrono::steady_clock::now();
        EXPECT_EQ(req_->SendRequest("A", {}, unique, nullptr, 5), 0) << c.what;
        EXPECT_LT(ms_between(begun), 2000) << c.what;
        writer.join();
        set_sems(req_, 1, 0);
    }
    kill(stopped, SIGKILL);
}

// A requester that finds the spin slot held looks a moment for it to be left before it
// sleeps: the holder most often takes the segment within a step and leaves the slot
// without waking anybody. Here the slot is left (and the segment given back) as the look
// begins, without any wake-up (the word a sleeper waits on unchanged), so only the look
// finds it; asleep, the requester would take the segment from the kernel's queue a wait
// step later, never from the slot.
namespace {
char* look_seg = nullptr;
int look_semid = -1;
bool slot_taken = false;
}  // namespace

TEST_F(ShmExchange, ARequesterThatFindsTheSpinSlotHeldTakesItWhenLeftWithinItsLook) {
    if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "no spin on one processor";
    look_seg = req_->GetSegment();
    look_semid = req_->GetSemID();
    slot_taken = false;
    zov_shm_test_step = [](const char* step) {
        if (strcmp(step, "slot look") == 0) {
            __atomic_store_n(reinterpret_cast<int32_t*>(look_seg + shm::REQ_SPIN_SLOT), 0,
                             __ATOMIC_RELEASE);
            struct sembuf give = {shm::SEM_AVAILABLE, 1, 0};
            semop(look_semid, &give, 1);
        }
        if (strcmp(step, "spin") == 0) slot_taken = true;
    };
    shm::put32(look_seg, shm::REQ_SPIN_SLOT, static_cast<int32_t>(getpid()));
    set_sems(req_, 0, 0);  // a writer holds the segment, a spinner the slot
    std::string unique;
    EXPECT_EQ(req_->SendRequest("A", {}, unique, nullptr, 5), 0);
    zov_shm_test_step = nullptr;
    EXPECT_TRUE(slot_taken) << "the slot left was never taken: the requester slept";
    EXPECT_EQ(shm::get32(look_seg, shm::REQ_SPIN_SLOT), 0) << "its slot is left";
    set_sems(req_, 1, 0);
}

// A requester waiting for a segment nobody gives back gives up at its time-out, whatever
// holds the spin slot: one whose queued step had timed out once used to block in the
// kernel without a limit at its next spin.
TEST_F(ShmExchange, ARequesterWaitingForTheSegmentGivesUpAtItsTimeOut) {
    const pid_t gone = fork();
    ASSERT_GE(gone, 0);
    if (gone == 0) _exit(0);
    ASSERT_EQ(child_status(gone), 0);
    struct Case {
        const char* what;
        int32_t holder;  // written into the spin slot
    } cases[] = {{"gone", static_cast<int32_t>(gone)}, {"garbage", -5}, {"none", 0}};
    char* seg = req_->GetSegment();
    for (const Case& c : cases) {
        shm::put32(seg, shm::REQ_SPIN_SLOT, c.holder);
        set_sems(req_, 0, 0);  // a writer holds the segment and never gives it back
        const auto begun = std::chrono::steady_clock::now();
        const pid_t sender = spawn([this] {
            alarm(6);
            std::string unique;
            return req_->SendRequest("A", {}, unique, nullptr, 1) == ZOV_SHM_TIMEOUT ? 0 : 1;
        });
        EXPECT_EQ(wait_child(sender), 0) << c.what << " (100 + 14: still blocked at 6 s)";
        EXPECT_LT(ms_between(begun), 3000) << c.what;
        set_sems(req_, 1, 0);
    }
}
