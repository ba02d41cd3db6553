/*
 * Turns a query result held in memory into CSV, TSV, JSON, Markdown or SQL INSERT text and
 * delivers it to a sink or to a file that is replaced only on success. The file overload wraps a
 * save file in a sink and calls the sink overload, which picks one writer. Writers add whole lines
 * to a shared buffer and let it empty at check points; the sink overload sends what is left. A
 * failing step fills in the caller's failure object and answers false, or sets a flag, and the
 * writer stops there.
 */
#include "database/ResultExport.h"

#include "database/session/SqlEngineSpec.h"
#include "telemetry/analytics/FeatureAnalytics.h"

#include <QSaveFile>

#include <cctype>
#include <cerrno>
#include <cstring>

namespace {

// Four times the flush threshold: just under 256 KiB can stay behind after a check, and the next
// 1000 rows then still fit without reallocation while they average up to about 786 bytes.
constexpr qsizetype exportBufferReserve = 1024 * 1024;
constexpr qsizetype exportFlushThreshold = 262144;
// Counted in rows, so the buffer has no fixed upper size: it grows by whatever the rows between
// two checks hold.
constexpr size_t exportCheckInterval = 1000;

// Quotes a field only when it holds a comma, a quote or a line break: a"b becomes "a""b", while
// plain text, an empty string included, goes out as it is.
QString exportCsvField(const QString& value) {
    if (!value.contains(u',') && !value.contains(u'"') && !value.contains(u'\n') && !value.contains(u'\r'))
        return value;
    QString doubled = value;
    doubled.replace(u'"', QStringLiteral("\"\""));
    return u'"' + doubled + u'"';
}

// TSV gets no quoting here, so the characters that would split a row or a field are replaced by
// spaces. The exported text then differs from the stored value.
QString exportTsvField(const QString& value) {
    if (!value.contains(u'\t') && !value.contains(u'\n') && !value.contains(u'\r')) return value;
    QString out = value;
    // Pairs first, so a CR LF becomes one space rather than two.
    out.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    out.replace(u'\n', u' ');
    out.replace(u'\r', u' ');
    out.replace(u'\t', u' ');
    return out;
}

QString exportJsonString(const QString& value) {
    QString out;
    out.reserve(value.size() + 2);
    out += u'"';
    // Walks UTF-16 units. Both halves of a surrogate pair are copied in order, so the later
    // conversion to UTF-8 still finds a whole pair.
    for (const QChar c : value) {
        switch (c.unicode()) {
        case u'"':
            out += QStringLiteral("\\\"");
            break;
        case u'\\':
            out += QStringLiteral("\\\\");
            break;
        case u'\n':
            out += QStringLiteral("\\n");
            break;
        case u'\r':
            out += QStringLiteral("\\r");
            break;
        case u'\t':
            out += QStringLiteral("\\t");
            break;
        default:
            if (c.unicode() < 0x20)
                out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
            else
                out += c;
        }
    }
    out += u'"';
    return out;
}

// Compares the two ends only; the count between them is not parsed. Callers also ask
// isBinaryColumn, so the same wording in an ordinary text column is left alone.
bool isBinaryPlaceholder(const QString& text) {
    return text.startsWith(QLatin1String("[binary, ")) && text.endsWith(QLatin1String(" bytes]"));
}

// The bytes of a "0x…" cell; none for any other text.
std::optional<QByteArray> shownBytes(const QString& text) {
    // The prefix is two characters long, so an even total means an even number of digits. "0x"
    // alone passes and gives an empty byte array, which is a value and not the same as none.
    if (!text.startsWith(QLatin1String("0x")) || text.size() % 2 != 0) return std::nullopt;
    // Each digit is checked first because fromHex skips invalid characters silently. A non-ASCII
    // character is swapped for 'g', which is no hex digit, so isxdigit sees only ASCII values.
    for (qsizetype i = 2; i < text.size(); ++i)
        if (!isxdigit(static_cast<unsigned char>(text.at(i).unicode() < 128 ? text.at(i).toLatin1() : 'g')))
            return std::nullopt;
    return QByteArray::fromHex(text.mid(2).toLatin1());
}

// The flags may be fewer than the columns, or absent; a column without one counts as not binary.
bool isBinaryColumn(const ResultExportInput& in, size_t column) {
    return column < in.binaryColumns.size() && in.binaryColumns[column];
}

// The cells of one row as the file gets them: a binary value whole, read when the grid holds only
// a placeholder. `failed` is set when such a value cannot be had.
class ExportCells {
public:
    // Keeps a reference, so the input must outlive this object.
    explicit ExportCells(const ResultExportInput& in) : in_(in) {}

