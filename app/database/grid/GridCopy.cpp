#include "database/grid/GridCopy.h"

#include "database/ResultExport.h"

namespace GridCopy {

namespace {

const QString copyNullText = QStringLiteral("NULL");

// A NULL and a cell holding the text NULL come out the same in the tab, CSV and Markdown formats.
QString copyFieldText(const std::optional<QString>& value) { return value ? *value : copyNullText; }

QString copyBreaksToSpaces(QString text) {
    // The pair goes first so that a Windows line break becomes one space; replacing the single
    // characters first would leave two.
    text.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    text.replace(u'\n', u' ');
    text.replace(u'\r', u' ');
    return text;
}

QString tsvField(const QString& text) {
    if (!text.contains(u'\t') && !text.contains(u'\n') && !text.contains(u'\r')) return text;
    QString clean = copyBreaksToSpaces(text);
    clean.replace(u'\t', u' ');
    return clean;
}

QString csvField(const QString& text) {
    // Only a comma, quote or line break forces quoting. The text a,"b" becomes "a,""b""", and line
    // breaks stay inside the quotes.
    if (!text.contains(u',') && !text.contains(u'"') && !text.contains(u'\n') && !text.contains(u'\r')) return text;
    QString quoted = text;
    quoted.replace(u'"', QStringLiteral("\"\""));
    return u'"' + quoted + u'"';
}

QString markdownLine(const QStringList& fields) {
    return QStringLiteral("| ") + fields.join(QStringLiteral(" | ")) + QStringLiteral(" |");
}

QString doubledQuote(const QString& text, QChar quote) {
    QString doubled = text;
    doubled.replace(quote, QString(2, quote));
    return quote + doubled + quote;
}

// Positions outside the rows, and columns beyond the end of a short row, read as NULL. The
// fallback is static because callers keep the address of the returned reference.
const std::optional<QString>& copyCell(const Source& s, int row, int column) {
    static const std::optional<QString> none;
    if (row < 0 || row >= s.rows.size() || column < 0) return none;
    const GridRow& values = s.rows[row];
    if (std::size_t(column) >= values.size()) return none;
    return values[std::size_t(column)];
}

// The selection, or the whole grid when nothing is selected; null when there is nothing.
const CellSelection* copiedCells(const Source& s, CellSelection& whole) {
    if (!s.selection.isEmpty()) return &s.selection;
    if (s.rows.isEmpty() || s.columns.isEmpty()) return nullptr;
    // The result may point at whole, so the caller owns that object and must keep it alive as long
    // as it uses the pointer.
    whole.set({0, int(s.rows.size()) - 1, 0, int(s.columns.size()) - 1});
    return &whole;
}

}  // namespace

bool canInsert(const Source& s) {
    if (!s.tableName || !s.quoteLiteral) return false;
    // Without a binary test every column is taken as fit for literals.
    if (!s.isBinaryColumn) return true;
    CellSelection whole;
    const CellSelection* selection = copiedCells(s, whole);
    if (!selection) return true;
    for (int c : selection->selectedColumns())
        if (s.isBinaryColumn(c)) return false;
    return true;
}

std::optional<QString> text(const Source& s, Format format, bool withHeaders) {
    if (format == Format::insert && !canInsert(s)) return std::nullopt;
    CellSelection whole;
    const CellSelection* selection = copiedCells(s, whole);
    if (!selection) return std::nullopt;

    QStringList header;
    // A selection is not tied to the column count, so a column outside the list gets an empty name
    // instead of an out-of-range read.
    for (int c : selection->selectedColumns()) header.append(c >= 0 && c < s.columns.size() ? s.columns[c] : QString());

    // The selected cells of each grid row, left to right; rows without one give no line.
    std::vector<std::vector<const std::optional<QString>*>> lines;
    // Runs parallel to lines: the same two indexes give a value and its grid column, which
    // columnLiteral needs.
    std::vector<std::vector<int>> lineColumns;
    int lastRow = -1;
    selection->forEachSelectedCell([&](int row, int column) {
        // Cells arrive row by row, so a changed row number starts a new line. The empty check
        // opens the first one whatever its row number.
        if (lines.empty() || row != lastRow) {
            lines.emplace_back();
            lineColumns.emplace_back();
        }
        lastRow = row;
        // Stores addresses, not copies; they point into the source rows or at the static empty
        // value, and both outlast this call.
        lines.back().push_back(&copyCell(s, row, column));
        lineColumns.back().push_back(column);
    });
    // A selection can have rectangles and still no cells: selectRows with no columns stores
    // columns 0 to -1.
    if (lines.empty()) return std::nullopt;

    QStringList out;
    switch (format) {
    case Format::tabSeparated:
    case Format::csv: {
        const auto field = format == Format::csv ? csvField : tsvField;
        const QString separator = format == Format::csv ? QStringLiteral(",") : QStringLiteral("\t");
        // Only these two formats heed withHeaders; Markdown always writes its header and INSERT
        // always names its columns.
        if (withHeaders) {
            QStringList fields;
            for (const QString& name : header) fields.append(field(name));
            out.append(fields.join(separator));
        }
        for (const auto& line : lines) {
            QStringList fields;
            for (const auto* value : line) fields.append(field(copyFieldText(*value)));
            out.append(fields.join(separator));
        }
        break;
    }
    case Format::markdown: {
        QStringList fields;
        for (const QString& name : header) fields.append(ResultExportFormats::markdownCell(name));
        out.append(markdownLine(fields));
        out.append(markdownLine(QStringList(header.size(), QStringLiteral("---"))));
        for (const auto& line : lines) {
            fields.clear();
            for (const auto* value : line) fields.append(ResultExportFormats::markdownCell(copyFieldText(*value)));
            out.append(markdownLine(fields));
        }
        break;
    }
    case Format::insert: {
        QStringList names;
        for (const QString& name : header)
            names.append(s.quoteIdentifier ? s.quoteIdentifier(name) : doubledQuote(name, u'"'));
        // The table name goes in unquoted, as the caller wrote it. Reading the optional relies on
        // the canInsert check at the top.
        const QString head = QStringLiteral("INSERT INTO ") + *s.tableName + QStringLiteral(" (") +
                             names.join(QStringLiteral(", ")) + QStringLiteral(") VALUES (");
        for (size_t l = 0; l < lines.size(); ++l) {
            QStringList values;
            for (size_t k = 0; k < lines[l].size(); ++k) {
                const std::optional<QString>& value = *lines[l][k];
                // NULL must be the bare keyword, so it bypasses both quoting functions. Otherwise
                // the column-aware literal takes precedence over the general one.
                if (!value)
                    values.append(copyNullText);
                else if (s.columnLiteral)
                    values.append(s.columnLiteral(*value, lineColumns[l][k]));
                else
                    values.append(s.quoteLiteral(*value));
            }
            out.append(head + values.join(QStringLiteral(", ")) + QStringLiteral(");"));
        }
        break;
    }
    }
    return out.join(u'\n');
}

}  // namespace GridCopy
