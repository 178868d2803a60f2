// The tokenizer reads the statement text and never writes into it: the original upper-cased
// an "e" of an exponent in place, which changed stored SQL and fetched rows.
#include "defs/tokenizer.h"

#include <cctype>
#include <cstring>
#include <initializer_list>

#include "runtime/msg.h"
#include "runtime/strings.h"

// The tokenizer's state lives in one global record. constinit requires it to be initialised
// statically, so it is ready before any dynamic initialiser runs.
constinit tokenizer_state tokenizer;

// Every table is zeroed and term_set is set to 0, so the next get_word calls setup_parse again
// before it scans.
void tokenizer_state::reset() {
    std::memset(buffer, 0, sizeof buffer);
    base_add = buffer;
    this_start = buffer;
    this_len = 0;
    parens = 0;
    european = 0;
    local_hv = ':';
    not_sign = '~';
    term_set = 0;
    std::memset(terminators, 0, sizeof terminators);
    std::memset(math_ops, 0, sizeof math_ops);
    std::memset(logical_ops, 0, sizeof logical_ops);
    std::memset(text_in_parens, 0, sizeof text_in_parens);
    parse_word = {};
}

// Stored in this order: by falling word length, ties as the keywords were listed.
const keyword_entry keyword_table[num_keywords] = {
    {"conditional_dummy_last_row", 51},
    {"saturday_start", 6},
    {"dummy_last_row", 50},
    {"insert_select", 5},
    {"mon_fri_start", 10},
    {"iterate_where", 49},
    {"insert_where", 2},
    {"saturday_end", 7},
    {"sunday_start", 8},
    {"mon_fri_end", 11},
    {"show_cursor", 21},
    {"rpc_version", 28},
    {"start_after", 46},
    {"column_exit", 44},
    {"sunday_end", 9},
    {"table_name", 20},
    {"pre_cursor", 34},
    {"fetch_exit", 42},
    {"stop_after", 47},
    {"trace_all", 56},
    {"interval", 12},
    {"show_row", 41},
    {"uuidbase", 24},
    {"uuidpavc", 25},
    {"uuidpcvc", 27},
    {"history", 1},
    {"go_home", 19},
    {"virtual", 30},
    {"samples", 31},
    {"iterate", 35},
    {"in_list", 36},
    {"set_len", 52},
    {"insert", 3},
    {"cursor", 4},
    {"demand", 16},
    {"age_to", 39},
    {"decode", 40},
    {"script", 43},
    {"no_sql", 48},
    {"traced", 54},
    {"tracem", 55},
    {"limit", 14},
    {"stale", 18},
    {"class", 17},
    {"objid", 22},
    {"empty", 33},
    {"trace", 53},
    {"endif", 59},
    {"hold", 13},
    {"time", 15},
    {"load", 32},
    {"base", 37},
    {"math", 38},
    {"once", 45},
    {"else", 58},
    {"end", 29},
    {"set", 23},
    {"if", 57},
};

