// The IPC id file and the set-up of the shared objects: create, attach, clean up after a
// crash, two processes at once.
#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "comm/shm_layout.h"
#include "comm/tests/shm_fixture.h"
#include "testing/file_text.h"

namespace {

// Each test works on the id file path the fixture gives. The helpers read that file back, check
// that the four System V objects it records exist or are gone, and, through holder(), keep a
// second process attached so a test can meet a live or a dead partner.
class ShmIdFile : public ShmFixture {
  protected:
    // The messages of the set-up (written to standard output or error, as the log
    // writer chooses for their type).
    void start_capture() {
        // Both streams are captured because the set-up's messages may go to either one; captured()
        // must follow, since it ends both captures.
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
    }
    std::string captured() {
        // Standard output is read first and standard error appended, so a search over the result
        // finds a message whichever stream carried it.
        std::string out = testing::internal::GetCapturedStdout();
        return out + testing::internal::GetCapturedStderr();
    }
    zov_ipc_ids ids() {
        zov_ipc_ids i{};
        // A failed read is reported, but the zeroed record is still returned, so later checks
        // compare against zero ids instead of stopping the test.
        EXPECT_TRUE(zov_ipc_read_idfile(idfile().c_str(), &i));
        return i;
    }
    void expect_alive(const zov_ipc_ids& i, bool alive) {
        // The same expectation holds for all four ids, so a partial set-up or a partial removal
        // shows up as a mismatch on one of them.
        EXPECT_EQ(shm_exists(i.request_shmid), alive);
        EXPECT_EQ(shm_exists(i.data_shmid), alive);
        EXPECT_EQ(sem_exists(i.request_semid), alive);
        EXPECT_EQ(sem_exists(i.data_semid), alive);
    }
    // A child that sets up and then waits (holding the objects) until `release` is
    // written to; it ends with "shut" semantics (destroy) unless `crash`.
    pid_t holder(int* release_fd, bool crash) {
        // The go pipe holds the child: the parent keeps only its write end, and one byte written
        // there lets the child run to its end.
        int go[2];
        EXPECT_EQ(pipe(go), 0);
        ReadySignal ready;
        EXPECT_TRUE(ready.ok());
        pid_t pid = spawn([&] {
            close(go[1]);
            // Each failing step returns its own code, so wait_child tells which step of the child
            // failed.
            if (InitShare("SRV1", nullptr) != 0) return 1;
            if (!ready.signal()) return 2;
            char c;
            if (read(go[0], &c, 1) != 1) return 3;
            // With crash set, the child returns still attached, so the objects stay behind as they
            // would after a process that died without detaching.
            if (!crash) DestroyShareCommObject();
            return 0;
        });
        close(go[0]);
        // Waiting for ready before returning means the id file and the objects exist by the time
        // the caller reads them.
        EXPECT_TRUE(ready.wait());
        *release_fd = go[1];
        return pid;
    }
};

// The fixture's path must equal the name the library derives; otherwise every other test would
// read a file the library never writes.
TEST_F(ShmIdFile, TheNameComesFromHostTypeAndServer) { EXPECT_EQ(zov_ipc_idfile_name(), idfile()); }

TEST_F(ShmIdFile, WithoutAnIdFileTheFirstProcessCreates) {
    start_capture();
    ASSERT_EQ(InitShare("SRV1", nullptr), 0);
    const std::string out = captured();
    // The log line tells creation from attachment; the join test below looks for "Attached IPCID("
    // instead.
    EXPECT_NE(out.find("Created IPCID("), std::string::npos) << out;
    const zov_ipc_ids i = ids();
    // A partner of -1 records that no other process shares the objects; writer is the process that
    // wrote the file.
    EXPECT_EQ(i.partner, -1);
    EXPECT_EQ(i.writer, getpid());
    expect_alive(i, true);
    // The lock file beside the id file, named with the suffix -lk, holds the creator's pid
    // followed by a newline.
    EXPECT_EQ(read_file(idfile() + "-lk"), std::to_string(getpid()) + "\n");
    struct stat st {};
    ASSERT_EQ(stat(idfile().c_str(), &st), 0);
    // Only the owner may read or write the id file.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // A second set-up in the same process changes nothing.
    const std::string before = read_file(idfile());
    ASSERT_EQ(InitShare("SRV1", nullptr), 0);
    EXPECT_EQ(read_file(idfile()), before);
    // With no other process attached, shut removes all four objects.
    shm_transport_ops.shut();
    expect_alive(i, false);
}

TEST_F(ShmIdFile, ALiveRecordedProcessIsJoined) {
    int release = -1;
    pid_t first = holder(&release, false);
    const zov_ipc_ids created = ids();
    EXPECT_EQ(created.writer, first);
    start_capture();
    // The recorded process is alive, so this set-up attaches to its objects instead of making new
    // ones.
    ASSERT_EQ(InitShare("SRV1", nullptr), 0);
    EXPECT_NE(captured().find("Attached IPCID("), std::string::npos);
    const zov_ipc_ids joined = ids();
    // The joiner rewrites the file: it records the first process as partner and itself as writer,
    // while the ids stay those the first process created.
    EXPECT_EQ(joined.partner, first);
    EXPECT_EQ(joined.writer, getpid());
    EXPECT_EQ(joined.request_shmid, created.request_shmid);
    EXPECT_EQ(joined.data_semid, created.data_semid);
    auto* req = static_cast<ShareCommObject*>(g_pCommObjectRequest);
    // The first word of the request segment counts attachments: the holder plus this process gives
    // 2.
    EXPECT_EQ(shm::get32(req->GetSegment(), 0), 2) << "attach count";
    // Detaching here leaves the holder attached, so nothing may be removed yet.
    DestroyShareCommObject();
    expect_alive(created, true);  // the first is still attached
    ASSERT_EQ(write(release, "g", 1), 1);
    close(release);
    EXPECT_EQ(wait_child(first), 0);
    expect_alive(created, false);  // the last to detach removed them
}

TEST_F(ShmIdFile, ObjectsOfDeadProcessesAreRemovedAndNewOnesCreated) {
    int release = -1;
    pid_t crashed = holder(&release, true);  // ends without detaching
    const zov_ipc_ids old = ids();
    ASSERT_EQ(write(release, "g", 1), 1);
    close(release);
    EXPECT_EQ(wait_child(crashed), 0);
    expect_alive(old, true);  // left behind
    // The recorded process is dead, so set-up removes its leftover objects before it creates a
    // fresh set.
    ASSERT_EQ(InitShare("SRV1", nullptr), 0);
    expect_alive(old, false);
    const zov_ipc_ids now = ids();
    EXPECT_EQ(now.partner, -1);
    EXPECT_EQ(now.writer, getpid());
    EXPECT_NE(now.request_shmid, old.request_shmid);
}

TEST_F(ShmIdFile, ObjectsThatAreNotOursInShapeAreNeitherUsedNorRemoved) {
    // A 4096-byte segment and a set of one semaphore differ in shape from what the transport
    // makes, so set-up must treat these ids as someone else's.
    const int stranger = shmget(IPC_PRIVATE, 4096, IPC_CREAT | 0600);
    ASSERT_GE(stranger, 0);
    shm_ids_.insert(stranger);
    // Only objects this test made: an id it did not make may be a live set of a test
    // running beside it.
    const int stranger_sem = semget(IPC_PRIVATE, 1, IPC_CREAT | 0600);
    ASSERT_GE(stranger_sem, 0);
    sem_ids_.insert(stranger_sem);
    // The record pairs two live pids (the parent and this process) with the stranger ids in both
    // the segment slots and both the set slots.
    std::ofstream(idfile()) << getppid() << " " << getpid() << " " << stranger << " "
                            << stranger_sem << " " << stranger << " " << stranger_sem << "\n";
    ASSERT_EQ(InitShare("SRV1", nullptr), 0);
    EXPECT_TRUE(shm_exists(stranger)) << "wrong size: not ours to remove";
    EXPECT_TRUE(sem_exists(stranger_sem)) << "one semaphore: not ours to remove";
    EXPECT_NE(ids().request_shmid, stranger);
    EXPECT_NE(ids().request_semid, stranger_sem);
    // Removed by hand, because set-up left them in place.
    shmctl(stranger, IPC_RMID, nullptr);
    semctl(stranger_sem, 0, IPC_RMID);
}

TEST_F(ShmIdFile, AnIdFileThatIsALinkIsNotFollowed) {
    const std::string target = dir_ + "/elsewhere";
    std::ofstream(target) << "keep\n";
    // The id file path becomes a symlink to another file, and set-up must not write through it.
    ASSERT_EQ(symlink(target.c_str(), idfile().c_str()), 0);
    ASSERT_EQ(InitShare("SRV1", nullptr), 0);
    EXPECT_EQ(read_file(target), "keep\n");
    struct stat st {};
    ASSERT_EQ(lstat(idfile().c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << "replaced by a file of our own";
    EXPECT_EQ(ids().writer, getpid());
}

TEST_F(ShmIdFile, TwoProcessesSettingUpAtOnceShareOneSetOfObjects) {
    // start releases both children together, report carries each child's four ids back, and go
    // keeps them attached until the parent has compared the ids.
    int start[2], report[2];
    ASSERT_EQ(pipe(start), 0);
    ASSERT_EQ(pipe(report), 0);
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    pid_t kids[2];
    for (int k = 0; k < 2; k++) {
        kids[k] = spawn([&, k] {
            close(start[1]);
            close(report[0]);
            close(go[1]);
            // Each child writes its output to a file of its own, so the parent can count the
            // Created and Attached messages after the children end.
            const std::string out = dir_ + "/out" + std::to_string(k);
            int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(fd, 1);
            dup2(fd, 2);
            close(fd);
            char c;
            if (read(start[0], &c, 1) != 1) return 1;
            if (InitShare("SRV1", nullptr) != 0) return 2;
            // Flushing sends the buffered set-up messages to the output file however the child
            // later ends.
            fflush(nullptr);
            auto* r = static_cast<ShareCommObject*>(g_pCommObjectRequest);
            auto* d = static_cast<ShareCommObject*>(g_pCommObjectData);
            // The order is request segment, request set, data segment, data set; the parent
            // compares these slot by slot.
            int line[4] = {r->GetShmID(), r->GetSemID(), d->GetShmID(), d->GetSemID()};
            if (write(report[1], line, sizeof line) != sizeof line) return 3;
            if (read(go[0], &c, 1) != 1) return 4;
            DestroyShareCommObject();
            return 0;
        });
    }
    close(start[0]);
    close(report[1]);
    close(go[0]);
    ASSERT_EQ(write(start[1], "ss", 2), 2);  // both at once
    close(start[1]);
    int got[2][4];
    // Each read takes one child's whole 16-byte report; pipe writes this small are atomic, so the
    // two reports cannot interleave.
    for (auto& g : got) ASSERT_EQ(read(report[0], g, sizeof g), static_cast<ssize_t>(sizeof g));
    close(report[0]);
    // Both children must hold the same ids: one made the set and the other joined it.
    for (int j = 0; j < 4; j++) EXPECT_EQ(got[0][j], got[1][j]);
    const zov_ipc_ids i = ids();
    EXPECT_EQ(i.request_shmid, got[0][0]);
    ASSERT_EQ(write(go[1], "gg", 2), 2);
    close(go[1]);
    for (pid_t k : kids) EXPECT_EQ(wait_child(k), 0);
    int created = 0, attached = 0;
    for (int k = 0; k < 2; k++) {
        const std::string out = read_file(dir_ + "/out" + std::to_string(k));
        created += out.find("Created IPCID(") != std::string::npos;
        attached += out.find("Attached IPCID(") != std::string::npos;
    }
    // Exactly one creation and one attachment means neither child lost the race into making a
    // second set.
    EXPECT_EQ(created, 1);
    EXPECT_EQ(attached, 1);
    expect_alive(i, false);
}

// The cases are -1 and 0 (not running), this process and pid 1 (running), and a child already
// reaped (gone).
TEST(ShmProcesses, IsServerRunningTable) {
    pid_t gone = fork();
    // A child that exits at once and has been reaped leaves a pid that no longer names a process,
    // unless the system has reused it meanwhile.
    if (gone == 0) _exit(0);
    waitpid(gone, nullptr, 0);
    struct Case {
        int pid;
        int alive;
    } cases[] = {{-1, 0}, {0, 0}, {static_cast<int>(getpid()), 1}, {1, 1}, {gone, 0}};
    for (const Case& c : cases) EXPECT_EQ(IsServerRunning(c.pid), c.alive) << c.pid;
}

}  // namespace
