// Moving channel lines between a parent and its database access child: the parent's send
// and time-limited receive over the child's pipes, and the child's reads of its standard
// input (plain, or under a deadline that a signal can end) and writes to its parent.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "runtime/alloc.h"
#include "runtime/msg.h"
#include "runtime/pcc.h"
#include "runtime/platform.h"
#include "runtime/trace.h"

int grwtSec = 0;

// The parent's line buffer over a child's stdout pipe, kept in the child's record from the
// first receive on. Room for one whole line (3000 characters and a newline) plus a read.
struct pcc_stream {
    char data[4096];
    int32_t start;       // first unread byte
    int32_t end;         // end of the buffered bytes
    int32_t eof;         // the pipe reached its end
    int32_t discarding;  // skipping the rest of an overlong line up to its newline
};

namespace {

double now_mono() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Waits up to ms milliseconds for fd to be ready for events; retries after a signal.
// 1 ready, 0 timed out, -1 error.
int poll_one(int fd, short events, int ms) {
    double deadline = now_mono() + ms / 1000.0;
    for (;;) {
        struct pollfd p {
            fd, events, 0
        };
        int left = static_cast<int>((deadline - now_mono()) * 1000.0 + 0.999);
        if (left < 0) left = 0;
        int r = poll(&p, 1, left);
        if (r > 0) return 1;
        if (r == 0) return 0;
        if (errno != EINTR) return -1;
    }
}

enum class line_result { line, eof, timeout, error, skipped, stopped };

// The child's stop on a signal (pcc_receive_collector_stop): the flag its handler sets and
// the signal mask its waits run under.
volatile sig_atomic_t* stop_flag = nullptr;
sigset_t stop_wait_mask;

// As poll_one for the child's standard input, under the stop's mask: the held signals are
// let in only here, so one that came earlier is delivered now. -2 when the flag is set.
int poll_stoppable(int fd, int ms) {
    double deadline = now_mono() + ms / 1000.0;
    for (;;) {
        if (*stop_flag) return -2;
        struct pollfd p {
            fd, POLLIN, 0
        };
        double left = std::max(0.0, deadline - now_mono());
        struct timespec ts;
        ts.tv_sec = static_cast<time_t>(left);
        ts.tv_nsec = static_cast<long>((left - static_cast<double>(ts.tv_sec)) * 1e9);
        int r = ppoll(&p, 1, &ts, &stop_wait_mask);
        if (r > 0) return 1;
        if (r == 0) return 0;
        if (errno != EINTR) return -1;
    }
}

// Takes the next complete line out of the stream buffer into buf (without its newline).
// Returns took_line when a line was delivered, took_none when none is complete yet, and
// took_skipped after skipping an overlong line (or starting to skip one).
enum take_result { took_none, took_line, took_skipped };
take_result take_line(pcc_stream* s, char* buf) {
    for (;;) {
        char* from = s->data + s->start;
        int avail = s->end - s->start;
        char* nl = static_cast<char*>(std::memchr(from, '\n', static_cast<size_t>(avail)));
        if (s->discarding) {
            if (!nl) {
                s->start = s->end;
                return took_none;
            }
            s->discarding = 0;
            s->start += static_cast<int32_t>(nl - from) + 1;
            continue;
        }
        if (nl) {
            int len = static_cast<int>(nl - from);
            if (len > pcc_line_max) {
                PRINT('w', "uex5915", "Line of %d characters skipped (longer than a record).\n",
                      len);
                s->start += len + 1;
                return took_skipped;
            }
            std::memcpy(buf, from, static_cast<size_t>(len));
            buf[len] = '\0';
            s->start += len + 1;
            return took_line;
        }
        if (avail > pcc_line_max) {
            PRINT('w', "uex5915",
                  "Line of more than %d characters skipped (longer than a record).\n",
                  pcc_line_max);
            s->discarding = 1;
            s->start = s->end;
            return took_skipped;
        }
        return took_none;
    }
}

// Reads the next line of fd through s into buf, waiting until deadline (monotonic seconds).
// With report_skips an overlong line is reported (skipped) instead of passed over; with
// stoppable (the child's standard input) the wait ends on the stop flag, when one is set.
line_result read_line(pcc_stream* s, int fd, char* buf, double deadline, bool report_skips = false,
                      bool stoppable = false) {
    for (;;) {
        take_result t = take_line(s, buf);
        if (t == took_line) return line_result::line;
        if (t == took_skipped) {
            if (report_skips) return line_result::skipped;
            continue;
        }
        if (s->eof) {
            int avail = s->end - s->start;
            if (avail > 0 && !s->discarding) {
                // A last line without a newline is still a line.
                std::memcpy(buf, s->data + s->start, static_cast<size_t>(avail));
                buf[avail] = '\0';
                s->start = s->end;
                return line_result::line;
            }
            return line_result::eof;
        }
        if (s->start > 0) {
            std::memmove(s->data, s->data + s->start, static_cast<size_t>(s->end - s->start));
            s->end -= s->start;
            s->start = 0;
        }
        double left = deadline - now_mono();
        if (left <= 0) return line_result::timeout;
        // A far deadline (no limit) is waited for a day at a time.
        const int ms = static_cast<int>(std::min(left, 86400.0) * 1000.0 + 0.999);
        int r = stoppable && stop_flag ? poll_stoppable(fd, ms) : poll_one(fd, POLLIN, ms);
        if (r == 0) continue;  // the deadline test above decides
        if (r == -2) return line_result::stopped;
        if (r < 0) return line_result::error;
        ssize_t n = read(fd, s->data + s->end, sizeof s->data - static_cast<size_t>(s->end));
        if (n > 0) {
            s->end += static_cast<int32_t>(n);
        } else if (n == 0) {
            s->eof = 1;
        } else if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
            if (u_trace_on(5))
                PRINT('t', "uex5990", "read() returned -1. errno=%d %s\n", errno, strerror(errno));
            return line_result::error;
        }
    }
}

}  // namespace

