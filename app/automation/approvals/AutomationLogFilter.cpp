/*
 * Narrows the audit log to the entries that pass the set filters and supplies the menu values,
 * counts and subtitle around them. Two live queries hold the entries and the connections; their
 * changes are passed on as entriesChanged, while changed filters emit filtersChanged. Filtered
 * results are not cached, so a view asks again after either signal. An optional without a value
 * means that its filter lets every entry pass.
 */
#include "automation/approvals/AutomationLogFilter.h"

#include "automation/approvals/AutomationLogFilterTesting.h"
#include "common/text/SearchTokens.h"
#include "library/records/Connection.h"
#include "library/store/LiveQuery.h"
#include "library/store/ModelContext.h"

#include <QCollator>

#include <algorithm>
#include <atomic>

namespace {

// Process-wide counts of work done, raised from const methods and read through
// AutomationLogFilterTesting.
std::atomic<int> g_logFilterKindsBuilt{0};
std::atomic<int> g_logFilterTokenized{0};

bool logFilterStartsWithAny(const QString& verb, std::initializer_list<const char*> prefixes) {
    return std::any_of(prefixes.begin(), prefixes.end(),
                       [&](const char* p) { return verb.startsWith(QLatin1String(p)); });
}

}  // namespace

namespace LogSurfaces {

// Built on the first call and kept for the life of the process, so the returned reference stays
// valid.
const QList<LogSurface>& all() {
    static const QList<LogSurface> surfaces = {LogSurface::files,   LogSurface::sql,     LogSurface::commands,
                                               LogSurface::library, LogSurface::tunnels, LogSurface::requests,
                                               LogSurface::window,  LogSurface::web};
    return surfaces;
}

QString title(LogSurface surface) {
    switch (surface) {
    case LogSurface::files:
        return QStringLiteral("Files");
    case LogSurface::sql:
        return QStringLiteral("SQL");
    case LogSurface::commands:
        return QStringLiteral("Commands");
    case LogSurface::library:
        return QStringLiteral("Library");
    case LogSurface::tunnels:
        return QStringLiteral("SSH tunnels");
    case LogSurface::requests:
        return QStringLiteral("Requests & trust");
    case LogSurface::window:
        return QStringLiteral("Window");
    case LogSurface::web:
        return QStringLiteral("Web");
    }
    // Reached only by a value outside the enumerators; leaving out a default lets the compiler
    // warn about a new surface without a title.
    return QString();
}

// The tests are independent of each other, so a verb collects each surface it fits:
// "delete.tunnel" gives library, tunnels and requests, in that order.
QList<LogSurface> forVerb(const QString& verb) {
    QList<LogSurface> out;
    if (verb.startsWith(QLatin1String("fs."))) out << LogSurface::files;
    // A whole-word match, unlike the prefix tests around it: "query.x" would not count as SQL.
    if (verb == QLatin1String("query")) out << LogSurface::sql;
    if (verb.startsWith(QLatin1String("ssh."))) out << LogSurface::commands;
    if (logFilterStartsWithAny(verb,
                               {"connection.", "credential.", "workspace.", "secret.", "tunnel.", "delete.", "note."}))
        out << LogSurface::library;
    // Looks anywhere in the verb, because the word also comes second, as in "delete.tunnel".
    if (verb.contains(QLatin1String("tunnel"))) out << LogSurface::tunnels;
    if (logFilterStartsWithAny(verb, {"request.", "host.", "delete."})) out << LogSurface::requests;
    if (verb.startsWith(QLatin1String("ui."))) out << LogSurface::window;
    if (verb.startsWith(QLatin1String("web."))) out << LogSurface::web;
    return out;
}

}  // namespace LogSurfaces

QString sourceLabel(AgentSource source) {
    switch (source) {
    case AgentSource::localSocket:
        return QStringLiteral("local socket");
    case AgentSource::network:
        return QStringLiteral("network");
    case AgentSource::mcp:
        return QStringLiteral("mcp");
    }
    return QStringLiteral("local socket");
}

AgentSource entrySource(const QString& sourceRaw) {
    // Filtering, search and the source menu all go through this fallback, so an entry with an
    // unknown source text is treated as local socket in all three.
    return agentSourceFromStored(sourceRaw).value_or(AgentSource::localSocket);
}

namespace AutomationLogFilterTesting {
// These only grow and have no reset, so a test compares a reading taken before the work with one
// taken after it.
int kindsMapsBuilt() { return g_logFilterKindsBuilt.load(); }
int searchTextsTokenized() { return g_logFilterTokenized.load(); }
}  // namespace AutomationLogFilterTesting

