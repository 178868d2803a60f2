// Context set-up and tear-down.
#include <cerrno>
#include <cstdlib>

#include "ctlib/zemctutl.h"
#include "runtime/msg.h"
#include "runtime/platform.h"

// Read by each zem_init call, so a change takes effect only for contexts made after it.
CS_INT zem_cs_version = CS_VERSION_100;

int zem_db_timeout() {
    // 30 seconds unset, not zem2sql's 15: below the requesters' 45-second wait, so that a
    // request that arrives while the server stalls a pass is answered when the pass ends.
    constexpr int unset = 30;
    // Examples: unset or "" gives 30; "60" gives 60; "0" or "-5" gives 0, no limit; "90000", "12s"
    // or a number strtol cannot hold (errno set) gives 30.
    const char* text = getenv("COLL_DB_TIMEOUT");
    if (text == nullptr || *text == '\0') return unset;
    errno = 0;
    char* end = nullptr;
    long v = strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || v > 86400 || v < -86400) return unset;
    return v <= 0 ? 0 : static_cast<int>(v);
}

CS_RETCODE zem_init(CS_CONTEXT** ctx) {
    *ctx = nullptr;
    CS_RETCODE rc = cs_ctx_alloc(zem_cs_version, ctx);
    if (rc != CS_SUCCEED) {
        PRINT('e', "yem0100", "zem_init: cs_ctx_alloc() failed\n");
        *ctx = nullptr;
        return rc;
    }
    // Two attempts; each failed attempt is followed by a 5-second pause.
    for (int attempt = 1; attempt <= 2; ++attempt) {
        rc = ct_init(*ctx, zem_cs_version);
        if (rc == CS_SUCCEED) break;
        PRINT('w', "yem0105", "zem_init: ct_init() failed...Trying again\n");
        u_sleep_ms(5000);
    }
    if (rc != CS_SUCCEED) {
        PRINT('e', "yem0110", "zem_init: ct_init() failed.\n");
        // ct_init did not succeed, so only the context itself needs dropping.
        cs_ctx_drop(*ctx);
        *ctx = nullptr;
        return rc;
    }
    rc = ct_callback(*ctx, nullptr, CS_SET, CS_CLIENTMSG_CB,
                     reinterpret_cast<CS_VOID*>(zem_clientmsg_cb));
    if (rc != CS_SUCCEED) PRINT('e', "yem0120", "zem_init: ct_callback(clientmsg) failed\n");
    // From here on each step runs only if the previous one succeeded, and the first failing code
    // is the one returned.
    if (rc == CS_SUCCEED) {
        rc = ct_callback(*ctx, nullptr, CS_SET, CS_SERVERMSG_CB,
                         reinterpret_cast<CS_VOID*>(zem_servermsg_cb));
        if (rc != CS_SUCCEED) PRINT('e', "yem0125", "zem_init: ct_callback(servermsg) failed\n");
    }
    if (rc == CS_SUCCEED) {
        CS_INT netio = CS_SYNC_IO;
        rc = ct_config(*ctx, CS_SET, CS_NETIO, &netio, CS_UNUSED, nullptr);
        if (rc != CS_SUCCEED) PRINT('e', "yem0130", "zem_init: ct_config(netio) failed\n");
    }
    if (rc == CS_SUCCEED) {
        // A server that stops answering must not freeze the caller: both the login and
        // every command are bounded.
        int seconds = zem_db_timeout();
        // The same limit bounds the login and every command; 0 from zem_db_timeout becomes
        // CS_NO_LIMIT.
        CS_INT limit = seconds > 0 ? seconds : CS_NO_LIMIT;
        rc = ct_config(*ctx, CS_SET, CS_LOGIN_TIMEOUT, &limit, CS_UNUSED, nullptr);
        if (rc == CS_SUCCEED) rc = ct_config(*ctx, CS_SET, CS_TIMEOUT, &limit, CS_UNUSED, nullptr);
        if (rc != CS_SUCCEED) PRINT('e', "yem0132", "zem_init: ct_config(timeout) failed\n");
    }
    if (rc != CS_SUCCEED) {
        // Once ct_init has succeeded the context is exited before it is dropped; forced, since
        // nothing has been opened on it yet.
        ct_exit(*ctx, CS_FORCE_EXIT);
        cs_ctx_drop(*ctx);
        *ctx = nullptr;
    }
    return rc;
}

CS_RETCODE zem_ctx_cleanup(CS_CONTEXT* ctx, int option) {
    // The drop is attempted even when ct_exit fails; only the code of cs_ctx_drop is returned.
    if (ct_exit(ctx, option == 1 ? CS_UNUSED : CS_FORCE_EXIT) != CS_SUCCEED)
        PRINT('e', "yem0170", "zem_ctx_cleanup: ct_exit() failed\n");
    CS_RETCODE rc = cs_ctx_drop(ctx);
    if (rc != CS_SUCCEED) PRINT('e', "yem0175", "zem_ctx_cleanup: cs_ctx_drop() failed\n");
    return rc;
}
