/*
 * Carries out Git tab requests: selecting, staging, discarding, writing a message, committing and
 * reading diffs. Each verb checks its arguments first, then hands runGitVerb a work callback that
 * gets the id of the settled tab. Most callbacks go through runTabStep, which starts a model
 * operation on the GUI thread, waits for it on the calling thread and returns to the GUI thread to
 * build the answer. A GitOutcome without keys stops the verb, while one with keys and an error
 * still reports what was done. Work of two steps, such as a commit and then a file, relies on the
 * selection the first step left in the model.
 */
#include "automation/verbs/window/UIGitChangeVerbs.h"

#include "automation/control/ControlReply.h"
#include "automation/verbs/window/UIGitFrame.h"
#include "automation/verbs/window/UIGitReport.h"
#include "automation/verbs/window/UITargets.h"
#include "connect/CoreCallExecutor.h"
#include "scm/GitTabModel.h"

#include <QStringList>

namespace {

using namespace UIGitFrame;

// The diff verb's byte limits: 262144 applies when the request gives none, and 16777216 caps what
// a request may ask for.
constexpr qint64 kGitDiffDefaultBytes = 262144;
constexpr qint64 kGitDiffMostBytes = 16777216;

// An argument that is present but empty counts as absent for the callers, so an empty path means
// "no path" and not a file with no name.
bool nonEmpty(const std::optional<QString>& text) { return text && !text->isEmpty(); }

// For "src/a.txt" this gives "a.txt"; a path without a slash comes back whole, and one that ends
// in a slash gives an empty text.
QString lastComponent(const QString& path) {
    const qsizetype slash = path.lastIndexOf(u'/');
    return slash < 0 ? path : path.mid(slash + 1);
}

// Starting from an explicit array makes an empty list encode as [] and not as null.
OJson gitTextList(const QStringList& texts) {
    OJson list = OJson::array();
    for (const QString& t : texts) list.push_back(gitVerbText(t));
    return list;
}

QStringList pathsOf(const QList<GitEngine::StatusEntry>& entries) {
    QStringList paths;
    for (const GitEngine::StatusEntry& e : entries) paths.append(e.path);
    return paths;
}

// A changed file's row: the one under Changes while it has a work-tree change, as the list
// shows it first.
bool selectsStagedRow(const GitEngine::StatusEntry& entry) {
    return entry.index != u'?' && entry.index != u' ' && entry.work == u' ';
}

// Starts one operation of the tab on the GUI thread (none: nothing to run, the keys answer),
// waits for it here, then builds the answer on the GUI thread.
template <typename T>
GitOutcome runTabStep(const QUuid& id, const std::function<GitOutcome(GitTabModel&, std::optional<QFuture<T>>&)>& start,
                      const std::function<GitOutcome(GitTabModel&, const QFuture<T>&, OJson)>& finish) {
    // Filled in by start through a reference. It stays empty when start refuses or finds nothing
    // to do, and finish is then skipped.
    std::optional<QFuture<T>> running;
    const GitOutcome started = onGitTab(id, [&](GitTabModel& model) { return start(model, running); });
    // Covers two cases: a refusal, which has no keys, and a success that started nothing, whose
    // keys are already the full answer.
    if (!started.keys || !running) return started;
    // The wait happens between the two GUI thread hops, so the GUI thread stays free to run the
    // operation's own follow-up. A false result is answered as a closed tab.
    if (!awaitGitTab(*running, id)) return GitOutcome::fail(gitTabClosedText());
    // The model is looked up again by id in this second hop, because the tab can close during the
    // wait.
    return onGitTab(id, [&](GitTabModel& model) { return finish(model, *running, *started.keys); });
}

// The tab's operation failed: its message is the verb's refusal.
GitOutcome readActionError(GitTabModel& model, OJson keys) {
    // The operations report failure through the model and not through their future, so this must
    // be read after the wait. On an error the keys are dropped and the reply is a plain failure.
    if (model.actionError()) return GitOutcome::fail(*model.actionError());
    return GitOutcome::ok(std::move(keys));
}

QString recordLabel(const std::optional<QString>& path) { return path.value_or(QString()); }

// --- ui.git.select

GitOutcome selectCommit(const QUuid& id, const QString& text, OJson& reply) {
    // The text is a hash prefix, compared with case: the first commit in the model's list that
    // starts with it wins, even if later ones do too. Commits the model has not listed can't be
    // found.
    return runTabStep<void>(
        id,
        [&](GitTabModel& model, std::optional<QFuture<void>>& running) {
            for (const GitEngine::Commit& c : model.commits()) {
                if (!c.hash.startsWith(text, Qt::CaseSensitive)) continue;
                if (model.mode() != GitTabModel::Mode::history) model.chooseMode(GitTabModel::Mode::history);
                model.history().setSelectedCommit(c.hash);
                // Written into the caller's reply by reference and also returned as a copy in the
                // outcome, which is the one select goes on with.
                reply["selectedCommit"] = gitVerbText(c.hash);
                reply["subject"] = gitVerbText(c.subject);
                // Waiting for the file list matters to select: a path given along with the commit
                // is matched against these files next.
                running = model.history().loadCommitFiles();
                return GitOutcome::ok(reply);
            }
            return GitOutcome::fail(QStringLiteral("no commit matching ") + text);
        },
        [](GitTabModel&, const QFuture<void>&, OJson keys) { return GitOutcome::ok(std::move(keys)); });
}

GitOutcome selectPath(const QUuid& id, const QString& text, const OJson& reply) {
    // Set in the first hop and read in the second, so the answer describes the view the load was
    // started for, even if the tab's mode changes during the wait.
    bool history = false;
    return runTabStep<void>(
        id,
        [&](GitTabModel& model, std::optional<QFuture<void>>& running) {
            // The mode decides what the path means: a file of the selected commit in history mode,
            // otherwise an entry of the working tree.
            history = model.mode() == GitTabModel::Mode::history;
            const UIGitChangeVerbs::Match match =
                UIGitChangeVerbs::matchChangedFile(text, history ? model.history().commitFiles() : model.entries());
            if (!match.entry) return GitOutcome::fail(match.failure);
            if (history) {
                model.history().setSelectedCommitFile(match.entry->path);
                running = model.history().loadCommitDiff();
            } else {
                // A file with both staged and work-tree changes opens on its work-tree side; only
                // one that is purely staged opens under Staged.
                model.chooseFile(match.entry->path, selectsStagedRow(*match.entry));
                running = model.loadSelectedDiff();
            }
            // Passes on the keys a preceding commit selection produced, so one reply can hold both
            // the commit and the file.
            return GitOutcome::ok(reply);
        },
        [&](GitTabModel& model, const QFuture<void>&, OJson keys) {
            if (history) {
                keys["selectedCommitFile"] = gitVerbText(model.history().selectedCommitFile().value_or(QString()));
                const UIGitReport::CutText cut = UIGitReport::cutToCharacters(model.history().commitDiffText());
                keys["diff"] = gitVerbText(cut.text);
                keys["diffTruncated"] = cut.truncated;
            } else {
                keys["selected"] = gitVerbText(model.selection().value_or(QString()));
                // Counted on the whole diff before it is cut, so the number can be larger than the
                // hunks visible in "diff".
                keys["hunks"] = UIGitReport::hunkCount(model.diffText());
                const UIGitReport::CutText cut = UIGitReport::cutToCharacters(model.diffText());
                keys["diff"] = gitVerbText(cut.text);
                keys["diffTruncated"] = cut.truncated;
            }
            return GitOutcome::ok(std::move(keys));
        });
}

// --- ui.git.stage, ui.git.unstage

GitOutcome stageOne(const QUuid& id, const QString& text, bool stage, const QString& action) {
    // The checks run in the same GUI thread hop that starts the operation, so they judge the entry
    // that is then passed to the model.
    return runTabStep<void>(
        id,
        [&](GitTabModel& model, std::optional<QFuture<void>>& running) {
            const UIGitChangeVerbs::Match match = UIGitChangeVerbs::matchChangedFile(text, model.entries());
            if (!match.entry) return GitOutcome::fail(match.failure);
            const GitEngine::StatusEntry& e = *match.entry;
            if (stage) {
                if (e.index != u'?' && e.work == u' ')
                    return GitOutcome::fail(e.path + QStringLiteral(" is already staged"));
                running = model.stageFile(e);
            } else {
                if (e.index == u'?' || e.index == u' ')
                    return GitOutcome::fail(e.path + QStringLiteral(" is not staged"));
                running = model.unstageFile(e);
            }
            // Reports the matched entry's full path, which can differ from the text the caller
            // sent, for example "src/a.txt" for "A.TXT".
            return GitOutcome::ok(OJson{{"path", gitVerbText(e.path)}, {"action", gitVerbText(action)}});
        },
        [](GitTabModel& model, const QFuture<void>&, OJson keys) { return readActionError(model, std::move(keys)); });
}

GitOutcome stageAll(const QUuid& id, bool stage, const QString& action) {
    using Failures = QList<GitTabModel::FileFailure>;
    // The future carries a list of per-file failures, since some files can succeed while others do
    // not.
    return runTabStep<Failures>(
        id,
        [&](GitTabModel& model, std::optional<QFuture<Failures>>& running) {
            // Stage takes what the changes list shows; unstage the staged list.
            const QList<GitEngine::StatusEntry> list = stage ? model.unstagedEntries() : model.stagedEntries();
            // The paths are taken before the operation starts, because the files leave this list
            // once they are staged or unstaged.
            OJson keys{{"paths", gitTextList(pathsOf(list))}, {"action", gitVerbText(action)}};
            // An empty list is a success with a note. No future is set, so runTabStep returns
            // these keys without waiting.
            if (list.isEmpty()) {
                keys["note"] = stage ? "nothing was unstaged" : "nothing was staged";
                return GitOutcome::ok(std::move(keys));
            }
            running = model.stageFiles(list, stage);
            return GitOutcome::ok(std::move(keys));
        },
        [](GitTabModel& model, const QFuture<Failures>& done, OJson keys) {
            // An error of the whole operation comes first and drops the keys; failures of single
            // files are looked at only without one.
            if (model.actionError()) return GitOutcome::fail(*model.actionError());
            // A future can finish without a result, and asking it for one would then be invalid,
            // so the count is checked first. If files failed, the reply names the first of them
            // but keeps the full list of paths that were tried.
            const Failures failed = done.resultCount() > 0 ? done.result() : Failures();
            // The summary shows what did get staged.
            if (!failed.isEmpty())
                return GitOutcome::failWith(failed.first().path + QStringLiteral(": ") + failed.first().error,
                                            std::move(keys));
            return GitOutcome::ok(std::move(keys));
        });
}

// --- ui.git.hunk

GitOutcome selectForHunk(const QUuid& id, const QString& text) {
    // Runs before applyHunk when a path is given. It waits for the diff to load, because applyHunk
    // checks its index against the diff text the model holds at that time.
    return runTabStep<void>(
        id,
        [&](GitTabModel& model, std::optional<QFuture<void>>& running) {
            const UIGitChangeVerbs::Match match = UIGitChangeVerbs::matchChangedFile(text, model.entries());
            if (!match.entry) return GitOutcome::fail(match.failure);
            // The hunks of the working tree, which are the ones stage and discard act on.
            model.chooseFile(match.entry->path, false);
            running = model.loadSelectedDiff();
            // hunk looks only at whether keys exist here, so an empty object is enough to mean
            // success.
            return GitOutcome::ok(OJson::object());
        },
        [](GitTabModel&, const QFuture<void>&, OJson keys) { return GitOutcome::ok(std::move(keys)); });
}

// Acts on whatever file the tab has selected, either by selectForHunk just before or by earlier
// use of the tab. The caller has already refused a negative index.
GitOutcome applyHunk(const QUuid& id, qint64 index, bool stage, const QString& action) {
    return runTabStep<void>(
        id,
        [&](GitTabModel& model, std::optional<QFuture<void>>& running) {
            const std::optional<QString>& selection = model.selection();
            // Without a selection the predicate is false for each entry, so a missing selection
            // and one that is no longer listed end in the same refusal.
            const auto listed = std::find_if(model.entries().begin(), model.entries().end(),
                                             [&](const auto& e) { return selection && e.path == *selection; });
            if (listed == model.entries().end())
                return GitOutcome::fail(QStringLiteral("no file is selected; pass a path"));
            const QString path = listed->path;
            // Under Staged the tab would unstage a hunk for stage and ignore a discard.
            if (model.selectionStaged())
                return GitOutcome::fail(path + QStringLiteral(" is selected under Staged; pass its path to work on "
                                                              "the hunks of the working tree"));
            // Indexes count from 0: a diff with 2 hunks accepts 0 and 1, and index 2 is out of
            // range.
            const qint64 hunks = UIGitReport::hunkCount(model.diffText());
            if (index >= hunks)
                return GitOutcome::fail(path + QStringLiteral(" has ") + QString::number(hunks) +
                                        (hunks == 1 ? QStringLiteral(" hunk") : QStringLiteral(" hunks")) +
                                        QStringLiteral("; index ") + QString::number(index) +
                                        QStringLiteral(" is out of range"));
            running = model.applyHunk(index, stage);
            return GitOutcome::ok(OJson{
                {"path", gitVerbText(path)}, {"hunk", static_cast<int64_t>(index)}, {"action", gitVerbText(action)}});
        },
        [](GitTabModel& model, const QFuture<void>&, OJson keys) {
            // A file with nothing left is no longer listed, and the tab shows another file's diff.
            const bool stillShown = model.selection() == QString::fromStdString(keys["path"].get<std::string>());
            // An empty selection compares unequal to the path as well, so it also gives 0. The
            // count uses the diff as it stands after the operation, not the earlier count minus
            // one.
            keys["hunksRemaining"] = stillShown ? UIGitReport::hunkCount(model.diffText()) : 0;
            return readActionError(model, std::move(keys));
        });
}

// --- ui.git.diff

struct DiffFile {
    // Path and text travel together from the worker, so a file with an empty diff can be left out
    // of both reply lists at once.
    QString path;
    QString text;
};

}  // namespace

