#include "scm/SVNEngine.h"

namespace {

QStringList svnWorkingCopyTargets(const QStringList& paths) {
    QStringList targets;
    targets.reserve(paths.size());
    for (const QString& p : paths) targets << p + u'@';
    return targets;
}

SVNError svnFailure(const SVNEngine::Output& out) { return SVNError::fromRun(out.stderr, out.status); }

}  // namespace

SVNResult<SVNInfo> SVNEngine::info() const {
    const Output out = run({QStringLiteral("info"), QStringLiteral("--xml")}, {QStringLiteral(".@")});
    if (out.status != 0) return svnFailure(out);
    if (auto value = SVNInfo::parse(out.stdout)) return *value;
    return SVNError::plain(QStringLiteral("svn info returned something Orvel could not read."));
}

SVNResult<QList<SVNStatusEntry>> SVNEngine::status() const {
    const Output out = run({QStringLiteral("status"), QStringLiteral("--xml")});
    if (out.status != 0) return svnFailure(out);
    if (auto value = SVNStatusEntry::parse(out.stdout)) return *value;
    return SVNError::plain(QStringLiteral("svn status returned something Orvel could not read."));
}

SVNResult<QList<SVNLogEntry>> SVNEngine::log(int limit) const {
    const Output out =
        run({QStringLiteral("log"), QStringLiteral("-v"), QStringLiteral("--xml"), QStringLiteral("--limit"),
             QString::number(limit), QStringLiteral("-r"), QStringLiteral("HEAD:0")},
            {QStringLiteral(".@")}, true);
    if (out.status != 0) return svnFailure(out);
    if (auto value = SVNLogEntry::parse(out.stdout)) return *value;
    return SVNError::plain(QStringLiteral("svn log returned something Orvel could not read."));
}

SVNResult<QString> SVNEngine::diff(qint64 revision, const SVNChangedPath& path) const {
    // A deleted path exists only in the revision before; -c still names the revision itself.
    const qint64 peg = path.action == u'D' ? std::max<qint64>(revision - 1, 0) : revision;
    const Output out = run(
        {QStringLiteral("diff"), QStringLiteral("--internal-diff"), QStringLiteral("-c"), QString::number(revision)},
        {u'^' + path.path + u'@' + QString::number(peg)}, true);
    if (out.status != 0) return svnFailure(out);
    return cleanDiff(out.text());
}

SVNResult<std::optional<qint64>> SVNEngine::commit(const QString& message, const QStringList& paths) const {
    if (paths.isEmpty()) return SVNError::plain(QStringLiteral("Nothing is selected to commit."));
    const Output out = run({QStringLiteral("commit"), QStringLiteral("--depth"), QStringLiteral("empty"),
                            QStringLiteral("--force-log"), QStringLiteral("-m"), message},
                           svnWorkingCopyTargets(paths), true);
    if (out.status != 0) return svnFailure(out);
    return revisionNumber(QStringLiteral("Committed revision "), out.text());
}

SVNResult<SVNUpdateResult> SVNEngine::update() const {
    const Output out = run({QStringLiteral("update"), QStringLiteral("--accept"), QStringLiteral("postpone")},
                           {QStringLiteral(".@")}, true);
    if (out.status != 0) return svnFailure(out);
    UpdateResult result;
    result.output = out.text().trimmed();
    result.revision = revisionNumber(QStringLiteral("Updated to revision "), result.output);
    if (!result.revision) result.revision = revisionNumber(QStringLiteral("At revision "), result.output);
    result.hasConflicts = result.output.contains(QLatin1String("Summary of conflicts"));
    return result;
}

SVNDone SVNEngine::revert(const SVNStatusEntry& entry) const {
    // A scheduled folder goes back with everything inside it; anything else only itself.
    const bool scheduled = entry.item == QLatin1String("added") || entry.item == QLatin1String("deleted") ||
                           entry.item == QLatin1String("replaced");
    const Output out = run({QStringLiteral("revert"), QStringLiteral("--depth"),
                            scheduled ? QStringLiteral("infinity") : QStringLiteral("empty")},
                           svnWorkingCopyTargets({entry.path}));
    if (out.status != 0) return svnFailure(out);
    return std::monostate{};
}

SVNDone SVNEngine::perform(const QStringList& words, const QStringList& paths) const {
    const Output out = run(words, svnWorkingCopyTargets(paths));
    if (out.status != 0) return svnFailure(out);
    return std::monostate{};
}

std::optional<qint64> SVNEngine::revisionNumber(const QString& marker, const QString& text) {
    const qsizetype at = text.lastIndexOf(marker);
    if (at < 0) return std::nullopt;
    qsizetype end = at + marker.size();
    const qsizetype start = end;
    while (end < text.size() && text[end] >= u'0' && text[end] <= u'9') ++end;
    if (end == start) return std::nullopt;
    bool ok = false;
    const qint64 value = QStringView(text).mid(start, end - start).toLongLong(&ok);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}
