// Temporary file names and the files made under them.
#include "runtime/tempnames.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>

#include "runtime/env.h"
#include "runtime/files.h"
#include "runtime/msg.h"
#include "runtime/platform.h"
#include "runtime/runtime_state.h"
#include "runtime/trace.h"

namespace {

char retname[1024];
// Fields of runtime_globals (runtime/runtime_state.h).
constexpr auto& TempFileNameI = runtime_globals.temp_names.counter;
constexpr auto& InitPath = runtime_globals.temp_names.dir_made;
constexpr auto& tempDirWarned = runtime_globals.temp_names.dir_warned;

// True when this process is a member of group gid (its own group or a supplementary one).
bool in_my_groups(gid_t gid) {
    if (gid == getegid()) return true;
    gid_t groups[256];
    const int n = getgroups(256, groups);
    for (int i = 0; i < n; ++i)
        if (groups[i] == gid) return true;
    return false;
}

// Whether the files we make in a temporary directory are safe from others. Refused: a
// symbolic link (whoever can write the directory that holds it can point it elsewhere at
// any moment); a directory anyone may write to, or a group we are not in, without the
// sticky bit (they could remove or swap our files); and a directory of another user that
// is not shared with a group of ours (its owner can swap any file in it: one made first
// under our name in /tmp, say). A group-writable directory of one of our groups is
// trusted: that is how a collector and the requesters of several users meet in one pipe
// directory. Departure: an existing directory is otherwise used whoever may write to it.
// Null when it is; otherwise why not, for the warning.
const char* temp_dir_refusal(const char* dir) {
    struct stat st;
    if (lstat(dir, &st) != 0) return nullptr;  // missing: could not be created
    if (S_ISLNK(st.st_mode)) return "a symbolic link";
    if (!S_ISDIR(st.st_mode)) return "not a directory";
    // With the sticky bit only a file's owner (and the directory's) may remove or rename it.
    const bool sticky = (st.st_mode & S_ISVTX) != 0;
    const bool group_writable = (st.st_mode & S_IWGRP) != 0;
    const bool shared = group_writable && in_my_groups(st.st_gid);
    if ((st.st_mode & S_IWOTH) != 0 && !sticky)
        return "anyone may write to it and it has no sticky bit";
    if (group_writable && !shared && !sticky)
        return "a group we are not in may write to it and it has no sticky bit";
    if (st.st_uid == geteuid() || st.st_uid == 0 || shared) return "";
    return "it belongs to another user and is not shared with a group of ours";
}

bool temp_dir_is_ours(const char* dir) {
    const char* why = temp_dir_refusal(dir);
    return why != nullptr && *why == '\0';
}

bool set(const char* field) { return field && *field; }

}  // namespace

char* u_createTempFileName(char* buffer, const char* base, char mode) {
    std::string name;
    if (set(env_vars.localtmpdir)) {
        const char* dir = env_vars.localtmpdir;
        if (!InitPath) {
            InitPath = true;
            // A failure shows in the check below, with the other reasons not to use it.
            (void)mkdir(dir, 0700);
        }
        if (temp_dir_is_ours(dir)) {
            name = dir;
        } else {
            if (!tempDirWarned) {
                tempDirWarned = true;
                // A directory that exists but is unsafe is said to be refused, with why.
                const char* why = temp_dir_refusal(dir);
                if (why == nullptr)
                    PRINT('w', "utf0105", "Could not create path: %s, using '.'\n", dir);
                else
                    PRINT('w', "utf0105", "Refused path: %s (%s), using '.'\n", dir, why);
            }
            name = ".";
        }
        name += "/";
    }
    if (set(env_vars.hostname)) name += std::string(env_vars.hostname) + "_";
    if (set(env_vars.db_type)) name += std::string(env_vars.db_type + 1) + "_";
    if (set(env_vars.serverid)) name += std::string(env_vars.serverid) + "_";
    if (mode != 'n' && mode != 'N') {
        char stamp[16] = "000000";
        time_t now = u_time_now();
        struct tm tm;
        if (localtime_r(&now, &tm)) std::strftime(stamp, sizeof stamp, "%H%M%S", &tm);
        if (TempFileNameI > 100) TempFileNameI = 0;
        ++TempFileNameI;
        name += stamp + std::to_string(TempFileNameI) + "_" + std::to_string(getpid()) + "_";
    }
    if (base) name += base;

    char* out = buffer ? buffer : retname;
    size_t n = name.size() < sizeof retname - 1 ? name.size() : sizeof retname - 1;
    std::memcpy(out, name.data(), n);
    out[n] = '\0';
    return out;
}

int u_createTempFile(const char* name) {
    if (!name || !*name) {
        errno = EINVAL;
        return -1;
    }
    return open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}
