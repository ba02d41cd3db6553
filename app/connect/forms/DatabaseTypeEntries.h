#pragma once

#include "library/records/ConnectionKind.h"

#include <QList>
#include <QLocale>
#include <QString>

#include <optional>

// One offer of the database type chooser: the kind, the line under its name and extra words the
// search also matches. The kind is the row's identity.
struct DatabaseTypeEntry {
    ConnectionKind kind = ConnectionKind::postgres;
    QString caption;
    QString keywords;

    bool operator==(const DatabaseTypeEntry& other) const = default;
};

// The nine database kinds in the chooser's row order, made once.
const QList<DatabaseTypeEntry>& databaseTypeEntries();

// The caption as the row shows it: a kind this build cannot use says so after it.
QString databaseTypeCaption(const DatabaseTypeEntry& entry);

// The entries whose "name caption keywords" text holds the query, trimmed of spaces and tabs (not
// line breaks), as one substring, both lower-cased with the locale's rules; every entry for an
// empty query. Order is kept.
QList<DatabaseTypeEntry> filteredDatabaseTypeEntries(const QString& query, const QLocale& locale = QLocale());

// The selection after the shown rows changed: kept while one of them has it, else the first
// shown kind, else none.
std::optional<ConnectionKind> keptVisibleDatabaseType(std::optional<ConnectionKind> selection,
                                                      const QList<DatabaseTypeEntry>& shown);

// The selection one step (+1 or -1) away, counted from the first row when the selection is not
// shown; no wrapping; unchanged when nothing is shown.
std::optional<ConnectionKind> movedDatabaseTypeSelection(std::optional<ConnectionKind> selection, int step,
                                                         const QList<DatabaseTypeEntry>& shown);

// Whether the kind is among the shown entries.
bool databaseTypeShown(ConnectionKind kind, const QList<DatabaseTypeEntry>& shown);
