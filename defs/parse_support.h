// What the definition-file parsers share: opening a file by its kind, the dashed heading
// and closing lines of the log, the statement loop, the keyword that starts a statement and
// the value words that follow it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "defs/statement_reader.h"
#include "defs/tokenizer.h"
#include "runtime/msg.h"

// Longest word shown in a message ("%.*s").
constexpr int def_shown_max = 255;
// n cut to def_shown_max.
int def_shown(int64_t n);
// The first def_shown(n) characters of text as a message shows them: a tab, a carriage
// return or another control character, which a terminal shows as nothing or as a blank, is
// written \t, \r or \xNN, so that a user sees what the reader saw ("\tinterval").
std::string def_visible(const char* text, int64_t n);

// The heading or closing block of a parse: a line of top_count dashes (top_id), then the
// title followed by the current time (form_time) on a line of its own (type i, id), then a
// line of bottom_count dashes (bottom_id).
void def_banner(const char* top_id, int top_count, const char* id, const char* title,
                const char* bottom_id, int bottom_count);

// Opens the definition file of kind (u_openInputFile), reads it with parse and closes it.
// Returns parse's result, or missing when the file cannot be opened.
int def_parse_named(const char* kind, int (*parse)(FILE*), int missing);

// The next word from this_start up to end (get_word): its length, 0 when none is left, or
// -1 after "Parsing failed : %s" (type e, failed_id).
int32_t def_word(char* end, const char* failed_id);

// The keyword that starts a statement, looked up with lookup. Returns its code (> 0) with
// *length set to the word's length (this_start is left at the word's start); 0 for an
// empty statement; -1 after "Parsing failed : %s" (failed_id) or "Unknown keyword (%.*s)"
// (unknown_id), both type e.
int def_keyword(char* end, int (*lookup)(const char*, int32_t), const char* failed_id,
                const char* unknown_id, int32_t* length);

// True when the parentheses of the statement balance; false after "Parentheses do not
// balance" (type e, id).
bool def_parens_balance(const char* id);

// ---- where a definition error is --------------------------------------------------------
// After a statement (or the closing of a block) that printed an error, one information line
// names the file, the statement's lines and the block being read, e.g.
//   PCW0010I (104512) In /opt/coll/ZEMcoll.ctl, line 12, cursor ZOVTDS
// The messages themselves stay as they are; the line only says where they came from.
inline constexpr const char def_where_id[] = "pcw0010";

// A new file: its name (from the open stream), its lines and block cleared, and errors
// counted from now.
void def_where_start(FILE* input);
// The lines of the statement being read.
void def_where_lines(long first, long last);
// The kind of block being opened ("cursor", "process", ...); its name is not known yet.
void def_where_block(const char* kind);
// The name of the block being read (length characters of name).
void def_where_name(const char* name, int32_t length);
// Prints the information line when an error was printed since the last call. closing: the
// errors are the checks of a block being closed; once the reader skips statements after an
// error (def_where_skipping), such checks may only miss what was skipped, so the line says
// that they follow from that first error and where it was.
void def_where_report(bool closing = false);
// Where the statement being read is, as the information line says it ("In FILE, line N,
// cursor X"), for a warning that names its place itself.
std::string def_where_text();
// A number is read from its leading characters, as stored files have always been read ("2O"
// gives 2): when the word has more behind the used characters the number took, the value is
// taken as before but warned of (type w, id) with the place of the statement, the word and
// the value, since such a character is most often a slip ("2O" for "20"); a word with no
// digit at all is said to hold none ("l0" for "10" is read as 0). True when it warned.
bool def_number_rest(const char* id, const char* word, int32_t len, int32_t used, double value);
// How many characters of word an integer takes: an optional sign, then digits.
int32_t def_integer_length(const char* word, int32_t len);
// The statement being read holds the error after which the reader skips the statements
// that follow (only their keyword is checked); the first such place of the file is kept.
void def_where_skipping();

