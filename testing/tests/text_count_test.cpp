// The substring count the tests use on logs and outputs: every start counted, overlapping
// ones too, and nothing for an empty piece.
#include "testing/text_count.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(CountOf, EveryPlaceWhereThePieceStarts) {
    struct count_case {
        std::string text, what;
        size_t n;
    };
    const count_case cases[] = {
        {"USH0044I a\nUSH0043I b\nUSH0044I c\n", "USH0044I", 2},
        {"abcab", "ab", 2},                                   // at the very start and the very end
        {"aaaa", "aa", 3},                                    // overlapping starts each count
        {"ab", "abc", 0},                                     // longer than the text
        {"", "x", 0},                                         // empty text
        {"abc", "", 0},                                       // an empty piece is nowhere
        {std::string("a\0a\0", 4), std::string("\0", 1), 2},  // bytes, not C strings
    };
    for (const count_case& c : cases)
        EXPECT_EQ(count_of(c.text, c.what), c.n) << "\"" << c.what << "\" in \"" << c.text << "\"";
}

}  // namespace
