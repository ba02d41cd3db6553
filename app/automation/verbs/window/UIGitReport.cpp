/*
 * Builds the JSON that the Git tab commands answer with, read from the tab's model: change
 * entries, commits, the change summary and the full state report. An entry goes through the same
 * builder wherever it appears, so `staged`, `changes` and `commitFiles` share one shape. Nothing
 * is kept between calls: each reply shows the model as it stands at that moment, so the caller
 * must be on the GUI thread throughout. Diff text is cut to a limit before it goes out, while
 * hunks are counted on the full text.
 */
#include "automation/verbs/window/UIGitReport.h"

#include "compare/diff/UnifiedPatch.h"
#include "library/records/Connection.h"
#include "library/records/Workspace.h"
#include "scm/GitTabModel.h"
#include "shell/UIState.h"

#include <QTextBoundaryFinder>

namespace {

using OJson = UIGitReport::OJson;

std::string reportText(const QString& text) { return text.toStdString(); }

// Folds the two status columns into one letter. The working tree column wins unless it is blank:
// index 'A' with work 'M' gives "M", index 'M' with a blank work column gives "M" from the index.
// Untracked entries are settled first by their '?' in the index column.
QString gitEntryStatus(const GitEngine::StatusEntry& entry) {
    if (entry.index == u'?') return QStringLiteral("?");
    return QString(entry.work != u' ' ? entry.work : entry.index);
}

}  // namespace

OJson UIGitReport::changeEntry(const GitEngine::StatusEntry& entry) {
    const bool untracked = entry.index == u'?';
    OJson item;
    item["path"] = reportText(entry.path);
    item["status"] = reportText(gitEntryStatus(entry));
    item["label"] = reportText(entry.label());
    // A blank index column means nothing of this path is staged. Untracked entries carry '?'
    // there, which is not blank, so they have to be ruled out separately.
    item["staged"] = !untracked && entry.index != u' ';
    item["untracked"] = untracked;
    return item;
}

OJson UIGitReport::changeEntries(const QList<GitEngine::StatusEntry>& entries) {
    OJson list = OJson::array();
    for (const GitEngine::StatusEntry& e : entries) list.push_back(changeEntry(e));
    return list;
}

OJson UIGitReport::commitObjects(const QList<GitEngine::Commit>& commits) {
    OJson list = OJson::array();
    for (const GitEngine::Commit& c : commits) {
        OJson item;
        item["hash"] = reportText(c.hash);
        // Simply the first seven characters, with no check that they are unique in the repository;
        // `hash` is the one to pass on.
        item["shortHash"] = reportText(c.hash.left(7));
        item["subject"] = reportText(c.subject);
        item["author"] = reportText(c.author);
        item["date"] = reportText(c.date);
        list.push_back(std::move(item));
    }
    return list;
}

void UIGitReport::addChangeSummary(OJson& reply, const GitTabModel& model) {
    reply["ok"] = true;
    // A verb that already put its own `staged` or `branch` into the reply keeps it, whatever type
    // it has there; only `changes` is overwritten.
    if (!reply.contains("staged")) reply["staged"] = changeEntries(model.stagedEntries());
    // Untracked entries are among them only while the tab shows them.
    reply["changes"] = changeEntries(model.unstagedEntries());
    if (!reply.contains("branch")) reply["branch"] = reportText(model.branch());
}

// The checks run in a fixed order and the first that fails gives the reason, so an empty message
// hides the fact that nothing is staged either. A reason is present exactly when `ready` is false.
UIGitReport::Readiness UIGitReport::commitReadiness(const GitTabModel& model) {
    if (model.commitMessage().trimmed().isEmpty()) return {false, QStringLiteral("the commit message is empty")};
    if (model.stagedEntries().isEmpty()) return {false, QStringLiteral("nothing is staged")};
    if (model.loading()) return {false, QStringLiteral("the tab is still loading")};
    const std::optional<GitIdentity> author = model.commitAuthor();
    // An identity with a part missing is treated like none at all.
    if (author && author->isComplete()) return {true, std::nullopt};
    return {false, QStringLiteral("no commit author is set: git config has no user.name and user.email for this "
                                  "repository, and none is set in the tab")};
}