// Tries three passes from strict to loose and stops at the first that settles on one entry. With
// "a.txt" and "x/a.txt" both changed, the text "a.txt" means the first, because the exact pass
// comes before the last-component pass.
UIGitChangeVerbs::Match UIGitChangeVerbs::matchChangedFile(const QString& text,
                                                           const QList<GitEngine::StatusEntry>& entries) {
    for (const GitEngine::StatusEntry& e : entries)
        if (e.path == text) return {e, {}};
    QList<GitEngine::StatusEntry> found;
    for (const GitEngine::StatusEntry& e : entries)
        if (QString::compare(e.path, text, Qt::CaseInsensitive) == 0) found.append(e);
    // Two paths that differ only in case are not decided here; the search falls through to the
    // last component.
    if (found.size() == 1) return {found.first(), {}};
    // Without this, candidates from the pass before would be counted again and a single match
    // could look ambiguous.
    found.clear();
    for (const GitEngine::StatusEntry& e : entries)
        if (QString::compare(lastComponent(e.path), text, Qt::CaseInsensitive) == 0) found.append(e);
    if (found.size() == 1) return {found.first(), {}};
    // For "a.txt" with "x/a.txt" and "y/a.txt" changed, the refusal lists both, so the caller can
    // resend one in full.
    if (found.size() > 1)
        return {std::nullopt, text + QStringLiteral(" matches more than one changed file (") +
                                  pathsOf(found).join(QStringLiteral(", ")) + QStringLiteral("); pass the full path")};
    return {std::nullopt, QStringLiteral("no changed file matching ") + text};
}