int getReadWaitTime() {
    if (grwtSec > 0) return grwtSec;
    int sec = 0;
    if (const char* v = std::getenv("COLL_WAIT_TIMEOUT")) sec = std::atoi(v);
    if (sec < 1 || sec > 120) sec = u_trace_on(7) ? 20 : 5;
    grwtSec = sec;
    return grwtSec;
}

pcc_send_result pcc_send_sql(char* line, execopt* opts) {
    int fd = -1;
    if (u_exec_get_fh(&fd, nullptr, opts) & 5) {
        u_msg(nullptr, __FILE__, __LINE__, "w", "uex4920", "No pipe handle for child stdin.");
        return pcc_no_stdin;
    }
    if (u_trace_on(5)) PRINT('t', "uex4922", "Sending '%.100s'\n", line);
    size_t len = std::strlen(line);
    line[len] = '\n';
    line[len + 1] = '\0';
    size_t want = len + 1;
    // The write end is non-blocking: a full pipe is waited for one second at a time, at
    // most eight attempts in all; a child that has gone gives EPIPE (SIGPIPE is ignored).
    for (int attempt = 1;; ++attempt) {
        ssize_t n = write(fd, line, want);
        if (n >= 0) {
            if (static_cast<size_t>(n) < want) {
                u_msg(nullptr, __FILE__, __LINE__, "w", "uex4960",
                      "Only %d bytes of %d were written", static_cast<int>(n),
                      static_cast<int>(want));
                return pcc_short_write;
            }
            return pcc_sent;
        }
        int err = errno;
        if (err == EINTR) {
            --attempt;
            continue;
        }
        if (u_trace_on(5))
            PRINT('t', "uex4940", "write() returned -1. errno=%d %s\n", err, strerror(err));
        if (err != EAGAIN && err != EWOULDBLOCK) return pcc_write_failed;
        if (attempt >= 8) return pcc_write_failed;
        poll_one(fd, POLLOUT, 1000);
    }
}

int pcc_receive_sql(char* buf, execopt* opts) {
    std::memset(buf, ' ', 13);
    createProcessComm* cpc = opts ? opts->ihandle : nullptr;
    int fd = -1;
    if (!cpc || (u_exec_get_fh(nullptr, &fd, opts) & 2)) {
        u_msg(nullptr, __FILE__, __LINE__, "w", "uex5900", "Could not get fd");
        buf[1] = '\0';
        return 0;
    }
    if (!cpc->outStream) {
        cpc->outStream = static_cast<pcc_stream*>(U_MALLOC(sizeof(pcc_stream)));
        std::memset(cpc->outStream, 0, sizeof(pcc_stream));
    }
    double deadline = now_mono() + getReadWaitTime();
    switch (read_line(cpc->outStream, fd, buf, deadline)) {
        case line_result::line:
            opts->processRC = pRC_ok;
            break;
        case line_result::timeout:
            // Reads as the end of the answer, as it always did; processRC tells the caller
            // that the answer may be incomplete.
            opts->processRC = pRC_timedout;
            buf[1] = 'Z';
            buf[2] = '\0';
            break;
        case line_result::eof:
        case line_result::error:
        case line_result::skipped:
        case line_result::stopped:
            buf[0] = '\0';
            buf[1] = '\0';
            break;
    }
    return static_cast<unsigned char>(buf[1]);
}

