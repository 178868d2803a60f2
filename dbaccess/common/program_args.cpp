// The operand prologue of the database access programs' mains.
#include "dbaccess/common/program_args.h"

#include <cstdint>
#include <string>

#include "runtime/cmdline.h"
#include "runtime/msg.h"
#include "runtime/trace.h"

dbap_operands::dbap_operands(int argc, char** argv, const char* msg_prefix) {
    int32_t consumed = parseHVMCmdline(argc - 1, argv + 1);
    for (int i = consumed; i < Argc; ++i) text.emplace_back(Argv[i]);
    if (u_trace_on(0)) {
        const std::string counts = std::string(msg_prefix) + "0096";
        const std::string each = std::string(msg_prefix) + "0098";
        PRINT('t', counts.c_str(), "number parms preprocessed %d. Total parms %d\n", consumed,
              Argc);
        // A password given on the command line is shown as stars.
        for (int i = 0; i < Argc; ++i)
            PRINT('t', each.c_str(), "Parm # %d value: %s\n", i, u_argv_shown(i));
    }
    for (auto& w : text) words.push_back(w.data());
    words.push_back(nullptr);
}
