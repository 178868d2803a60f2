// The two writers, u_msg and PRINT: the header each builds, the body, and where a line goes
// (the log, standard output, standard error, the parent's channel). The log file itself is
// in runtime/log_file.cpp, the formatting aids of dumps in runtime/dump_format.cpp.
#include "runtime/msg.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "runtime/alloc.h"
#include "runtime/dates.h"
#include "runtime/files.h"
#include "runtime/msg_internal.h"
#include "runtime/runtime_state.h"
#include "runtime/strings.h"
#include "runtime/trace.h"

using msg_detail::append;
using msg_detail::build_msg_header;
using msg_detail::kMsgBody;
using msg_detail::kMsgHeader;
using msg_detail::MsgHeader;

char* msgPrefix = nullptr;
int NumberOfCollectors = 0;

namespace msg_detail {

void append(char* buf, size_t cap, size_t* len, const char* fmt, ...) {
    if (*len + 1 >= cap) return;
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(buf + *len, cap - *len, fmt, ap);
    va_end(ap);
    if (n > 0) *len = std::min(cap - 1, *len + static_cast<size_t>(n));
}

size_t build_msg_header(char* out, size_t cap, const MsgHeader& h, const char* source_file,
                        int line) {
    size_t len = 0;
    out[0] = '\0';
    if (!h.on) return 0;
    append(out, cap, &len, "%s", h.id);
    if (h.ready)
        append(out, cap, &len, "%.9s", h.ready);
    else
        append(out, cap, &len, "%c ", h.letter);
    if (h.time) {
        char hhmmss[8];
        append(out, cap, &len, "(%s) ", u_local_time(hhmmss));
    }
    if (h.position && source_file) {
        char base[1023];
        if (!u_pfilen(source_file, nullptr, nullptr, base, nullptr, nullptr)) base[0] = '\0';
        append(out, cap, &len, "%s(%d) ", base, line);
    }
    if (h.upper) u_strupper(out);
    return len;
}

}  // namespace msg_detail

namespace {

constexpr size_t kPrintHeader = 50;
constexpr size_t kPrintBody = 4000;
constexpr char kFormatError[] = " *** vsprintf error **** ";

// Fields of runtime_globals (runtime/runtime_state.h).
constexpr auto& u_msg_count = runtime_globals.msg.u_msg_count;  // lines to the current log
constexpr auto& print_count = runtime_globals.msg.print_count;
constexpr auto& error_lines = runtime_globals.msg.error_lines;  // error and severe lines

inline int uc(char c) { return static_cast<unsigned char>(c); }

// Formats the body into buf. A result below 1 becomes the error text; a line that did not
// fit is marked with "...\n" at its end. Returns vsnprintf's count.
int format_body(char* buf, size_t cap, const char* format, va_list ap) {
    int n = format ? vsnprintf(buf, cap, format, ap) : -1;
    if (n < 1) {
        std::snprintf(buf, cap, "%s", kFormatError);
    } else if (static_cast<size_t>(n) >= cap) {
        std::memcpy(buf + cap - 5, "...\n", 5);
    }
    return n;
}

void set_prefix(const char* id) {
    if (msgPrefix) U_FREE(msgPrefix);
    msgPrefix = nullptr;
    if (id && *id) msgPrefix = alloc_str(id);
}

// What a message type letter (already upper-case) does to the line, the same for u_msg and
// PRINT: the letter shown in the header, a time stamp, a flush, an echo to the terminal.
// '@' and '-' are handled by each caller.
struct TypeEffect {
    char letter;
    bool time = false;
    bool flush = false;
    bool echo = false;
};

TypeEffect type_effect(char type) {
    TypeEffect e{type};
    switch (type) {
        case 'H':
            e.letter = 'T';
            e.time = true;
            e.flush = true;
            break;
        case 'T':
            e.time = true;
            e.flush = true;
            break;
        case 'I':
        case 'W':
            break;
        case 'E':
        case 'S':
            e.flush = true;
            e.echo = true;
            break;
        case 'A':
            e.echo = true;
            e.letter = 'I';
            break;
        default:
            e.echo = true;
            break;
    }
    return e;
}

bool channel_lines = false;
// Lines that no log takes go to standard error (u_msg_on_stderr).
bool lines_on_stderr = false;

// A message as one record of the parent-child channel on standard output: prefix, header
// and body on one line, control characters (an embedded newline too) as blanks, cut to a
// record of 3000 characters ending in "...".
int write_channel_line(const char* header, const char* body) {
    constexpr size_t kRecord = 3000;
    char line[kRecord + 1];
    int n = std::snprintf(line, sizeof line, "%s%s%s", msgPrefix ? msgPrefix : "", header, body);
    size_t len = n < 0 ? 0 : std::min(static_cast<size_t>(n), kRecord);
    while (len > 0 && (line[len - 1] == '\n' || line[len - 1] == '\r')) --len;
    if (n > 0 && static_cast<size_t>(n) > kRecord && len == kRecord)
        std::memcpy(line + kRecord - 3, "...", 3);
    line[len] = '\0';
    for (size_t i = 0; i < len; ++i) {
        unsigned char c = static_cast<unsigned char>(line[i]);
        if (c < 0x20 || c == 0x7f) line[i] = ' ';
    }
    int count = std::fprintf(stdout, "%s\n", line);
    std::fflush(stdout);
    return count;
}

// Writes one finished line: to the log, or without a log to standard output (echo off)
// or standard error (echo on). Returns the count the write reported.
int write_line(const char* header, const char* body, bool flush, bool echo) {
    int count;
    if (!stder && channel_lines) return write_channel_line(header, body);
    if (!stder && lines_on_stderr) {
        count = std::fprintf(stderr, "%s%s", header, body);
        std::fflush(stderr);
        return count;
    }
    if (stder) {
        count = msg_detail::write_log_line(header, body);
        flush = false;  // written already
    } else if (!echo) {
        count = std::fprintf(stdout, "%s%s%s", msgPrefix ? msgPrefix : "", header, body);
        flush = false;
    } else {
        count = 1;  // nothing written yet: the echo below is the line's only copy
        flush = false;
    }
    if (count > 0) {
        if (flush && stder) std::fflush(stder);
        if (echo) {
            int echoed = std::fprintf(stderr, "%s%s", header, body);
            std::fflush(stderr);
            if (!stder) count = echoed;
        }
    } else {
        std::fprintf(stderr, "+ %s%s", header, body);
    }
    return count;
}

bool muted = false;

// True when a muted writer drops a message of this type letter.
bool muted_out(char type) {
    const char t = static_cast<char>(std::toupper(static_cast<unsigned char>(type)));
    return muted && t != 'S' && t != 'A' && t != '@';
}

}  // namespace