int pcc_send_collector(const char* line, FILE* stream) {
    if (u_trace_on(7)) PRINT('t', "uex5987", "sending to collector: %.70s\n", line);
    if (fprintf(stream, "%s\n", line) < 0 || fflush(stream) != 0) {
        int err = errno;
        if (trace_all)
            PRINT('e', "uex5988", "fprint to collector failed, errno %d %s\n", err, strerror(err));
        return 4;
    }
    return 0;
}

int pcc_receive_collector(char* buf) {
    for (;;) {
        errno = 0;
        if (!fgets(buf, pcc_line_max + 2, stdin)) {
            if (ferror(stdin)) {
                int err = errno;
                if (err == EINTR) {
                    clearerr(stdin);
                    continue;
                }
                u_msg(nullptr, __FILE__, __LINE__, "e", "uex5993",
                      "Error reading from stdin pipe.  errno=%d %s", err, strerror(err));
                u_exit(2);
            }
            buf[0] = '\0';
            buf[1] = '\0';
            return 0;
        }
        size_t len = std::strlen(buf);
        if (len > static_cast<size_t>(pcc_line_max) && buf[len - 1] != '\n') {
            // More than a record: skip the rest of the line, never read it as a record.
            int c;
            while ((c = fgetc(stdin)) != EOF && c != '\n') {
            }
            PRINT('w', "uex5915",
                  "Line of more than %d characters skipped (longer than a record).\n",
                  pcc_line_max);
            continue;
        }
        if (len >= 2 && buf[len - 1] == '\n') buf[len - 1] = '\0';
        if (u_trace_on(7)) PRINT('t', "uex5995", "read from stdin pipe. '%.70s'\n", buf);
        return static_cast<unsigned char>(buf[1]);
    }
}

namespace {
// The child's own line buffer over its standard input; nothing else reads stdin.
pcc_stream child_in;
}  // namespace

void pcc_receive_collector_restart() { child_in = pcc_stream{}; }

void pcc_receive_collector_stop(volatile sig_atomic_t* flag, const sigset_t* wait_mask) {
    stop_flag = flag && wait_mask ? flag : nullptr;
    if (stop_flag) stop_wait_mask = *wait_mask;
}

int pcc_receive_collector_wait(char* buf, int wait_seconds) {
    pcc_stream& in = child_in;
    double deadline = now_mono() + (wait_seconds > 0 ? wait_seconds : 1e12);
    buf[0] = '\0';
    switch (read_line(&in, 0, buf, deadline, true, true)) {
        case line_result::line:
            if (u_trace_on(7)) PRINT('t', "uex5995", "read from stdin pipe. '%.70s'\n", buf);
            return pcc_read_line;
        case line_result::skipped:
            return pcc_read_toolong;
        case line_result::timeout:
            return pcc_read_timeout;
        case line_result::eof:
            return pcc_read_eof;
        case line_result::stopped:
            return pcc_read_stopped;
        case line_result::error:
            break;
    }
    int err = errno;
    u_msg(nullptr, __FILE__, __LINE__, "e", "uex5993",
          "Error reading from stdin pipe.  errno=%d %s", err, strerror(err));
    return pcc_read_error;
}

int pcc_receive_sql_1(char* buf, int* lenInOut, int fd) {
    ssize_t n;
    do {
        n = read(fd, buf, static_cast<size_t>(*lenInOut > 0 ? *lenInOut : 0));
    } while (n < 0 && errno == EINTR);
    if (n < 0 && u_trace_on(5))
        PRINT('t', "uex5990", "read() returned -1. errno=%d %s\n", errno, strerror(errno));
    *lenInOut = static_cast<int>(n);
    return 0;
}

void terminate() {
    u_msg(nullptr, __FILE__, __LINE__, "w", "utx0900", "entered terminate -- why?");
}
