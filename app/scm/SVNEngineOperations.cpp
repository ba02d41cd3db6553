/*
 * Turns Subversion operations into svn command lines, runs them and reads the outcome into an
 * SVNResult. Most operations hand option words and targets to run; an update with a username and
 * password builds its whole argument list itself and goes through runArguments. A nonzero exit
 * status becomes an SVNError before the standard output is read, so the parsers work on output of
 * runs that ended with status 0. Commit and update also decide which servers may see the password:
 * commit asks svn info for the repository roots first, and update splits into two runs that share
 * one settings folder.
 */
#include "scm/SVNEngine.h"
#include "scm/SVNRunConfig.h"

#include <algorithm>

namespace {

QStringList svnWorkingCopyTargets(const QStringList& paths) {
    QStringList targets;
    targets.reserve(paths.size());
    for (const QString& p : paths) targets << p + u'@';
    return targets;
}

// The status goes along so that a run that failed without writing anything still gets a message,
// one that names the status.
SVNError svnFailure(const SVNEngine::Output& out) { return SVNError::fromRun(out.stderr, out.status); }

}  // namespace

SVNResult<SVNInfo> SVNEngine::info() const {
    const Output out = run({QStringLiteral("info"), QStringLiteral("--xml")}, {QStringLiteral(".@")});
    if (out.status != 0) return svnFailure(out);
    if (auto value = SVNInfo::parse(out.stdout)) return *value;
    return SVNError::plain(QStringLiteral("svn info returned something Orvel could not read."));
}

SVNResult<QList<SVNStatusEntry>> SVNEngine::status() const {
    // Without a target svn reports on the current directory. A working copy with no changes gives
    // an empty list, which is a success.
    const Output out = run({QStringLiteral("status"), QStringLiteral("--xml")});
    if (out.status != 0) return svnFailure(out);
    if (auto value = SVNStatusEntry::parse(out.stdout)) return *value;
    return SVNError::plain(QStringLiteral("svn status returned something Orvel could not read."));
}

SVNResult<QList<SVNLogEntry>> SVNEngine::log(int limit) const {
    // The range HEAD:0 lists the newest revision first and starts at the server's latest one, so
    // commits that the working copy has not been updated to appear too. The -v option is what adds
    // the changed paths to each entry.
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
    // The ^ stands for the repository root of the current directory's working copy, and the path
    // follows with its own leading slash. For a file deleted in revision 42 this asks for -c 42
    // with ^/trunk/a.txt@41. With --internal-diff svn ignores an external diff tool set in the
    // user's configuration.
    const Output out = run(
        {QStringLiteral("diff"), QStringLiteral("--internal-diff"), QStringLiteral("-c"), QString::number(revision)},
        {u'^' + path.path + u'@' + QString::number(peg)}, true);
    if (out.status != 0) return svnFailure(out);
    return cleanDiff(out.text());
}

SVNResult<std::optional<qint64>> SVNEngine::commit(const QString& message, const QStringList& paths) const {
    // svn commit without targets falls back to the current directory, so an empty selection has to
    // stop here.
    if (paths.isEmpty()) return SVNError::plain(QStringLiteral("Nothing is selected to commit."));
    const QStringList targets = svnWorkingCopyTargets(paths);
    bool authenticated = true;
    // Without both a username and a password there is none to hold back, so the extra info run is
    // skipped and authenticated stays true.
    if (username && password) {
        // A file of an external belongs to that external's repository, and svn would offer the
        // password to its server: the commit then goes without it.
        const Output where =
            run({QStringLiteral("info"), QStringLiteral("--xml")}, QStringList{QStringLiteral(".@")} + targets);
        if (where.status != 0) return svnFailure(where);
        const std::optional<QStringList> roots = SVNInfo::repositoryRoots(where.stdout);
        if (!roots || roots->isEmpty())
            return SVNError::plain(QStringLiteral("svn info returned something Orvel could not read."));
        // The first root is the working copy's own because ".@" was put ahead of the targets
        // above; changing that order would compare against the wrong server.
        const QString own = serverOf(roots->first());
        // One root on another server is enough to withhold the password from the whole commit, and
        // so is an own root from which no server can be read.
        authenticated = !own.isEmpty() &&
                        std::all_of(roots->begin(), roots->end(), [&](const QString& r) { return serverOf(r) == own; });
    }
    // Depth empty commits just the named targets, so a selected folder with changed properties
    // does not bring along edited files inside it that were not selected. svn refuses a message
    // that happens to be the name of an existing file unless --force-log is given.
    const Output out = run({QStringLiteral("commit"), QStringLiteral("--depth"), QStringLiteral("empty"),
                            QStringLiteral("--force-log"), QStringLiteral("-m"), message},
                           targets, authenticated);
    if (out.status != 0) {
        SVNError error = svnFailure(out);
        if (!authenticated) error.message = otherServerNotice() + u' ' + error.message;
        return error;
    }
    // An empty optional is still a success: svn prints no such line when there was nothing to
    // commit.
    return revisionNumber(QStringLiteral("Committed revision "), out.text());
}

