// Lines are read whole: cutting a long line every 255 characters and inserting a blank at
// each cut would corrupt SQL text. A line longer than any statement is refused instead.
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

// Ends a statement the reader refused: nothing of it is kept, and unless its ";" is in the
// rest of the current line, the lines up to the ";" are skipped by the next call.
int refuse(statement_reader* r, const char* rest, size_t n) {
    r->skipping = std::memchr(rest, ';', n) == nullptr ? 1 : 0;
    r->pending = 0;
    buffer[0] = '\0';
    return -1;
}

int too_long(statement_reader* r, long first_line, const char* rest, size_t n) {
    PRINT('e', r->too_long_id, "Statement starting at line %ld is longer than %d bytes\n",
          first_line, static_cast<int>(max_text));
    return refuse(r, rest, n);
}

// A line longer than def_line_max, its first piece in r->line (n characters): reported on
// its line, then read to its end without keeping it. The statement it belongs to is refused;
// unless the line held the ";" ending it, the next call skips up to that ";".
int line_too_long(statement_reader* r, size_t n) {
    const char* line = r->line;
    const bool comment = line[0] == ';';
    const bool statement_ended = !comment && std::memchr(line, ';', n) != nullptr;
    PRINT('e', r->too_long_id, "Line %ld is longer than %d bytes\n", r->line_no,
          static_cast<int>(def_line_max));
    const bool semicolon_after = skip_line_rest(r->input);
    // A comment line ends no statement: one in progress is skipped to its own ";".
    r->skipping = comment ? r->pending : !(statement_ended || semicolon_after);
    r->pending = 0;
    buffer[0] = '\0';
    return -1;
}

}  // namespace

long read_line_piece(FILE* input, char* line, size_t cap, bool* more) {
    *more = false;
    size_t n = 0;
    bool read_any = false;
    for (;;) {
        const int c = getc_unlocked(input);
        if (c == EOF) break;
        read_any = true;
        if (c == '\n') break;
        if (n + 1 >= cap) {
            std::ungetc(c, input);
            *more = true;
            break;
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
}

void statement_reader_close(statement_reader* r) {
    U_FREE(r->line);
    r->line = nullptr;
    r->line_cap = 0;
}

int read_statement(statement_reader* r, char** end) {
    size_t used = 0;
    long first_line = r->line_no + 1;
    long text_line = 0;
    r->pending = 0;
    if (r->line == nullptr) {
        r->line_cap = def_line_max + 1;
        r->line = static_cast<char*>(U_MALLOC(r->line_cap));
    }
    for (;;) {
        bool more = false;
        const long got = read_line_piece(r->input, r->line, r->line_cap, &more);
        if (got < 0) break;
        ++r->line_no;
        char* line = r->line;
        size_t n = static_cast<size_t>(got);
        if (more) {
            // A line beginning ";;" is skipped unread, whatever its length.
            if (n >= 2 && line[0] == ';' && line[1] == ';') {
                skip_line_rest(r->input);
                continue;
            }
            if (r->skipping) {
                // Still inside a statement refused before: only its ";" is looked for.
                const bool here = std::memchr(line, ';', n) != nullptr;
                if (skip_line_rest(r->input) || here) r->skipping = 0;
                continue;
            }
            r->first_line = r->pending ? r->first_line : r->line_no;
            return line_too_long(r, n);
        }
        if (n > 0 && line[n - 1] == '\r') --n;
        if (n >= 2 && line[0] == ';' && line[1] == ';') continue;
        if (trace_something) {
            if (r->echo != nullptr)
                r->echo(line, n, r->trace_id);
            else
                PRINT('i', r->trace_id, "%.*s\n", static_cast<int>(n), line);
        }
        if (n > 0 && line[0] == ';') continue;

        size_t i = 0;
        if (r->skipping) {
            // The rest of a refused statement: up to its ";", nothing kept.
            // The rest of the line after the ";" is dropped, as after any statement.
            if (std::memchr(line, ';', n) != nullptr) r->skipping = 0;
            continue;
        }
        while (i < n && line[i] == ' ') ++i;
        if (used == 0) first_line = r->line_no;
        // The statement begins on its first line with text (blank lines are not counted).
        if (text_line == 0 && i < n && line[i] != ';') text_line = r->line_no;
        r->first_line = text_line != 0 ? text_line : r->line_no;
        bool ended = false;
        for (; i < n; ++i) {
            if (line[i] == ';') {
                ended = true;
                break;
            }
            if (line[i] == '\0') {
                // A zero byte ends a text in this reader: it cannot be taken into a
                // statement, and skipping it silently joined the following statements.
                PRINT('e', r->bad_char_id,
                      "Line %ld holds a character that cannot be read (0x00) at column %ld\n",
                      r->line_no, static_cast<long>(i + 1));
                return refuse(r, line + i, n - i);
            }
            // Reported where the limit is passed; the rest is skipped, not stored.
            if (used == max_text) return too_long(r, first_line, line + i, n - i);
            buffer[used++] = line[i];
        }
        if (!ended) {
            if (used == max_text) return too_long(r, first_line, line + n, 0);
            buffer[used++] = ' ';
            r->pending = 1;
            continue;
        }
        r->pending = 0;
        std::memcpy(buffer + used, "    ", 4);
        buffer[used + 4] = '\0';
        *end = buffer + used;
        this_start = buffer;
        parens = 0;
        failed = 0;
        return 1;
    }
    r->skipping = 0;
    buffer[used] = '\0';
    return 0;
}
