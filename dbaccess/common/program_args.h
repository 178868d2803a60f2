// The start of both database access programs' command lines: the runtime's options come
// first (taken by parseHVMCmdline into env_vars and the options), the program's operands
// after them (the call type, then its parameters).
#pragma once

#include <string>
#include <vector>

// The operands behind the runtime's options, owned, with a null-ended word vector over
// them for the programs' request functions. Built in place: the words point into the texts.
struct dbap_operands {
    // Reads the runtime's options off argv (parseHVMCmdline, which also sets Argc/Argv) and
    // keeps what follows them. At trace level 0 logs the counts and every word under the
    // program's message prefix ("sdb" gives "sdb0096" and "sdb0098").
    dbap_operands(int argc, char** argv, const char* msg_prefix);
    dbap_operands(const dbap_operands&) = delete;
    dbap_operands& operator=(const dbap_operands&) = delete;

    std::vector<std::string> text;  // operand 0 is the call type
    std::vector<char*> words;       // text's words, then a null
};