// Both queries get this object as parent and so go away with it. A connection change also emits
// entriesChanged, because a renamed or retyped connection can change which entries pass the kind
// group filter.
AutomationLogFilter::AutomationLogFilter(ModelContext* context, QObject* parent)
    : QObject(parent),
      context_(context),
      audit_(new LiveQuery(context, QStringLiteral("AgentAuditEntry"), {{QStringLiteral("at"), false}}, -1, {}, this)),
      connections_(new LiveQuery(context, QStringLiteral("Connection"), {}, -1, {}, this)) {
    connect(audit_, &LiveQuery::resultsChanged, this, &AutomationLogFilter::entriesChanged);
    connect(connections_, &LiveQuery::resultsChanged, this, &AutomationLogFilter::entriesChanged);
}

// The setters' shared step. An unchanged value emits nothing, so a control that writes its value
// back on filtersChanged does not start a loop. The field is set before the signal, so slots read
// the new state.
template <typename T>
void AutomationLogFilter::assign(T& field, T value) {
    if (field == value) return;
    field = std::move(value);
    Q_EMIT filtersChanged();
}

void AutomationLogFilter::setFailuresOnly(bool on) { assign(failuresOnly_, on); }
void AutomationLogFilter::setSearchText(const QString& text) { assign(searchText_, text); }
void AutomationLogFilter::setVerbClass(std::optional<AgentVerbClass> value) { assign(verbClass_, value); }
void AutomationLogFilter::setSurface(std::optional<LogSurface> value) { assign(surface_, value); }
void AutomationLogFilter::setSource(std::optional<AgentSource> value) { assign(source_, value); }
void AutomationLogFilter::setCaller(std::optional<QString> value) { assign(caller_, std::move(value)); }
void AutomationLogFilter::setWorkspace(std::optional<QString> value) { assign(workspace_, std::move(value)); }
void AutomationLogFilter::setKindGroup(std::optional<KindGroup> value) { assign(kindGroup_, value); }
void AutomationLogFilter::setConnection(std::optional<QString> value) { assign(connection_, std::move(value)); }

QList<AgentAuditEntry*> AutomationLogFilter::entries() const { return audit_->resultsAs<AgentAuditEntry>(); }

QHash<QString, ConnectionKind> AutomationLogFilter::connectionKindsByName() const {
    ++g_logFilterKindsBuilt;
    QHash<QString, ConnectionKind> kinds;
    // The key is lower-cased here and again at the lookup in matches; the two must stay alike, or
    // the kind group filter finds no connection.
    for (const Connection* c : connections_->resultsAs<Connection>())
        kinds.insert(c->name().toLower(), readKind(c->kindRaw()));
    return kinds;
}

// The set filters are joined by "and", and the first that fails ends the check. The kinds must
// have lower-cased keys, as connectionKindsByName makes them, and the tokens must come from
// searchTokens.
bool AutomationLogFilter::matches(const AgentAuditEntry& e, const QHash<QString, ConnectionKind>& kinds,
                                  const QStringList& tokens) const {
    if (failuresOnly_ && e.succeeded()) return false;
    if (verbClass_ && e.verbClass() != *verbClass_) return false;
    if (surface_ && !LogSurfaces::forVerb(e.command()).contains(*surface_)) return false;
    const AgentSource source = entrySource(e.sourceRaw());
    if (source_ && source != *source_) return false;
    if (caller_ && e.caller() != *caller_) return false;
    if (workspace_ && e.workspaceName() != *workspace_) return false;
    if (connection_ && e.connectionName() != *connection_) return false;
    if (kindGroup_) {
        const auto kind = kinds.constFind(e.connectionName().toLower());
        // A connection deleted or renamed since has no kind and no group.
        if (kind == kinds.constEnd() || ::kindGroup(*kind) != *kindGroup_) return false;
    }
    if (tokens.isEmpty()) return true;
    // The source is searched by its label, and the outcome only for failed entries, so a search
    // for "ok" does not hit every success through its outcome.
    return matchesSearchTokens(tokens, {e.command(), e.connectionName(), e.workspaceName(), e.path(), e.caller(),
                                        sourceLabel(source), e.succeeded() ? QString() : e.outcome()});
}

