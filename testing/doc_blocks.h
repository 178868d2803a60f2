// The examples of a page of docs/: its fenced blocks tagged with a definition kind ("proc",
// "dict", "coll", "trac", "eval", "ulv NAME", a kind followed by "fails ID"), and the words
// it writes as inline code.
#pragma once

#include <cctype>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "testing/file_text.h"

namespace doctest_blocks {

struct doc_block {
    std::string kind;     // proc, dict, coll, trac, eval, ulv
    std::string arg;      // ulv: the data set's name; "fails" for a block that must fail
    std::string failure;  // the message id a failing block must give
    std::string text;
    int line = 0;  // where the block starts in the page
};

// The page docs/NAME of the source tree.
inline std::string read_page(const std::string& name) {
    return read_file(std::filesystem::path(ZOV_SOURCE_DIR) / "docs" / name);
}

// The fenced blocks of the page whose tag is a definition kind.
inline std::vector<doc_block> doc_blocks(const std::string& page) {
    static const std::set<std::string> kinds = {"proc", "dict", "coll", "trac", "eval", "ulv"};
    std::vector<doc_block> out;
    std::istringstream in(page);
    std::string line;
    int n = 0;
    bool open = false;
    bool in_other = false;
    while (std::getline(in, line)) {
        ++n;
        if (line.rfind("```", 0) == 0) {
            if (open || in_other) {
                open = in_other = false;
                continue;
            }
            std::istringstream tag(line.substr(3));
            doc_block b;
            tag >> b.kind >> b.arg >> b.failure;
            if (kinds.count(b.kind) == 0) {
                in_other = true;
                continue;
            }
            b.line = n;
            out.push_back(b);
            open = true;
            continue;
        }
        if (open) out.back().text += line + "\n";
    }
    return out;
}

// The words written as inline code in the page, outside fenced blocks: runs of letters,
// digits, '_' and '!'.
inline std::set<std::string> code_words(const std::string& page) {
    std::set<std::string> words;
    std::istringstream in(page);
    std::string line;
    bool fenced = false;
    while (std::getline(in, line)) {
        if (line.rfind("```", 0) == 0) {
            fenced = !fenced;
            continue;
        }
        if (fenced) continue;
        size_t at = 0;
        while ((at = line.find('`', at)) != std::string::npos) {
            const size_t close = line.find('`', at + 1);
            if (close == std::string::npos) break;
            std::string word;
            for (size_t i = at + 1; i <= close; ++i) {
                const char c = i < close ? line[i] : ' ';
                if (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '!') {
                    word += c;
                } else if (!word.empty()) {
                    words.insert(word);
                    word.clear();
                }
            }
            at = close + 1;
        }
    }
    return words;
}

}  // namespace doctest_blocks
