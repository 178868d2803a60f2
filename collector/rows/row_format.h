// The binary row of a cluster: a cursor's row text converted to the fixed layout handed to
// a requester. Integers (INT!) take 4 bytes at a multiple of 4, floats (FLOAT!) 8 bytes at
// a multiple of 8, both in the host's byte order; time stamps (TS!) and text take their
// send length ("^n") or else their length; NS! columns take nothing.
#pragma once

#include <cstdint>

struct curs;

// Bytes that round n up to a multiple of align (0 when it is one already).
int slk_bytes(int n, int align);

// Lays out the binary row: writes every column's row_offset (0 for NS!), clears caret_ll of
// INT!, FLOAT! and NS! columns and returns the row size; -1 with "dmk3740"
// when the row would pass 32767 bytes (the width a row offset holds).
int get_row_size(curs* c);

// How a value text is read as a number: INT! as an integer, FLOAT! as a double.
enum class row_number_kind : uint8_t { integer, real };

// A value text read as a number, and whether that number is the text's own.
struct row_number {
    int32_t integer;  // integer: what the binary row holds (0 when nothing was read)
    double real;      // real: what the binary row holds; integer: the same value
    bool read;        // some number was read from the text's start
    bool whole;       // it reaches the text's end (blanks behind it aside) and is in range
};

// The one reader of a number column's value (len bytes at value) for the binary row and for
// those that must know what it holds: leading blanks skipped, at most 256 characters, then
// strtol (base 10) held to 32 bits, or strtod. A negative len reads "-1".
row_number row_read_number(const char* value, int len, row_number_kind kind);

// Converts the row text src into the binary row at dst (zero-filled by the caller, sized
// by get_row_size). INT! and FLOAT! values as row_read_number reads them; blank or empty
// values give 0. TS! values are normalised to 16 characters, of which the first
// min(16, width) are stored. Returns 0.
int make_row(curs* c, char* dst, const char* src);
