// A private directory (id file, lock file) and a shared-memory configuration for the
// transport tests. Every System V object a test makes is recorded (track) or named in
// the id file; when the test ends none of them may be left, and any that is gets removed.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "comm/comm_object.h"
#include "comm/ipc_idfile.h"
#include "comm/share_comm_object.h"
#include "comm/shm_transport.h"
#include "comm/zovcomm.h"
#include "runtime/env.h"
#include "runtime/msg.h"
#include "runtime/platform.h"
#include "testing/child_support.h"
#include "testing/comm_state_fixture.h"
#include "testing/stub_collector.h"

inline bool shm_exists(int id) {
    struct shmid_ds ds {};
    return id >= 0 && shmctl(id, IPC_STAT, &ds) == 0;
}
inline bool sem_exists(int id) {
    struct semid_ds ds {};
    zov_semun arg{};
    arg.buf = &ds;
    return id >= 0 && semctl(id, 0, IPC_STAT, arg) == 0;
}

class ShmFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        saved_ = env_vars;
        dir_ = make_test_dir("zovshm_test_");
        ASSERT_NE(dir_, "");
        use_test_config(dir_.data(), nullptr);  // shared memory
        wait_timeout = 3;
        // As in every program of the system: a write to a child that has ended fails (and
        // fails the test) rather than end the whole test program with SIGPIPE.
        old_pipe_ = signal(SIGPIPE, SIG_IGN);
    }

    void TearDown() override {
        for (pid_t child : children_) kill_child(child);
        DestroyShareCommObject();
        zov_ipc_ids ids{};
        if (zov_ipc_read_idfile(idfile().c_str(), &ids)) {
            shm_ids_.insert({ids.request_shmid, ids.data_shmid});
            sem_ids_.insert({ids.request_semid, ids.data_semid});
        }
        for (int id : shm_ids_) {
            EXPECT_FALSE(shm_exists(id)) << "segment " << id << " left behind";
            if (shm_exists(id)) shmctl(id, IPC_RMID, nullptr);
        }
        for (int id : sem_ids_) {
            EXPECT_FALSE(sem_exists(id)) << "semaphore set " << id << " left behind";
            if (sem_exists(id)) semctl(id, 0, IPC_RMID);
        }
        remove_test_dir(dir_);
        env_vars = saved_;
        u_platform_reset();
        signal(SIGPIPE, old_pipe_);
    }

    // Records the objects of a transport object so that the test must remove them.
    void track(const ShareCommObject* o) {
        shm_ids_.insert(o->GetShmID());
        sem_ids_.insert(o->GetSemID());
    }
    void track_current() {
        for (ZOVCommObject* o : {g_pCommObjectRequest, g_pCommObjectData}) {
            if (auto* s = dynamic_cast<ShareCommObject*>(o)) track(s);
        }
    }

    // Runs `body` in a child process (which ends with its result) and records it.
    template <class F>
    pid_t spawn(F body) {
        fflush(nullptr);
        pid_t pid = fork();
        if (pid == 0) {
            int rc = 99;
            rc = body();
            _exit(rc);
        }
        children_.push_back(pid);
        return pid;
    }
    // The collector's side in a child, serving every request through zovcomm as the request
    // server does, its lines appended whole to `log` (read at any time): `fill` gives each
    // block its rows; a get of QUIT ends it in order ("term", "shut") with no answer.
    pid_t start_serving_collector(const std::string& log, void (*fill)(curs_list* block)) {
        ReadySignal ready;
        EXPECT_TRUE(ready.ok());
        const pid_t pid = spawn([&ready, &log, fill] {
            stder = fopen(log.c_str(), "a");
            setvbuf(stder, nullptr, _IONBF, 0);
            StubCollector opt;
            opt.requests = 1000000;
            opt.max_turns = 1000000;
            opt.shm = true;
            opt.idle_ms = 0;
            return run_stub_collector(opt, ready, [fill](comm_anchor* a, curs_list* block) {
                if (strcmp(block->cursor, "QUIT") == 0) {
                    zovcomm("term", a);
                    zovcomm("shut", static_cast<comm_anchor*>(nullptr));
                    _exit(0);
                }
                fill(block);
                return static_cast<int>(stub_put);
            });
        });
        EXPECT_TRUE(ready.wait()) << "the collector's side never got ready";
        return pid;
    }
    // Gets QUIT (one-second gets, at most `tries`) until the collector started by
    // start_serving_collector has ended; true when it has (and it is no longer a child to
    // end), false when it never quit.
    bool quit_collector(comm_anchor* anchor, pid_t collector, int tries) {
        wait_timeout = 1;
        bool ended = false;
        for (int i = 0; i < tries && !ended; ++i) {
            zovcomm("get", anchor, "QUIT");
            ended = waitpid(collector, nullptr, WNOHANG) == collector;
        }
        if (ended) children_.erase(std::find(children_.begin(), children_.end(), collector));
        return ended;
    }
    // The child's exit status (100 + signal when killed), -1 when it is not ours.
    int wait_child(pid_t pid) {
        const int status = child_status(pid);
        if (status == -1) return -1;
        for (auto it = children_.begin(); it != children_.end(); ++it) {
            if (*it == pid) {
                children_.erase(it);
                break;
            }
        }
        return status;
    }

    // The id file of this configuration: dir/host_ZEM100 without Z_server_base.
    std::string idfile() const { return dir_ + "/h1_EM100_SRV1_SRV1_ZEM100_h1"; }

    std::string dir_;
    ENV_VARS saved_{};
    void (*old_pipe_)(int) = SIG_DFL;
    std::set<int> shm_ids_, sem_ids_;
    std::vector<pid_t> children_;
};

// A fixture whose test starts with the request and data objects made (as the collector
// makes them) and recorded; req_ and data_ are the two.
class ShmObjectsFixture : public ShmFixture {
  protected:
    void SetUp() override {
        ShmFixture::SetUp();
        int ids[4];
        ASSERT_EQ(CreateShareCommObject(nullptr, &ids[0], &ids[1], &ids[2], &ids[3]), 1);
        track_current();
        req_ = static_cast<ShareCommObject*>(g_pCommObjectRequest);
        data_ = static_cast<ShareCommObject*>(g_pCommObjectData);
    }
    // Sets both semaphores of a set ("available", "filled").
    void set_sems(ShareCommObject* o, unsigned short available, unsigned short filled) {
        unsigned short v[2] = {available, filled};
        zov_semun arg{};
        arg.array = v;
        ASSERT_EQ(semctl(o->GetSemID(), 0, SETALL, arg), 0);
    }
    ShareCommObject* req_ = nullptr;
    ShareCommObject* data_ = nullptr;
};
