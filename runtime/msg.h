// Messages, trace lines and the log file; the umbrella header of all three: the writers
// here, the log file in runtime/log_file.h, the formatting aids of dumps in
// runtime/dump_format.h.
//
// Two writers: u_msg (message writer with an option string) and PRINT (trace and log
// writer with one type letter). Each call writes one line to the log when one is open
// (stder), otherwise to standard output (with msgPrefix in front), and copies errors to
// standard error. Bodies are formatted with vsnprintf into bounded buffers (u_msg about
// 7000 characters, PRINT 4000); a body that does not fit ends in "...\n". A write to the
// log that reports no characters goes to standard error with "+ " in front.
#pragma once

#include "runtime/dump_format.h"
#include "runtime/log_file.h"

extern char* msgPrefix;         // written before every line that goes to stdout
extern int NumberOfCollectors;  // the system leaves it at 0

// Message writer. Header: id upper-cased, type letter, "(HHMMSS) " when timed, source
// base name "(line) " when positioned, then the collector name when NumberOfCollectors
// >= 2 or trace level 6 is on. options: first letter the type (T timed trace, H trace
// at the level of the following digits, I, W, E/S echoed and flushed, A shown as I and
// echoed, X a ready line, @ sets the prefix from id, - no header, other echoed), then
// letters h/H header, t/T time, p/P position, l/L echo, f/F flush, u no upper-casing,
// '-' drop, '*' abort. A newline is added when the body lacks one.
// Returns the body's length as formatted; 1 when a trace condition suppressed the
// message (before any formatting); 0 for the "@" type and for the "-" option.
int u_msg(const char* coll_name, const char* source_file, int line, const char* options,
          const char* id, const char* format, ...) __attribute__((format(printf, 6, 7)));

// Trace and log writer. Header: tag, type letter and "(HHMMSS) " upper-cased; a tag
// beginning with '.' is shown alone, as given. Types: a (shown as I, echoed), e and s
// (echoed, flushed), i, w, t (flushed), h (trace level 0 only, shown as T), @ (prefix),
// - (no header), others echoed. No newline is added.
// Returns the number of characters written; 1 when suppressed (before any formatting);
// 0 for the "@" type.
int PRINT(char type, const char* tag, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Error and severe lines (type letters E and S) both writers have written so far; a reader
// compares two counts to learn whether a step of its own reported an error.
long u_msg_error_lines();

// Mutes both writers: while muted they drop every message but the severe ('s') and
// always ('a') ones and return 1, as for a suppressed trace. Lets a caller that repeats one
// failing step over many items keep only the first item's lines. Returns the previous
// setting.
bool u_msg_mute(bool on);

// Channel mode of a program that serves a parent over its standard input and output: while
// on and no log is open, every message, errors included, is written to standard output
// only, as one line (control characters as blanks, at most 3000 characters), so each
// reaches the parent as one record. Returns the previous setting.
bool u_msg_channel(bool on);

// For a program whose standard output is its answer (the probe): while on and no log is
// open, the lines of both writers (messages, traces) go to standard error, once, instead
// of standard output. Returns the previous setting.
bool u_msg_on_stderr(bool on);

// Current local time as HHMMSS into buffer (8 bytes; a static buffer when null).
char* u_local_time(char* buffer);

// Kept for callers; they do nothing.
void u_init_lock();
void u_dump_tracem();
