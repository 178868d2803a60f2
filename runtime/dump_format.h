// Formatting aids of dumps: readable and hexadecimal forms of raw bytes, and the dump lines
// built from them.
#pragma once

#include <cstdint>

// Readable copy of raw bytes; out must hold 152 bytes. Letters, digits and \ / , ( ) " '
// = - $ # are copied, white space becomes a blank, any other byte '.'; at most 151
// characters. Mode "c" (compact) shows only the first of a run of substituted bytes and,
// when no run of four copied characters occurs and at most half the bytes were readable,
// gives the hexadecimal form of the first 32 bytes instead. Null when in is null.
char* u_printable(char* out, const void* in, int length, const char* mode);
// Upper-case hexadecimal, a blank before every fifth, ninth, ... byte; out must hold
// 2 * length + length / 4 + 1 bytes. Null for null in.
char* u_hex_format(char* out, const void* in, int length);
// Hexadecimal text to an unsigned 32-bit value (wrapping) after leading blanks, tabs and
// one double quote; the second argument is unused. Null or empty text gives 0.
uint32_t u_hex2long(const char* text, const char* other);
// One trace line (id label, "upx0100" when null) per 16 bytes: offset, hexadecimal and
// readable forms.
void u_print_dumpx(const char* label, const void* buffer, int length);
// Prints readable lines of at most 78 characters, each closed by "|", with puts; returns
// the characters shown.
int u_print_record(const void* buffer, int length);