    // The bytes of a binary cell, or none when the cell is not one of those.
    std::optional<QByteArray> bytes(size_t row, size_t column, const QString& text, ResultExportFailure& failure,
                                    bool& failed) const {
        // None has two meanings for the caller: the cell is ordinary text, or its value could not
        // be read. Only the failed flag tells them apart, so it has to be tested before the cell
        // is treated as text.
        if (!isBinaryColumn(in_, column)) return std::nullopt;
        if (auto shown = shownBytes(text)) return shown;
        // Text in a binary column (SQLite keeps whatever it is given) stays text.
        if (!isBinaryPlaceholder(text)) return std::nullopt;
        // A missing reader and a reader that answers none end the same way, as binaryUnreadable.
        std::optional<QByteArray> whole = in_.fullValue ? in_.fullValue(row, column) : std::nullopt;
        if (!whole) {
            failure = ResultExportFailure{};
            failure.exportError = ResultExportError{ResultExportError::Kind::binaryUnreadable, {}};
            failure.message = failure.exportError->description();
            failed = true;
        }
        return whole;
    }

    // A cell's text for the text formats: a binary value as "0x" and its hex digits.
    std::optional<QString> text(size_t row, size_t column, const std::optional<QString>& cell,
                                ResultExportFailure& failure, bool& failed) const {
        if (!cell) return std::nullopt;
        // Without a reader the placeholder itself is exported as text, so these formats still
        // succeed where SQL INSERT, which calls bytes() directly, fails. Cells already shown as
        // "0x" digits need no read and pass through below.
        if (isBinaryColumn(in_, column) && isBinaryPlaceholder(*cell) && in_.fullValue) {
            const auto whole = bytes(row, column, *cell, failure, failed);
            if (!whole) return std::nullopt;
            // Only the digits are upper-cased, so the prefix keeps its small x: the bytes 10 and
            // 255 give 0x0AFF.
            return QStringLiteral("0x") + QString::fromLatin1(whole->toHex().toUpper());
        }
        return cell;
    }

private:
    const ResultExportInput& in_;
};

// The output buffer and its check points.
class ExportBuffer {
public:
    explicit ExportBuffer(ResultExportSink& sink) : sink_(sink) { bytes_.reserve(exportBufferReserve); }

