// How often a piece of text occurs in another: the tests count the lines with one message id
// in a log, the answers in a program's output, the calls in a record of them.
#pragma once

#include <cstddef>
#include <string>

// The number of places where `what` starts in `text`, overlapping ones each counted ("aa"
// is in "aaa" twice); 0 when `what` is empty.
inline size_t count_of(const std::string& text, const std::string& what) {
    if (what.empty()) return 0;
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}
