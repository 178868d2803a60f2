// The dictionary definition file: the input is the file's contents, read with a few
// dictionary parameters set as a command line sets them.
#include <cstdint>
#include <cstdlib>

#include "defs/dictionary.h"
#include "defs/dictionary_file.h"
#include "fuzz/fuzz_support.h"
#include "model/engine_globals.h"
#include "testing/dict_parms_list.h"

namespace {}  // namespace

// Each input starts from an empty dictionary and a fixed parameter list and ends by freeing both,
// so no definition or parameter read from one input is still there when the next input is parsed.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzing::quiet_log();
    // Set once per process: one variable is set and the other unset, so the setref and envref
    // parameters below each refer to a variable whose state is known.
    static const bool env =
        (setenv("ZOV_DICT_SET", "/opt/zov", 1), unsetenv("ZOV_DICT_UNSET"), true);
    (void)env;
    dict_free_all();
    zovtest::free_dict_parms(false);
    // The parameters cover a plain value, a closed quote, a quote left open, a reference to an
    // unset and to a set variable, and a quoted number.
    add_dict_parm(const_cast<char*>("dbuser"), const_cast<char*>("dbo"));
    add_dict_parm(const_cast<char*>("quoted"), const_cast<char*>("'xyz'"));
    add_dict_parm(const_cast<char*>("open"), const_cast<char*>("'xyz"));
    add_dict_parm(const_cast<char*>("envref"), const_cast<char*>("%ZOV_DICT_UNSET"));
    add_dict_parm(const_cast<char*>("setref"), const_cast<char*>("%ZOV_DICT_SET"));
    add_dict_parm(const_cast<char*>("num"), const_cast<char*>("'42'"));
    std::string keep;
    FILE* f = fuzzing::stream(fuzzing::text(data, size), &keep);
    // A null stream skips the parse but not the clean-up below.
    if (f != nullptr) {
        parse_dict_file(f);
        std::fclose(f);
    }
    dict_free_all();
    zovtest::free_dict_parms(false);
    fuzzing::traces_off();
    return 0;
}
