// The search for definition files.
#include "runtime/input_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "runtime/env.h"
#include "runtime/msg.h"
#include "runtime/trace.h"

namespace {

bool set(const char* field) { return field && *field; }

}  // namespace

FILE* u_fopen_regular(const char* path, bool* not_regular) {
    *not_regular = false;
    // Without O_NONBLOCK the open of a FIFO waits for a writer before the check can refuse it.
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        *not_regular = true;
        close(fd);
        errno = EINVAL;
        return nullptr;
    }
    const int flags = fcntl(fd, F_GETFL);
    if (flags != -1) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    FILE* f = fdopen(fd, "r");
    if (f == nullptr) close(fd);
    return f;
}

namespace {

// u_openInputFile_1, telling the search whether the path was refused for its kind.
FILE* open_one(const char* path, bool* refused) {
    FILE* f = u_fopen_regular(path, refused);
    if (f) {
        PRINT('i', "uoi0025", "File %s opened\n", path);
    } else if (*refused) {
        // Reading it would hang the start-up on a FIFO or grow without end on a device.
        PRINT('e', "uoi0035", "%s is not a regular file and is not read\n", path);
    } else if (trace_all) {
        PRINT('t', "uoi0030", "Could not open %s\n", path);
    }
    return f;
}

}  // namespace

FILE* u_openInputFile_1(const char* path) {
    bool refused = false;
    return open_one(path, &refused);
}

FILE* u_openInputFile(const char* name) {
    for (int k = 0; k < 4; ++k) {
        const char* code = u_db_type(k);
        if (!code) return nullptr;
        std::string file = std::string(code) + (name ? name : "") + ".ctl";
        std::string home = set(env_vars.coll_home) ? std::string(env_vars.coll_home) + "/" : "";
        std::string server = set(env_vars.serverid) ? std::string(env_vars.serverid) : "";
        std::string ctl = set(env_vars.ctl_home) ? std::string(env_vars.ctl_home) + "/" : "";
        const std::string paths[4] = {
            home + (server.empty() ? "" : server + "/") + file,
            home + (server.empty() ? "" : server + "_") + file,
            home + file,
            ctl + file,
        };
        std::string looked;
        for (const std::string& p : paths) {
            bool refused = false;
            if (FILE* f = open_one(p.c_str(), &refused)) return f;
            // The file the user wrote is there but cannot be read: another one further on
            // would be read in its place without a word.
            if (refused) return nullptr;
            if ((looked + " ").find(" " + p + ",") == std::string::npos) looked += " " + p + ",";
        }
        looked.pop_back();
        // The text goes on to say where the file was looked for and which setting names it.
        PRINT('e', "uoi0055",
              "Could not find a %s file; looked for:%s (its first three letters are the product "
              "code: COLL_VERSION or -dbtype, zov when unset)\n",
              file.c_str(), looked.c_str());
    }
    return nullptr;
}
