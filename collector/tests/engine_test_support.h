// Aids of the collector tests: an orderly end that returns to the test, a clock that the
// sleeps advance, and clean configuration and dictionary state.
#pragma once

#include <gtest/gtest.h>

#include <ctime>
#include <vector>

#include "model/engine_globals.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/platform.h"
#include "testing/clock_fixture.h"
#include "testing/dict_parms_list.h"

namespace colltest {

// Thrown by the trapped quitting: the code it was called with.
struct quit_called {
    int code;
};

// While it lives, quitting ends by throwing quit_called instead of ending the process.
class QuitTrap {
  public:
    QuitTrap() : saved_(quitting_hook) {
        quitting_hook = [](int code) {
            if (code != -1) throw quit_called{code};
        };
    }
    ~QuitTrap() { quitting_hook = saved_; }
    QuitTrap(const QuitTrap&) = delete;
    QuitTrap& operator=(const QuitTrap&) = delete;

  private:
    void (*saved_)(int);
};

// A clock that stands still until something sleeps; each sleep is recorded in seconds.
using fake_time = zovtest::stepping_clock_state;
using FakeClock = zovtest::SteppingClock;

// Frees the dictionary parameters (texts too when the command line copied them) and
// empties the list.
using zovtest::free_dict_parms;

// Clears the env_vars text fields the collector's options set, for the life of a test.
class CleanEnvVars {
  public:
    CleanEnvVars() { clear(); }
    ~CleanEnvVars() { clear(); }
    CleanEnvVars(const CleanEnvVars&) = delete;
    CleanEnvVars& operator=(const CleanEnvVars&) = delete;

  private:
    static void clear() {
        for (char** f : {&env_vars.serverid, &env_vars.db_type, &env_vars.tmpdir, &env_vars.logonid,
                         &env_vars.coll_home, &env_vars.ctl_home, &env_vars.errorlog,
                         &env_vars.password, &env_vars.coll_out, &env_vars.hostname})
            u_env_set_field(f, nullptr);
    }
};

}  // namespace colltest
