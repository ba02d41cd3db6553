#pragma once

#include "database/session/SqlEngine.h"
#include "database/session/SqlReplies.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

class QSaveFile;
class SQLEngineSpec;

// The five file formats of a result export, in menu order.
enum class ResultExportFormat { csv, tsv, json, markdown, sqlInsert };

namespace ResultExportFormats {
const QList<ResultExportFormat>& allCases();
// The case name: "csv", "tsv", "json", "markdown", "sqlInsert".
QString rawValue(ResultExportFormat format);
QString menuTitle(ResultExportFormat format);
QString fileExtension(ResultExportFormat format);
// The analytics "Format": as the extension, but "markdown" for Markdown.
QString analyticsName(ResultExportFormat format);
// The save panel's filter for the format, such as "CSV (*.csv)".
QString nameFilter(ResultExportFormat format);
// One Markdown table cell: backslashes doubled, then pipes escaped, line breaks to spaces.
QString markdownCell(const QString& value);
}  // namespace ResultExportFormats

// The writer's own failures.
struct ResultExportError {
    enum class Kind { couldNotCreateFile, noTableName, binaryUnreadable };
    Kind kind = Kind::couldNotCreateFile;
    QString path;

    QString description() const;
    bool operator==(const ResultExportError&) const = default;
};

// Why an export failed: the writer's own error, or a failed file operation with the platform's
// description and its errno (0 when none was reported).
struct ResultExportFailure {
    std::optional<ResultExportError> exportError;
    std::error_code fileError;
    QString message;

    // "ResultExportError" or "FileError".
    QString errorType() const;
    // "not-supported" for noTableName; for couldNotCreateFile the class of the platform's reason
    // ("io" without one); else the file-error class.
    QString errorClass() const;
};

// Where the formatted bytes go; false with the error filled in when a write fails.
class ResultExportSink {
public:
    virtual ~ResultExportSink() = default;
    virtual bool append(const QByteArray& bytes, ResultExportFailure& failure) = 0;
};

struct ResultExportInput {
    QStringList columns;
    std::vector<SQLQueryResult::Row> rows;
    // The single source table and the column names, already quoted for the engine.
    std::optional<QString> tableName;
    std::optional<QStringList> quotedColumns;
    // The engine the SQL INSERT statements are meant for: its literal rule (backslashes doubled
    // on MySQL and ClickHouse). Without one, single quotes doubled only.
    std::optional<SQLEngine> engine;
    // The connection's own description, which knows how its server reads literals; preferred
    // over the engine's plain one. Descriptions live for the whole program.
    const SQLEngineSpec* spec = nullptr;
    // Which columns hold binary values. The grid holds those as "0x…" (the whole value, up to 24
    // bytes) or as a "[binary, N bytes]" placeholder.
    std::vector<bool> binaryColumns;
    // Each column's type as the server names it (empty or short when unknown): a number column's
    // values are written as the engine wants them (bare on ClickHouse).
    QStringList columnTypes;
    // The whole value of a placeholder cell (row, column), asked on the writer's thread; none
    // when it cannot be read. Absent: placeholders cannot be read at all.
    std::function<std::optional<QByteArray>(size_t row, size_t column)> fullValue;
};

// Why SQL INSERT statements cannot be written for this input (a binary value that cannot be read
// whole); none when they can.
std::optional<QString> sqlInsertBlocker(const ResultExportInput& input);

// Formats the rows into the sink through a buffer (1 MiB reserved), appending it at each check
// point where it holds at least 256 KiB, and at the end. Answers the first failure, if any.
std::optional<ResultExportFailure> writeResultExport(const ResultExportInput& input, ResultExportFormat format,
                                                     ResultExportSink& sink);

// Makes the save file for a destination; tests hand in a failing one.
using ResultExportFileFactory = std::function<std::unique_ptr<QSaveFile>(const QString& path)>;

// Writes the destination through a save file in its folder, committed only on success: on any
// failure the temporary file is removed and an existing file at the destination stays as it was.
// SQL INSERT without a table name fails before anything is touched. Runs on any thread.
std::optional<ResultExportFailure> writeResultExport(const ResultExportInput& input, ResultExportFormat format,
                                                     const QString& destination,
                                                     const ResultExportFileFactory& makeFile = {});
