// How a number column's value text reads as a number: one reader for the binary row and
// for whoever must know what such a column holds (a fetch exit's check of its output).
#pragma once

#include <cstdint>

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
