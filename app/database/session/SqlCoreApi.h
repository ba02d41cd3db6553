#pragma once

#include <cstddef>
#include <cstdint>

// The SQL functions of the connection core, as a table, so tests can put a fake core with
// canned, missing or broken replies behind the session. Each text reply is malloc'ed and freed
// by the caller (CoreText does it).
struct SqlCoreApi {
    char* (*connectAuth)(const char* engine, const char* host, const char* user, const char* password,
                         const char* database, int port, const char* tls, const char* entra);
    char* (*query)(int64_t handle, const char* statement, int mode, int stopAtLimit);
    char* (*catalogQuery)(int64_t handle, const char* statement);
    char* (*valueBytes)(int64_t handle, const char* statement);
    char* (*execBatch)(int64_t handle, const char* statementsJSON);
    void (*cancel)(int64_t handle);
    void (*close)(int64_t handle);
    char* (*catalogQueryTagged)(int64_t handle, const char* statement, int64_t tag);
    void (*cancelCatalog)(int64_t handle, int64_t tag);
    // `query` handing the rows to `sink` as they are read (QXSQLQueryStreamed); a table without
    // it runs `query`.
    char* (*queryStreamed)(int64_t handle, const char* statement, int mode, int stopAtLimit,
                           void (*sink)(void* context, const char* rows, size_t length), void* context);

    // The linked connection core.
    static const SqlCoreApi& real();
};
