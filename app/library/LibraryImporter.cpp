/*
 * Turns the result of an import into text for the user: why a file was refused, or how many
 * records of each kind came in.
 */
#include "library/LibraryImporter.h"

#include <QStringList>

namespace LibraryImporter {

QString ImportError::description() const {
    if (kind == Kind::tooNew)
        return QStringLiteral("That export was written by a newer version of Orvel (format ") + QString::number(version) +
               QStringLiteral("). Update, then import it again.");
    // Each kind other than tooNew ends here, and the version is left out of the text.
    return QStringLiteral("That file isn\u2019t a Orvel library export.");
}

QString summaryMessage(const ImportCounts& counts) {
    const struct {
        qint64 count;
        const char* singular;
        const char* plural;
    } items[] = {
        {counts.workspaces, "workspace", "workspaces"}, {counts.connections, "connection", "connections"},
        {counts.credentials, "credential", "credentials"}, {counts.tunnels, "tunnel", "tunnels"},
        {counts.tags, "tag", "tags"}, {counts.secrets, "secret name", "secret names"}, {counts.notes, "note", "notes"},
    };
    QStringList parts;
    // Kinds with a zero count are skipped, and the rest keep the table's order. One workspace,
    // three tags and two records already present give "Imported 1 workspace, 3 tags. 2 already
    // present."
    for (const auto& item : items)
        if (item.count >= 1)
            parts << QString::number(item.count) + QLatin1Char(' ') +
                         QLatin1String(item.count == 1 ? item.singular : item.plural);
    // Returns before alreadyPresent is looked at, so an import of known records alone shows no
    // count.
    if (parts.isEmpty()) return QStringLiteral("Nothing new to import.");
    QString text = QStringLiteral("Imported ") + parts.join(QStringLiteral(", ")) + QLatin1Char('.');
    if (counts.alreadyPresent >= 1)
        text += QLatin1Char(' ') + QString::number(counts.alreadyPresent) + QStringLiteral(" already present.");
    return text;
}

}  // namespace LibraryImporter
