#include "database/ui/grid/CellValueDocuments.h"

#include "database/tab/CellReads.h"
#include "database/tab/DatabaseTabModel.h"
#include "database/session/SqlValueDocumentBackend.h"
#include "database/spatial/Geometry.h"
#include "editor/document/EditorSession.h"

#include <QPointer>

#include <string_view>

namespace {

// A path component: "/" becomes "-", empty becomes "value", at most 60 characters.
QString cleanedDocumentComponent(QString text) {
    text.replace(u'/', u'-');
    if (text.isEmpty()) return QStringLiteral("value");
    return text.left(60);
}

QString documentRowLabel(const DatabaseTabModel& model, int row) {
    const QString fallback = QStringLiteral("row ") + QString::number(qint64(row) + 1);
    const std::optional<EditTarget> target = model.edits().editTarget();
    const auto& result = model.result();
    if (!target || !result || !result->columns || !result->rows || row < 0 || size_t(row) >= result->rows->size())
        return fallback;
    const QStringList& columns = *result->columns;
    const SQLSession::QueryResult::Row& cells = (*result->rows)[size_t(row)];
    QStringList taken;
    for (const QString& key : target->keyColumns) {
        for (qsizetype i = 0; i < columns.size(); ++i) {
            if (columns.at(i).compare(key, Qt::CaseInsensitive) != 0) continue;
            if (size_t(i) < cells.size() && cells[size_t(i)]) taken.append(*cells[size_t(i)]);
            break;
        }
    }
    return taken.isEmpty() ? fallback : taken.join(u'-');
}

// Hex WKB text of a geometry with a ring or a point opens as the geometry's bytes. Hex is ASCII,
// so the fetched bytes are read as they are: a value that does not begin as hex WKB is turned
// away after its first bytes, without decoding or copying it.
QByteArray documentBytes(const QByteArray& fetched) {
    const std::string_view text(fetched.constData(), size_t(fetched.size()));
    const std::optional<Geometry> geometry = Geometry::fromHex(text);
    if (!geometry || (geometry->rings.empty() && geometry->points.empty())) return fetched;
    const auto bytes = wkbDataFromHex(text);
    if (!bytes) return fetched;
    return QByteArray(reinterpret_cast<const char*>(bytes->data()), qsizetype(bytes->size()));
}

// The reads of cell values for the documents of `session`, made with the session and gone with
// it. The session keeps one document per cell whichever tab opened it, so the latest read of a
// cell is judged among every tab's reads, not each tab's own.
CellReads& cellReadsOf(EditorSession& session) {
    const QString name = QStringLiteral("cellValueReads");
    auto* reads = session.findChild<CellReads*>(name, Qt::FindDirectChildrenOnly);
    if (!reads) {
        reads = new CellReads(&session);
        reads->setObjectName(name);
    }
    return *reads;
}

}  // namespace

QString cellValueDocumentPath(const DatabaseTabModel& model, int row, const QString& column) {
    const std::optional<EditTarget> target = model.edits().editTarget();
    const QString table = target ? target->table : QStringLiteral("results");
    return table + u'/' + cleanedDocumentComponent(documentRowLabel(model, row)) + u'/' +
           cleanedDocumentComponent(column);
}

void openValueInTab(DatabaseTabModel* model, EditorSession* session, int row, const QString& column) {
    if (!model || !session) return;
    QPointer<DatabaseTabModel> weakModel(model);
    QPointer<EditorSession> weakSession(session);
    // Origin and path are taken now, from the row whose key the fetch uses.
    const QString origin = model->cellLabel(row, column);
    const QString path = cellValueDocumentPath(*model, row, column);
    Connection* connection = model->connection();
    const std::optional<QUuid> connectionID = connection ? std::optional<QUuid>(connection->id()) : std::nullopt;
    // The reads are judged by the document they open.
    const QString key = documentKey(SQLValueDocumentBackend(QByteArray(), origin, connectionID, path).identity());
    model->fetchCellValue(row, column, cellReadsOf(*session), key, [=](std::optional<QByteArray> bytes) {
        if (!bytes || !weakModel || !weakSession) return;
        auto backend = std::make_shared<SQLValueDocumentBackend>(documentBytes(*bytes), origin, connectionID, path);
        // The path is an identity within the connection, never a place on disk. The backend always
        // names a cell value, so this only records the rule for whoever changes the backend: it
        // guards no file mapping (there is none here).
        Q_ASSERT_X(backend->identity().provider == DocumentProvider::cellValue, "openValueInTab",
                   "a cell value document is not a file");
        // The session keeps the open document of the same identity and drops this reading. A
        // clean one holding other bytes is an old copy of the cell: it gives way to the new bytes.
        // A dirty one keeps the person's edits.
        const DocumentIdentity identity = backend->identity();
        std::shared_ptr<EditorDocument> stale;
        for (const std::shared_ptr<EditorDocument>& open : weakSession->documents()) {
            if (open->identity() != identity) continue;
            const auto* held = dynamic_cast<const SQLValueDocumentBackend*>(&open->backend());
            if (!open->isDirty() && held && held->data() != backend->data()) stale = open;
            break;
        }
        if (stale) weakSession->close(stale);
        weakSession->open(backend);
    });
}
