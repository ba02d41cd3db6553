/*
 * Opens the value of one result cell as a document in the editor. The document's label and path
 * are worked out first, while the row is at hand; then the model fetches the value, and its
 * callback wraps the bytes in a backend for the session to open. The path has three parts: the
 * table, a label built from the row's key cells, and the column. Bytes that read as the hex text
 * of a geometry are replaced by the binary they spell.
 */
#include "database/ui/CellValueDocuments.h"

#include "database/DatabaseTabModel.h"
#include "database/SqlValueDocumentBackend.h"
#include "database/spatial/Geometry.h"
#include "documents/EditorSession.h"

#include <QPointer>
#include <QStringDecoder>

namespace {

// A path component: "/" becomes "-", empty becomes "value", at most 60 characters.
QString cleanedDocumentComponent(QString text) {
    // The slash separates the parts of the path, so one left inside a value would add a level to
    // it.
    text.replace(u'/', u'-');
    if (text.isEmpty()) return QStringLiteral("value");
    return text.left(60);
}

QString documentRowLabel(const DatabaseTabModel& model, int row) {
    // Rows count from 0 but are labelled from 1; widening before the addition keeps the largest
    // int from overflowing.
    const QString fallback = QStringLiteral("row ") + QString::number(qint64(row) + 1);
    const std::optional<EditTarget> target = model.editTarget();
    const auto& result = model.result();
    if (!target || !result || !result->columns || !result->rows || row < 0 || size_t(row) >= result->rows->size())
        return fallback;
    const QStringList& columns = *result->columns;
    const SQLSession::QueryResult::Row& cells = (*result->rows)[size_t(row)];
    QStringList taken;
    for (const QString& key : target->keyColumns) {
        // The first column matching the key name, whatever its case, supplies the part; a NULL or
        // absent cell is left out. Key cells 7 and EU give "7-EU", 7 and NULL give "7".
        for (qsizetype i = 0; i < columns.size(); ++i) {
            if (columns.at(i).compare(key, Qt::CaseInsensitive) != 0) continue;
            if (size_t(i) < cells.size() && cells[size_t(i)]) taken.append(*cells[size_t(i)]);
            break;
        }
    }
    return taken.isEmpty() ? fallback : taken.join(u'-');
}

// Hex WKB text of a geometry with a ring or a point opens as the geometry's bytes.
QByteArray documentBytes(const QByteArray& fetched) {
    // Stateless makes a sequence cut off at the end count as an error. The decoding happens on
    // conversion to QString, so hasError has to be asked after that.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(fetched);
    if (decoder.hasError()) return fetched;
    const std::string utf8 = text.toStdString();
    const std::optional<Geometry> geometry = Geometry::fromHex(utf8);
    if (!geometry || (geometry->rings.empty() && geometry->points.empty())) return fetched;
    const auto bytes = wkbDataFromHex(utf8);
    if (!bytes) return fetched;
    return QByteArray(reinterpret_cast<const char*>(bytes->data()), qsizetype(bytes->size()));
}

}  // namespace

// With an edit target on table orders, key cell 7 and column note this gives "orders/7/note";
// without a target the first part is "results" and the row label is its number.
QString cellValueDocumentPath(const DatabaseTabModel& model, int row, const QString& column) {
    const std::optional<EditTarget> target = model.editTarget();
    const QString table = target ? target->table : QStringLiteral("results");
    return table + u'/' + cleanedDocumentComponent(documentRowLabel(model, row)) + u'/' +
           cleanedDocumentComponent(column);
}

void openValueInTab(DatabaseTabModel* model, EditorSession* session, int row, const QString& column) {
    if (!model || !session) return;
    // The fetch may end after the tab or the editor has gone, so the callback holds both weakly
    // and then opens nothing.
    QPointer<DatabaseTabModel> weakModel(model);
    QPointer<EditorSession> weakSession(session);
    // Origin and path are taken now, from the row whose key the fetch uses.
    const QString origin = model->cellLabel(row, column);
    const QString path = cellValueDocumentPath(*model, row, column);
    model->fetchCellValue(row, column, [=](std::optional<QByteArray> bytes) {
        if (!bytes || !weakModel || !weakSession) return;
        Connection* connection = weakModel->connection();
        const std::optional<QUuid> connectionID = connection ? std::optional<QUuid>(connection->id()) : std::nullopt;
        auto backend = std::make_shared<SQLValueDocumentBackend>(documentBytes(*bytes), origin, connectionID, path);
        // The path is an identity within the connection, never a place on disk.
        Q_ASSERT_X(backend->identity().provider == DocumentProvider::cellValue, "openValueInTab",
                   "a cell value document must not be mapped to a file path");
        weakSession->open(backend);
    });
}
