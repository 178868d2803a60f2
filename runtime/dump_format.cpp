// The formatting aids of dumps: readable and hexadecimal forms of raw bytes, and the dump
// lines built from them.
#include "runtime/dump_format.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "runtime/msg.h"

namespace {
// ctype functions need a non-negative value, so a signed char is widened through unsigned char.
inline int uc(char c) { return static_cast<unsigned char>(c); }
}  // namespace

char* u_printable(char* out, const void* in, int length, const char* mode) {
    if (!in || !out) return nullptr;
    const unsigned char* bytes = static_cast<const unsigned char*>(in);
    bool compact = mode && std::tolower(uc(mode[0])) == 'c';
    constexpr int kMaxTaken = 151;
    int examined = 0;
    int taken = 0;
    int run = 0;
    int longest_run = 0;
    bool in_substituted = false;
    size_t o = 0;
    // Output is capped at 151 characters plus the null, which is why out needs 152 bytes.
    while (examined < length && taken < kMaxTaken && o < kMaxTaken) {
        unsigned char c = bytes[examined++];
        // strchr would also match the string's terminating null, hence the c != '\0' test.
        bool copied = std::isalnum(c) || (c != '\0' && std::strchr("\\/,()\"'=-$#", c));
        if (copied) {
            out[o++] = static_cast<char>(c);
            ++taken;
            longest_run = std::max(longest_run, ++run);
            in_substituted = false;
            continue;
        }
        run = 0;
        bool white = std::isspace(c);
        // White space counts as readable in the half-readable test below; other substituted bytes
        // do not.
        if (white) ++taken;
        if (compact && in_substituted) continue;
        out[o++] = white ? ' ' : '.';
        in_substituted = true;
    }
    out[o] = '\0';
    // Example: 10 bytes holding three scattered letters give longest_run 1 and 3 * 2 <= 10, so out
    // is replaced by the hexadecimal form of all 10 bytes. At most 32 bytes are used, which need
    // 73 characters, well inside 152.
    if (compact && longest_run < 4 && taken * 2 <= examined)
        u_hex_format(out, in, std::min(length, 32));
    return out;
}

char* u_hex_format(char* out, const void* in, int length) {
    if (!in || !out) return nullptr;
    static const char kDigits[] = "0123456789ABCDEF";
    const unsigned char* bytes = static_cast<const unsigned char*>(in);
    size_t o = 0;
    for (int i = 0; i < length; ++i) {
        // Example: the bytes 01 02 03 04 05 give "01020304 05".
        if (i > 0 && i % 4 == 0) out[o++] = ' ';
        out[o++] = kDigits[bytes[i] >> 4];
        out[o++] = kDigits[bytes[i] & 0x0f];
    }
    out[o] = '\0';
    return out;
}

uint32_t u_hex2long(const char* text, const char* /*other*/) {
    if (!text) return 0;
    const char* p = text;
    while (*p == ' ' || *p == '\t') ++p;
    if (*p == '"') ++p;
    uint32_t value = 0;
    // Conversion stops at the first non-hexadecimal character, so "0x1F" gives 0: the '0' is read
    // and 'x' ends it.
    for (; std::isxdigit(uc(*p)); ++p) {
        int c = uc(*p);
        uint32_t digit = std::isdigit(c) ? static_cast<uint32_t>(c - '0')
                                         : static_cast<uint32_t>(std::tolower(c) - 'a' + 10);
        value = value * 16u + digit;
    }
    return value;
}

void u_print_dumpx(const char* label, const void* buffer, int length) {
    if (!buffer) return;
    if (!label) label = "upx0100";
    const unsigned char* bytes = static_cast<const unsigned char*>(buffer);
    for (int offset = 0; offset < length; offset += 16) {
        // The last line may hold fewer than 16 bytes. Sixteen bytes give 32 digits and 3 blanks,
        // which fits hex[40]; readable exceeds the 152 bytes that u_printable requires.
        int n = std::min(16, length - offset);
        char hex[40];
        char readable[160];
        u_hex_format(hex, bytes + offset, n);
        u_printable(readable, bytes + offset, n, "x");
        u_msg(nullptr, __FILE__, __LINE__, "tTP", label, "%03x: %-*s *%s*\n", offset, 35, hex,
              readable);
    }
}

int u_print_record(const void* buffer, int length) {
    if (!buffer) return 0;
    const unsigned char* bytes = static_cast<const unsigned char*>(buffer);
    constexpr size_t kWidth = 78;
    char line[kWidth + 2];
    size_t n = 0;
    int shown = 0;
    bool in_run = false;
    auto flush_line = [&] {
        line[n] = '|';
        line[n + 1] = '\0';
        std::puts(line);
        n = 0;
    };
    for (int i = 0; i < length; ++i) {
        unsigned char c = bytes[i];
        char show;
        // A run of other bytes shows as one character, chosen by its first byte: '\' for newline,
        // '~' for null, a blank for other white space and '.' for the rest.
        if (std::isalnum(c) || std::ispunct(c)) {
            show = static_cast<char>(c);
            in_run = false;
        } else {
            if (in_run) continue;
            in_run = true;
            show = c == '\n' ? '\\' : c == '\0' ? '~' : std::isspace(c) ? ' ' : '.';
        }
        // A full line is printed before the 79th character is added; line holds 78 characters, the
        // '|' and the null.
        if (n == kWidth) flush_line();
        line[n++] = show;
        ++shown;
    }
    if (n > 0) flush_line();
    // Counts characters printed, not bytes read; zero length prints nothing and returns 0.
    return shown;
}