// ---- places kept for the checks made after reading --------------------------------------
// Some mistakes are found only once the files are read (a load or a qualified column whose
// cursor does not exist) or when a statement first runs (a condition, a select's host
// variables). While reading, the place of the statement that made such a record is kept
// under its kind, its cursor and a text that identifies it; the check that finds the
// mistake prints the same information line after its message.
void def_place_note(const char* kind, const char* cursor, const std::string& text);
// Prints the information line of the place kept (nothing when none was). True when printed.
bool def_place_report(const char* kind, const char* cursor, const std::string& text);
// The place kept, as the information line says it ("In FILE, line N, cursor X"), for a
// warning that names its place itself; empty when none was kept.
std::string def_place_text(const char* kind, const char* cursor, const std::string& text);
// The text of a fixed-width name field, which is NUL-terminated only when shorter.
template <size_t N>
std::string def_field(const char (&field)[N]) {
    return std::string(field, strnlen(field, N));
}

// Kept for the checks of one record made after reading: when an error line was printed while
// it lived, it prints on leaving the information line of the place kept under kind, cursor
// and text, so that the messages about the record are followed by its statement's place.
class def_place_on_error {
  public:
    def_place_on_error(const char* kind, const char* cursor, std::string text);
    ~def_place_on_error();
    def_place_on_error(const def_place_on_error&) = delete;
    def_place_on_error& operator=(const def_place_on_error&) = delete;

  private:
    const char* kind_;
    const char* cursor_;
    std::string text_;
    long errors_;
};
// True the first time it is called for that kind, cursor and text since the places were
// last forgotten: a failure met at every pass is explained once.
bool def_place_first_failure(const char* kind, const char* cursor, const std::string& text);
// True when def_place_first_failure has met that kind, cursor and text already.
bool def_place_failed_before(const char* kind, const char* cursor, const std::string& text);
// Forgets every place kept and every failure met (the cursor file is read anew).
void def_place_forget();

// After a file's end statement: nothing more is read, so words still in the file (a block
// added below the end) are ignored. Warns once (type w, id) with the file and the line of
// the first of them; comment lines and blank lines do not count.
void def_words_after_end(FILE* input, const char* id);

// The text after a statement's ";" that the reader dropped, when it held more than blanks:
// warned of (type w, id) with the file, the line, the block and the text, since a second
// statement written on the line of the first is not read ("interval 10; limit 1;" loses
// the limit).
void def_warn_dropped(const char* id, const statement_reader& r);

// The ids of a file's reader: the line trace, a statement too long, a zero byte, and the
// warning of text dropped after a ";".
struct def_reader_ids {
    const char* trace;
    const char* too_long;
    const char* bad_char;
    const char* dropped;
};

// Reads the statements of input one after the other (the reader's ids, and an optional
// echo that replaces the plain line trace). Each statement goes to statement(end), and the
// text its line held after its ";" is warned of (def_warn_dropped); a statement the reader
// refused (too long for the buffer, or holding a zero byte), already reported, goes to
// too_long(). Either returns false to end the reading, which also ends at end of file.
template <typename Statement, typename TooLong>
void def_read_statements(FILE* input, const def_reader_ids& ids, Statement&& statement,
                         TooLong&& too_long,
                         void (*echo)(const char*, size_t, const char*) = nullptr) {
    statement_reader r;
    statement_reader_init(&r, input, ids.trace, ids.too_long, ids.bad_char);
    if (echo != nullptr) r.echo = echo;
    def_where_start(input);
    for (;;) {
        char* end = nullptr;
        int rc = read_statement(&r, &end);
        if (rc == 0) {
            // What is reported after the last statement (a missing end) is at the file's end.
            def_where_lines(r.line_no, r.line_no);
            break;
        }
        def_where_lines(r.first_line, r.line_no);
        bool go_on = rc < 0 ? too_long() : statement(end);
        def_where_report();
        // After the statement: it may have opened the block that the line belongs to.
        if (rc > 0) def_warn_dropped(ids.dropped, r);
        if (!go_on) break;
    }
    statement_reader_close(&r);
}

