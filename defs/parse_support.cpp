// What the definition-file parsers share.
#include "defs/parse_support.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "defs/syntax_error.h"
#include "defs/tokenizer.h"
#include "model/timebase.h"
#include "runtime/input_files.h"
#include "runtime/msg.h"

int def_shown(int64_t n) { return static_cast<int>(std::min<int64_t>(n, def_shown_max)); }

std::string def_visible(const char* text, int64_t n) {
    std::string shown;
    for (int i = 0; i < def_shown(n); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\t') {
            shown += "\\t";
        } else if (c == '\r') {
            shown += "\\r";
        } else if (c < 0x20 || c == 0x7f) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            shown += hex;
        } else {
            shown += static_cast<char>(c);
        }
    }
    return shown;
}

// A log line of count dashes (type i).
static void def_dashes(const char* id, int count) {
    std::string line(static_cast<size_t>(count), '-');
    PRINT('i', id, "%s\n", line.c_str());
}

void def_banner(const char* top_id, int top_count, const char* id, const char* title,
                const char* bottom_id, int bottom_count) {
    char now[20];
    form_time(now);
    def_dashes(top_id, top_count);
    PRINT('i', id, "%s%s\n", title, now);
    def_dashes(bottom_id, bottom_count);
}

int def_parse_named(const char* kind, int (*parse)(FILE*), int missing) {
    FILE* input = u_openInputFile(kind);
    if (input == nullptr) return missing;
    int rc = parse(input);
    std::fclose(input);
    return rc;
}

int32_t def_word(char* end, const char* failed_id) {
    int32_t n = get_word(this_start, end);
    if (n < 0) PRINT('e', failed_id, "Parsing failed : %s\n", message);
    return n < 0 ? -1 : n;
}

int def_keyword(char* end, int (*lookup)(const char*, int32_t), const char* failed_id,
                const char* unknown_id, int32_t* length) {
    int32_t n = def_word(end, failed_id);
    if (n <= 0) return n;
    int code = lookup(parse_word.text, n);
    if (code == 0) {
        // A tab before a keyword is part of it (only blanks separate words): shown as \t,
        // not as the blank a terminal makes of it.
        PRINT('e', unknown_id, "Unknown keyword (%s)\n", def_visible(parse_word.text, n).c_str());
        return -1;
    }
    *length = n;
    return code;
}

bool def_parens_balance(const char* id) {
    if (parens == 0) return true;
    PRINT('e', id, "Parentheses do not balance\n");
    return false;
}

namespace {

// What def_where_report names.
struct where_state {
    std::string file;
    long first = 0;
    long last = 0;
    std::string kind;
    std::string name;
    long errors = 0;          // error lines counted at the last report
    std::string first_error;  // where the reader began to skip statements ("" before it)
};
where_state where;

// The places kept by def_place_note: "In FILE, line N, cursor X" under kind, cursor, text.
std::map<std::string, std::string> places;
// The keys def_place_first_failure has met.
std::set<std::string> failures;

std::string place_key(const char* kind, const char* cursor, const std::string& text) {
    return std::string(kind) + '\n' + cursor + '\n' + text;
}

// The name under which the stream's file was opened, as the system shows it.
std::string stream_name(FILE* input) {
    if (input == nullptr) return "(no file)";
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fileno(input));
    char path[1024];
    ssize_t n = readlink(link, path, sizeof path - 1);
    if (n <= 0) return "(unnamed file)";
    return std::string(path, static_cast<size_t>(n));
}

}  // namespace

void def_where_start(FILE* input) {
    where = where_state{};
    where.file = stream_name(input);
    where.errors = u_msg_error_lines();
}

void def_where_lines(long first, long last) {
    where.first = first;
    where.last = last;
}

void def_where_block(const char* kind) {
    where.kind = kind != nullptr ? kind : "";
    where.name.clear();
}

void def_where_name(const char* name, int32_t length) {
    where.name = def_visible(name, length);  // a tab in a name shows as \t
}

// The statement being read: its line or lines and its block.
static std::string current_place() {
    std::string place = where.first == where.last ? "line " + std::to_string(where.first)
                                                  : "lines " + std::to_string(where.first) + "-" +
                                                        std::to_string(where.last);
    if (!where.name.empty()) place += ", " + where.kind + " " + where.name;
    return place;
}

