// A whole file's text, as the tests read the files a program under test wrote.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

// The bytes of the whole file; empty when it cannot be opened, those read before an error
// when one breaks the read (a /proc file of a process that has ended), never an exception.
inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    if (in) text << in.rdbuf();
    return text.str();
}
