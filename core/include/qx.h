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

/* SSH exec clients and one-shot commands: replies are execResult, each the caller's to free();
 * a client handle holds its session until QXSSHClientClose. */
/* Dials and signs in (password, or the PEM private key with its passphrase; the agent when set),
 * checking the host key against `pins` ("type:fingerprint" items joined by ","). Answers ok with
 * "handle", or ok false with error, hint, errorKind and the offered "hostKey"/"keyType". */
QX_API char* QXSSHClientOpen(const char* host, const char* user, const char* password, const char* privateKey,
                             const char* passphrase, const char* pins, int port, int timeoutSeconds);
/* Runs one command on an open client with stdin from the Base64 text; a timeout of 0 or less is 60
 * seconds, a limit of 0 or less the default bytes kept per stream. Answers ok, exitCode, Base64
 * "stdout"/"stderr" with their full byte counts and truncated flags, "timedOut", "sessionLost". */
QX_API char* QXSSHClientExec(int64_t handle, const char* command, const char* stdinBase64, int timeoutSeconds,
                             int outputLimit);
/* 1 when the server answers a keepalive within 5 seconds, else 0. */
QX_API int64_t QXSSHClientAlive(int64_t handle);
/* Ends the client's session and frees the handle; an unknown handle is ignored. */
QX_API void QXSSHClientClose(int64_t handle);
/* QXSSHClientOpen, one QXSSHClientExec and the close in one call; the reply as QXSSHClientExec's,
 * without a handle (a failed dial answers as QXSSHClientOpen's failure). */
QX_API char* QXSSHExec(const char* host, const char* user, const char* password, const char* privateKey,
                       const char* passphrase, const char* pins, const char* command, const char* stdinBase64, int port,
                       int dialTimeoutSeconds, int commandTimeoutSeconds, int outputLimit);

/* Interactive shells: replies are shellResult, each the caller's to free(); a shell handle holds
 * its session and unread output until QXSSHShellClose. The last int of the open is not read. */
/* Dials as QXSSHClientOpen and starts a shell on a cols x rows terminal; answers ok with "handle",
 * or the dial's failure. The core reads the output ahead into a bounded buffer until it is taken. */
QX_API char* QXSSHShellOpen(const char* host, const char* user, const char* password, const char* privateKey,
                            const char* passphrase, const char* pins, int port, int cols, int rows, int timeoutSeconds,
                            int unused);
/* Takes all the output buffered so far without waiting: ok, "data" (Base64, left out when there is
 * none), "closed" once the shell has ended and its last output is read; "Not connected" when the
 * handle is not open. */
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
/* Sends the decoded bytes to the shell, waiting while the server's window is full; answers ok, or
 * ok false with error ("Bad input encoding", or the session's end with "sessionLost"). */
QX_API char* QXSSHShellWrite(int64_t handle, const char* dataBase64);
/* Tells the server the terminal's new size; an unknown handle is ignored. */
QX_API void QXSSHShellResize(int64_t handle, int cols, int rows);
/* Closes the shell and its session and frees the handle with its unread output. */
QX_API void QXSSHShellClose(int64_t handle);

/* Port-forward tunnels: replies are tunnelResult, each the caller's to free(); a tunnel handle
 * holds its listener and session until QXSSHTunnelClose. */
/* Dials as QXSSHClientOpen and listens on a free loopback port that forwards each connection to
 * targetHost:targetPort from the server; answers ok, "handle" and "localPort", or the failure with
 * the SSH stage it reached ("sshStage", "sshReason", "auth", "kex", ...). */
QX_API char* QXSSHTunnelOpen(const char* host, const char* user, const char* password, const char* privateKey,
                             const char* passphrase, const char* pins, const char* targetHost, int sshPort,
                             int targetPort, int timeoutSeconds);
/* Closes the listener, the forwarded connections and the session; frees the handle. */
QX_API void QXSSHTunnelClose(int64_t handle);
/* Whether the tunnel still carries connections: {"ok":true,"open":false,"error":...} once its SSH
   session died (its listener is then closed); ok false for a handle that is not open. */
QX_API char* QXSSHTunnelStatus(int64_t handle);

/* SQL connections: sqlConnResult, sqlQueryResult, sqlBatchResult, sqlValueResult, each the
 * caller's to free(); a handle holds its pool until QXSQLClose. QXSQLDrivers' text is freed so too. */