// Beyond the messages of the readers: a message alone said what was wrong but not in which
// file, line or block, and a user had to search every definition file for it. Shown as
// information and echoed with the error, so that a user at the terminal reads where.
void def_where_report(bool closing) {
    long now = u_msg_error_lines();
    if (now == where.errors) return;
    where.errors = now;
    const std::string place = current_place();
    if (closing && !where.first_error.empty()) {
        // The checks of a block closed after the first error met a block whose statements
        // were skipped: they send the user to the first error, not to the block.
        PRINT('a', def_where_id, "In %s, %s, following from the first error (%s)\n",
              where.file.c_str(), place.c_str(), where.first_error.c_str());
        return;
    }
    PRINT('a', def_where_id, "In %s, %s\n", where.file.c_str(), place.c_str());
}

std::string def_where_text() { return "In " + where.file + ", " + current_place(); }

// Beyond the reading of statements: the text after a ";" was dropped without a word, and a
// second statement on the line of the first (a limit, a class) was lost unseen. It is still
// dropped, but named.
void def_warn_dropped(const char* id, const statement_reader& r) {
    if (r.dropped_len == 0) return;
    std::string place = "line " + std::to_string(r.line_no);
    if (!where.name.empty()) place += ", " + where.kind + " " + where.name;
    PRINT('w', id, "In %s, %s: the text after ';' is not read (one statement per line): %s%s\n",
          where.file.c_str(), place.c_str(),
          def_visible(r.dropped, static_cast<int64_t>(r.dropped_len)).c_str(),
          r.dropped_more ? " ..." : "");
}

bool def_number_rest(const char* id, const char* word, int32_t len, int32_t used, double value) {
    if (used >= len) return false;
    bool digit = false;
    for (int32_t i = 0; i < used && !digit; ++i) digit = word[i] >= '0' && word[i] <= '9';
    if (!digit) {
        PRINT('w', id, "%s: the value %.*s holds no digit and is read as %.15g\n",
              def_where_text().c_str(), def_shown(len), word, value);
        return true;
    }
    PRINT('w', id,
          "%s: the value %.*s is read as %.15g, the characters after its digits are ignored\n",
          def_where_text().c_str(), def_shown(len), word, value);
    return true;
}

int32_t def_integer_length(const char* word, int32_t len) {
    int32_t i = 0;
    if (i < len && (word[i] == '+' || word[i] == '-')) ++i;
    while (i < len && word[i] >= '0' && word[i] <= '9') ++i;
    return i;
}

void def_where_skipping() {
    if (where.first_error.empty()) where.first_error = current_place();
}

void def_words_after_end(FILE* input, const char* id) {
    // Read a piece at a time: what follows the end may be anything, of any length.
    char piece[256];
    long line_no = where.last;
    bool more = false;
    for (long got; (got = read_line_piece(input, piece, sizeof piece, &more)) >= 0;) {
        ++line_no;
        bool words = got > 0 && piece[0] != ';';
        bool blank = true;
        for (;;) {
            for (long i = 0; i < got && blank; ++i)
                blank = piece[i] == ' ' || piece[i] == '\t' || piece[i] == '\r';
            if (!words || !blank || !more) break;
            got = read_line_piece(input, piece, sizeof piece, &more);
        }
        if (more) skip_line_rest(input);
        if (!words || blank) continue;
        PRINT('w', id, "In %s, line %ld follows the end statement and is not read\n",
              where.file.c_str(), line_no);
        break;
    }
}

void def_place_note(const char* kind, const char* cursor, const std::string& text) {
    places.emplace(place_key(kind, cursor, text), "In " + where.file + ", " + current_place());
}

bool def_place_report(const char* kind, const char* cursor, const std::string& text) {
    const auto found = places.find(place_key(kind, cursor, text));
    if (found == places.end()) return false;
    PRINT('a', def_where_id, "%s\n", found->second.c_str());
    return true;
}

std::string def_place_text(const char* kind, const char* cursor, const std::string& text) {
    const auto found = places.find(place_key(kind, cursor, text));
    return found == places.end() ? std::string() : found->second;
}

def_place_on_error::def_place_on_error(const char* kind, const char* cursor, std::string text)
    : kind_(kind), cursor_(cursor), text_(std::move(text)), errors_(u_msg_error_lines()) {}

def_place_on_error::~def_place_on_error() {
    if (u_msg_error_lines() != errors_) def_place_report(kind_, cursor_, text_);
}

bool def_place_first_failure(const char* kind, const char* cursor, const std::string& text) {
    return failures.insert(place_key(kind, cursor, text)).second;
}

bool def_place_failed_before(const char* kind, const char* cursor, const std::string& text) {
    return failures.count(place_key(kind, cursor, text)) != 0;
}

void def_place_forget() {
    places.clear();
    failures.clear();
}
