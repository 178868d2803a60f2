// The IPC id file, its lock file and the set-up of the shared objects.
#include "comm/ipc_idfile.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "comm/comm_support.h"
#include "comm/share_comm_object.h"
#include "comm/shm_layout.h"
#include "comm/shm_timing.h"
#include "comm/test_seams.h"
#include "runtime/dates.h"
#include "runtime/env.h"
#include "runtime/files.h"
#include "runtime/msg.h"
#include "runtime/platform.h"
#include "runtime/tempnames.h"
#include "runtime/trace.h"

namespace {

const char* text_or_empty(const char* s) { return s ? s : ""; }

// A regular file owned by us, opened without following a symbolic link.
bool ours(int fd) {
    struct stat st {};
    return fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid();
}

bool both_exist() { return g_pCommObjectRequest && g_pCommObjectData; }

}  // namespace

std::string zov_ipc_idfile_name() {
    std::string base = std::string(text_or_empty(env_vars.serverid)) + "_" +
                       text_or_empty(env_vars.db_type) + "_" + text_or_empty(env_vars.hostname);
    char buffer[1024];
    u_createTempFileName(buffer, base.c_str(), 'n');
    return buffer;
}

bool zov_ipc_read_idfile(const char* path, zov_ipc_ids* ids) {
    int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    if (!ours(fd)) {
        PRINT('e', "ush0040", "IPC id file %s is not a regular file of ours; ignored\n", path);
        close(fd);
        return false;
    }
    char text[256];
    ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0) return false;
    text[n] = '\0';
    return sscanf(text, "%d %d %d %d %d %d", &ids->partner, &ids->writer, &ids->request_shmid,
                  &ids->request_semid, &ids->data_shmid, &ids->data_semid) == 6;
}

// Writes the file through a new temporary file beside it and rename; true on success.
static bool zov_ipc_write_idfile(const char* path, const zov_ipc_ids& ids) {
    char line[128];
    int len = snprintf(line, sizeof line, "%d %d %d %d %d %d\n", ids.partner, ids.writer,
                       ids.request_shmid, ids.request_semid, ids.data_shmid, ids.data_semid);
    std::string temp = std::string(path) + ".tmp" + std::to_string(getpid());
    unlink(temp.c_str());  // a leftover of our own earlier crash
    int fd = u_createTempFile(temp.c_str());
    if (fd < 0) return false;
    bool ok = write(fd, line, static_cast<size_t>(len)) == len;
    ok = close(fd) == 0 && ok;
    if (ok && rename(temp.c_str(), path) == 0) return true;
    unlink(temp.c_str());
    return false;
}

int IsServerRunning(int pid) {
    if (pid < 1) return 0;
    const int alive = kill(pid, 0) == 0 || errno == EPERM;
    if (u_trace_on(5)) PRINT('t', "ush0400", "kill(%d, 0): %s\n", pid, alive ? "alive" : "gone");
    return alive;
}

int AmICollector(int pid) {
    if (!IsServerRunning(pid)) return 0;
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/comm", pid);
    FILE* f = fopen(path, "re");
    if (!f) return 0;
    char comm[64] = "";
    const bool got = fgets(comm, sizeof comm, f) != nullptr;
    fclose(f);
    return got && strstr(comm, "coll") ? 1 : 0;
}

namespace {
// The objects made by the set-up, as what they are (g_pCommObject* may hold others).
constexpr auto& s_request = comm_globals.shm.share_request;
constexpr auto& s_data = comm_globals.shm.share_data;
}  // namespace

int CreateShareCommObject(const char* /*name*/, int* requestShmid, int* requestSemid,
                          int* dataShmid, int* dataSemid) {
    auto* request = new ShareCommObject(ZOV_SHARE_REQUEST, shm::REQ_SIZE, IPC_PRIVATE, 1,
                                        ZOV_SHM_CREATE_FLAGS, ZOV_SHM_CREATE_FLAGS);
    g_pCommObjectRequest = request;
    if (!request->IsGood()) PRINT('e', "ush0034", "Failed to create Request object\n");
    auto* data = new ShareCommObject(ZOV_SHARE_DATA, shm::DATA_SIZE, IPC_PRIVATE, 1,
                                     ZOV_SHM_CREATE_FLAGS, ZOV_SHM_CREATE_FLAGS);
    g_pCommObjectData = data;
    if (!data->IsGood()) PRINT('e', "ush0035", "Failed to create Data object\n");
    data->PairWith(request);
    s_request = request;
    s_data = data;
    *requestShmid = request->GetShmID();
    *requestSemid = request->GetSemID();
    *dataShmid = data->GetShmID();
    *dataSemid = data->GetSemID();
    return request->IsGood() && data->IsGood();
}

