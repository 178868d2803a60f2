// Lines are read whole, piece by piece: cutting a long line every 255 characters and
// inserting a blank at each cut would corrupt SQL text, and holding a line of any length
// would let one file take the reader's memory.
#include "defs/statement_reader.h"

#include <cstdlib>
#include <cstring>

#include "defs/tokenizer.h"
#include "runtime/alloc.h"
#include "runtime/msg.h"
#include "runtime/trace.h"

namespace {

// The statement text may use the buffer up to the four padding blanks and the zero.
constexpr size_t max_text = sizeof_buffer - 5;

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// Ends a statement the reader refused in the middle of a line, at line[at] of a piece of n
// characters (more: the line goes on): nothing of it is kept, the rest of the line is read,
// and unless it held the ";" ending the statement, the lines up to that ";" are skipped by
// the next call.
int refuse(statement_reader* r, const char* line, size_t at, size_t n, bool more) {
    bool semicolon = std::memchr(line + at, ';', n - at) != nullptr;
    if (more && skip_line_rest(r->input)) semicolon = true;
    r->skipping = semicolon ? 0 : 1;
    r->pending = 0;
    buffer[0] = '\0';
    return -1;
}

void too_long(statement_reader* r, long first_line) {
    PRINT('e', r->too_long_id, "Statement starting at line %ld is longer than %d bytes\n",
          first_line, static_cast<int>(max_text));
}

// One character of the text after a statement's ";": kept up to def_dropped_max, its
// leading blanks left out; a character past the kept ones counts only when it is no blank.
void keep_dropped(statement_reader* r, char c) {
    if (r->dropped_len == 0 && blank(c)) return;
    if (r->dropped_len < def_dropped_max)
        r->dropped[r->dropped_len++] = c;
    else if (!blank(c))
        r->dropped_more = true;
}

}  // namespace

long read_line_piece(FILE* input, char* line, size_t cap, bool* more) {
    *more = false;
    size_t n = 0;
    bool read_any = false;
    for (;;) {
        if (n + 1 >= cap) {
            // The piece is full: the line goes on unless its end comes next. A carriage
            // return is put back whole; before a newline it comes as an empty last piece.
            const int c = getc_unlocked(input);
            if (c == EOF || c == '\n') break;
            std::ungetc(c, input);
            *more = true;
            break;
        }
        const int c = getc_unlocked(input);
        if (c == EOF) break;
        read_any = true;
        if (c == '\n') break;
        if (c == '\r') {
            // A carriage return that ends the line is not part of it.
            const int next = getc_unlocked(input);
            if (next == '\n' || next == EOF) break;
            std::ungetc(next, input);
        }
        line[n++] = static_cast<char>(c);
    }
    if (cap > 0) line[n < cap ? n : cap - 1] = '\0';
    return read_any ? static_cast<long>(n) : -1;
}

bool skip_line_rest(FILE* input) {
    bool semicolon = false;
    for (int c; (c = getc_unlocked(input)) != EOF && c != '\n';)
        if (c == ';') semicolon = true;
    return semicolon;
}

void statement_reader_init(statement_reader* r, FILE* input, const char* trace_id,
                           const char* too_long_id, const char* bad_char_id) {
    r->input = input;
    r->trace_id = trace_id;
    r->too_long_id = too_long_id;
    r->bad_char_id = bad_char_id != nullptr ? bad_char_id : too_long_id;
    r->skipping = 0;
    r->line_no = 0;
    r->first_line = 0;
    r->pending = 0;
    r->line = nullptr;
    r->line_cap = 0;
    r->echo = nullptr;
    r->dropped_len = 0;
    r->dropped_more = false;
}

void statement_reader_close(statement_reader* r) {
    U_FREE(r->line);
    r->line = nullptr;
    r->line_cap = 0;
}