// The words after a value keyword, from this_start up to end. Each goes to
// rule(word, length, &advance), advance being how far the scan then moves past the word's
// start (the length unless the rule changes it), until none is left or rule returns
// nonzero. Returns 0 when every word was taken and the parentheses balance; 1 after a
// tokenizer failure ("Parsing failed : %s", failed_id) or a failed rule; 2 after
// "Parentheses do not balance" (parens_id), both type e.
template <typename Rule>
int def_value_words(char* end, const char* failed_id, const char* parens_id, Rule&& rule) {
    for (;;) {
        int32_t n = def_word(end, failed_id);
        if (n < 0) return 1;
        if (n == 0) break;
        char* word = parse_word.text;
        int32_t advance = n;
        if (rule(static_cast<const char*>(word), n, &advance) != 0) return 1;
        this_start = word + advance;
    }
    return def_parens_balance(parens_id) ? 0 : 2;
}

// The reading state of a file of blocks (dictionary entries, evaluations): a naming
// keyword opens a block for the name after it, the next naming keyword or END closes it,
// and the statements between fill the open block.
struct def_block_parse {
    bool opened = false;  // a block was opened at least once
    bool failed = false;  // the result is 1
    bool stop = false;    // the reading ends
    char* end = nullptr;  // end of the current statement
};

// The keywords of a file of blocks and the messages about them.
struct def_block_keys {
    int (*lookup)(const char*, int32_t);  // keyword codes, as for def_keyword
    const char* failed_id;                // def_keyword's ids
    const char* unknown_id;
    int opener;                 // the naming keyword
    int closer;                 // END
    const char* opener_word;    // "First word must be '%s'" before any block is open,
    const char* first_id;       // with first_id, or first_id_four after a four-letter
    const char* first_id_four;  // keyword
};

// One statement of a file of blocks. Its keyword must be the opener while no block was
// opened. The opener or the closer closes the open block (close()) and, unless that ended
// the reading, opens the next one (open()); any other keyword goes to value(code), with
// this_start just after the keyword.
template <typename Close, typename Open, typename Value>
void def_block_statement(def_block_parse& p, const def_block_keys& keys, Close&& close, Open&& open,
                         Value&& value) {
    int32_t n = 0;
    int code = def_keyword(p.end, keys.lookup, keys.failed_id, keys.unknown_id, &n);
    if (code == 0) return;
    if (code < 0) {
        p.failed = p.stop = true;
        return;
    }
    if (!p.opened && code != keys.opener) {
        PRINT('e', n != 4 ? keys.first_id : keys.first_id_four, "First word must be '%s'\n",
              keys.opener_word);
        p.failed = p.stop = true;
        return;
    }
    this_start = parse_word.text + n;
    if (code == keys.opener || code == keys.closer) {
        close();
        def_where_report(true);  // the closing checks are the old block's
        def_where_block(keys.opener_word);
        if (!p.stop) open();
        return;
    }
    value(code);
}

// The name after the opener: its length (the word in parse_word), or 0 when there is no
// block to open: no word left ends the reading; a tokenizer failure (failed_id) or a name
// longer than max (too_long() reports it) also fails it.
template <typename TooLong>
int32_t def_block_name(def_block_parse& p, const char* failed_id, int32_t max, TooLong&& too_long) {
    int32_t n = def_word(p.end, failed_id);
    if (n <= 0) {
        p.failed = p.failed || n < 0;
        p.stop = true;
        return 0;
    }
    if (n > max) {
        too_long(n);
        p.failed = p.stop = true;
        return 0;
    }
    p.opened = true;
    def_where_name(parse_word.text, n);
    return n;
}

// Reads the statements of a file of blocks into statement() (def_read_statements' ids); a
// statement too long for the buffer fails the reading.
template <typename Statement>
void def_read_blocks(FILE* input, const def_reader_ids& ids, def_block_parse& p,
                     Statement&& statement) {
    def_read_statements(
        input, ids,
        [&](char* end) {
            p.end = end;
            statement();
            return !p.stop;
        },
        [&] {
            p.failed = p.stop = true;
            return false;
        });
}
