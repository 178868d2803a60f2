// The lock file of the IPC id file holds nobody for long: a set-up waits a few seconds for
// it, whatever its holder does (stopped, paused by a tracer, hung, killed), and then goes
// on; a holder stopped in the middle of its own set-up, continued later, joins the objects
// the others use instead of writing over the id file.
#include <fcntl.h>
#include <sys/ptrace.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <string>

#include "comm/test_seams.h"
#include "comm/tests/shm_fixture.h"
#include "runtime/files.h"
#include "testing/case_names.h"
#include "testing/child_support.h"
#include "testing/elapsed.h"

namespace {

using Clock = std::chrono::steady_clock;

// No set-up waits longer than this for the lock, whatever the holder does.
constexpr long kBoundMs = 10000;

// The request segment of this process's objects.
int own_request_shmid() {
    auto* r = dynamic_cast<ShareCommObject*>(g_pCommObjectRequest);
    return r ? r->GetShmID() : -1;
}

class IdFileLock : public ShmFixture {
  protected:
    zov_ipc_ids ids() {
        zov_ipc_ids i{};
        EXPECT_TRUE(zov_ipc_read_idfile(idfile().c_str(), &i));
        return i;
    }
    // A set-up of this process, timed.
    int timed_setup(long& ms) {
        const auto start = Clock::now();
        const int rc = InitShare("SRV1", nullptr);
        ms = ms_since(start);
        return rc;
    }
    // Another process that sets up; it ends with 0 when it joined the objects whose
    // request segment is `request_shmid` within the bound.
    pid_t joiner(int request_shmid) {
        return spawn([this, request_shmid] {
            long took = 0;
            if (timed_setup(took) != 0) return 1;
            const int rc = own_request_shmid() != request_shmid ? 2 : took >= kBoundMs ? 3 : 0;
            DestroyShareCommObject();
            return rc;
        });
    }
};

enum class holder_does { stop, trace, hang, die };

struct holder_case {
    const char* name;
    holder_does what;
};

class IdFileLockHeld : public IdFileLock, public ::testing::WithParamInterface<holder_case> {};

// A process that only holds the lock file's lock: the set-up goes on within the bound (at
// once when the holder died, as its lock died with it), creates the objects and names
// them, and a second set-up joins them.
TEST_P(IdFileLockHeld, SetUpGoesOnWithinTheBound) {
    const holder_case& c = GetParam();
    ReadySignal locked;
    ASSERT_TRUE(locked.ok());
    const std::string lock_path = idfile() + "-lk";
    const pid_t holder = spawn([&] {
        FILE* f = fopen(lock_path.c_str(), "w");
        if (!f || issue_write_lock(f, lock_path.c_str(), 1) != 0) return 1;
        if (!locked.signal()) return 2;
        if (c.what == holder_does::stop) raise(SIGSTOP);
        for (;;) pause();  // hung; or paused by the tracer, or killed
    });
    ASSERT_TRUE(locked.wait());
    switch (c.what) {
        case holder_does::stop:
            ASSERT_TRUE(wait_stopped(holder, 10));
            break;
        case holder_does::trace:
            // As a debugger holds it: seized and interrupted.
            if (ptrace(PTRACE_SEIZE, holder, nullptr, nullptr) != 0)
                GTEST_SKIP() << "ptrace is not allowed here: " << strerror(errno);
            ASSERT_EQ(ptrace(PTRACE_INTERRUPT, holder, nullptr, nullptr), 0);
            ASSERT_TRUE(wait_stopped(holder, 10));
            break;
        case holder_does::hang:
            break;
        case holder_does::die:
            kill(holder, SIGKILL);
            EXPECT_EQ(wait_child(holder), 100 + SIGKILL);
            break;
    }
    long ms = 0;
    ASSERT_EQ(timed_setup(ms), 0);
    EXPECT_LT(ms, c.what == holder_does::die ? 2000 : kBoundMs);
    const zov_ipc_ids mine = ids();
    EXPECT_EQ(mine.writer, getpid());
    EXPECT_EQ(mine.request_shmid, own_request_shmid());

    // Another set-up, while the lock is still held: it joins the same objects in time and
    // leaves the file as it was.
    EXPECT_EQ(wait_child(joiner(mine.request_shmid)), 0);
    const zov_ipc_ids after = ids();
    EXPECT_EQ(after.writer, getpid());
    EXPECT_EQ(after.request_shmid, mine.request_shmid);
    if (c.what != holder_does::die) {
        kill(holder, SIGKILL);
        EXPECT_EQ(wait_child(holder), 100 + SIGKILL);
    }
}

INSTANTIATE_TEST_SUITE_P(Holders, IdFileLockHeld,
                         ::testing::Values(holder_case{"stopped", holder_does::stop},
                                           holder_case{"traced", holder_does::trace},
                                           holder_case{"hung", holder_does::hang},
                                           holder_case{"killed", holder_does::die}),
                         case_names(&holder_case::name));

// A set-up stopped (SIGSTOP) after it made its objects and before it wrote the id file,
// the lock in its hand: this process and another set up within the bound; continued, the
// stopped one drops what it made, joins the objects the file names and leaves them named.
TEST_F(IdFileLock, AStoppedSetUpContinuedJoinsTheObjectsTheOthersUse) {
    const std::string made_path = dir_ + "/stopped_made";
    ReadySignal paused;
    ASSERT_TRUE(paused.ok());
    const pid_t holder = spawn([&] {
        static std::string* made = nullptr;
        static ReadySignal* signal = nullptr;
        made = new std::string(made_path);
        signal = &paused;
        zov_ipc_setup_pause = [] {
            zov_ipc_setup_pause = nullptr;  // once
            std::ofstream(*made) << own_request_shmid() << "\n";
            signal->signal();
            raise(SIGSTOP);
        };
        if (InitShare("SRV1", nullptr) != 0) return 1;
        zov_ipc_ids now{};
        if (!zov_ipc_read_idfile(zov_ipc_idfile_name().c_str(), &now)) return 2;
        const int rc = own_request_shmid() != now.request_shmid ? 3 : 0;
        DestroyShareCommObject();
        return rc;
    });
    ASSERT_TRUE(paused.wait());
    ASSERT_TRUE(wait_stopped(holder, 10));
    int made_by_stopped = -1;
    std::ifstream(made_path) >> made_by_stopped;
    ASSERT_GE(made_by_stopped, 0);
    shm_ids_.insert(made_by_stopped);  // must be gone at the end

    long ms = 0;
    ASSERT_EQ(timed_setup(ms), 0);
    EXPECT_LT(ms, kBoundMs);
    const zov_ipc_ids mine = ids();
    EXPECT_NE(mine.request_shmid, made_by_stopped);
    EXPECT_EQ(mine.request_shmid, own_request_shmid());
    EXPECT_EQ(wait_child(joiner(mine.request_shmid)), 0);

    kill(holder, SIGCONT);
    EXPECT_EQ(wait_child(holder), 0);
    const zov_ipc_ids after = ids();
    EXPECT_EQ(after.request_shmid, mine.request_shmid);
    EXPECT_EQ(after.data_shmid, mine.data_shmid);
    EXPECT_EQ(after.request_semid, mine.request_semid);
    EXPECT_EQ(after.data_semid, mine.data_semid);
    EXPECT_FALSE(shm_exists(made_by_stopped)) << "the stopped set-up's own objects stayed";
    EXPECT_TRUE(shm_exists(mine.request_shmid));
}

}  // namespace