QByteArray UIGitChangeVerbs::select(ModelContext* context, const ControlRequest& request) {
    const std::optional<QString> path = nonEmpty(request.path) ? request.path : std::nullopt;
    const std::optional<QString> commit = nonEmpty(request.commit) ? request.commit : std::nullopt;
    // Argument errors return before runGitVerb, so they neither touch the tab nor get recorded.
    if (!path && !commit) return ControlReply::failure(QStringLiteral("missing path or commit"));
    const QString label = request.path ? *request.path : request.commit.value_or(QString());
    return runGitVerb(
        context, request, false, GitRecording::afterCheck, {true, true, true},
        [&](const QUuid& id) {
            OJson reply = OJson::object();
            if (commit) {
                // The commit goes first because it puts the tab in history mode; a path in the
                // same request is then looked up among that commit's files.
                const GitOutcome selected = selectCommit(id, *commit, reply);
                if (!selected.keys) return selected;
                reply = *selected.keys;
            }
            if (!path) return GitOutcome::ok(reply);
            return selectPath(id, *path, reply);
        },
        label);
}

// Serves both directions: the flag chooses the operation, and the request's command name is echoed
// as "action". Without a path it takes the whole list for that direction.
QByteArray UIGitChangeVerbs::stage(ModelContext* context, const ControlRequest& request, bool stage) {
    const QString action = request.cmd;
    const std::optional<QString> path = nonEmpty(request.path) ? request.path : std::nullopt;
    return runGitVerb(
        context, request, true, GitRecording::fromCheck, {true, true, true},
        [&](const QUuid& id) { return path ? stageOne(id, *path, stage, action) : stageAll(id, stage, action); },
        recordLabel(request.path));
}