namespace {

// Reads the summary svn prints after an update. "At revision 42." appears when nothing had to
// change, so it is tried second. Lines about externals, such as "Updated external to revision 7.",
// match neither marker, and without a match the revision stays empty.
SVNEngine::UpdateResult svnUpdateResult(const QString& text) {
    SVNEngine::UpdateResult result;
    result.output = text.trimmed();
    result.revision = SVNEngine::revisionNumber(QStringLiteral("Updated to revision "), result.output);
    if (!result.revision) result.revision = SVNEngine::revisionNumber(QStringLiteral("At revision "), result.output);
    result.hasConflicts = result.output.contains(QLatin1String("Summary of conflicts"));
    return result;
}

}  // namespace

SVNResult<SVNUpdateResult> SVNEngine::update() const {
    // With postpone svn leaves conflicts in the working copy instead of asking about them, so they
    // show up in hasConflicts and not as a failed run.
    const QStringList words{QStringLiteral("update"), QStringLiteral("--accept"), QStringLiteral("postpone")};
    const QStringList target{QStringLiteral(".@")};
    if (!username || !password) {
        const Output out = run(words, target, true);
        if (out.status != 0) return svnFailure(out);
        return svnUpdateResult(out.text());
    }
    // svn offers a password given on its command line to every server a run reaches, externals
    // included. The working copy's own repository is updated first, without its externals and
    // with the password; svn keeps that sign-in in a private settings folder under its server's
    // realm. The externals follow in a run without the password, in which only that realm
    // finds a sign-in.
    QString problem;
    // Held until the method returns, because both runs below are pointed at its path.
    const std::unique_ptr<SVNRunConfig> config = SVNRunConfig::make(&problem);
    if (!config)
        return SVNError::plain(QStringLiteral("Orvel could not prepare a private settings folder for svn: ") + problem +
                               u'.');
    const QStringList settings{QStringLiteral("--config-dir"), config->path()};
    QStringList own = words;
    // The store options make svn save the sign-in of this run in the settings folder; without them
    // the second run would find nothing there. svn accepts --password-from-stdin together with
    // --non-interactive, and it keeps the password out of the argument list. The "--" ends the
    // options.
    own << QStringLiteral("--ignore-externals") << QStringLiteral("--non-interactive") << settings
        << QStringLiteral("--config-option") << QStringLiteral("servers:global:store-auth-creds=yes")
        << QStringLiteral("--config-option") << QStringLiteral("servers:global:store-passwords=yes")
        << QStringLiteral("--config-option") << QStringLiteral("servers:global:store-plaintext-passwords=yes")
        << QStringLiteral("--config-option") << QStringLiteral("config:auth:password-stores=")
        << QStringLiteral("--username") << *username << QStringLiteral("--password-from-stdin") << QStringLiteral("--")
        << target;
    const Output first = runArguments(own, true);
    if (first.status != 0) return svnFailure(first);
    QStringList externals = words;
    // Without --ignore-externals this run covers the externals. --no-auth-cache stops it from
    // saving credentials but still lets it use the ones the first run saved.
    externals << QStringLiteral("--non-interactive") << QStringLiteral("--no-auth-cache") << settings
              << QStringLiteral("--") << target;
    const Output second = runArguments(externals, false);
    SVNUpdateResult result = svnUpdateResult(first.text());
    if (second.status != 0) {
        SVNError error = svnFailure(second);
        // svn's "Error handling externals definition" and "Failure occurred processing one or
        // more externals definitions".
        if (!second.stderr.contains(QLatin1String("205011"))) return error;
        // The first run has succeeded by now, so the message has to say that the working copy did
        // move, for example "The working copy was updated to revision 42, but its externals were
        // not."
        const QString updated =
            result.revision ? QStringLiteral("The working copy was updated to revision %1, but ").arg(*result.revision)
                            : QStringLiteral("The working copy was updated, but ");
        error.message =
            updated + QStringLiteral("its externals were not. ") + otherServerNotice() + u' ' + error.message;
        return error;
    }
    // The second run adds its text and its conflicts; the revision reported remains that of the
    // first run.
    const SVNUpdateResult rest = svnUpdateResult(second.text());
    if (!rest.output.isEmpty()) result.output += u'\n' + rest.output;
    result.hasConflicts = result.hasConflicts || rest.hasConflicts;
    return result;
}

SVNDone SVNEngine::revert(const SVNStatusEntry& entry) const {
    // A scheduled folder goes back with everything inside it; anything else only itself.
    const bool scheduled = entry.item == QLatin1String("added") || entry.item == QLatin1String("deleted") ||
                           entry.item == QLatin1String("replaced");
    // With depth empty, reverting the changed properties of a folder leaves edits to the files
    // inside it alone.
    const Output out = run({QStringLiteral("revert"), QStringLiteral("--depth"),
                            scheduled ? QStringLiteral("infinity") : QStringLiteral("empty")},
                           svnWorkingCopyTargets({entry.path}));
    if (out.status != 0) return svnFailure(out);
    return std::monostate{};
}

// Serves commands whose output does not matter, just whether they succeeded. The paths get the
// trailing @ here, so callers pass them plain.
SVNDone SVNEngine::perform(const QStringList& words, const QStringList& paths) const {
    const Output out = run(words, svnWorkingCopyTargets(paths));
    if (out.status != 0) return svnFailure(out);
    return std::monostate{};
}

// Reads the digits right after the last occurrence of the marker: "Committed revision 57." gives
// 57, as the full stop ends the number. The last one counts because svn puts its summary after the
// lines that name files. A missing marker, no digit after it or a number beyond 64 bits gives
// none.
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