QList<AgentAuditEntry*> AutomationLogFilter::filteredEntries() const {
    ++g_logFilterTokenized;
    const QStringList tokens = searchTokens(searchText_);
    const QHash<QString, ConnectionKind> kinds = connectionKindsByName();
    QList<AgentAuditEntry*> out;
    for (AgentAuditEntry* e : entries())
        if (matches(*e, kinds, tokens)) out.append(e);
    return out;
}

bool AutomationLogFilter::hasNarrowingFilter() const {
    // Tests whether a value is set, not what it holds: a caller filter set to an empty text still
    // counts. The failures switch and the search text are left to isFiltering.
    return verbClass_ || surface_ || source_ || caller_ || workspace_ || kindGroup_ || connection_;
}

bool AutomationLogFilter::isFiltering() const {
    // Judged by the words and not the raw text, so a text that yields none does not count as
    // filtering, just as matches lets every entry pass on an empty token list.
    return failuresOnly_ || hasNarrowingFilter() || !searchTokens(searchText_).isEmpty();
}

int AutomationLogFilter::popoverFilterCount() const {
    // The verb class is left out, as it is in clearPopoverFilters; the two lists of filters must
    // stay the same.
    return int(surface_.has_value()) + int(kindGroup_.has_value()) + int(workspace_.has_value()) +
           int(connection_.has_value()) + int(source_.has_value()) + int(caller_.has_value());
}

QStringList AutomationLogFilter::distinctValues(Field field) const {
    QStringList values;
    for (const AgentAuditEntry* e : entries()) {
        const QString text = field == Field::caller          ? e->caller()
                             : field == Field::workspaceName ? e->workspaceName()
                                                             : e->connectionName();
        // The duplicate test is case-sensitive, so "Agent" and "agent" both stay. They compare
        // equal in the sort below, which is stable and keeps them in order of first appearance,
        // newest entry first.
        if (!text.isEmpty() && !values.contains(text)) values.append(text);
    }
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(values.begin(), values.end(),
                     [&](const QString& a, const QString& b) { return collator.compare(a, b) < 0; });
    return values;
}

QList<AgentSource> AutomationLogFilter::presentSources() const {
    // Indexed by the enum's integer value: a new source needs a slot here and a place in the list
    // below, which also fixes the order of the result.
    bool seen[3] = {false, false, false};
    for (const AgentAuditEntry* e : entries()) seen[int(entrySource(e->sourceRaw()))] = true;
    QList<AgentSource> out;
    for (AgentSource s : {AgentSource::localSocket, AgentSource::network, AgentSource::mcp})
        if (seen[int(s)]) out.append(s);
    return out;
}

// With 12 entries, 3 of them failed, and 5 shown under a filter this gives "5 of 12 commands, 3
// failed". The failed count covers the whole log, not the shown part.
QString AutomationLogFilter::subtitle(qsizetype shown) const {
    const QList<AgentAuditEntry*> all = entries();
    const auto failed = std::count_if(all.begin(), all.end(), [](const AgentAuditEntry* e) { return !e->succeeded(); });
    QString text =
        QString::number(all.size()) + (all.size() == 1 ? QStringLiteral(" command") : QStringLiteral(" commands"));
    if (failed > 0) text += QStringLiteral(", ") + QString::number(failed) + QStringLiteral(" failed");
    if (isFiltering()) text = QString::number(shown) + QStringLiteral(" of ") + text;
    return text;
}

void AutomationLogFilter::clearPopoverFilters() {
    // Taken before the resets, after which the count would be 0. The fields are reset directly so
    // that listeners get one signal instead of up to six.
    const bool any = popoverFilterCount() > 0;
    surface_.reset();
    kindGroup_.reset();
    workspace_.reset();
    connection_.reset();
    source_.reset();
    caller_.reset();
    if (any) Q_EMIT filtersChanged();
}

// Resets the fields directly and emits once at the end, even when no filter was set.
void AutomationLogFilter::resetAll() {
    failuresOnly_ = false;
    verbClass_.reset();
    surface_.reset();
    source_.reset();
    caller_.reset();
    workspace_.reset();
    kindGroup_.reset();
    connection_.reset();
    searchText_.clear();
    Q_EMIT filtersChanged();
}

// The filters stay as they are, and no signal is emitted here; listeners hear of the change
// through the live query.
void AutomationLogFilter::clearLog() {
    if (!context_) return;
    for (AgentAuditEntry* e : context_->fetch<AgentAuditEntry>()) context_->remove(e);
    // A failed save is dropped: the deletions stay pending and go out with the next save.
    (void)context_->save();
}

#include "moc_AutomationLogFilter.cpp"