namespace {

// Casting to unsigned char keeps bytes above 127 in the 0..255 index range of the tables and valid
// for std::isdigit.
inline unsigned char uc(char c) { return static_cast<unsigned char>(c); }
inline bool is_digit(char c) { return std::isdigit(uc(c)) != 0; }
inline bool is_term(char c) { return terminators[uc(c)] != 0; }
inline bool is_math(char c) { return math_ops[uc(c)] != 0; }
inline bool is_logical(char c) { return logical_ops[uc(c)] != 0; }
inline char decimal_sep() { return european ? ',' : '.'; }

// A DBCS string opens with shift_out and closes with shift_in.
constexpr char shift_out = 0x0E;
constexpr char shift_in = 0x0F;
// Once a quoted part of a plain word has counted more than this many characters, scan_plain
// reports an error.
constexpr long max_quoted = 15998;

// Each successful scan ends here, which stores the same length in parse_word.len (narrowed to
// int16) and this_len.
int32_t finish(char* text, int32_t len) {
    parse_word.text = text;
    parse_word.len = static_cast<int16_t>(len);
    this_len = len;
    return len;
}

// Positions count from base_add, not from the start of the scanned range.
int16_t position_of(const char* p) { return static_cast<int16_t>(p - base_add); }

// A number from p (its first character already known to start one).
int32_t scan_number(char* start, char* end) {
    // The first character (digit, sign or separator) is already accepted, so the scan starts one
    // past it.
    char* p = start + 1;
    bool seen_sep = false;
    while (p < end) {
        char c = *p;
        // With european set, both '.' and ',' act as separators. A second one ends the word, so
        // "1.2.3" gives "1.2" and the next word starts at ".3".
        if (c == '.' || (european && c == ',')) {
            if (seen_sep) break;
            seen_sep = true;
            parse_word.num_flags |= PN_DECIMAL;
            ++p;
            continue;
        }
        // '+' and '-' are terminators, so "1+2" stops after "1".
        if (c == ' ' || c == 'E' || c == ')' || c == '|' || is_term(c)) break;
        ++p;
    }
    char* word_end = p;
    // Blanks may stand between the mantissa and the exponent, as in "1.5 E+3". Without an
    // exponent, word_end stays at p and the blanks are not part of the word.
    char* q = p;
    while (q < end && *q == ' ') ++q;
    // The exponent letter may be written in either case; the text stays as written.
    if (end - q >= 2 && (*q == 'e' || *q == 'E') &&
        (q[1] == '+' || q[1] == '-' || is_digit(q[1]))) {
        parse_word.num_flags |= PN_EXPONENT;
        ++q;
        bool negative = false;
        long value = 0;
        // Signs are terminators but stay inside the exponent. A blank, ')' or other terminator
        // ends it.
        while (q < end && (!is_term(*q) || *q == '+' || *q == '-')) {
            char c = *q;
            if (c == '-') {
                negative = true;
            } else if (c != '+') {
                parse_word.num_flags |= PN_EXPONENT;
                // Digits stop accumulating once the value reaches 100000, so the long cannot
                // overflow.
                if (is_digit(c) && value < 100000) value = value * 10 + (c - '0');
            }
            ++q;
        }
        // The value is clamped to the int16 range, e.g. "2E+40000" gives 32767.
        if (value > 32767) value = 32767;
        // An exponent of 0 leaves the field 0, as when none is written; only PN_EXPONENT tells
        // them apart.
        if (value != 0) parse_word.exponent = static_cast<int16_t>(negative ? -value : value);
        word_end = q;
    }
    parse_word.flags |= PW_LITERAL;
    parse_word.num_flags |= PN_NUMBER;
    return finish(start, static_cast<int32_t>(word_end - start));
}

// A plain word from p; host says whether it began with ':'.
int32_t scan_plain(char* start, char* end, bool host) {
    char* p = start;
    int32_t count = 0;
    int depth = 0;
    char closer = 0;
    while (p < end) {
        char c = *p;
        if (closer != 0) {
            // A quoted part may hold blanks and terminators. Everything up to the closing
            // character is counted, with this length limit.
            if (count > max_quoted) {
                return errmsg(closer == shift_in ? "Excessive length in a DBCS string"
                                                 : "Excessive length in a string with a \" or '",
                              start, count, parse_word.position);
            }
            if (c == closer) closer = 0;
            ++count;
            ++p;
            continue;
        }
        // A quote may open in the middle of a word, so "ab'c d'" is one word of 7 characters.
        if (c == '\'' || c == '"' || c == shift_out) {
            closer = c == shift_out ? shift_in : c;
            parse_word.flags |= PW_LITERAL;
            if (c == '\'') parse_word.num_flags |= PN_APOS;
            if (c == '"') parse_word.num_flags |= PN_DQUOTE;
            ++count;
            ++p;
            continue;
        }
        if (c == '(') {
            // In a host-variable word '(' nests and the matching ')' closes it. In any other word
            // '(' ends the word.
            if (!host) break;
            ++depth;
        } else if (c == ')') {
            // A ')' with no open '(' in this word ends it and is left for the next get_word call.
            if (depth == 0) break;
            --depth;
        } else if (c == ' ') {
            break;
        } else if (count > 0 &&
                   (c == ',' || c == '~' || c == ';' || is_logical(c) || c == '|' || c == ':')) {
            // Separators and logical characters end a word only after its first character.
            break;
        } else if (count > 0 && !host && (c == '+' || c == '-' || c == '*' || c == '/')) {
            // Arithmetic signs end plain words but not host-variable words, so ":a-b" stays one
            // word.
            break;
        }
        // For example "a.b,c" sets PW_QUALIFIED and stops at the comma with length 3.
        if (c == '.') parse_word.flags |= PW_QUALIFIED;
        if (c == '*' && p > start && p[-1] == '.') parse_word.flags |= PW_DOTSTAR;
        ++count;
        ++p;
    }
    // The range ended inside a quoted part.
    if (closer != 0) {
        return errmsg(closer == shift_in ? "Missing an ending SHIFT_IN within max word length"
                                         : "Missing an ending \" or ' within max word length",
                      start, count, parse_word.position);
    }
    return finish(start, count);
}

}  // namespace