    void line(const QString& text) {
        bytes_ += text.toUtf8();
        bytes_ += '\n';
    }
    // Appends the buffer when it holds enough.
    bool check(ResultExportFailure& failure) { return bytes_.size() < exportFlushThreshold || flush(failure); }
    bool flush(ResultExportFailure& failure) {
        // An empty buffer never reaches the sink, so an INSERT export without rows makes no append
        // call.
        if (bytes_.isEmpty()) return true;
        // On failure the bytes stay in the buffer; nothing here tries them again, since the
        // writers stop at the first false.
        if (!sink_.append(bytes_, failure)) return false;
        bytes_.clear();  // keeps the reserved capacity
        return true;
    }

private:
    ResultExportSink& sink_;
    QByteArray bytes_;
};

// Shared by CSV and TSV, which differ only in the separator and the field function. The column
// names form the first line, and a NULL cell becomes an empty field, the same as an empty string.
bool writeSeparated(const ResultExportInput& in, QChar separator, QString (*field)(const QString&),
                    ExportBuffer& buffer, ResultExportFailure& failure) {
    const ExportCells cells(in);
    bool failed = false;
    QStringList parts;
    for (const QString& c : in.columns) parts.append(field(c));
    buffer.line(parts.join(separator));
    for (size_t i = 0; i < in.rows.size(); ++i) {
        const SQLQueryResult::Row& row = in.rows[i];
        parts.clear();
        // Runs over the row's own cells: a row shorter or longer than the header is written with
        // the number of fields it has.
        for (size_t c = 0; c < row.size(); ++c) {
            const auto text = cells.text(i, c, row[c], failure, failed);
            // Must come before value_or, which would turn an unreadable value into an empty field
            // just as it does a NULL.
            if (failed) return false;
            parts.append(field(text.value_or(QString())));
        }
        buffer.line(parts.join(separator));
        // Checks after rows 1000, 2000 and so on. What remains after the last check is left for
        // the flush in writeResultExport.
        if ((i + 1) % exportCheckInterval == 0 && !buffer.check(failure)) return false;
    }
    return true;
}

// Writes an array with one object per line. Values are JSON strings, numbers included, since cells
// arrive as text; only NULL and missing cells become a bare null.
bool writeJson(const ResultExportInput& in, ExportBuffer& buffer, ResultExportFailure& failure) {
    const ExportCells cells(in);
    bool failed = false;
    buffer.line(QStringLiteral("["));
    QStringList keys;
    // Escaped once and reused for each row. Columns of the same name give repeated keys in one
    // object.
    for (const QString& c : in.columns) keys.append(exportJsonString(c) + QStringLiteral(": "));
    for (size_t i = 0; i < in.rows.size(); ++i) {
        const SQLQueryResult::Row& row = in.rows[i];
        QString text = QStringLiteral("  {");
        // Goes by the columns, unlike the separated formats: a short row is filled up with null,
        // and cells beyond the last column are left out.
        for (qsizetype c = 0; c < keys.size(); ++c) {
            if (c > 0) text += QStringLiteral(", ");
            text += keys[c];
            const size_t at = size_t(c);
            const auto value = at < row.size() ? cells.text(i, at, row[at], failure, failed) : std::nullopt;
            if (failed) return false;
            text += value ? exportJsonString(*value) : QStringLiteral("null");
        }
        text += u'}';
        // JSON allows no comma after the last element. With two rows only the first line gets one;
        // with none the output is just the two bracket lines.
        if (i + 1 < in.rows.size()) text += u',';
        buffer.line(text);
        // The index starts at 0, so the checks fall after rows 1, 1001, 2001 and so on.
        if (i % exportCheckInterval == 0 && !buffer.check(failure)) return false;
    }
    buffer.line(QStringLiteral("]"));
    return true;
}

// Does not go through ExportCells, so a binary cell appears as the grid shows it, placeholder
// included, and no value is read. NULL becomes an empty cell.
bool writeMarkdown(const ResultExportInput& in, ExportBuffer& buffer, ResultExportFailure& failure) {
    const auto tableLine = [](const QStringList& cells) -> QString {
        return QStringLiteral("| ") + cells.join(QStringLiteral(" | ")) + QStringLiteral(" |");
    };
    QStringList parts;
    for (const QString& c : in.columns) parts.append(ResultExportFormats::markdownCell(c));
    buffer.line(tableLine(parts));
    QStringList rule;
    // Markdown needs this delimiter line under the header to see a table; two columns give "| ---
    // | --- |".
    for (qsizetype c = 0; c < in.columns.size(); ++c) rule.append(QStringLiteral("---"));
    buffer.line(tableLine(rule));
    for (size_t i = 0; i < in.rows.size(); ++i) {
        parts.clear();
        for (const auto& cell : in.rows[i]) parts.append(ResultExportFormats::markdownCell(cell.value_or(QString())));
        buffer.line(tableLine(parts));
        if ((i + 1) % exportCheckInterval == 0 && !buffer.check(failure)) return false;
    }
    return true;
}

// Used when no engine description is at hand. Only the single quote is doubled, so it's becomes
// 'it''s'; backslashes stay as they are.
QString plainLiteral(const QString& value) {
    QString doubled = value;
    doubled.replace(u'\'', QStringLiteral("''"));
    return u'\'' + doubled + u'\'';
}

QString plainBinaryLiteral(const QByteArray& bytes) {
    return QStringLiteral("X'") + QString::fromLatin1(bytes.toHex().toUpper()) + u'\'';
}

// The character set the file is written in, said first: a client otherwise reads the bytes in
// its own locale's (latin1 without a UTF-8 one) and stores "ü" as "Ã¼". Engines that read SQL
// text only as UTF-8 need no statement.
std::optional<QString> encodingStatement(SQLEngine engine) {
    switch (engine.value()) {
    case SQLEngine::mysql:
        return QStringLiteral("SET NAMES utf8mb4;");
    case SQLEngine::postgres:
        return QStringLiteral("SET client_encoding = 'UTF8';");
    default:
        return std::nullopt;
    }
}

bool writeInserts(const ResultExportInput& in, ExportBuffer& buffer, ResultExportFailure& failure) {
    QString columnList;
    // These names are already quoted for the engine and must not be quoted again. The fallback
    // below doubles inner double quotes and wraps each name in them.
    if (in.quotedColumns) {
        columnList = in.quotedColumns->join(QStringLiteral(", "));
    } else {
        QStringList quoted;
        for (QString c : in.columns) quoted.append(u'"' + c.replace(u'"', QStringLiteral("\"\"")) + u'"');
        columnList = quoted.join(QStringLiteral(", "));
    }
    // The same for each row, so it is built once. The table name goes in exactly as given;
    // writeResultExport has already refused an input without one.
    const QString head = QStringLiteral("INSERT INTO ") + in.tableName.value_or(QString()) + QStringLiteral(" (") +
                         columnList + QStringLiteral(") VALUES (");
    const SQLEngineSpec* spec = in.spec ? in.spec : in.engine ? &in.engine->spec() : nullptr;
    // No rows still give an empty file.
    if (spec && !in.rows.empty())
        if (const auto encoding = encodingStatement(spec->engine())) buffer.line(*encoding);
    const ExportCells cells(in);
    bool failed = false;
    QStringList values;
    for (size_t i = 0; i < in.rows.size(); ++i) {
        values.clear();
        const SQLQueryResult::Row& row = in.rows[i];
        for (size_t c = 0; c < row.size(); ++c) {
            const auto& cell = row[c];
            // NULL is the bare keyword. It is tested first because the branches below dereference
            // the cell.
            if (!cell) {
                values.append(QStringLiteral("NULL"));
            } else if (const auto bytes = cells.bytes(i, c, *cell, failure, failed)) {
                values.append(spec ? spec->binaryLiteral(*bytes) : plainBinaryLiteral(*bytes));
            } else if (failed) {
                // Reached when bytes() gave none. Leaving here keeps the placeholder from being
                // written as a string literal in place of the real value.
                return false;
            } else {
                // The type list may be shorter than the row; an empty type then goes to
                // typedLiteral.
                const QString type = qsizetype(c) < in.columnTypes.size() ? in.columnTypes.at(qsizetype(c)) : QString();
                values.append(spec ? spec->typedLiteral(*cell, type) : plainLiteral(*cell));
            }
        }
        buffer.line(head + values.join(QStringLiteral(", ")) + QStringLiteral(");"));
        if ((i + 1) % exportCheckInterval == 0 && !buffer.check(failure)) return false;
    }
    return true;
}

ResultExportFailure exportErrorFailure(ResultExportError error) {
    ResultExportFailure f;
    // Taken before the move below, because the description may read the error's path.
    f.message = error.description();
    f.exportError = std::move(error);
    return f;
}

ResultExportFailure fileFailure(const QSaveFile& file, int err) {
    ResultExportFailure f;
    // An errno of 0 gives a code that tests false, which errorClass relies on for a file that
    // could not be created.
    f.fileError = std::error_code(err, std::generic_category());
    f.message = file.errorString();
    // Qt's generic text says nothing useful, so the platform's own wording replaces it, or a fixed
    // sentence when there is no errno either.
    if (f.message.isEmpty() || f.message == QLatin1String("Unknown error"))
        f.message = err ? QString::fromLocal8Bit(std::strerror(err)) : QStringLiteral("The file could not be written.");
    return f;
}

class SaveFileSink : public ResultExportSink {
public:
    explicit SaveFileSink(QSaveFile& file) : file_(file) {}
    bool append(const QByteArray& bytes, ResultExportFailure& failure) override {
        // Cleared first, so a value left by an earlier call is not reported as this write's
        // reason; the copy below is taken before other calls can change it.
        errno = 0;
        const qint64 written = file_.write(bytes);
        const int err = errno;
        // A short write counts as a failure just like -1, as part of the data would be lacking.
        if (written == bytes.size()) return true;
        failure = fileFailure(file_, err);
        return false;
    }

private:
    QSaveFile& file_;
};

}  // namespace