bool u_msg_channel(bool on) {
    const bool old = channel_lines;
    channel_lines = on;
    return old;
}

bool u_msg_on_stderr(bool on) {
    const bool old = lines_on_stderr;
    lines_on_stderr = on;
    return old;
}

bool u_msg_mute(bool on) {
    const bool old = muted;
    muted = on;
    return old;
}

namespace {

// A trace message ("h" and a level) whose level is off.
bool trace_level_off(const char* options) {
    if (!options || (options[0] != 'h' && options[0] != 'H')) return false;
    int level = 0;
    for (const char* d = options + 1; *d >= '0' && *d <= '9' && level < 100; ++d)
        level = level * 10 + (*d - '0');
    return level > 9 || my_trace_all[level] == 0;
}

// How one u_msg line is written: its header, a flush, an echo to the terminal.
struct MsgStyle {
    MsgHeader h;
    bool flush = false;
    bool echo = false;
};

// Type X: a ready text whose first nine characters stand in the header (its eighth the
// type letter, into *type) when there is a header; the body follows them. The body.
const char* take_ready_text(MsgHeader& h, const char* format, char* type) {
    const char* ready = format ? format : "";
    if (!h.on || std::strlen(ready) < 9) return ready;
    h.ready = ready;
    *type = static_cast<char>(std::toupper(uc(ready[7])));
    return ready + 9;
}

// The type letter's effect on the line ('@' is handled by the caller).
void apply_type(char type, MsgStyle& s) {
    s.h.letter = type;
    if (type == '-') {
        s.h.on = false;
        return;
    }
    TypeEffect e = type_effect(type);
    s.h.letter = e.letter;
    s.h.time = e.time;
    s.flush = e.flush;
    s.echo = e.echo;
}

// The option letters after the type, each turning one thing on or off. False when one
// ('-') drops the line; '*' aborts the process.
bool apply_option_letters(const char* rest, MsgStyle& s) {
    for (const char* o = rest; *o; ++o) {
        switch (*o) {
            case 'h':
                s.h.on = true;
                break;
            case 'H':
                s.h.on = false;
                break;
            case 't':
                s.h.time = true;
                break;
            case 'T':
                s.h.time = false;
                break;
            case 'p':
                s.h.position = true;
                break;
            case 'P':
                s.h.position = false;
                break;
            case 'l':
                s.echo = true;
                break;
            case 'L':
                s.echo = false;
                break;
            case 'f':
                s.flush = true;
                break;
            case 'F':
                s.flush = false;
                break;
            case 'u':
                s.h.upper = false;
                break;
            case '-':
                return false;
            case '*':
                std::abort();
            default:
                break;
        }
    }
    return true;
}

// The line's body: the ready text, or the format filled from ap; it ends in a newline.
// The count u_msg returns.
int message_body(char (&body)[kMsgBody], const char* ready_body, const char* format, va_list ap) {
    int result;
    if (ready_body) {
        std::snprintf(body, sizeof body, "%s", ready_body);
        result = static_cast<int>(std::strlen(body));
        if (result < 1) std::snprintf(body, sizeof body, "%s", kFormatError);
    } else {
        result = format_body(body, sizeof body, format, ap);
        if (result < 1) result = static_cast<int>(std::strlen(body));
    }
    size_t blen = std::strlen(body);
    if (body[blen - 1] != '\n') {
        if (blen + 1 >= sizeof body) --blen;
        body[blen] = '\n';
        body[blen + 1] = '\0';
    }
    return result;
}

}  // namespace

