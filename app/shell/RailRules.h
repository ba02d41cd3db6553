#pragma once

#include "library/records/ConnectionKind.h"

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class DefaultsSuite;
class TabModel;
class UIState;

// Whether the main window shows its rail (the library sidebar on the Home tab, the schema rail
// of a database tab, the table rail of a DynamoDB tab) and which stored width it uses.
namespace RailRules {

inline constexpr const char* libraryWidthKey = "rail.width.library";
inline constexpr const char* schemaWidthKey = "rail.width.schema";
inline constexpr double defaultWidth = 280;
inline constexpr double minimumWidth = 200;
inline constexpr double maximumWidth = 520;

// Where a database or DynamoDB tab's model stands.
enum class TabPhase { idle, connecting, ready, failed };

// Reads the phase of a database or DynamoDB tab's model. Start-up registers the reader of the
// areas that own those models; until then every model reads idle.
using PhaseReader = std::function<TabPhase(const TabModel& model)>;
void registerPhaseReader(PhaseReader reader);
TabPhase phaseOf(const TabModel& model);

// The owner of a database or DynamoDB model calls notifyPhaseChanged when its phase changes, so
// the window lays its rail out again.
class PhaseSignals : public QObject {
    Q_OBJECT
public:
    static PhaseSignals& shared();
Q_SIGNALS:
    void phaseChanged(const TabModel* model);
};
void notifyPhaseChanged(const TabModel& model);

// The eight kinds with a SQL engine.
bool hasSqlEngine(ConnectionKind kind);

// activeKind is none on the Home tab; phase is that of the tab's database or DynamoDB model.
bool showsRail(std::optional<ConnectionKind> activeKind, TabPhase phase);
bool usesSchemaRail(std::optional<ConnectionKind> activeKind);
// The same for the window's active tab (its model made on first request).
bool showsRail(UIState& ui);
bool usesSchemaRail(const UIState& ui);

// The stored width under the key (default 280), as stored: a width outside the range holds
// until the next drag.
double storedWidth(DefaultsSuite& suite, const QString& key);
// The width a drag gives: its start plus the horizontal translation, kept within the range.
double draggedWidth(double startWidth, double translation, double minimum = minimumWidth,
                    double maximum = maximumWidth);

}  // namespace RailRules
