/* The connection core's C interface.
 *
 * Texts passed in are NUL-terminated UTF-8 owned by the caller; the core copies them at entry
 * and never keeps the pointer. NULL reads as "".
 * Texts returned are malloc'ed and released by the caller with free(); there is no release
 * function of the core's own. Every JSON-returning function always returns a text, also on
 * failure (with "ok" false), and nothing is ever thrown across this interface.
 * Handles are 64-bit; each family counts its own from 1, and 0 is never a handle.
 * Any thread may call any function at any time; a call blocks its thread until done. */
#ifndef ORVEL_QX_H
#define ORVEL_QX_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define QX_API __attribute__((visibility("default")))
#else
#define QX_API
#endif

/* The application's callbacks: take a request JSON text, return a malloc'ed answer text or
 * NULL for "no answer". The core frees both the request and the answer, so a handler must
 * never return a static text. They run on the core thread that needs them, which waits. */
typedef char* (*orvel_entra_fn)(char* request);
typedef char* (*orvel_interactive_fn)(char* request);

/* SSH exec clients and one-shot commands: replies are execResult. */
QX_API char* QXSSHClientOpen(const char* host, const char* user, const char* password, const char* privateKey,
                             const char* passphrase, const char* pins, int port, int timeoutSeconds);
QX_API char* QXSSHClientExec(int64_t handle, const char* command, const char* stdinBase64, int timeoutSeconds,
                             int outputLimit);
/* 1 when the server answers a keepalive within 5 seconds, else 0. */
QX_API int64_t QXSSHClientAlive(int64_t handle);
QX_API void QXSSHClientClose(int64_t handle);
QX_API char* QXSSHExec(const char* host, const char* user, const char* password, const char* privateKey,
                       const char* passphrase, const char* pins, const char* command, const char* stdinBase64, int port,
                       int dialTimeoutSeconds, int commandTimeoutSeconds, int outputLimit);

/* Interactive shells: replies are shellResult. The last int of the open is not read. */
QX_API char* QXSSHShellOpen(const char* host, const char* user, const char* password, const char* privateKey,
                            const char* passphrase, const char* pins, int port, int cols, int rows, int timeoutSeconds,
                            int unused);
QX_API char* QXSSHShellRead(int64_t handle);
/* The same, but at most maxBytes of the output (all of it when maxBytes is 0 or less); `closed`
   comes only with the last of it. */
QX_API char* QXSSHShellReadUpTo(int64_t handle, int64_t maxBytes);
/* The same read with the output as raw bytes in the caller's buffer instead of Base64 in the
   reply: at most `capacity` bytes are copied to `buffer` and *length is set to their count (0 when
   nothing was copied). The reply is the one above without "data": ok, `closed` only with the last
   of the output, error. A capacity of 0 or less copies nothing; a NULL buffer or length with a
   capacity above 0 is refused ("Bad output buffer") and leaves the output unread. */
QX_API char* QXSSHShellReadInto(int64_t handle, char* buffer, int64_t capacity, int64_t* length);
QX_API char* QXSSHShellWrite(int64_t handle, const char* dataBase64);
QX_API void QXSSHShellResize(int64_t handle, int cols, int rows);
QX_API void QXSSHShellClose(int64_t handle);

/* Port-forward tunnels: replies are tunnelResult. */
QX_API char* QXSSHTunnelOpen(const char* host, const char* user, const char* password, const char* privateKey,
                             const char* passphrase, const char* pins, const char* targetHost, int sshPort,
                             int targetPort, int timeoutSeconds);
QX_API void QXSSHTunnelClose(int64_t handle);
/* Whether the tunnel still carries connections: {"ok":true,"open":false,"error":...} once its SSH
   session died (its listener is then closed); ok false for a handle that is not open. */
QX_API char* QXSSHTunnelStatus(int64_t handle);