QByteArray UIGitChangeVerbs::hunk(ModelContext* context, const ControlRequest& request) {
    // The index must be given, since hunk 0 as a default could change something the caller did not
    // name.
    if (!request.index || *request.index < 0)
        return ControlReply::failure(QStringLiteral("missing hunk index (0-based)"));
    // A missing action means stage, the one that needs no force. Letter case is ignored.
    const QString action = request.action.value_or(QStringLiteral("stage")).toLower();
    if (action != QLatin1String("stage") && action != QLatin1String("discard"))
        return ControlReply::failure(QStringLiteral("action must be stage or discard"));
    const bool stage = action == QLatin1String("stage");
    if (!stage && !request.force.value_or(false))
        return ControlReply::failure(QStringLiteral("discarding a hunk cannot be undone; pass force to confirm"));
    const qint64 index = *request.index;
    const std::optional<QString> path = nonEmpty(request.path) ? request.path : std::nullopt;
    return runGitVerb(
        context, request, true, GitRecording::fromCheck, {true, true, true},
        [&](const QUuid& id) {
            if (path) {
                // A failed selection must stop here, or the hunk would be applied to the file that
                // was selected before.
                const GitOutcome selected = selectForHunk(id, *path);
                if (!selected.keys) return selected;
            }
            return applyHunk(id, index, stage, action);
        },
        recordLabel(request.path));
}

