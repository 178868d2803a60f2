// What the message writers (runtime/msg.cpp) and the log file (runtime/log_file.cpp) share:
// the header of a u_msg line, bounded appending, and the one log write. Not for use outside
// those two files.
#pragma once

#include <cstddef>

namespace msg_detail {

inline constexpr size_t kMsgHeader = 88;  // header of a u_msg line, collector name aside
inline constexpr size_t kMsgBody = 7000;  // body of a u_msg line
// The position the log's own lines (wrap, reopened, lost) show: the message writers' file,
// as readers of the log have always seen it.
inline constexpr char kOwnLinesSource[] = "runtime/msg.cpp";

// Appends formatted text to a bounded buffer at *len, moving *len on; the text is cut at
// the buffer's end, which always stays terminated.
void append(char* buf, size_t cap, size_t* len, const char* fmt, ...)
    __attribute__((format(printf, 4, 5)));

// Header of a u_msg line (without the collector name).
struct MsgHeader {
    bool on = true;
    bool time = false;
    bool position = true;
    bool upper = true;
    const char* id = "";
    const char* ready = nullptr;  // type X: the first nine characters of the ready text
    char letter = 'T';
};

// Builds the header h describes into out (cap bytes): id, the type letter or the ready
// text's nine characters, "(HHMMSS) " when timed, source base name "(line) " when
// positioned, upper-cased unless told not to. Empty when the header is off. Returns its
// length.
size_t build_msg_header(char* out, size_t cap, const MsgHeader& h, const char* source_file,
                        int line);

// One line to the open log (stder) with one write, flushed at once: a line of any severity
// reaches the file whole or not at all; lines the log could not take are reported by a
// "cgn5020" line before the next one it takes. Looks first whether the log's name still
// names its file. Returns the characters written, 0 when the log did not take it.
int write_log_line(const char* header, const char* body);

}  // namespace msg_detail
