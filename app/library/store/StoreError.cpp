/*
 * Sorts SQLite result codes into the store's error kinds and picks the text to show. Of the kinds
 * named here, newerSchema and changedElsewhere have no engine code behind them.
 */
#include "library/store/StoreError.h"

#include <sqlite3.h>

StoreErrorKind StoreError::kindOf(int code) {
    // The low byte of an extended code is its primary code: SQLITE_IOERR_READ is 266, and 266 &
    // 0xff gives 10, SQLITE_IOERR, so it sorts as io.
    switch (code & 0xff) {
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
        return StoreErrorKind::corrupt;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return StoreErrorKind::busy;
    case SQLITE_IOERR:
    case SQLITE_CANTOPEN:
    case SQLITE_PERM:
    case SQLITE_READONLY:
    case SQLITE_FULL:
    case SQLITE_AUTH:
    case SQLITE_NOLFS:
        return StoreErrorKind::io;
    default:
        return StoreErrorKind::other;
    }
}

StoreError StoreError::fromSqlite(int code, const QString& detail) {
    StoreError e;
    e.code = code;
    e.kind = kindOf(code);
    const QString general = QString::fromUtf8(sqlite3_errstr(code));
    // A detail that says more replaces the general text; it is not appended to it.
    e.message = detail.isEmpty() || detail == general ? general : detail;
    return e;
}

QString storeErrorKindName(StoreErrorKind kind) {
    switch (kind) {
    case StoreErrorKind::corrupt:
        return QStringLiteral("corrupt");
    case StoreErrorKind::busy:
        return QStringLiteral("busy");
    case StoreErrorKind::io:
        return QStringLiteral("io");
    case StoreErrorKind::newerSchema:
        return QStringLiteral("newerSchema");
    case StoreErrorKind::changedElsewhere:
        return QStringLiteral("changedElsewhere");
    case StoreErrorKind::other:
        break;
    }
    return QStringLiteral("other");
}