int u_msg(const char* coll_name, const char* source_file, int line, const char* options,
          const char* id, const char* format, ...) {
    if (muted_out(options && *options ? options[0] : 'T')) return 1;
    // A trace message whose level is off returns before anything else is looked at.
    if (trace_level_off(options)) return 1;
    MsgStyle s;
    if (!id || !*id || *id == ' ')
        s.h.on = false;
    else
        s.h.id = (*id == '.') ? id + 1 : id;

    char type = 'T';
    const char* rest = "";
    if (options && *options) {
        type = static_cast<char>(std::toupper(uc(options[0])));
        rest = options + 1;
    }
    const char* ready_body = type == 'X' ? take_ready_text(s.h, format, &type) : nullptr;
    if (type == '@') {
        set_prefix(id);
        return 0;
    }
    // Its trace level was tested on entry, unless the type came from a ready text.
    if (type == 'H' && ready_body && !u_trace_on(std::isdigit(uc(*rest)) ? std::atoi(rest) : 0))
        return 1;
    apply_type(type, s);
    if (!apply_option_letters(rest, s)) return 0;

    char body[kMsgBody];
    va_list ap;
    va_start(ap, format);
    int result = message_body(body, ready_body, format, ap);
    va_end(ap);

    if (stder) check_limit(&stder, nullptr, &u_msg_count);

    char header[kMsgHeader + 1 + 128];
    size_t hlen = build_msg_header(header, kMsgHeader + 1, s.h, source_file, line);
    if (s.h.on && coll_name && (NumberOfCollectors >= 2 || u_trace_on(6)))
        append(header, sizeof header, &hlen, "%s ", coll_name);

    if (s.h.letter == 'E' || s.h.letter == 'S') ++error_lines;
    write_line(header, body, s.flush, s.echo);
    return result;
}

long u_msg_error_lines() { return error_lines; }

int PRINT(char type, const char* tag, const char* format, ...) {
    // A trace line whose level is off returns before anything else is looked at.
    if ((type == 'h' || type == 'H') && my_trace_all[0] == 0) return 1;
    if (muted_out(type)) return 1;
    char t = static_cast<char>(std::toupper(uc(type)));
    bool header_on = tag && *tag && *tag != ' ';
    bool flush = false;
    bool echo = false;
    char letter = t;
    switch (t) {
        case '@':
            set_prefix(tag);
            return 0;
        case '-':
            header_on = false;
            break;
        default: {  // 'H': its trace level was tested on entry
            TypeEffect e = type_effect(t);
            letter = e.letter;
            flush = e.flush;
            echo = e.echo;
            break;
        }
    }

    char body[kPrintBody];
    va_list ap;
    va_start(ap, format);
    format_body(body, sizeof body, format, ap);
    va_end(ap);

    if (stder) check_limit(&stder, nullptr, &print_count);

    char header[kPrintHeader + 1];
    size_t hlen = 0;
    header[0] = '\0';
    if (header_on) {
        if (*tag == '.') {
            append(header, sizeof header, &hlen, "%s", tag + 1);
        } else {
            char hhmmss[8];
            append(header, sizeof header, &hlen, "%s%c (%s) ", tag, letter, u_local_time(hhmmss));
            u_strupper(header);
        }
    }
    if (letter == 'E' || letter == 'S') ++error_lines;
    return write_line(header, body, flush, echo);
}

char* u_local_time(char* buffer) {
    static char shared[8];
    char* out = buffer ? buffer : shared;
    struct tm rec;
    u_localtime(nullptr, &rec);
    if (std::snprintf(out, 8, "%02d%02d%02d", rec.tm_hour, rec.tm_min, rec.tm_sec) < 0)
        out[0] = '\0';
    return out;
}

void u_init_lock() {}

void u_dump_tracem() {}