int AttachShareCommObject(int requestShmid, int requestSemid, int dataShmid, int dataSemid) {
    auto* request =
        new ShareCommObject(ZOV_SHARE_REQUEST, requestShmid, requestSemid, ZOV_SHARE_BY_ID);
    g_pCommObjectRequest = request;
    if (!request->IsGood()) PRINT('e', "ush0036", "Failed to attach Request object\n");
    auto* data = new ShareCommObject(ZOV_SHARE_DATA, dataShmid, dataSemid, ZOV_SHARE_BY_ID);
    g_pCommObjectData = data;
    if (!data->IsGood()) PRINT('e', "ush0037", "Failed to attach Data object\n");
    data->PairWith(request);
    s_request = request;
    s_data = data;
    return request->IsGood() && data->IsGood();
}

ShareCommObject* zov_share_request() {
    return s_request && g_pCommObjectRequest == s_request ? s_request : nullptr;
}

ShareCommObject* zov_share_data() {
    return s_data && g_pCommObjectData == s_data ? s_data : nullptr;
}

void DestroyShareCommObject() {
    s_request = nullptr;
    s_data = nullptr;
    if (g_pCommObjectData == g_pCommObjectRequest) g_pCommObjectData = nullptr;  // one object
    delete g_pCommObjectRequest;
    g_pCommObjectRequest = nullptr;
    delete g_pCommObjectData;
    g_pCommObjectData = nullptr;
}

void DetachShareCommObject() { DestroyShareCommObject(); }

namespace {

bool same_ids(const zov_ipc_ids& a, const zov_ipc_ids& b) {
    return a.partner == b.partner && a.writer == b.writer && a.request_shmid == b.request_shmid &&
           a.request_semid == b.request_semid && a.data_shmid == b.data_shmid &&
           a.data_semid == b.data_semid;
}

// Whether the id file still holds what was read from it (`had`: there was a usable one).
bool idfile_unchanged(const char* idFile, bool had, const zov_ipc_ids& read_before) {
    zov_ipc_ids now{};
    const bool has = zov_ipc_read_idfile(idFile, &now);
    return has == had && (!had || same_ids(now, read_before));
}

// One read-decide-rewrite of the id file. With `locked` false this process waited past the
// bound for the lock: it attaches to live objects without rewriting the file (only the
// file's writer needs the lock), and creates only where nothing usable is named.
int create_share(const char* idFile, bool locked) {
    if (both_exist()) return 0;
    // A set-up that stopped while it held the lock (or that set up without it) may find the
    // file rewritten meanwhile by one that went on: its view is stale, so it lets its
    // objects go and decides again rather than write over the file the others now use.
    for (int attempt = 0;; ++attempt) {
        zov_ipc_ids old{};
        bool attach = false;
        int partner = -1;
        const bool had = zov_ipc_read_idfile(idFile, &old);
        if (had) {
            const bool alive1 = IsServerRunning(old.partner);
            const bool alive2 = IsServerRunning(old.writer);
            unsigned long req_users = 0, data_users = 0;
            const bool req_ok = zov_shm_check(old.request_shmid, shm::REQ_SIZE, &req_users);
            const bool data_ok = zov_shm_check(old.data_shmid, shm::DATA_SIZE, &data_users);
            const bool req_sem_ok = zov_sem_check(old.request_semid, 2);
            const bool data_sem_ok = zov_sem_check(old.data_semid, 2);
            const bool valid = req_ok && data_ok && req_sem_ok && data_sem_ok;
            if (valid && (alive1 || alive2 || req_users > 0 || data_users > 0)) {
                attach = true;
                partner = alive1 ? old.partner : old.writer;
                // A live collector stays named, so that a second collector finds it.
                if (!AmICollector(partner) && AmICollector(old.writer)) partner = old.writer;
            } else {
                // Nobody uses them any longer: remove what is ours and of the right shape.
                if (req_ok && req_users == 0) zov_shm_remove(old.request_shmid);
                if (data_ok && data_users == 0) zov_shm_remove(old.data_shmid);
                if (req_sem_ok && (!req_ok || req_users == 0)) zov_sem_remove(old.request_semid);
                if (data_sem_ok && (!data_ok || data_users == 0)) zov_sem_remove(old.data_semid);
            }
        }
        char when[64];
        zov_ipc_ids ids{};
        bool made = false;
        if (attach) {
            ids = old;
            made = AttachShareCommObject(old.request_shmid, old.request_semid, old.data_shmid,
                                         old.data_semid) != 0;
        } else {
            made = CreateShareCommObject(nullptr, &ids.request_shmid, &ids.request_semid,
                                         &ids.data_shmid, &ids.data_semid) != 0;
            partner = -1;
        }
        if (zov_ipc_setup_pause) zov_ipc_setup_pause();
        if (attempt < 3 && !idfile_unchanged(idFile, had, old)) {
            DestroyShareCommObject();
            continue;
        }
        if (!made) {
            if (!attach) PRINT('e', "ush0033", "Failed to initialize share memory and semaphore\n");
            DestroyShareCommObject();
            return -1;
        }
        if (attach) {
            PRINT('a', "ush0035", "Attached IPCID(%s): %d %d %d %d\n", u_get_time(when, 1),
                  ids.request_shmid, ids.request_semid, ids.data_shmid, ids.data_semid);
            // Without the lock the file stays as its last writer left it.
            if (!locked) return 0;
        } else {
            PRINT('a', "ush0034", "Created IPCID(%s): %d %d %d %d\n", u_get_time(when, 1),
                  ids.request_shmid, ids.request_semid, ids.data_shmid, ids.data_semid);
        }
        ids.partner = partner;
        ids.writer = static_cast<int>(getpid());
        if (!zov_ipc_write_idfile(idFile, ids)) {
            PRINT('e', "ush0032", "Cannot open file: %s\n", idFile);
            DestroyShareCommObject();
            return -1;
        }
        return 0;
    }
}

// Takes the whole-file write lock on fd, trying again after a pause that grows from half a
// millisecond to 50 ms, for at most `wait_ms`. 1 taken, 0 still held by another process
// then, -1 an error (errno set).
int lock_within(int fd, long wait_ms) {
    const int64_t start = comm_now_ms();
    long pause_us = 500;
    for (;;) {
        if (lock_reg(fd, F_SETLK, F_WRLCK, 0, SEEK_SET, 0) == 0) return 1;
        if (errno != EACCES && errno != EAGAIN && errno != EINTR) return -1;
        const long left_ms = wait_ms - static_cast<long>(comm_now_ms() - start);
        if (left_ms <= 0) return 0;
        u_pause_us(std::min(pause_us, left_ms * 1000));
        pause_us = std::min(pause_us * 2, 50000L);
    }
}

// The process that holds a lock on fd, or 0.
int lock_holder(int fd) {
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    if (fcntl(fd, F_GETLK, &fl) != 0 || fl.l_type == F_UNLCK) return 0;
    return static_cast<int>(fl.l_pid);
}

}  // namespace

