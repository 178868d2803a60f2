// How a number column's value text reads as a number.
#include "model/column_number.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// The value of a numeric column as a NUL-terminated text without its leading blanks, cut
// to 256 characters, in buf (257 bytes).
const char* numeric_text(const char* value, int len, char* buf) {
    if (len < 0) return "-1";
    while (len > 0 && *value == ' ') ++value, --len;
    if (len > 256) len = 256;
    std::memcpy(buf, value, static_cast<size_t>(len));
    buf[len] = '\0';
    return buf;
}

}  // namespace

row_number row_read_number(const char* value, int len, row_number_kind kind) {
    char buf[257];
    const char* text = numeric_text(value, len, buf);
    row_number r{0, 0.0, false, false};
    char* end = nullptr;
    bool in_range;
    errno = 0;
    if (kind == row_number_kind::integer) {
        const long v = std::strtol(text, &end, 10);
        if (end == text) return r;
        in_range = errno != ERANGE && v >= INT32_MIN && v <= INT32_MAX;
        r.integer = v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v);
        r.real = r.integer;
    } else {
        const double v = std::strtod(text, &end);
        if (end == text) return r;
        // A result too small to hold but not 0 is as near as a double comes; an overflow
        // (infinity) or an underflow to 0 is another number.
        in_range = errno != ERANGE || (!std::isinf(v) && v != 0.0);
        r.real = v;
    }
    r.read = true;
    while (*end != '\0' && std::isspace(static_cast<unsigned char>(*end))) ++end;
    r.whole = in_range && *end == '\0';
    return r;
}