QByteArray UIGitChangeVerbs::discard(ModelContext* context, const ControlRequest& request) {
    const std::optional<QString> path = nonEmpty(request.path) ? request.path : std::nullopt;
    // A discard cannot be undone.
    if (!request.force.value_or(false))
        return ControlReply::failure(
            QStringLiteral("discarding ") +
            (path ? QStringLiteral("those changes") : QStringLiteral("every uncommitted change")) +
            QStringLiteral(" cannot be undone; pass force to confirm"));
    return runGitVerb(
        context, request, true, GitRecording::fromCheck, {true, true, true},
        [&](const QUuid& id) {
            return runTabStep<void>(
                id,
                [&](GitTabModel& model, std::optional<QFuture<void>>& running) {
                    if (path) {
                        // Matching happens inside the GUI thread hop, against the entries as they
                        // are when the discard starts.
                        const Match match = matchChangedFile(*path, model.entries());
                        if (!match.entry) return GitOutcome::fail(match.failure);
                        running = model.discard({QUuid::createUuid(), *match.entry});
                        return GitOutcome::ok(OJson{{"discarded", gitTextList({match.entry->path})}});
                    }
                    // Copied before the discard starts, as the model's entries no longer show
                    // these files afterwards.
                    const QStringList all = pathsOf(model.entries());
                    if (all.isEmpty())
                        return GitOutcome::ok(
                            OJson{{"discarded", OJson::array()}, {"note", "working tree was already clean"}});
                    running = model.discard({QUuid::createUuid(), GitTabModel::ConfirmDiscard::All{}});
                    return GitOutcome::ok(OJson{{"discarded", gitTextList(all)}});
                },
                [](GitTabModel& model, const QFuture<void>&, OJson keys) {
                    return readActionError(model, std::move(keys));
                });
        },
        recordLabel(request.path));
}