void (*zov_ipc_setup_pause)() = nullptr;

int CreateShare(const char* /*name*/, const char* idFile) { return create_share(idFile, true); }

int InitShare(const char* serverid, const char* /*ctlHome*/) {
    if (!env_vars.tmpdir) get_envs(&env_vars);
    const std::string idFile = zov_ipc_idfile_name();
    const std::string lockFile = idFile + "-lk";
    int fd = open(lockFile.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0 && !ours(fd)) {
        close(fd);
        fd = -1;
    }
    FILE* lock = fd >= 0 ? fdopen(fd, "w") : nullptr;
    if (!lock) {
        if (fd >= 0) close(fd);
        PRINT('e', "ush0560", "Cannot open lock file: %s\n", lockFile.c_str());
        return -1;
    }
    if (u_trace_on(5)) PRINT('t', "ush0550", "locking file %s\n", lockFile.c_str());
    // Waiting without bound would hold every later set-up behind one that stopped while it
    // held the lock: the wait ends after a few seconds and the set-up goes on without it.
    const int got = lock_within(fileno(lock), shm::IDFILE_LOCK_WAIT_MS);
    if (got < 0) {
        const int err = errno;
        PRINT('e', "cgn3985", "Write_lock error %d on %s. %s\n", err, lockFile.c_str(),
              std::strerror(err));
        fclose(lock);
        return -1;
    }
    if (got == 0) {
        PRINT('i', "ush0580", "Lock file %s held by process %d for %ld ms; setting up without it\n",
              lockFile.c_str(), lock_holder(fileno(lock)), shm::IDFILE_LOCK_WAIT_MS);
        fclose(lock);
        return create_share(idFile.c_str(), false) == 0 ? 0 : -1;
    }
    if (ftruncate(fileno(lock), 0) != 0) { /* the pid below is informative only */
    }
    const int rc = CreateShare(serverid, idFile.c_str());
    fprintf(lock, "%d\n", static_cast<int>(getpid()));
    fflush(lock);
    if (u_trace_on(5)) PRINT('t', "ush0570", "Unlock file %s\n", lockFile.c_str());
    issue_unlock(lock, lockFile.c_str(), 1);
    fclose(lock);
    return rc == 0 ? 0 : -1;
}