namespace ResultExportFormats {

const QList<ResultExportFormat>& allCases() {
    static const QList<ResultExportFormat> all{ResultExportFormat::csv, ResultExportFormat::tsv,
                                               ResultExportFormat::json, ResultExportFormat::markdown,
                                               ResultExportFormat::sqlInsert};
    return all;
}

QString rawValue(ResultExportFormat format) {
    // With no default label a compiler can warn when a new format is not handled. The return after
    // the switch covers a value outside the enum.
    switch (format) {
    case ResultExportFormat::csv:
        return QStringLiteral("csv");
    case ResultExportFormat::tsv:
        return QStringLiteral("tsv");
    case ResultExportFormat::json:
        return QStringLiteral("json");
    case ResultExportFormat::markdown:
        return QStringLiteral("markdown");
    case ResultExportFormat::sqlInsert:
        return QStringLiteral("sqlInsert");
    }
    return {};
}

QString menuTitle(ResultExportFormat format) {
    switch (format) {
    case ResultExportFormat::csv:
        return QStringLiteral("CSV");
    case ResultExportFormat::tsv:
        return QStringLiteral("Tab-Separated");
    case ResultExportFormat::json:
        return QStringLiteral("JSON");
    case ResultExportFormat::markdown:
        return QStringLiteral("Markdown");
    case ResultExportFormat::sqlInsert:
        return QStringLiteral("SQL INSERT");
    }
    return {};
}

// analyticsName reuses these strings for the formats other than Markdown, so changing an extension
// also changes what is reported there.
QString fileExtension(ResultExportFormat format) {
    switch (format) {
    case ResultExportFormat::csv:
        return QStringLiteral("csv");
    case ResultExportFormat::tsv:
        return QStringLiteral("tsv");
    case ResultExportFormat::json:
        return QStringLiteral("json");
    case ResultExportFormat::markdown:
        return QStringLiteral("md");
    case ResultExportFormat::sqlInsert:
        return QStringLiteral("sql");
    }
    return {};
}

QString analyticsName(ResultExportFormat format) {
    return format == ResultExportFormat::markdown ? QStringLiteral("markdown") : fileExtension(format);
}

// The patterns repeat the extensions from fileExtension and have to change together with them.
QString nameFilter(ResultExportFormat format) {
    switch (format) {
    case ResultExportFormat::csv:
        return QStringLiteral("Comma-separated text (*.csv)");
    case ResultExportFormat::tsv:
        return QStringLiteral("Tab-separated text (*.tsv)");
    case ResultExportFormat::json:
        return QStringLiteral("JSON (*.json)");
    case ResultExportFormat::markdown:
        return QStringLiteral("Markdown (*.md)");
    case ResultExportFormat::sqlInsert:
        return QStringLiteral("SQL (*.sql)");
    }
    return {};
}

QString markdownCell(const QString& value) {
    QString out = value;
    // Backslashes first, so a value's own `\|` stays text and its pipe is still escaped.
    out.replace(u'\\', QStringLiteral("\\\\"));
    // A value a\|b is a\\|b by now and leaves as a\\\|b: an escaped backslash, then an escaped
    // pipe. A bare pipe would end the cell.
    out.replace(QStringLiteral("|"), QStringLiteral("\\|"));
    out.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    out.replace(u'\n', u' ');
    out.replace(u'\r', u' ');
    return out;
}

}  // namespace ResultExportFormats