QByteArray UIGitChangeVerbs::message(ModelContext* context, const ControlRequest& request) {
    // Only a missing message is refused. An empty one is accepted and clears the tab's text,
    // unlike in commit.
    if (!request.message) return ControlReply::failure(QStringLiteral("missing message"));
    const QString text = *request.message;
    return runGitVerb(context, request, false, GitRecording::afterCheck, {true, true, true}, [&](const QUuid& id) {
        // The edit takes effect at once and has no future to wait for, so a single hop replaces
        // runTabStep. The reply reads the text back from the model.
        return onGitTab(id, [&](GitTabModel& model) {
            model.editCommitMessage(text);
            return GitOutcome::ok(OJson{{"commitMessage", gitVerbText(model.commitMessage())},
                                        {"canCommit", UIGitReport::commitReadiness(model).ready}});
        });
    });
}

QByteArray UIGitChangeVerbs::commit(ModelContext* context, const ControlRequest& request) {
    // An empty message counts as none, and the commit then uses the text already in the tab.
    const std::optional<QString> text = nonEmpty(request.message) ? request.message : std::nullopt;
    return runGitVerb(context, request, true, GitRecording::fromCheck, {true, true, true}, [&](const QUuid& id) {
        return runTabStep<void>(
            id,
            [&](GitTabModel& model, std::optional<QFuture<void>>& running) {
                // Has to come before the readiness check, so that the check sees the new text. If
                // the commit is then refused, the edited message stays in the tab.
                if (text) model.editCommitMessage(*text);
                const UIGitReport::Readiness readiness = UIGitReport::commitReadiness(model);
                if (!readiness.ready)
                    return GitOutcome::fail(QStringLiteral("cannot commit: ") + readiness.reason.value_or(QString()));
                // Read before the commit, which empties the staged list.
                const QStringList committed = pathsOf(model.stagedEntries());
                // With no known author, an empty name and email are handed to the model.
                const GitIdentity author = model.commitAuthor().value_or(GitIdentity{});
                running = model.commit(author.name, author.email);
                return GitOutcome::ok(OJson{{"committed", gitTextList(committed)}});
            },
            [](GitTabModel& model, const QFuture<void>&, OJson keys) {
                keys["branch"] = gitVerbText(model.branch());
                // An empty commit list gives an empty text. These keys are sent only on success,
                // as readActionError drops them on an error.
                keys["head"] = model.commits().isEmpty() ? std::string() : gitVerbText(model.commits().first().hash);
                return readActionError(model, std::move(keys));
            });
    });
}

