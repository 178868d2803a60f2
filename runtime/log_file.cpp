// The log file: its name, its opening with numbered backups, its wrap after so many lines,
// and the one write of each line, whole, on a file that still has its name.
#include "runtime/log_file.h"

#include <fcntl.h>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "runtime/dates.h"
#include "runtime/env.h"
#include "runtime/msg_internal.h"
#include "runtime/trace.h"

using msg_detail::append;
using msg_detail::build_msg_header;
using msg_detail::kMsgBody;
using msg_detail::kMsgHeader;
using msg_detail::kOwnLinesSource;
using msg_detail::MsgHeader;

FILE* my_stdout = nullptr;

namespace {

constexpr auto& LINE_LIMIT = runtime_globals.log.line_limit;       // messages per log file
constexpr auto& noWrapBackups = runtime_globals.log.backups_kept;  // kept at an opening

// Reads a decimal number from the environment; an unset or empty variable gives fallback.
long env_number(const char* name, long fallback) {
    const char* v = std::getenv(name);
    if (!v || !*v) return fallback;
    return std::strtol(v, nullptr, 10);
}

// Fields of runtime_globals (runtime/runtime_state.h).
constexpr auto& own_log = runtime_globals.log.own;  // the stream u_openPRINTfile opened
constexpr auto& own_dev = runtime_globals.log.own_dev;
constexpr auto& own_ino = runtime_globals.log.own_ino;
constexpr auto& next_name_check = runtime_globals.log.next_name_check;
constexpr auto& lost_lines = runtime_globals.log.lost_lines;  // the log could not take
constexpr auto& lost_on = runtime_globals.log.lost_on;
constexpr auto& lost_dev = runtime_globals.log.lost_dev;
constexpr auto& lost_ino = runtime_globals.log.lost_ino;

void remember_own(FILE* f) {
    own_log = f;
    struct stat st {};
    if (f && fstat(fileno(f), &st) == 0) {
        own_dev = st.st_dev;
        own_ino = st.st_ino;
    } else {
        own_log = nullptr;
    }
}
// True when f is the stream, on the same file, that the lost lines were counted on.
bool lost_on_stream(FILE* f) {
    struct stat st {};
    return f != nullptr && f == lost_on && fstat(fileno(f), &st) == 0 && st.st_dev == lost_dev &&
           st.st_ino == lost_ino;
}

// The lost lines are counted on f from now on.
void lost_move_to(FILE* f) {
    struct stat st {};
    lost_on = f;
    if (f != nullptr && fstat(fileno(f), &st) == 0) {
        lost_dev = st.st_dev;
        lost_ino = st.st_ino;
    } else {
        lost_on = nullptr;
    }
}

// One more line that f could not take.
void lost_one_on(FILE* f) {
    if (!lost_on_stream(f)) lost_lines = 0;  // another stream: nothing lost on it yet
    ++lost_lines;
    lost_move_to(f);
}

double mono_seconds() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Writes all of text to fd, or nothing: a write cut short (a full device, a file size
// limit) is taken back, so a later line never joins a cut one. True when all went out.
bool write_whole(int fd, const char* text, size_t len) {
    size_t done = 0;
    while (done < len) {
        ssize_t n = write(fd, text + done, len - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    if (done == len) return true;
    if (done > 0) {
        const off_t at = lseek(fd, 0, SEEK_CUR);
        if (at >= static_cast<off_t>(done)) {
            const off_t start = at - static_cast<off_t>(done);
            if (ftruncate(fd, start) == 0) lseek(fd, start, SEEK_SET);
        }
    }
    return false;
}

// Opens the log's name again when its directory entry is gone or names another file (the
// directory removed and made again, the file moved away): lines written to a file without
// a name reach nobody. Looked at once a second, on the log u_openPRINTfile opened.
void reopen_if_gone() {
    if (!stder || stder != own_log || !stder_filename[0]) return;
    const double now = mono_seconds();
    if (now < next_name_check) return;
    next_name_check = now + 1.0;
    struct stat open_file {};
    struct stat named {};
    if (fstat(fileno(stder), &open_file) != 0) return;
    if (open_file.st_dev != own_dev || open_file.st_ino != own_ino) return;
    if (stat(stder_filename, &named) == 0 && named.st_dev == open_file.st_dev &&
        named.st_ino == open_file.st_ino)
        return;
    int fd = open(stder_filename, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0) return;  // not possible yet: the old file keeps the lines meanwhile
    FILE* fresh = fdopen(fd, "a");
    if (!fresh) {
        close(fd);
        return;
    }
    const bool carry = lost_on_stream(stder);
    std::fflush(stder);
    std::fclose(stder);
    stder = fresh;
    if (carry) lost_move_to(fresh);  // the count goes on in the new file
    remember_own(fresh);
    char header[kMsgHeader + 1];
    MsgHeader h;
    h.id = "cgn5010";
    h.letter = 'I';
    h.time = true;
    build_msg_header(header, sizeof header, h, kOwnLinesSource, __LINE__);
    char line[kMsgHeader + 1100];
    int n = std::snprintf(line, sizeof line, "%sLog file %s was gone: opened anew\n", header,
                          stder_filename);
    if (n > 0) write_whole(fd, line, std::min(static_cast<size_t>(n), sizeof line - 1));
}

}  // namespace

// One line to the log with one write, flushed at once: a line of any severity reaches the
// file whole or not at all. Returns the characters written, 0 when the log did not take it.
int msg_detail::write_log_line(const char* header, const char* body) {
    reopen_if_gone();
    if (__fpending(stder) > 0) std::fflush(stder);  // what went into the stream directly
    const int fd = fileno(stder);
    if (fd < 0) return 0;
    if (!lost_on_stream(stder)) lost_lines = 0;  // another stream: nothing lost on it yet
    if (lost_lines > 0) {
        char note[160];
        MsgHeader h;
        h.id = "cgn5020";
        h.letter = 'W';
        h.time = true;  // when the log took lines again, as every line of the log tells
        char head[kMsgHeader + 1];
        build_msg_header(head, sizeof head, h, kOwnLinesSource, __LINE__);
        int n = std::snprintf(note, sizeof note, "%s%ld lines could not be written to the log\n",
                              head, lost_lines);
        if (n <= 0 || !write_whole(fd, note, std::min(static_cast<size_t>(n), sizeof note - 1))) {
            ++lost_lines;
            return 0;
        }
        lost_lines = 0;
    }
    char line[kMsgHeader + 128 + kMsgBody + 8];
    int n = std::snprintf(line, sizeof line, "%s%s", header, body);
    if (n <= 0) return 0;
    size_t len = std::min(static_cast<size_t>(n), sizeof line - 1);
    if (len > 0 && static_cast<size_t>(n) > len) line[len - 1] = '\n';
    if (!write_whole(fd, line, len)) {
        lost_one_on(stder);
        return 0;
    }
    return static_cast<int>(len);
}

namespace {

// Name of backup k of the log: the log name with its last character replaced by k.
void backup_name(char* out, size_t cap, int k) {
    size_t n = std::strlen(stder_filename);
    std::snprintf(out, cap, "%.*s%d", static_cast<int>(n ? n - 1 : 0), stder_filename, k);
}

void rotate_backups(int n) {
    char from[1100];
    char to[1100];
    backup_name(to, sizeof to, n);
    std::remove(to);
    for (int k = n - 1; k >= 1; --k) {
        backup_name(from, sizeof from, k);
        backup_name(to, sizeof to, k + 1);
        std::rename(from, to);
    }
    backup_name(to, sizeof to, 1);
    std::rename(stder_filename, to);
}

int read_backup_count() {
    long n = env_number("COLL_NUMOUTBAK", u_trace_on(4) ? 5 : 1);
    if (n < -9)
        n = -n;
    else if (n < 0)
        n = 0;
    else if (n > 9)
        n = 9;
    return static_cast<int>(std::min(n, 9999L));
}

}  // namespace

char* u_createOutputFileName(char* buffer, const char* base) {
    static char shared[1024];
    char* out = buffer ? buffer : shared;
    size_t len = 0;
    out[0] = '\0';
    auto set = [](const char* s) { return s && *s; };
    if (set(env_vars.coll_out)) append(out, 1024, &len, "%s/", env_vars.coll_out);
    if (set(env_vars.hostname)) append(out, 1024, &len, "%s_", env_vars.hostname);
    if (set(env_vars.db_type)) append(out, 1024, &len, "%s_", env_vars.db_type + 1);
    if (set(env_vars.serverid)) append(out, 1024, &len, "%s_", env_vars.serverid);
    append(out, 1024, &len, "%s", base ? base : "");
    return out;
}

FILE* u_openPRINTfile(const char* base) {
    if (noWrapBackups < 0) noWrapBackups = read_backup_count();
    if (!base) base = "col.out";
    if (!stder_filename[0]) u_createOutputFileName(stder_filename, base);
    if (stder) {
        // Opening again replaces the open log; the old stream would otherwise be lost.
        std::fclose(stder);
        stder = nullptr;
    }
    if (noWrapBackups > 0) rotate_backups(noWrapBackups);

    stder = std::fopen(stder_filename, "we");
    remember_own(stder);
    next_name_check = 0;
    if (stder) return stder;

    if (PRINTopenerr == 0)
        std::printf("CAT1995E - Can't open message ouput file: %s\n", stder_filename);
    ++PRINTopenerr;
    stder_filename[0] = '\0';
    if (PRINTopenerr < 2) return u_openPRINTfile("colx.out");
    return nullptr;
}

int check_limit(FILE** stream, const char* base, int* counter) {
    if (!stream || !*stream || !counter) return 0;
    if (LINE_LIMIT < 0) {
        long limit = env_number("COLL_WRAPLINES", 30000);
        LINE_LIMIT = limit < 0 ? 0 : static_cast<int>(std::min(limit, 2147483647L));
    }
    int before = (*counter)++;
    if (LINE_LIMIT == 0 || before < LINE_LIMIT) return 0;

    *counter = 0;
    const bool carry = lost_on_stream(*stream);
    std::fclose(*stream);
    if (stream == &stder) stder = nullptr;
    FILE* fresh = u_openPRINTfile(base);
    *stream = fresh;
    if (carry) lost_move_to(fresh);  // the count goes on in the new file
    if (fresh) {
        // Straight to the file, outside every count: counted, it could wrap and rotate again.
        MsgHeader h;
        h.id = "cgn5000";
        h.letter = 'I';
        char header[kMsgHeader + 1];
        build_msg_header(header, sizeof header, h, kOwnLinesSource, __LINE__);
        char when[49];
        char text[kMsgHeader + 100];
        int n = std::snprintf(text, sizeof text, "%s       File wrapped -- %s\n", header,
                              u_get_time(when, 2));
        if (n > 0 &&
            !write_whole(fileno(fresh), text, std::min(static_cast<size_t>(n), sizeof text - 1)))
            lost_one_on(fresh);
    }
    return 0;
}

int u_openSTDOUTfile(int /*flag*/) {
    char name[1024];
    u_createOutputFileName(name, "col.log");
    // Opened beside standard output first, so that a failure leaves standard output alone.
    int fd = open(name, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return 1;
    std::fflush(stdout);
    int rc = dup2(fd, STDOUT_FILENO);
    close(fd);
    if (rc < 0) return 1;
    my_stdout = stdout;
    return 0;
}
