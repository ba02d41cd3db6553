/*
 * Describes a workspace's secret to the store and derives a suggested variable name from its text.
 * Both constructors pass one static description to the base class: the description's factory uses
 * the Restore one, while the public one fills in the properties. The suggestion is computed from
 * the current service or name at each call and is not written to envVar.
 */
#include "library/records/WorkspaceSecret.h"

#include "library/records/Workspace.h"
#include <QTextBoundaryFinder>

const EntityDescription& WorkspaceSecret::entityDescription() {
    static const EntityDescription description(QStringLiteral("WorkspaceSecret"), &WorkspaceSecret::staticMetaObject,
                                               {ORVEL_WORKSPACE_SECRET_PROPERTIES(ORVEL_PROPERTY_DESCRIPTION)},
                                               [] { return new WorkspaceSecret(Restore{}); });
    return description;
}

WorkspaceSecret::WorkspaceSecret(Restore) : PersistentModel(entityDescription()) {}

WorkspaceSecret::WorkspaceSecret(const QString& name, const QString& service, const QString& envVar,
                                 Workspace* workspace)
    : PersistentModel(entityDescription()) {
    setId(QUuid::createUuid());
    setName(name);
    setService(service);
    setEnvVar(envVar);
    setCreatedAt(QDateTime::currentDateTimeUtc());
    setWorkspace(workspace);
}

QString WorkspaceSecret::suggestedEnvVarName() const {
    // Untrimmed on purpose: a service of blanks counts as given.
    const QString source = service().isEmpty() ? name() : service();
    // Upper-casing comes before the split because it can change the length ("ß" becomes "SS");
    // start and end are positions in upper, not in source.
    const QString upper = source.toUpper();
    QString out;
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, upper);
    qsizetype start = 0;
    while (start < upper.size()) {
        qsizetype end = graphemes.toNextBoundary();
        // toNextBoundary() gives -1 when no boundary is left; taking the rest of the text then
        // ensures that the loop ends.
        if (end <= start) end = upper.size();
        const QString cluster = upper.mid(start, end - start);
        char32_t first = cluster.at(0).unicode();
        if (cluster.size() > 1 && cluster.at(0).isHighSurrogate() && cluster.at(1).isLowSurrogate())
            first = QChar::surrogateToUcs4(cluster.at(0), cluster.at(1));
        // The first code point decides for the whole cluster, so a letter keeps its combining
        // marks and a symbol of several code units yields one underscore.
        out += QChar::isLetterOrNumber(first) ? cluster : QStringLiteral("_");
        start = end;
    }
    out.replace(QStringLiteral("__"), QStringLiteral("_"));
    qsizetype from = 0, to = out.size();
    while (from < to && out.at(from) == QLatin1Char('_')) ++from;
    while (to > from && out.at(to - 1) == QLatin1Char('_')) --to;
    out = out.mid(from, to - from);
    // "my-app" has become "MY_APP" and gives "MY_APP_TOKEN"; a source of punctuation or blanks has
    // nothing left after the trimming and gives plain "TOKEN".
    return out.isEmpty() ? QStringLiteral("TOKEN") : out + QStringLiteral("_TOKEN");
}

Workspace* WorkspaceSecret::workspace() const { return toOneAs<Workspace>(P_workspace); }

void WorkspaceSecret::setWorkspace(Workspace* value) { setToOne(P_workspace, value); }

#include "moc_WorkspaceSecret.cpp"
