#pragma once

#include "automation/approvals/AgentAuditEntry.h"
#include "library/records/ConnectionKind.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

class LiveQuery;
class ModelContext;

// Where a verb acts, for the log's "Surface" filter; a verb can act on several or none.
enum class LogSurface { files, sql, commands, library, tunnels, requests, window, web };

namespace LogSurfaces {
// Every surface, in menu order.
const QList<LogSurface>& all();
QString title(LogSurface surface);
// Exact and case-sensitive: "tunnel.create" is library and tunnels, "Query" is nothing.
QList<LogSurface> forVerb(const QString& verb);
}  // namespace LogSurfaces

// "local socket", "network", "mcp".
QString sourceLabel(AgentSource source);
// The source a stored text names; anything else counts as the local socket.
AgentSource entrySource(const QString& sourceRaw);

// The automation log's filters over the live audit entries and connections of a context:
// which entries pass, what the menus offer, the counts and the subtitle. The state starts
// empty and lives as long as its view. Main thread only.
class AutomationLogFilter : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool failuresOnly READ failuresOnly WRITE setFailuresOnly NOTIFY filtersChanged)
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY filtersChanged)

public:
    // The entry texts the menus offer values of.
    enum class Field { caller, workspaceName, connectionName };

    explicit AutomationLogFilter(ModelContext* context, QObject* parent = nullptr);

    bool failuresOnly() const { return failuresOnly_; }
    void setFailuresOnly(bool on);
    QString searchText() const { return searchText_; }
    void setSearchText(const QString& text);
    std::optional<AgentVerbClass> verbClass() const { return verbClass_; }
    void setVerbClass(std::optional<AgentVerbClass> value);
    std::optional<LogSurface> surface() const { return surface_; }
    void setSurface(std::optional<LogSurface> value);
    std::optional<AgentSource> source() const { return source_; }
    void setSource(std::optional<AgentSource> value);
    std::optional<QString> caller() const { return caller_; }
    void setCaller(std::optional<QString> value);
    std::optional<QString> workspace() const { return workspace_; }
    void setWorkspace(std::optional<QString> value);
    std::optional<KindGroup> kindGroup() const { return kindGroup_; }
    void setKindGroup(std::optional<KindGroup> value);
    std::optional<QString> connection() const { return connection_; }
    void setConnection(std::optional<QString> value);

    // Every entry, newest first.
    QList<AgentAuditEntry*> entries() const;
    // Lower-cased whole names to kinds; of two equal keys the later connection wins, and a
    // kind text that names none counts as postgres.
    QHash<QString, ConnectionKind> connectionKindsByName() const;
    bool matches(const AgentAuditEntry& entry, const QHash<QString, ConnectionKind>& kinds,
                 const QStringList& tokens) const;
    // The entries that pass, newest first; the kinds and the search words are made once.
    QList<AgentAuditEntry*> filteredEntries() const;

    bool hasNarrowingFilter() const;
    bool isFiltering() const;
    // The filters of the popover that are set: surface, type, workspace, connection, source, caller.
    int popoverFilterCount() const;
    // The field's non-empty texts over the whole log, without duplicates, sorted ignoring case.
    QStringList distinctValues(Field field) const;
    QList<AgentSource> presentSources() const;
    // "12 commands, 3 failed", after "<shown> of " while filtering.
    QString subtitle(qsizetype shown) const;

    void clearPopoverFilters();
    void resetAll();

    // Deletes every entry of the log, shown or not, and saves; a failed save is dropped.
    void clearLog();

Q_SIGNALS:
    // A filter or the search text changed.
    void filtersChanged();
    // The log or the connections changed in the store.
    void entriesChanged();

private:
    template <typename T>
    void assign(T& field, T value);

    ModelContext* context_;
    LiveQuery* audit_;
    LiveQuery* connections_;
    bool failuresOnly_ = false;
    QString searchText_;
    std::optional<AgentVerbClass> verbClass_;
    std::optional<LogSurface> surface_;
    std::optional<AgentSource> source_;
    std::optional<QString> caller_;
    std::optional<QString> workspace_;
    std::optional<KindGroup> kindGroup_;
    std::optional<QString> connection_;
};
