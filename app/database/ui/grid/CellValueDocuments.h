#pragma once

#include <QString>

class DatabaseTabModel;
class EditorSession;

// A cell of the shown result opened in full as a read-only document of the connection.

// The document's path: the edit target's table (or "results"), the row's key values (or
// "row N") and the column. It is the document's identity only and names no file: whatever maps
// it to a file name (drafts, export) must hash or clean every component, since a table name or a
// key value may hold ".." or "/".
QString cellValueDocumentPath(const DatabaseTabModel& model, int row, const QString& column);

// Fetches the cell's bytes through the model and opens them in the session (hex WKB text opens
// as the geometry's bytes). A cell already open comes to the front: a clean document holding
// other bytes is replaced by the new ones, a dirty one is kept as it is. A cell that cannot be
// fetched opens nothing; so does a model or session that is gone by the time the bytes arrive.
// Of reads of one cell under way at once, from any tab, only the latest opens or says why not.
void openValueInTab(DatabaseTabModel* model, EditorSession* session, int row, const QString& column);