QString ResultExportError::description() const {
    switch (kind) {
    case Kind::couldNotCreateFile:
        return QStringLiteral("Couldn’t create the file at ") + path + u'.';
    case Kind::noTableName:
        return QStringLiteral("SQL INSERT export needs a table name, and this result isn’t from a single table.");
    case Kind::binaryUnreadable:
        return QStringLiteral("A binary value could not be read in full, so it can’t be exported.");
    }
    return {};
}

// Goes by the writer's own error alone, so a file that could not be created is a ResultExportError
// even when it also carries a platform code.
QString ResultExportFailure::errorType() const {
    return exportError ? QStringLiteral("ResultExportError") : QStringLiteral("FileError");
}

QString ResultExportFailure::errorClass() const {
    if (exportError && exportError->kind == ResultExportError::Kind::noTableName)
        return QStringLiteral("not-supported");
    // A file that could not be made is classed by the platform's reason when there is one.
    if (exportError && !(exportError->kind == ResultExportError::Kind::couldNotCreateFile && fileError))
        return QStringLiteral("io");
    // Left for here: plain file failures, and a file that could not be created for a known
    // platform reason.
    return fileErrorClass(fileError);
}

// writeResultExport does not ask this; such an input fails there at the first placeholder cell.
// Calling it beforehand gives the reason without writing anything.
std::optional<QString> sqlInsertBlocker(const ResultExportInput& input) {
    // A reader is taken as enough. A single read may still fail during the export, which then ends
    // with binaryUnreadable.
    if (input.fullValue) return std::nullopt;
    for (const auto& row : input.rows)
        for (size_t c = 0; c < row.size(); ++c)
            if (row[c] && isBinaryColumn(input, c) && isBinaryPlaceholder(*row[c]))
                return QStringLiteral("This result holds binary values too long to show in full; they can be "
                                      "exported as INSERT statements only from a table with a primary key.");
    return std::nullopt;
}