/* SQL connections: sqlConnResult, sqlQueryResult, sqlBatchResult, sqlValueResult. */
QX_API char* QXSQLConnect(const char* engine, const char* host, const char* user, const char* password,
                          const char* database, int port, const char* tls);
QX_API char* QXSQLConnectAuth(const char* engine, const char* host, const char* user, const char* password,
                              const char* database, int port, const char* tls, const char* entraJSON);
/* Names of the registered database drivers, sorted and joined by ",". Plain text, not JSON. */
QX_API char* QXSQLDrivers(void);
QX_API void QXSQLClose(int64_t handle);
/* mode: 0 execute, 1 query, 2 decided by the first keyword. */
QX_API char* QXSQLQuery(int64_t handle, const char* statement, int mode, int stopAtLimit);
/* QXSQLQuery handing the rows out as they are read: the sink receives, in order, pieces of the
 * reply's rows text (whole rows, JSON lists joined by ","; not NUL-terminated, valid only during
 * the call), and the reply's "rows" holds only the rows after the last piece (absent when there
 * are none). The pieces and the reply's rows joined by "," are QXSQLQuery's rows; the row limit
 * and the byte budget count every row handed out. The sink runs on the calling thread while the
 * handle's statement lock is held, so it must not call the core with the same handle. A null
 * sink makes this QXSQLQuery. */
typedef void (*QXRowsSink)(void* context, const char* rows, size_t length);
QX_API char* QXSQLQueryStreamed(int64_t handle, const char* statement, int mode, int stopAtLimit, QXRowsSink sink,
                                void* context);
QX_API char* QXSQLCatalogQuery(int64_t handle, const char* statement);
QX_API void QXSQLCancel(int64_t handle);
/* A catalog query that QXSQLCancelCatalog with the same tag stops. The tag must be above zero
 * (any other is refused with an error reply), and a tag once stopped is not used again: the
 * handle refuses its later queries. */
QX_API char* QXSQLCatalogQueryTagged(int64_t handle, const char* statement, int64_t tag);
/* Stops the handle's catalog queries of that tag, running or arriving later: they answer
 * "Stopped" with "cancelled" true. Closing the handle stops every tagged one. A tag not above
 * zero stops nothing. */
QX_API void QXSQLCancelCatalog(int64_t handle, int64_t tag);
QX_API char* QXSQLExecBatch(int64_t handle, const char* statementsJSON);
QX_API char* QXSQLValueBytes(int64_t handle, const char* statement);

/* Transfers over SFTP, FTP/FTPS and SMB: replies are xferResult. Remote paths are bytes, sent to
 * the server as given: a listed name that is not UTF-8 comes with its bytes in "nameBase64"
 * beside the shown "name", and a path holding those bytes reaches it. */
QX_API char* QXXferSFTPOpen(const char* host, const char* user, const char* password, const char* privateKey,
                            const char* passphrase, const char* pins, int port, int timeoutSeconds);
QX_API char* QXXferFTPOpen(const char* host, const char* user, const char* password, const char* mode, const char* pin,
                           int port, int timeoutSeconds);
QX_API char* QXXferSMBOpen(const char* host, const char* user, const char* password, const char* domain,
                           const char* share, int port, int timeoutSeconds);
QX_API char* QXXferList(int64_t handle, const char* path);
QX_API char* QXXferDownload(int64_t handle, const char* remotePath, const char* localPath);
QX_API char* QXXferUpload(int64_t handle, const char* localPath, const char* remotePath);
QX_API char* QXXferMkdir(int64_t handle, const char* path);
QX_API char* QXXferStat(int64_t handle, const char* path);
QX_API char* QXXferRename(int64_t handle, const char* oldPath, const char* newPath);
QX_API char* QXXferRemove(int64_t handle, const char* path);
QX_API char* QXXferRemoveDir(int64_t handle, const char* path);
QX_API char* QXXferChmod(int64_t handle, const char* path, int mode);
QX_API char* QXXferWriteTarget(int64_t handle, const char* path);
QX_API char* QXXferUploadInPlace(int64_t handle, const char* localPath, const char* remotePath);
/* Bytes moved so far by the running transfer; 0 for an unknown handle. */
QX_API int64_t QXXferProgress(int64_t handle);
QX_API void QXXferClose(int64_t handle);
QX_API void QXXferAbort(int64_t handle);

