// Reading a definition file into statements.
//
// Every definition file is a sequence of statements ended by ";". A line beginning ";;" is
// skipped unread; every other line is traced (type i, format "%s", with the reader's trace
// id) when trace_something is set; a line whose very first character is ";" is a comment.
// Otherwise the leading blanks are skipped and the text up to ";" (or the line end) is
// appended to the statement in buffer; the end of a line adds one blank. A carriage return
// that ends a line is dropped, so CRLF files read like LF files. At a ";" the statement is
// closed with four blanks and a zero; the rest of the line is dropped, and what it held
// besides blanks is kept for the caller to warn of.
// A line is read in pieces of def_line_max characters, so that no file (a megabyte of zero
// bytes, a line without end) grows the reader's memory: whatever its length, a comment line
// or the text after a ";" is dropped whole, and only the text that becomes a statement is
// held to the statement's limit.
#pragma once

#include <cstddef>
#include <cstdio>

// The piece of a line the reader holds at once; a longer line is traced by its first piece.
inline constexpr size_t def_line_max = 16000;
// The text after a ";" that a reader keeps to show (dropped_more says there was more).
inline constexpr size_t def_dropped_max = 80;

// The next piece of a line of input, into line (cap bytes: at most cap - 1 characters and a
// zero); the newline ending the line, and a carriage return right before it, are read but
// not kept. Returns the characters kept (zero bytes among them count), or -1 at the end of
// the file. *more is set when the line goes on behind them: the next call gives its next
// piece.
long read_line_piece(FILE* input, char* line, size_t cap, bool* more);
// Reads the rest of the current line, keeping nothing; true when it held a ";".
bool skip_line_rest(FILE* input);

struct statement_reader {
    FILE* input;              // the open definition file
    const char* trace_id;     // message id of the line trace ("pcc0305" for cursors)
    const char* too_long_id;  // message id of the "statement too long" error
    const char* bad_char_id;  // message id of the "character that cannot be read" error
    long line_no;             // lines read so far
    long first_line;          // line on which the last statement read began
    int pending;              // 1 when the text of an unfinished statement is in buffer
    int skipping;             // 1 while the lines of a refused statement are skipped
    char* line;               // internal: the current piece (def_line_max characters and a zero)
    size_t line_cap;          // internal
    // Writes the trace of one line in place of the plain echo, for a reader that must hide
    // values such as passwords; null (the default) echoes the line as it stands.
    void (*echo)(const char* line, size_t length, const char* trace_id);
    // What the last statement read left after its ";" on the same line, the blanks, tabs and
    // carriage returns around it taken off: its first dropped_len characters (at most
    // def_dropped_max), dropped_more when there was more. dropped_len is 0 when nothing but
    // blanks followed the ";". The line is line_no.
    char dropped[def_dropped_max];
    size_t dropped_len;
    bool dropped_more;
};

// Prepares a reader on an open file; bad_char_id defaults to too_long_id.
void statement_reader_init(statement_reader* r, FILE* input, const char* trace_id,
                           const char* too_long_id, const char* bad_char_id = nullptr);
// Frees the reader's line area (the file is the caller's).
void statement_reader_close(statement_reader* r);

// Reads the next statement into buffer. Returns 1 with *end at the first of the four
// padding blanks (this_start = buffer, parens = 0, failed = 0); 0 at end of file (with
// r->pending set when text without its ";" remained); -1 when the statement is refused,
// reported on the line where the reader met the fault: it would not fit in buffer
// (too_long_id, type e), or a line holds a zero byte in its text, which no statement can
// carry (bad_char_id, type e). The rest of a refused statement, up to its ";", is skipped
// by the next call, which then reads on after it.
int read_statement(statement_reader* r, char** end);