std::optional<ResultExportFailure> writeResultExport(const ResultExportInput& input, ResultExportFormat format,
                                                     ResultExportSink& sink) {
    // Checked before any output, so the sink receives nothing. Later failures can leave earlier
    // chunks in the sink, and undoing those is up to its owner.
    if (format == ResultExportFormat::sqlInsert && !input.tableName)
        return exportErrorFailure({ResultExportError::Kind::noTableName, {}});
    ExportBuffer buffer(sink);
    ResultExportFailure failure;
    bool ok = false;
    switch (format) {
    case ResultExportFormat::csv:
        ok = writeSeparated(input, u',', exportCsvField, buffer, failure);
        break;
    case ResultExportFormat::tsv:
        ok = writeSeparated(input, u'\t', exportTsvField, buffer, failure);
        break;
    case ResultExportFormat::json:
        ok = writeJson(input, buffer, failure);
        break;
    case ResultExportFormat::markdown:
        ok = writeMarkdown(input, buffer, failure);
        break;
    case ResultExportFormat::sqlInsert:
        ok = writeInserts(input, buffer, failure);
        break;
    }
    // The flush runs only after the writer succeeded. A small result may never reach the
    // threshold, and then this is its only append.
    if (!ok || !buffer.flush(failure)) return failure;
    return std::nullopt;
}

std::optional<ResultExportFailure> writeResultExport(const ResultExportInput& input, ResultExportFormat format,
                                                     const QString& destination,
                                                     const ResultExportFileFactory& makeFile) {
    // Repeated from the sink overload, because that one runs only after the file has been opened.
    if (format == ResultExportFormat::sqlInsert && !input.tableName)
        return exportErrorFailure({ResultExportError::Kind::noTableName, {}});
    // A factory must return a file, as the pointer is used without a test.
    std::unique_ptr<QSaveFile> file = makeFile ? makeFile(destination) : std::make_unique<QSaveFile>(destination);
    // Unbuffered: the export's own buffer batches the writes, and a failed one shows at once.
    errno = 0;
    if (!file->open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        // The platform's reason goes with it, so a read-only folder is classed as one.
        const int err = errno;
        ResultExportFailure failure = exportErrorFailure({ResultExportError::Kind::couldNotCreateFile, destination});
        // Left unset without an errno, so errorClass answers "io".
        if (err) failure.fileError = std::error_code(err, std::generic_category());
        return failure;
    }
    SaveFileSink sink(*file);
    if (auto failure = writeResultExport(input, format, sink)) {
        // Dropping the uncommitted save file removes its temporary file; the destination is untouched.
        file->cancelWriting();
        return failure;
    }
    errno = 0;
    // Only here does the finished temporary file take the destination's place; until then readers
    // see the old content.
    if (!file->commit()) return fileFailure(*file, errno);
    return std::nullopt;
}