/* Git: the repository folder comes first in every call. */
QX_API char* QXGitStatus(const char* repo);
QX_API char* QXGitDiff(const char* repo, const char* file);
QX_API char* QXGitDiffSide(const char* repo, const char* file, const char* side);
QX_API char* QXGitLog(const char* repo, int count);
QX_API char* QXGitFileLog(const char* repo, const char* file, int count);
QX_API char* QXGitBlame(const char* repo, const char* file);
QX_API char* QXGitCommitFiles(const char* repo, const char* commit);
QX_API char* QXGitCommitDiff(const char* repo, const char* commit, const char* file);
QX_API char* QXGitStage(const char* repo, const char* file);
QX_API char* QXGitUnstage(const char* repo, const char* file);
QX_API char* QXGitDiscardFile(const char* repo, const char* file);
QX_API char* QXGitDiscardAll(const char* repo);
QX_API char* QXGitStageHunk(const char* repo, const char* file, int hunkIndex);
QX_API char* QXGitDiscardHunk(const char* repo, const char* file, int hunkIndex);
/* One hunk of one side, counted over QXGitDiffSide's hunks for that side: side "unstaged" with
   action "stage" or "discard", side "staged" with action "unstage". */
QX_API char* QXGitSideHunk(const char* repo, const char* file, const char* side, const char* action, int hunkIndex);
/* How the base, ours and theirs stages of an unmerged path end (line feed, trailing CRs). */
QX_API char* QXGitConflictEnds(const char* repo, const char* file);
QX_API char* QXGitCommit(const char* repo, const char* message, const char* authorName, const char* authorEmail);
QX_API char* QXGitHeadMessage(const char* repo);
QX_API char* QXGitCommitAmend(const char* repo, const char* message, const char* authorName, const char* authorEmail);
QX_API char* QXGitTags(const char* repo);
QX_API char* QXGitTagCreate(const char* repo, const char* name, const char* message, const char* commit,
                            const char* taggerName, const char* taggerEmail);
QX_API char* QXGitTagDelete(const char* repo, const char* name);
QX_API char* QXGitBranches(const char* repo);
QX_API char* QXGitCheckout(const char* repo, const char* branch);
QX_API char* QXGitMergeFF(const char* repo, const char* branch);
QX_API char* QXGitBranchCreate(const char* repo, const char* name);
QX_API char* QXGitBranchDelete(const char* repo, const char* name, int force);
QX_API char* QXGitFetch(const char* repo, const char* remote, const char* user, const char* password);
QX_API char* QXGitAheadBehind(const char* repo);
QX_API char* QXGitPushTags(const char* repo, const char* remote, const char* user, const char* password);
QX_API char* QXGitPull(const char* repo, const char* remote, const char* user, const char* password);
QX_API char* QXGitPush(const char* repo, const char* remote, const char* user, const char* password);

/* Settings and handlers; they apply to work started afterwards. */
/* NULL clears the handler. */
QX_API void QXSetEntraHandler(orvel_entra_fn handler);
/* Cancels the running Microsoft Entra sign-in, if any. */
QX_API void QXEntraCancelSignIn(void);
/* "" (or NULL) means no agent. */
QX_API void QXSetSSHAgentSocket(const char* path);
/* NULL clears the handler. */
QX_API void QXSetInteractiveHandler(orvel_interactive_fn handler);
/* Keepalive interval of SSH clients connected from now on; 0 or less switches it off. Default 30. */
QX_API void QXSetSSHKeepalive(int seconds);

#ifdef __cplusplus
}
#endif

#endif