int setup_parse() {
    std::memset(terminators, 0, sizeof(terminators));
    std::memset(math_ops, 0, sizeof(math_ops));
    std::memset(logical_ops, 0, sizeof(logical_ops));
    for (char c : {' ', ',', '(', ')', ':', '?', '+', '/', '*', '-', '=', '<', '>', '~'})
        terminators[uc(c)] = c;
    for (char c : {'+', '-', '*', '/'}) math_ops[uc(c)] = c;
    for (char c : {'~', '<', '|', '>', '='}) logical_ops[uc(c)] = c;
    term_set = 1;
    return 0;
}

int32_t get_word(char* start, char* end) {
    // The tables are filled on first use, so no explicit setup_parse call is needed.
    if (term_set == 0) setup_parse();
    // Clearing the record keeps flags of the previous word from carrying over.
    parse_word = {};
    this_len = 0;
    if (start == nullptr || start >= end) return 0;
    char* p = start;
    while (p < end && *p == ' ') ++p;
    // A parenthesis is always a word of its own, and the depth counts across calls.
    if (p < end && *p == '(') {
        ++parens;
        this_start = p;
        parse_word.flags |= PW_PAREN;
        parse_word.position = position_of(p);
        return finish(p, 1);
    }
    // Each ')' lowers the depth. Dropping below zero is a syntax error, and this_len becomes -1.
    if (p < end && *p == ')') {
        --parens;
        this_start = p;
        parse_word.position = position_of(p);
        if (parens >= 0) {
            parse_word.flags |= PW_PAREN;
            return finish(p, 1);
        }
        this_len = -1;
        return errmsg("Right parenthesis without preceeding Left parenthesis", p, 1,
                      parse_word.position);
    }
    // Only blanks were left.
    if (p >= end) return 0;
    this_start = p;
    parse_word.text = p;
    parse_word.position = position_of(p);

    char c = *p;
    // ".5", "-3" and "+.5" start numbers (",5" when european is set). "- 3" does not, because a
    // blank follows the sign.
    bool number = is_digit(c);
    if (!number && p + 1 < end) {
        char n = p[1];
        if ((c == '.' && !european && is_digit(n)) || (c == ',' && european && is_digit(n)))
            number = true;
        else if ((c == '+' || c == '-') && (is_digit(n) || n == decimal_sep()))
            number = true;
    }
    if (number) return scan_number(p, end);

    // A '+' or '-' that does not start a number is a one-character math word.
    if (is_math(c)) {
        parse_word.flags |= PW_MATH;
        return finish(p, 1);
    }
    if (c == ',') {
        parse_word.flags |= PW_COMMA;
        return finish(p, 1);
    }
    bool host = false;
    // The ':' and the blanks after it are skipped. this_start then points at the name, so
    // advancing it by the result moves past the name.
    if (c == local_hv) {
        host = true;
        parse_word.flags |= PW_HOSTVAR;
        ++p;
        while (p < end && *p == ' ') ++p;
        if (p >= end) {
            parse_word.text = p;
            return 0;
        }
        this_start = p;
        parse_word.text = p;
        c = *p;
    }
    // "||" is checked before the logical table, which also holds '|'.
    if (c == '|' && p + 1 < end && p[1] == '|') {
        parse_word.flags |= PW_CONCAT;
        return finish(p, 2);
    }
    if (is_logical(c)) {
        if (c != '|') parse_word.flags |= PW_LOGICAL;
        // Two logical characters pair up, as in "<=", "<>" or "~=", giving length 2. A lone '|'
        // has length 1 and no PW_LOGICAL.
        int32_t len = (c != '|' && p + 1 < end && is_logical(p[1])) ? 2 : 1;
        return finish(p, len);
    }
    int32_t r = scan_plain(p, end, host);
    if (r < 0) this_len = -1;
    return r;
}