/* Opens a pool for the engine ("postgres", "mysql", "sqlserver", "sqlite", "duckdb", "clickhouse",
 * "oracle", "athena" and their aliases) and checks it with a ping; tls is the mode, then
 * ";"-separated key=value options. Answers ok with "handle", or ok false with error, hint, errorKind. */
QX_API char* QXSQLConnect(const char* engine, const char* host, const char* user, const char* password,
                          const char* database, int port, const char* tls);
/* QXSQLConnect with a Microsoft Entra sign-in described by entraJSON ("" for none); a sign-in is
 * for SQL Server only, and this build answers that it cannot pass the token. */
QX_API char* QXSQLConnectAuth(const char* engine, const char* host, const char* user, const char* password,
                              const char* database, int port, const char* tls, const char* entraJSON);
/* Names of the registered database drivers, sorted and joined by ",". Plain text, not JSON. */
QX_API char* QXSQLDrivers(void);
/* Stops what runs on the handle, closes its pool and frees the handle. */
QX_API void QXSQLClose(int64_t handle);
/* Runs one statement on the handle's own session (mode: 0 execute, 1 query, 2 decided by the first
 * keyword). Answers ok, "columns", "columnTypes", "rows" (lists of cell values, at most 5,000 and
 * 64 MiB), "rowsAffected", and "truncated", "partial", "cancelled", "inTransaction" when they
 * apply; stopAtLimit non-zero has the server stop the statement once the limit is reached. */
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
/* A query on another connection of the pool (not the session's transaction), with a time limit;
 * the reply as QXSQLQuery's. */
QX_API char* QXSQLCatalogQuery(int64_t handle, const char* statement);
/* Interrupts the statement running on the handle's session, if any; it answers "cancelled". */
QX_API void QXSQLCancel(int64_t handle);
/* A catalog query that QXSQLCancelCatalog with the same tag stops. The tag must be above zero
 * (any other is refused with an error reply), and a tag once stopped is not used again: the
 * handle refuses its later queries. */
QX_API char* QXSQLCatalogQueryTagged(int64_t handle, const char* statement, int64_t tag);
/* Stops the handle's catalog queries of that tag, running or arriving later: they answer
 * "Stopped" with "cancelled" true. Closing the handle stops every tagged one. A tag not above
 * zero stops nothing. */
QX_API void QXSQLCancelCatalog(int64_t handle, int64_t tag);
/* Runs a JSON list of {"sql", "params", "expect"} in one transaction on the session, rolled back
 * when one fails or changes other than its expected row count (ClickHouse and Athena keep the
 * earlier ones). Answers ok, or error with "failedIndex", "affected", "inTransaction". */
QX_API char* QXSQLExecBatch(int64_t handle, const char* statementsJSON);
/* The first column of the statement's first row as bytes: ok, "base64", "bytes" (its length), or
 * "isNull"; a value past 64 MiB is refused without being fetched where the engine tells its size. */
QX_API char* QXSQLValueBytes(int64_t handle, const char* statement);

/* Transfers over SFTP, FTP/FTPS and SMB: replies are xferResult, each the caller's to free(); a
 * handle holds its session until QXXferClose. Remote paths are bytes, sent to the server as
 * given: a listed name that is not UTF-8 comes with its bytes in "nameBase64" beside the shown
 * "name", and a path holding those bytes reaches it. */
/* Opens an SFTP session signed in as QXSSHClientOpen does; answers ok with "handle", "hostKey" and
 * "remoteAddress", or ok false with error, hint, errorKind (and the offered "hostKey"). */
QX_API char* QXXferSFTPOpen(const char* host, const char* user, const char* password, const char* privateKey,
                            const char* passphrase, const char* pins, int port, int timeoutSeconds);
/* Opens an FTP session; mode is "plain", "ftpsExplicit" or "ftpsImplicit", pin the expected SHA-256
 * of the server's certificate ("" to verify it the usual way). Answers ok with "handle" or the
 * failure with the certificate seen as "hostKey" (subject, issuer, expires, sha256). */
QX_API char* QXXferFTPOpen(const char* host, const char* user, const char* password, const char* mode, const char* pin,
                           int port, int timeoutSeconds);
/* Opens an SMB session on the share; answers ok with "handle", or ok false with error and hint. */
QX_API char* QXXferSMBOpen(const char* host, const char* user, const char* password, const char* domain,
                           const char* share, int port, int timeoutSeconds);
/* A folder's entries: ok, "entries" (name, isDir, size, modified, mode; "." and ".." and names
 * holding "/" or NUL left out). Every call on a closed session answers "The connection was closed"
 * with errorKind sessionLost, and one after QXXferAbort "Cancelled". */
