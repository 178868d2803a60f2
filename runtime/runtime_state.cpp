// The runtime's per-process state and its way back to a fresh program's.
#include "runtime/runtime_state.h"

#include "runtime/alloc.h"
#include "runtime/env.h"

runtime_state runtime_globals;

void runtime_state::reset() {
    trace = trace_state{};  // first: freeing below traces nothing
    for (char** field :
         {&env.vars.coll_home, &env.vars.ctl_home,    &env.vars.bin_home,    &env.vars.coll_out,
          &env.vars.hostname,  &env.vars.hostlogonid, &env.vars.serverid,    &env.vars.logonid,
          &env.vars.password,  &env.vars.errorlog,    &env.vars.db_type,     &env.vars.cell_name,
          &env.vars.tmpdir,    &env.vars.localtmpdir, &env.vars.process_ctl, &env.vars.useshm,
          &env.vars.nosec,     &env.vars.config_dir,  &env.vars.db_home,     &env.vars.db_version,
          &options.dbinitfile, &options.filein})
        u_env_set_field(field, nullptr);  // frees only the copies made for the record
    env = env_state{};
    options = OPTIONS{};
    msg = msg_state{};
    log = log_state{};
    temp_names = temp_name_state{};
    if (child.search_path != nullptr) u_free(child.search_path, __FILE__, __LINE__, "path");
    child.search_path = nullptr;
    child.last_signal = 0;
}