namespace {

// Traces a line that is read (its first piece) and tells whether it is dropped whole: a
// line beginning ";;" is skipped unread (not traced), a comment line dropped after its trace.
bool line_dropped(statement_reader* r, const char* line, size_t n, bool more) {
    if (n >= 2 && line[0] == ';' && line[1] == ';') {
        if (more) skip_line_rest(r->input);
        return true;
    }
    if (trace_something) {
        if (r->echo != nullptr)
            r->echo(line, n, r->trace_id);
        else
            PRINT('i', r->trace_id, "%.*s\n", static_cast<int>(n), line);
    }
    if (n > 0 && line[0] == ';') {
        if (more) skip_line_rest(r->input);
        return true;
    }
    return false;
}

// Where a line's characters go. skip: the rest of a refused statement, up to its ";",
// nothing kept; lead: the leading blanks; text: the statement's text; after: behind the ";"
// that ended it.
enum class line_at { skip, lead, text, after };

// The statement being read: the characters of buffer it uses, the line it began on (for
// the too-long message) and the first line that gave it text (0: none yet).
struct statement_progress {
    size_t used = 0;
    long first_line = 0;
    long text_line = 0;
};

// Takes a line of n characters in r->line, and its further pieces when more, into the
// statement from where at stands. Returns -1 when the statement is refused on this line
// (refuse has run); otherwise 0, with at where the line left it and ended set when a ";"
// ended the statement.
int take_line(statement_reader* r, size_t n, bool more, statement_progress& st, line_at& at,
              bool& ended) {
    char* line = r->line;
    for (;;) {
        for (size_t i = 0; i < n; ++i) {
            const char c = line[i];
            switch (at) {
                case line_at::skip:
                    if (c == ';') {
                        r->skipping = 0;
                        at = line_at::after;
                    }
                    continue;
                case line_at::lead:
                    if (c == ' ') continue;
                    // The statement begins on its first line with text (blank lines are not
                    // counted).
                    if (c != ';' && st.text_line == 0) st.text_line = r->line_no;
                    at = line_at::text;
                    [[fallthrough]];
                case line_at::text:
                    if (c == ';') {
                        ended = true;
                        at = line_at::after;
                        continue;
                    }
                    r->first_line = st.text_line != 0 ? st.text_line : r->line_no;
                    if (c == '\0') {
                        // A zero byte ends a text in this reader: it cannot be taken into a
                        // statement, and skipping it silently joined the following statements.
                        PRINT('e', r->bad_char_id,
                              "Line %ld holds a character that cannot be read (0x00) at "
                              "column %ld\n",
                              r->line_no, static_cast<long>(i + 1));
                        return refuse(r, line, i, n, more);
                    }
                    // Reported where the limit is passed; the rest is skipped, not stored.
                    if (st.used == max_text) {
                        too_long(r, st.first_line);
                        return refuse(r, line, i, n, more);
                    }
                    buffer[st.used++] = c;
                    continue;
                case line_at::after:
                    // Dropped, as after any statement; kept to be shown when the statement
                    // was read.
                    if (ended) keep_dropped(r, c);
                    continue;
            }
        }
        if (!more) return 0;
        const long got = read_line_piece(r->input, line, r->line_cap, &more);
        if (got < 0) return 0;
        n = static_cast<size_t>(got);
    }
}

// Closes the statement of used characters in buffer with its four blanks and a zero.
int statement_read(statement_reader* r, size_t used, char** end) {
    while (r->dropped_len > 0 && blank(r->dropped[r->dropped_len - 1])) --r->dropped_len;
    r->pending = 0;
    std::memcpy(buffer + used, "    ", 4);
    buffer[used + 4] = '\0';
    *end = buffer + used;
    this_start = buffer;
    parens = 0;
    failed = 0;
    return 1;
}

}  // namespace

int read_statement(statement_reader* r, char** end) {
    statement_progress st;
    st.first_line = r->line_no + 1;
    r->pending = 0;
    r->dropped_len = 0;
    r->dropped_more = false;
    if (r->line == nullptr) {
        r->line_cap = def_line_max + 1;
        r->line = static_cast<char*>(U_MALLOC(r->line_cap));
    }
    for (;;) {
        bool more = false;
        const long got = read_line_piece(r->input, r->line, r->line_cap, &more);
        if (got < 0) break;
        ++r->line_no;
        const size_t n = static_cast<size_t>(got);
        if (line_dropped(r, r->line, n, more)) continue;

        line_at at = r->skipping ? line_at::skip : line_at::lead;
        if (at == line_at::lead && st.used == 0) st.first_line = r->line_no;
        bool ended = false;
        if (take_line(r, n, more, st, at, ended) < 0) return -1;
        r->first_line = st.text_line != 0 ? st.text_line : r->line_no;
        if (at == line_at::skip || (at == line_at::after && !ended)) continue;
        if (ended) return statement_read(r, st.used, end);
        if (st.used == max_text) {
            too_long(r, st.first_line);
            r->skipping = 1;
            r->pending = 0;
            buffer[0] = '\0';
            return -1;
        }
        buffer[st.used++] = ' ';
        r->pending = 1;
    }
    r->skipping = 0;
    buffer[st.used] = '\0';
    return 0;
}