QX_API char* QXXferList(int64_t handle, const char* path);
/* Copies the remote file to localPath through a sibling renamed over it only when whole; answers
 * ok with "bytes" copied. */
QX_API char* QXXferDownload(int64_t handle, const char* remotePath, const char* localPath);
/* Copies the local file to remotePath through a remote sibling renamed over it only when whole;
 * answers ok with "bytes" copied. */
QX_API char* QXXferUpload(int64_t handle, const char* localPath, const char* remotePath);
/* Makes one folder; answers ok, or ok false with error, hint, errorKind. */
QX_API char* QXXferMkdir(int64_t handle, const char* path);
/* One entry: ok with "entry" (name, isDir, size, modified, mode). */
QX_API char* QXXferStat(int64_t handle, const char* path);
/* Renames or moves an entry on the server; ok, or the failure as QXXferMkdir's. */
QX_API char* QXXferRename(int64_t handle, const char* oldPath, const char* newPath);
/* Removes a file; ok, or the failure as QXXferMkdir's. */
QX_API char* QXXferRemove(int64_t handle, const char* path);
/* Removes an empty folder; ok, or the failure as QXXferMkdir's. */
QX_API char* QXXferRemoveDir(int64_t handle, const char* path);
/* Sets the permission bits; errorKind unsupported where the server cannot. */
QX_API char* QXXferChmod(int64_t handle, const char* path, int mode);
/* Where a save of path writes: ok, "entry" (the target's stat, its name the whole path to write,
 * through links) and "route", "replace" (through a sibling) or "inPlace". */
QX_API char* QXXferWriteTarget(int64_t handle, const char* path);
/* Writes the local file over the existing regular remote file itself (no sibling); ok, "bytes". */
QX_API char* QXXferUploadInPlace(int64_t handle, const char* localPath, const char* remotePath);
/* Bytes moved so far by the running transfer; 0 for an unknown handle. */
QX_API int64_t QXXferProgress(int64_t handle);
/* Closes the session (stopping a call still running) and frees the handle. */
QX_API void QXXferClose(int64_t handle);
/* Stops the running call at its next step; the handle's calls then answer "Cancelled". */
QX_API void QXXferAbort(int64_t handle);

/* Git: the repository folder comes first in every call; file names are relative to it and must
 * stay inside the working tree. Every reply is the caller's to free(). A failure answers
 * {"error":...,"ok":false}; a change that answers nothing else answers {"ok":true}. */
/* The working tree's state: ok, "branch", "files" (index and work status letters, path). */
QX_API char* QXGitStatus(const char* repo);
/* The file's changes from HEAD to the working tree: ok with "diff", a unified diff text. */
QX_API char* QXGitDiff(const char* repo, const char* file);
/* The same for one side: "staged" (HEAD to index) or "unstaged" (index to working tree). */
QX_API char* QXGitDiffSide(const char* repo, const char* file, const char* side);
/* The newest `count` commits from HEAD: ok, "commits" (hash, subject, author, date). */
QX_API char* QXGitLog(const char* repo, int count);
/* The same, only the commits that change the file. */
QX_API char* QXGitFileLog(const char* repo, const char* file, int count);
/* HEAD's copy of the file line by line: ok, "lines" (hash, author, date, text). */
QX_API char* QXGitBlame(const char* repo, const char* file);
/* What the commit changed from its first parent: ok, "files" (status letter A, D or M, path). */
QX_API char* QXGitCommitFiles(const char* repo, const char* commit);
/* The file's changes in the commit: ok with "diff". */
QX_API char* QXGitCommitDiff(const char* repo, const char* commit, const char* file);
/* Stages the file as it is in the working tree (a deletion, or a folder's files). */
QX_API char* QXGitStage(const char* repo, const char* file);
/* Puts the file's index entry back to HEAD's. */
QX_API char* QXGitUnstage(const char* repo, const char* file);
/* Puts the working file back to the index's (else HEAD's) copy; removes it when there is none. */
QX_API char* QXGitDiscardFile(const char* repo, const char* file);
/* Puts the index and the whole working tree back to HEAD. */
QX_API char* QXGitDiscardAll(const char* repo);
/* Stages one hunk of QXGitDiff's hunks (counted from 0); answers ok, or ok false with error. */
QX_API char* QXGitStageHunk(const char* repo, const char* file, int hunkIndex);
/* Puts one hunk of QXGitDiff's hunks back in the working file; the reply as QXGitStageHunk's. */
QX_API char* QXGitDiscardHunk(const char* repo, const char* file, int hunkIndex);
/* One hunk of one side, counted over QXGitDiffSide's hunks for that side: side "unstaged" with
   action "stage" or "discard", side "staged" with action "unstage". */