int32_t simple_get_word(char* start, char* end) {
    // A zero byte also ends the text.
    if (start == nullptr || start >= end || *start == '\0') return 0;
    char* p = start;
    while (p < end && *p == ' ') ++p;
    // One comma separating values is skipped along with its blanks.
    if (p < end && *p == ',') {
        ++p;
        while (p < end && *p == ' ') ++p;
    }
    parse_word.text = p;
    parse_word.flags = 0;
    if (p >= end) return 0;
    char c = *p;
    // The value runs to the same character or to the end. A quote that is the last character gives
    // length 1 and yields 0.
    if (c == '\'' || c == '"' || c == '\t') {
        parse_word.flags = PW_COMMA;
        char* q = p + 1;
        while (q < end && *q != '\0' && *q != c) ++q;
        if (q < end && *q == c) ++q;  // the closing character belongs to the value
        int32_t len = static_cast<int32_t>(q - p);
        return len < 2 ? 0 : len;
    }
    char* q = p;
    while (q < end && *q != '\0' && *q != ' ' && *q != ',') ++q;
    return static_cast<int32_t>(q - p);
}

int16_t test_word(const char* word, int32_t length) {
    // The limit keeps room for a terminating zero in the 60-byte area. The longest keyword has 26
    // characters.
    if (word == nullptr || length <= 0 || length > 59) return 0;
    char area[60] = {};
    std::memcpy(area, word, static_cast<size_t>(length));
    u_strlower(area);
    // Lengths are compared before bytes, and the lower-cased copy is matched. For example "END"
    // becomes "end" and returns 29.
    for (int i = 0; i < num_keywords; ++i) {
        const char* k = keyword_table[i].word;
        if (std::strlen(k) == static_cast<size_t>(length) &&
            std::memcmp(k, area, static_cast<size_t>(length)) == 0)
            return keyword_table[i].code;
    }
    return 0;
}

int w_o_parens(const char* text) {
    const char* open = nullptr;
    // The search for '(' looks only at the first sizeof_text_in_parens characters or up to a zero.
    for (int i = 0; i < sizeof_text_in_parens && text[i] != '\0'; ++i) {
        if (text[i] == '(') {
            open = text + i;
            break;
        }
    }
    // Here text_in_parens keeps its previous contents; only the missing-')' case empties it.
    if (open == nullptr) {
        PRINT('e', "cat1925", "No opening parenthesis\n");
        return 0;
    }
    const char* p = open + 1;
    int n = 0;
    while (n < sizeof_text_in_parens - 1 && p[n] != '\0' && p[n] != ')') ++n;
    if (p[n] != ')') {
        PRINT('e', "cat1930", "No ending parenthesis\n");
        text_in_parens[0] = '\0';
        return 0;
    }
    // For example "f(ab)" copies "ab" and returns 2. An empty "()" returns 0, the same as a
    // failure.
    std::memcpy(text_in_parens, p, static_cast<size_t>(n));
    text_in_parens[n] = '\0';
    return n;
}
