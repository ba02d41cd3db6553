#pragma once

#include <QString>

#include <functional>
#include <optional>

#include "database/tab/DatabaseBrowseModel.h"
#include "database/tab/DatabaseStructureModel.h"
#include "database/tab/DatabaseTabTypes.h"
#include "telemetry/analytics/ConnectionAnalyticsTarget.h"

class DatabaseTabModel;
class DBNode;
class QueryHistoryStore;
struct SqlCoreApi;

// For tests: process-wide stand-ins for what every database tab otherwise does itself. Product
// code only reads them; nothing outside tests sets them.
namespace DatabaseTabTesting {

// Operations that take the place of the tab's own when set. Empty entries leave the tab's own
// (hasStagedEdits: any staged edit; disconnect: closes the session).
struct Operations {
    std::function<void(DatabaseTabModel&, ConnectTrigger)> connect;
    std::function<void(DatabaseTabModel&)> disconnect;
    std::function<bool(const DatabaseTabModel&)> hasStagedEdits;
    // The object path of a table or view node; none for other nodes.
    std::function<std::optional<QString>(const DatabaseTabModel&, DBNode*)> objectPath;
    std::function<void(DatabaseTabModel&, const QString& path, bool keepColumns)> browse;
    // The statement of the current page of an object; the structure pane's two loads.
    std::function<QString(const DatabaseTabModel&, const QString& path)> pageStatement;
    std::function<void(DatabaseTabModel&, const QString& path)> loadColumns;
    std::function<void(DatabaseTabModel&, DatabaseTab::StructureExtra extra)> loadStructureExtra;
};
void setOperations(const Operations& operations);
Operations operations();
// The parts' stand-ins as the parts ask for them, with the tab they belong to: whether one ran
// (the page statement: the stand-in's, none without one).
std::optional<QString> pageStatementStandIn(DatabaseBrowseModel::Tab& tab, const QString& path);
bool browseStandIn(DatabaseBrowseModel::Tab& tab, const QString& path, bool keepColumns);
bool loadColumnsStandIn(DatabaseStructureModel::Tab& tab, const QString& path);
bool loadStructureExtraStandIn(DatabaseStructureModel::Tab& tab, DatabaseTab::StructureExtra extra);

// A fixed tip seed in place of a random one; none restores the random draw.
void setTipSeed(std::optional<int> seed);
std::optional<int> tipSeed();

// The history store every tab uses; null restores the shared one.
void setHistoryStore(QueryHistoryStore* store);
QueryHistoryStore* historyStore();

// The SQL core the tabs connect through; null restores the linked one.
void setSqlCoreApi(const SqlCoreApi* api);
const SqlCoreApi* sqlCoreApi();

}  // namespace DatabaseTabTesting