QX_API char* QXGitSideHunk(const char* repo, const char* file, const char* side, const char* action, int hunkIndex);
/* How the stages of an unmerged path end: ok with "base", "ours" and "theirs" (an absent stage
 * as empty), each {"lineFeed": bool, "carriageReturns": n}; "markerSize", the path's conflict
 * marker length; and, when both sides are staged and no stage passes 8 MiB, "choices": the
 * whole files every conflict taking ours, or theirs, may give, each {"ours", "theirs"} in Base64
 * and the working tree's form: libgit2's merge first, then the stages themselves when they
 * differ from it. Or ok false with error. */
QX_API char* QXGitConflictEnds(const char* repo, const char* file);
/* Commits the index with the author given (empty: the repository's configuration); answers ok
 * with the new commit's "hash", or ok false with error. */
QX_API char* QXGitCommit(const char* repo, const char* message, const char* authorName, const char* authorEmail);
/* HEAD's commit: ok, "hash", "message". */
QX_API char* QXGitHeadMessage(const char* repo);
/* Replaces HEAD's commit with one of the index and this message; the reply as QXGitCommit's. */
QX_API char* QXGitCommitAmend(const char* repo, const char* message, const char* authorName, const char* authorEmail);
/* ok, "tags" (name, hash, date). */
QX_API char* QXGitTags(const char* repo);
/* Makes a tag on the commit (empty: HEAD), annotated when a message is given. */
QX_API char* QXGitTagCreate(const char* repo, const char* name, const char* message, const char* commit,
                            const char* taggerName, const char* taggerEmail);
/* Deletes the tag. */
QX_API char* QXGitTagDelete(const char* repo, const char* name);
/* ok, "current" (HEAD's branch), "branches" (the local branch names). */
QX_API char* QXGitBranches(const char* repo);
/* Switches to the branch; refused while the working tree has uncommitted changes. */
QX_API char* QXGitCheckout(const char* repo, const char* branch);
/* Fast-forwards HEAD's branch to the branch: ok with "message", or an error when they diverged. */
QX_API char* QXGitMergeFF(const char* repo, const char* branch);
/* Makes a branch at HEAD. */
QX_API char* QXGitBranchCreate(const char* repo, const char* name);
/* Deletes a branch other than HEAD's; without force, only one merged into HEAD. */
QX_API char* QXGitBranchDelete(const char* repo, const char* name, int force);
/* Fetches from the remote (user and password for an HTTPS sign-in to the remote's own server, ""
 * for none); answers ok with "message", or the error with credentials in URLs scrubbed. */
QX_API char* QXGitFetch(const char* repo, const char* remote, const char* user, const char* password);
/* HEAD's branch against its upstream: ok, "upstream" (left out when there is none), "ahead",
 * "behind". */
QX_API char* QXGitAheadBehind(const char* repo);
/* Pushes every tag; the reply as QXGitFetch's. */
QX_API char* QXGitPushTags(const char* repo, const char* remote, const char* user, const char* password);
/* Fetches, then fast-forwards HEAD's branch to its upstream; the reply as QXGitFetch's. */
QX_API char* QXGitPull(const char* repo, const char* remote, const char* user, const char* password);
/* Pushes HEAD's branch to its upstream's branch on the remote; the reply as QXGitFetch's. */
QX_API char* QXGitPush(const char* repo, const char* remote, const char* user, const char* password);

/* Settings and handlers; they apply to work started afterwards. */
/* The handler the SQL Server sign-in asks for a Microsoft Entra token; NULL clears it. */
QX_API void QXSetEntraHandler(orvel_entra_fn handler);
/* Cancels the running Microsoft Entra sign-in, if any. */
QX_API void QXEntraCancelSignIn(void);
/* The ssh-agent socket that SSH sign-ins try; "" (or NULL) means no agent. */
QX_API void QXSetSSHAgentSocket(const char* path);
/* The handler that answers a server's keyboard-interactive prompts; NULL clears it. */
QX_API void QXSetInteractiveHandler(orvel_interactive_fn handler);
/* Keepalive interval of SSH clients connected from now on; 0 or less switches it off. Default 30. */
QX_API void QXSetSSHKeepalive(int seconds);

#ifdef __cplusplus
}
#endif

#endif