qint64 UIGitReport::hunkCount(const QString& diff) {
    if (diff.isEmpty()) return 0;
    qint64 hunks = 0;
    for (const AlignedRow& row : UnifiedPatch::parse(diff))
        if (row.kind == RowKind::Hunk) ++hunks;
    return hunks;
}

// Counts what a reader sees as characters, so a letter with its combining accent is never split.
// With limit 3, "abcd" stops at boundary 3 and returns "abc" as truncated.
UIGitReport::CutText UIGitReport::cutToCharacters(const QString& text, qsizetype limit) {
    // Fewer UTF-16 units than the limit cannot hold more clusters than it.
    if (text.size() <= limit) return {text, false};
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype clusters = 0;
    qsizetype cut = 0;
    while (finder.toNextBoundary() > 0) {
        if (++clusters == limit) {
            cut = finder.position();
            break;
        }
    }
    // Two cases reach the end uncut: the text ran out before the limit, or the last allowed
    // cluster ends exactly at the end of the text. Three clusters in four units with limit 3 give
    // cut 4, equal to the size, so nothing was left out.
    if (clusters < limit || cut >= text.size()) return {text, false};
    return {text.left(cut), true};
}

OJson UIGitReport::report(const UIState& ui, const Connection& connection, GitTabModel& model) {
    OJson r;
    r["ok"] = true;
    r["tab"] = reportText(connection.name());
    const Workspace* workspace = connection.workspace();
    // The key is there even for a connection outside any workspace, then with an empty string.
    r["workspace"] = reportText(workspace != nullptr ? workspace->name() : QString());
    r["active"] = ui.activeConnectionID() == connection.id();
    const bool history = model.mode() == GitTabModel::Mode::history;
    r["mode"] = history ? "history" : "changes";
    r["branch"] = reportText(model.branch());
    OJson branches = OJson::array();
    for (const QString& name : model.branchNames()) branches.push_back(reportText(name));
    r["branches"] = std::move(branches);
    r["upstream"] = reportText(model.upstream());
    r["ahead"] = static_cast<int64_t>(model.ahead());
    r["behind"] = static_cast<int64_t>(model.behind());
    r["untracked"] = static_cast<int64_t>(model.untrackedCount());
    r["loading"] = model.loading();
    r["loaded"] = model.loaded();
    r["isRepository"] = !model.notRepo();
    r["showUntracked"] = model.showUntracked();
    r["staged"] = changeEntries(model.stagedEntries());
    r["changes"] = changeEntries(model.unstagedEntries());
    r["commitMessage"] = reportText(model.commitMessage());
    r["canCommit"] = commitReadiness(model).ready;
    if (model.actionError()) r["error"] = reportText(*model.actionError());
    // From here the two modes differ: `selected` and `hunks` belong to changes mode, the commit
    // keys to history mode. `diff` and `diffTruncated` exist in both but come from different
    // texts.
    if (!history) {
        if (model.selection()) r["selected"] = reportText(*model.selection());
        const CutText diff = cutToCharacters(model.diffText());
        r["diff"] = reportText(diff.text);
        r["diffTruncated"] = diff.truncated;
        // Counted on the uncut text, so the number can exceed the hunks visible in `diff` when
        // that was truncated.
        r["hunks"] = hunkCount(model.diffText());
        return r;
    }
    GitHistoryReads& reads = model.history();
    r["commits"] = commitObjects(model.commits());
    if (reads.selectedCommit()) r["selectedCommit"] = reportText(*reads.selectedCommit());
    r["commitFiles"] = changeEntries(reads.commitFiles());
    if (reads.selectedCommitFile()) r["selectedCommitFile"] = reportText(*reads.selectedCommitFile());
    const CutText diff = cutToCharacters(reads.commitDiffText());
    r["diff"] = reportText(diff.text);
    r["diffTruncated"] = diff.truncated;
    return r;
}
