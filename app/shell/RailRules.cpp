/*
 * Decides from a connection's kind and its model's phase whether the rail is shown, and works out
 * the rail's width. The overloads taking a UIState look up the active connection and its model,
 * then hand plain values to the overloads that hold the rules. Phases come through one
 * process-wide reader, set by registerPhaseReader() and guarded by a mutex; changes are announced
 * through PhaseSignals.
 */
#include "shell/RailRules.h"

#include "common/prefs/DefaultsSuite.h"
#include "database/session/SqlEngine.h"
#include "library/records/Connection.h"
#include "shell/UIState.h"

#include <QMutex>

#include <cmath>

namespace {

struct RailPhaseRegistry {
    QMutex mutex;
    RailRules::PhaseReader reader;
};

RailPhaseRegistry& railPhaseRegistry() {
    static RailPhaseRegistry registry;
    return registry;
}

}  // namespace

namespace RailRules {

void registerPhaseReader(PhaseReader reader) {
    QMutexLocker hold(&railPhaseRegistry().mutex);
    railPhaseRegistry().reader = std::move(reader);
}

TabPhase phaseOf(const TabModel& model) {
    // The reader is copied under the lock and called after its release, so a slow reader holds
    // nobody up and one that registers another reader cannot deadlock on this non-recursive mutex.
    PhaseReader reader;
    {
        QMutexLocker hold(&railPhaseRegistry().mutex);
        reader = railPhaseRegistry().reader;
    }
    return reader ? reader(model) : TabPhase::idle;
}

PhaseSignals& PhaseSignals::shared() {
    // Never deleted, so the object stays valid for callers that run during static destruction.
    static PhaseSignals* instance = new PhaseSignals();
    return *instance;
}

void notifyPhaseChanged(const TabModel& model) { Q_EMIT PhaseSignals::shared().phaseChanged(&model); }

bool hasSqlEngine(ConnectionKind kind) { return SQLEngine::forKind(kind).has_value(); }

bool showsRail(std::optional<ConnectionKind> activeKind, TabPhase phase) {
    if (!activeKind) return true;
    // The two families differ before a model is ready: in the idle and connecting phases a SQL tab
    // already shows its rail, while a DynamoDB tab waits for ready.
    if (*activeKind == ConnectionKind::dynamodb) return phase == TabPhase::ready;
    if (hasSqlEngine(*activeKind)) return phase != TabPhase::failed;
    return false;
}

bool usesSchemaRail(std::optional<ConnectionKind> activeKind) {
    if (!activeKind) return false;
    return hasSqlEngine(*activeKind) || *activeKind == ConnectionKind::dynamodb;
}

bool showsRail(UIState& ui) {
    Connection* active = ui.activeConnection();
    if (!active) return true;
    // The stored kind reads as postgres when it names no kind.
    const ConnectionKind kind = active->kind();
    // Idle stands when no model is found, which shows the rail for a SQL kind and hides it for
    // DynamoDB.
    TabPhase phase = TabPhase::idle;
    if (kind == ConnectionKind::dynamodb) {
        if (const TabModel* model = ui.dynamoModel(*active)) phase = phaseOf(*model);
    } else if (hasSqlEngine(kind)) {
        if (const TabModel* model = ui.databaseModel(*active)) phase = phaseOf(*model);
    }
    return showsRail(kind, phase);
}

bool usesSchemaRail(const UIState& ui) {
    const Connection* active = ui.activeConnection();
    return usesSchemaRail(active ? std::optional<ConnectionKind>(active->kind()) : std::nullopt);
}

double storedWidth(DefaultsSuite& suite, const QString& key) {
    if (!suite.hasStoredValue(key)) return defaultWidth;
    // A value that is no width (a text, NaN, zero) is no width to lay out with.
    const double width = suite.doubleValue(key);
    return std::isfinite(width) && width > 0 ? width : defaultWidth;
}

double draggedWidth(double startWidth, double translation, double minimum, double maximum) {
    // With the default range, 280 dragged by 300 gives 580 and is held at 520; dragged by -100 it
    // gives 180 and is raised to 200.
    double width = startWidth + translation;
    if (width < minimum) width = minimum;
    if (width > maximum) width = maximum;
    return width;
}

}  // namespace RailRules

#include "moc_RailRules.cpp"