QByteArray UIGitChangeVerbs::diff(ModelContext* context, const ControlRequest& request) {
    const QString side = request.side.value_or(QStringLiteral("head")).toLower();
    if (side != QLatin1String("head") && side != QLatin1String("staged") && side != QLatin1String("unstaged"))
        return ControlReply::failure(QStringLiteral("side must be head, staged or unstaged"));
    // Keeps the limit between 1 and the maximum: 0 or a negative number becomes 1, and 20000000
    // becomes 16777216.
    const qint64 limit = std::clamp<qint64>(request.maxBytes.value_or(kGitDiffDefaultBytes), 1, kGitDiffMostBytes);
    const std::optional<QString> path = nonEmpty(request.path) ? request.path : std::nullopt;
    // Reads only: nothing is recorded, and the repository and file names are copied out of the
    // model in one hop so that the Git calls can run elsewhere.
    return runGitVerb(context, request, false, GitRecording::never, {}, [&](const QUuid& id) {
        QString repository;
        QStringList files;
        const GitOutcome listed = onGitTab(id, [&](GitTabModel& model) {
            const std::optional<QString> root = model.repositoryPath();
            if (!root) return GitOutcome::fail(QStringLiteral("not a repository"));
            repository = *root;
            if (path) {
                // Among every entry, not only the side's files.
                const Match match = matchChangedFile(*path, model.entries());
                if (!match.entry) return GitOutcome::fail(match.failure);
                files = {match.entry->path};
            } else if (side == QLatin1String("staged")) {
                files = pathsOf(model.stagedEntries());
            } else {
                for (const GitEngine::StatusEntry& e : model.entries())
                    if (side == QLatin1String("head") || e.index == u'?' || e.work != u' ') files.append(e.path);
            }
            return GitOutcome::ok(OJson::object());
        });
        if (!listed.keys) return listed;
        // One file after another, off the GUI thread.
        QFuture<QList<DiffFile>> read = CoreCallExecutor::shared().submit(
            [repository, files, side] {
                // The engine is built on the worker from the copied path, so the tab may close
                // meanwhile without affecting the read.
                const GitEngine git(repository);
                QList<DiffFile> out;
                for (const QString& f : files)
                    out.append({f, side == QLatin1String("head") ? git.diff(f)
                                                                 : git.diffSide(f, side == QLatin1String("unstaged"))});
                return out;
            },
            CoreCallPriority::userInitiated);
        read.waitForFinished();
        // A future that ended without a result is treated as no diffs, which leads to the note
        // below.
        const QList<DiffFile> texts = read.resultCount() > 0 ? read.result() : QList<DiffFile>();
        return runOnMain([&]() -> GitOutcome {
            QStringList kept;
            QStringList keptTexts;
            for (const DiffFile& d : texts)
                if (!d.text.isEmpty()) {
                    // A file can be listed yet have no change on the asked side, such as a purely
                    // unstaged file with side "staged"; it is left out of "files".
                    kept.append(d.path);
                    keptTexts.append(d.text);
                }
            // Encoded before clipping because the limit counts UTF-8 bytes, not characters.
            // "bytes" gives the size before clipping, so a caller can tell how much is missing.
            const QByteArray joined = UITargets::joinFileDiffs(keptTexts).toUtf8();
            const UITargets::ClippedText clipped = UITargets::clipToLineBoundary(joined, limit);
            OJson keys{{"side", gitVerbText(side)},
                       {"files", gitTextList(kept)},
                       {"diff", gitVerbText(clipped.text)},
                       {"truncated", clipped.clipped},
                       {"bytes", static_cast<int64_t>(joined.size())}};
            if (kept.isEmpty()) {
                // Turns the side into wording: "nothing is uncommitted" for head, "nothing is
                // staged" for staged.
                const QString word = side == QLatin1String("head") ? QStringLiteral("uncommitted") : side;
                const QString note =
                    path ? QString(QStringLiteral("that file has no ") + word + QStringLiteral(" change"))
                         : QString(QStringLiteral("nothing is ") + word);
                keys["note"] = gitVerbText(note);
            }
            return GitOutcome::ok(std::move(keys));
        });
    });
}
