/*
 * Answers the "ui.svn." commands by driving the Subversion tab of the app window and encoding what
 * it shows as a JSON reply. A command is routed by its text, the tab is checked and settled, and
 * then the verb's own work runs on a worker thread, with the outcome turned into the reply at the
 * end. The worker holds the tab's id and not its model: each step hops to the GUI thread, looks
 * the model up again and treats a missing one as a closed tab. Long operations are started inside
 * such a hop but waited for outside it, so the window stays responsive. Verbs that drive the tab
 * also pass a busy test first and get the tab's entries and revision added to their reply.
 */
#include "automation/verbs/window/UISvnVerbs.h"
#include "automation/verbs/window/UISvnVerbsTesting.h"

#include "automation/control/ControlReply.h"
#include "automation/control/MainHop.h"
#include "automation/verbs/window/UIAutomationCenter.h"
#include "automation/verbs/window/UIModelTabs.h"
#include "automation/verbs/window/UITargets.h"
#include "automation/verbs/window/UIVerbs.h"
#include "common/HomePaths.h"
#include "files/browser/LocalChangeCenter.h"
#include "library/records/Connection.h"
#include "library/records/ConnectionFields.h"
#include "library/records/ConnectionKind.h"
#include "library/records/Workspace.h"
#include "scm/SVNRuns.h"
#include "scm/SVNTabModel.h"
#include "shell/UIState.h"

#include <QElapsedTimer>
#include <QFuture>
#include <QTimeZone>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace {

using OJson = nlohmann::ordered_json;
using SvnClock = std::chrono::steady_clock;

// The pause between two looks at a history that is still loading, the same pace the shared tab
// helpers use.
constexpr auto kSvnPoll = UIModelTabs::kPoll;
constexpr auto kSvnSettleLimit = std::chrono::seconds(300);
// Milliseconds a test set in place of kSvnSettleLimit; below 0 for none.
std::atomic<qint64> gSvnLoadingLimitMs{-1};

// How long a verb waits for a tab or its history to load. Only a negative stored value falls back
// to the built-in limit, so 0 is a real limit: 50 gives 50 ms, 0 gives no waiting time, -1 gives
// 300 s.
SvnClock::duration svnLoadingLimit() {
    const qint64 ms = gSvnLoadingLimitMs.load();
    return ms < 0 ? SvnClock::duration(kSvnSettleLimit) : SvnClock::duration(std::chrono::milliseconds(ms));
}

// Bytes of diff text sent when the request names no maxBytes: 256 KiB.
constexpr qint64 kSvnDiffDefault = 262144;
// The most bytes of diff a request can ask for, 16 MiB; larger numbers are lowered to it rather
// than refused.
constexpr qint64 kSvnDiffMost = 16777216;

std::string svnText(const QString& text) { return text.toStdString(); }

// The refusal for a commit or update whose future ends without a result value. The busy test
// before the work has passed by then, so this covers a tab that became busy in between.
QString svnBusyText() { return QStringLiteral("the tab is busy; try again when it finishes"); }

// What a verb's own step ends with: the reply's own keys, or the refusal text.
struct SvnOutcome {
    // Also the success flag: an empty object is a success with nothing to add, while none means
    // that `error` holds the refusal. Callers test this field and never whether `error` is empty.
    std::optional<OJson> keys;
    QString error;
    static SvnOutcome ok(OJson keys) { return {std::move(keys), {}}; }
    static SvnOutcome fail(const QString& error) { return {std::nullopt, error}; }
};

// --- the terms the verbs share

bool svnConflicted(const SVNStatusEntry& e) {
    // A conflict can sit in the file's text, in its properties or in the tree, and each is
    // recorded in its own field. An entry with item "normal" and props "conflicted" therefore
    // counts as conflicted.
    return e.item == QLatin1String("conflicted") || e.props == QLatin1String("conflicted") || e.treeConflicted;
}
bool svnUnversioned(const SVNStatusEntry& e) { return e.item == QLatin1String("unversioned"); }

// Describes one changed path for a reply. It reads the model's commit exclusions, so it is called
// on the GUI thread, like the list and state reports built on it.
OJson svnEntryObject(const SVNStatusEntry& e, const SVNTabModel& model) {
    const bool committable = e.isCommittable();
    // `included` tells whether the path is ticked for the next commit in the tab. The model stores
    // the exclusions, so a committable path counts as included until it is listed there, and a
    // path that can't be committed is false either way.
    return OJson{{"path", svnText(e.path)},
                 {"status", svnText(QString(e.letter()))},
                 {"label", svnText(e.label())},
                 {"item", svnText(e.item)},
                 {"props", svnText(e.props)},
                 {"committable", committable},
                 {"conflict", svnConflicted(e)},
                 {"unversioned", svnUnversioned(e)},
                 {"included", committable && !model.excludedFromCommit().contains(e.path)}};
}

OJson svnEntryObjects(const SVNTabModel& model) {
    OJson out = OJson::array();
    for (const SVNStatusEntry& e : model.entries()) out.push_back(svnEntryObject(e, model));
    return out;
}

// Builds the whole state reply in one pass over the model, so its parts agree with each other. The
// caller must be on the GUI thread and pass the connection the model belongs to.
OJson svnStateReport(const SVNTabModel& model, const UIState& ui, const Connection& c) {
    QStringList committable;
    QStringList conflicted;
    for (const SVNStatusEntry& e : model.entries()) {
        if (e.isCommittable()) committable.append(e.path);
        if (svnConflicted(e)) conflicted.append(e.path);
    }
    OJson reply{{"ok", true},
                {"tab", svnText(c.name())},
                {"workspace", svnText(c.workspace() ? c.workspace()->name() : QString())},
                {"active", ui.activeConnectionID() == c.id()},
                {"mode", svnText(SVNTabModel::modeRaw(model.mode()).toLower())},
                {"loaded", model.loaded()},
                {"loading", model.loading()},
                {"entries", svnEntryObjects(model)},
                {"committable", UIModelTabs::textList(committable)},
                {"conflicted", UIModelTabs::textList(conflicted)},
                {"commitMessage", svnText(model.commitMessage())},
                {"canCommit", model.canCommit()}};
    // The url and revision keys are present only once the working copy's info is known; a reader
    // must take their absence as "not known yet", not as an empty url.
    if (const std::optional<SVNInfo>& info = model.info()) {
        reply["url"] = svnText(info->url);
        reply["repositoryRoot"] = svnText(info->repositoryRoot);
        reply["revision"] = static_cast<int64_t>(info->revision);
        // Null here means the info was read but names no last changed revision, which differs from
        // the key being absent.
        reply["lastChangedRevision"] =
            info->lastChangedRevision ? OJson(static_cast<int64_t>(*info->lastChangedRevision)) : OJson(nullptr);
        reply["lastChangedAuthor"] = svnText(info->lastChangedAuthor);
    }
    // From here on a key appears only when it applies: no `busy` key means an idle tab, and no
    // `error` key means the tab holds no action error.
    if (model.busy()) reply["busy"] = svnText(*model.busy());
    if (model.actionError()) reply["error"] = svnText(*model.actionError());
    if (model.report())
        reply["report"] = OJson{{"title", svnText(model.report()->title)}, {"detail", svnText(model.report()->detail)}};
    if (model.notWorkingCopy()) reply["notWorkingCopy"] = svnText(*model.notWorkingCopy());
    if (model.toolMissing()) reply["svnMissing"] = true;
    return reply;
}

// Turns one history entry into JSON. The copy source of a changed path is always sent, as null for
// a path that was not copied, so each path object has the same keys.
OJson svnLogEntryObject(const SVNLogEntry& e) {
    OJson paths = OJson::array();
    for (const SVNChangedPath& p : e.paths)
        paths.push_back(OJson{
            {"action", svnText(QString(p.action))},
            {"path", svnText(p.path)},
            {"kind", svnText(p.kind)},
            {"copyFromPath", p.copyFromPath ? OJson(svnText(*p.copyFromPath)) : OJson(nullptr)},
            {"copyFromRevision",
             p.copyFromRevision ? OJson(static_cast<int64_t>(*p.copyFromRevision)) : OJson(nullptr)},
        });
    // The date is converted to UTC before formatting because the trailing Z is a fixed character
    // of the format. 14:30 at +02:00 is sent as 12:30:00Z; an entry without a date gets an empty
    // text.
    const QString date =
        e.date ? e.date->toTimeZone(QTimeZone::utc()).toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'")) : QString();
    return OJson{{"revision", static_cast<int64_t>(e.revision)},
                 {"author", svnText(e.author)},
                 {"date", svnText(date)},
                 {"message", svnText(e.message)},
                 {"paths", std::move(paths)}};
}

// Names a changed path the way svn status lists it: exactly, then ignoring case, then by its last
// component ignoring case.
struct SvnMatch {
    // Set when exactly one path was chosen; otherwise `failure` holds the text to send back.
    std::optional<SVNStatusEntry> entry;
    QString failure;
};
// Each pass is looser than the one before and runs only when the stricter ones settled nothing.
// With src/Main.cpp and lib/main.cpp changed, "SRC/main.cpp" finds the first in the second pass,
// while "main.cpp" reaches the last pass, fits both and is refused with both paths listed.
SvnMatch matchChangedPath(const QString& name, const QList<SVNStatusEntry>& entries) {
    // One leading "./" is dropped so that a name typed as a relative path can equal the listed
    // one.
    const QString key = name.startsWith(QLatin1String("./")) ? name.mid(2) : name;
    // An exact match wins at once, even if another path differs from it only in case.
    for (const SVNStatusEntry& e : entries)
        if (e.path == key) return {e, {}};
    QList<SVNStatusEntry> found;
    for (const SVNStatusEntry& e : entries)
        if (QString::compare(e.path, key, Qt::CaseInsensitive) == 0) found.append(e);
    if (found.size() == 1) return {found.first(), {}};
    // Two or more hits of the second pass are dropped here. Kept, they would be counted and listed
    // again by the last pass, which finds them too when the name has no folder part.
    found.clear();
    for (const SVNStatusEntry& e : entries) {
        // The part after the last slash, or the whole path when there is none. A name that itself
        // contains a slash can't match in this pass.
        const QString last = e.path.section(u'/', -1);
        if (QString::compare(last, key, Qt::CaseInsensitive) == 0) found.append(e);
    }
    if (found.size() == 1) return {found.first(), {}};
    if (found.size() > 1) {
        QStringList paths;
        for (const SVNStatusEntry& e : found) paths.append(e.path);
        return {std::nullopt, name + QStringLiteral(" matches more than one changed path (") +
                                  paths.join(QStringLiteral(", ")) + QStringLiteral("); pass the full path")};
    }
    return {std::nullopt,
            QStringLiteral("no changed path matching ") + name +
                QStringLiteral(" (svn status lists a new folder, not the files inside it; name the folder)")};
}

// `path` first, then `paths`; empty and repeated texts dropped (compared as given).
QStringList requestedPaths(const ControlRequest& request) {
    // Keeps the order of the request. Different spellings of one file, such as "a.txt" and
    // "./a.txt", both stay in; the verbs drop the second after matching.
    QStringList names;
    const auto take = [&](const QString& name) {
        if (!name.isEmpty() && !names.contains(name)) names.append(name);
    };
    if (request.path) take(*request.path);
    if (request.paths)
        for (const QString& p : *request.paths) take(p);
    return names;
}

// --- finding and settling the tab

const UIModelTabs::Kind kSvnTab{ConnectionKind::svnWorkingCopy, "a Subversion working copy", "Subversion",
                                [](UIState& ui, Connection& c) { return ui.svnModel(c); },
                                [](UIState& ui, Connection& c) { return ui.svnModel(c); }};

using SvnFoundTab = UIModelTabs::Found<SVNTabModel>;

// GUI thread: the window's tab of that name, which must be a Subversion tab.
SvnFoundTab findSvnTab(const std::optional<QString>& name, const std::optional<QString>& workspace) {
    return UIModelTabs::find<SVNTabModel>(kSvnTab, name, workspace);
}

// Looks the model up afresh by the tab's id; null means the tab is gone. Every GUI-thread step
// calls this again, because a pointer kept from an earlier step could outlive a tab closed in the
// meantime.
SVNTabModel* openSvnTabModel(const QUuid& id) { return UIModelTabs::reopen<SVNTabModel>(kSvnTab, id); }

bool svnTabIsOpen(const QUuid& id) { return UIModelTabs::isOpen<SVNTabModel>(kSvnTab, id); }

template <typename T>
bool awaitSvnTab(const QFuture<T>& future, const QUuid& id) {
    // Gives false when the tab went away before the future finished, so the worker is not left
    // waiting on a closed tab.
    return UIModelTabs::awaitWhileOpen(future, [&] { return svnTabIsOpen(id); });
}

// Starts an operation of the tab on the GUI thread and waits for it here; none when the tab
// went away or the start refused.
template <typename T>
std::optional<QFuture<T>> runOnSvnTab(const QUuid& id,
                                      const std::function<std::optional<QFuture<T>>(SVNTabModel&)>& start) {
    // Only the start runs on the GUI thread. The wait comes after this hop has returned; waiting
    // inside it would block the thread the tab needs.
    std::optional<QFuture<T>> future = runOnMain([&]() -> std::optional<QFuture<T>> {
        SVNTabModel* model = openSvnTabModel(id);
        if (model == nullptr) return std::nullopt;
        return start(*model);
    });
    // A closed tab, a refused start and a tab closed during the wait all end as none. A caller can
    // read none as "closed" only if its start function never refuses, as with reload and update.
    if (!future || !awaitSvnTab(*future, id)) return std::nullopt;
    return future;
}

// Runs one step against the live model in a single hop. Checks made in the body and an operation
// started after them see the same entries. The body must not wait for the operation, since it
// occupies the GUI thread.
SvnOutcome onSvnTab(const QUuid& id, const std::function<SvnOutcome(SVNTabModel&)>& body) {
    return runOnMain([&]() -> SvnOutcome {
        SVNTabModel* model = openSvnTabModel(id);
        if (model == nullptr) return SvnOutcome::fail(UIModelTabs::closedText());
        return body(*model);
    });
}

// True when the reload ran to its end, false when the tab closed. It says nothing about whether
// svn itself reported a problem; that has to be read from the model afterwards.
bool svnReload(const QUuid& id) {
    return runOnSvnTab<void>(id, [](SVNTabModel& model) -> std::optional<QFuture<void>> { return model.refresh(); })
        .has_value();
}

// A set id means the tab is ready for work; without one, `failure` is the refusal to send.
struct SvnSettled {
    std::optional<QUuid> id;
    QString failure;
};

// Finds the tab again, brings it to the front when asked, lets it load (at most 300 s), reloads
// it on request, and refuses a missing svn or an unusable folder.
SvnSettled settleSvnTab(const ControlRequest& request, bool activate) {
    // Finding the tab and starting its load happen in one hop, so the id and the load belong to
    // the same tab.
    const UIModelTabs::Started start = runOnMain([&] {
        return UIModelTabs::start<SVNTabModel>(kSvnTab, request, activate, UIModelTabs::closedText(),
                                               [](SVNTabModel& model) { return model.loadIfNeeded(); });
    });
    if (!start.id) return {std::nullopt, start.failure};
    const QUuid id = *start.id;
    // The outcome of this wait and the next is not looked at here: the last step reopens the model
    // and judges by what it finds. A load that outlasts the limit is no refusal by itself, and the
    // verb goes on with the tab as it stands.
    awaitSvnTab(start.load, id);
    UIModelTabs::awaitLoaded<SVNTabModel>(kSvnTab, id, svnLoadingLimit());
    // Reloading comes after the first load and before the checks below, so the checks judge the
    // reloaded state.
    if (request.refresh.value_or(false)) svnReload(id);
    return runOnMain([&]() -> SvnSettled {
        const SVNTabModel* model = openSvnTabModel(id);
        if (model == nullptr) return {std::nullopt, UIModelTabs::closedText()};
        if (model->toolMissing())
            return {std::nullopt,
                    QStringLiteral("svn is not installed on this computer; the person can install it with ") +
                        QStringLiteral("sudo apt install subversion")};
        if (model->notWorkingCopy())
            return {std::nullopt, start.name + QStringLiteral(" is not a usable Subversion working copy: ") +
                                      *model->notWorkingCopy()};
        return {id, {}};
    });
}

// The refusal of the tab check, none when the tab is there (opened when `open` asks for it).
std::optional<QByteArray> checkSvnTab(ModelContext* context, const ControlRequest& request, bool changesData) {
    const UITargets::SourceControlCheck check = runOnMain([&] {
        return UITargets::resolveSourceControlTab(context, request, ConnectionKind::svnWorkingCopy,
                                                  QStringLiteral("a Subversion working copy"), changesData);
    });
    // An unready check without a text is answered as the app quitting; every other refusal carries
    // its own text.
    if (check.ready) return std::nullopt;
    if (check.failure.isEmpty()) return MainHop::quittingReply();
    return ControlReply::failure(check.failure);
}

using SvnWork = std::function<SvnOutcome(const QUuid& id)>;

// Settles the tab, applies the busy rule to driving verbs, runs the work and completes the
// reply, on a worker of its own while this thread waits.
QByteArray runSvnTask(const ControlRequest& request, bool driving, const SvnWork& work) {
    // The common path of a verb after the tab check. `driving` decides three things together: the
    // tab comes to the front, a busy tab is refused, and the reply gets the entries and revision
    // as they stand after the work.
    return waitForReply([&]() -> QByteArray {
        const SvnSettled settled = settleSvnTab(request, driving);
        if (!settled.id) return ControlReply::failure(settled.failure);
        const QUuid id = *settled.id;
        if (driving) {
            // A test, not a lock: the tab's own operations test busy again when they start.
            const SvnOutcome free = onSvnTab(id, [](SVNTabModel& model) {
                // The busy test and the clearing of the old action error share one hop. The error
                // is cleared so that a message from an earlier action does not stay on the tab
                // beside this verb's result.
                if (model.busy())
                    return SvnOutcome::fail(QStringLiteral("the tab is busy (") + *model.busy() +
                                            QStringLiteral("); try again when it finishes"));
                model.setActionError(std::nullopt);
                return SvnOutcome::ok(OJson::object());
            });
            if (!free.keys) return ControlReply::failure(free.error);
        }
        const SvnOutcome outcome = work(id);
        if (!outcome.keys) return ControlReply::failure(outcome.error);
        // The reply is built on the GUI thread because the entries and the revision are read from
        // the model here.
        return runOnMain([&]() -> QByteArray {
            OJson reply;
            // `ok` is set first so that it leads the reply, since the JSON type keeps insertion
            // order. The work's keys follow and replace a key of the same name.
            reply["ok"] = true;
            for (const auto& [key, value] : outcome.keys->items()) reply[key] = value;
            if (driving) {
                const SVNTabModel* model = openSvnTabModel(id);
                if (model == nullptr) return ControlReply::failure(UIModelTabs::closedText());
                // Filled in only when the work did not supply its own list, so a verb can override
                // it.
                if (!reply.contains("entries")) reply["entries"] = svnEntryObjects(*model);
                // 0 stands for a working copy whose info is not known. A commit reports its new
                // revision under `committedRevision`, so that never takes the place of this key.
                if (!reply.contains("revision"))
                    reply["revision"] = static_cast<int64_t>(model->info() ? model->info()->revision : 0);
            }
            return ControlReply::encode(reply);
        });
    });
}

// Which runs are recorded: none, those that passed the tab check, or those the tab check refused
// as well.
enum class SvnRecording { never, afterCheck, fromCheck };

// Wraps the tab check, the work and the recording. `writes` and `driving` are separate: a refresh
// drives the tab but passes the check as not changing data, while add, resolve, commit and update
// set both.
QByteArray runSvnVerb(ModelContext* context, const ControlRequest& request, bool writes, SvnRecording recording,
                      bool driving, const SvnWork& work, const QString& label = QString()) {
    // Started before the tab check, so the time handed to the record includes the check and the
    // settling.
    QElapsedTimer started;
    started.start();
    if (const std::optional<QByteArray> refusal = checkSvnTab(context, request, writes)) {
        if (recording == SvnRecording::fromCheck)
            UIVerbs::record(context, request.cmd, request, label, started, *refusal);
        return *refusal;
    }
    const QByteArray reply = runSvnTask(request, driving, work);
    if (recording != SvnRecording::never) UIVerbs::record(context, request.cmd, request, label, started, reply);
    return reply;
}

// --- ui.svn.state, ui.svn.refresh

QByteArray uiSvnState(ModelContext* context, const ControlRequest& request) {
    if (const std::optional<QByteArray> refusal = checkSvnTab(context, request, false)) return *refusal;
    // Without `open` or `refresh`, a plain state request takes this short way and can answer while
    // the tab is still loading, with `loading` telling so.
    if (!request.open.value_or(false) && !request.refresh.value_or(false))
        // The tab as it stands: nothing is loaded or awaited.
        return runOnMain([&]() -> QByteArray {
            const SvnFoundTab tab = findSvnTab(request.connection, request.workspace);
            if (tab.model == nullptr) return ControlReply::failure(tab.failure);
            return ControlReply::encode(svnStateReport(*tab.model, *tab.ui, *tab.connection));
        });
    // Not a driving run, so a busy tab is reported through the `busy` key instead of being
    // refused, and the tab is not brought to the front.
    return runSvnTask(request, false, [](const QUuid& id) {
        return runOnMain([&]() -> SvnOutcome {
            const UIState* ui = UIAutomationCenter::shared().ui();
            if (ui == nullptr) return SvnOutcome::fail(QStringLiteral("the app window is not up yet"));
            const SVNTabModel* model = openSvnTabModel(id);
            // The connection is tested as well because the report takes it by reference.
            if (model == nullptr || model->connection() == nullptr) return SvnOutcome::fail(UIModelTabs::closedText());
            return SvnOutcome::ok(svnStateReport(*model, *ui, *model->connection()));
        });
    });
}

// The work returns no keys of its own; the refreshed entries and revision are added by the common
// path for driving verbs.
QByteArray uiSvnRefresh(ModelContext* context, const ControlRequest& request) {
    return runSvnVerb(context, request, false, SvnRecording::afterCheck, true, [](const QUuid& id) {
        if (!svnReload(id)) return SvnOutcome::fail(UIModelTabs::closedText());
        return SvnOutcome::ok(OJson::object());
    });
}

// --- ui.svn.diff, ui.svn.log

QByteArray uiSvnDiff(ModelContext* context, const ControlRequest& request) {
    // Bounds the request instead of refusing it: none gives 262144, 0 becomes 1, and 20000000
    // becomes 16777216.
    const qint64 limit = std::clamp<qint64>(request.maxBytes.value_or(kSvnDiffDefault), 1, kSvnDiffMost);
    const QString path = request.path.value_or(QString());
    return runSvnVerb(context, request, false, SvnRecording::never, false, [&](const QUuid& id) {
        std::optional<SVNEngine> engine;
        QList<SVNStatusEntry> entries;
        // The engine and the entries are copied out in one hop, so the reading below works on a
        // fixed list and needs no model. An empty path selects every listed change.
        const SvnOutcome listed = onSvnTab(id, [&](SVNTabModel& model) {
            engine = model.makeEngine();
            if (!engine) return SvnOutcome::fail(QStringLiteral("svn is not available for this working copy"));
            if (path.isEmpty()) {
                entries = model.entries();
            } else {
                const SvnMatch match = matchChangedPath(path, model.entries());
                if (!match.entry) return SvnOutcome::fail(match.failure);
                entries = {*match.entry};
            }
            return SvnOutcome::ok(OJson::object());
        });
        if (!listed.keys) return listed;
        // One entry after another, off the GUI thread.
        using Texts = QList<SVNResult<QString>>;
        // The task captures its own copies of the engine and the list, so it can run to its end
        // even if the tab closes meanwhile.
        QFuture<Texts> read = SVNRuns::submit([svn = *engine, entries] {
            Texts out;
            for (const SVNStatusEntry& e : entries) out.append(svn.diff(e));
            return out;
        });
        read.waitForFinished();
        // A finished future may hold no result, for example after a cancellation, and `result()`
        // must not be called on it then.
        const Texts texts = read.resultCount() > 0 ? read.result() : Texts();
        QStringList files;
        QStringList kept;
        QStringList errors;
        // Results are paired with entries by position, which holds because the task appends
        // exactly one result for each entry, failures included.
        for (qsizetype i = 0; i < texts.size() && i < entries.size(); ++i) {
            if (!texts[i].ok()) {
                // One unreadable path does not fail the verb: its message goes into `errors` and
                // the other diffs are still sent.
                errors.append(entries[i].path + QStringLiteral(": ") + texts[i].error().message);
                continue;
            }
            // A change with no diff text is left out of `files` too, so that list names just the
            // paths that contribute to `diff`.
            if (texts[i].value().isEmpty()) continue;
            files.append(entries[i].path);
            kept.append(texts[i].value());
        }
        // Joined and converted to UTF-8 before clipping, because the limit counts bytes, not
        // characters. `bytes` is the full size before the cut: a diff of 300000 bytes under the
        // default limit of 262144 reports 300000 with `truncated` true.
        const QByteArray joined = UITargets::joinFileDiffs(kept).toUtf8();
        const UITargets::ClippedText clipped = UITargets::clipToLineBoundary(joined, limit);
        OJson keys{{"files", UIModelTabs::textList(files)},
                   {"diff", svnText(clipped.text)},
                   {"truncated", clipped.clipped},
                   {"bytes", static_cast<int64_t>(joined.size())}};
        if (!errors.isEmpty()) keys["errors"] = UIModelTabs::textList(errors);
        return SvnOutcome::ok(std::move(keys));
    });
}

QByteArray uiSvnLog(ModelContext* context, const ControlRequest& request) {
    // 20 entries when none are asked for, and always from 1 to 100: a limit of 0 gives 1, and 500
    // gives 100.
    const qint64 count = std::clamp<qint64>(request.limit.value_or(20), 1, 100);
    const bool refresh = request.refresh.value_or(false);
    return runSvnVerb(context, request, false, SvnRecording::never, false, [&](const QUuid& id) {
        const SvnClock::time_point deadline = SvnClock::now() + svnLoadingLimit();
        // Waits for a history load that is already under way, so the step below can use its
        // result. Each look is a short hop and the sleep is on the worker; a closed tab ends the
        // loop at once, as the model is then null.
        while (SvnClock::now() < deadline && runOnMain([&] {
                   const SVNTabModel* model = openSvnTabModel(id);
                   return model != nullptr && model->historyLoading();
               }))
            std::this_thread::sleep_for(kSvnPoll);
        runOnSvnTab<void>(id, [&](SVNTabModel& model) -> std::optional<QFuture<void>> {
            // None here means there is nothing to start: the history is held and no refresh was
            // asked for. That is why the result of this call is not tested; the step after it
            // detects a closed tab itself.
            if (model.historyLoaded() && !refresh) return std::nullopt;
            return model.loadHistory();
        });
        return onSvnTab(id, [&](SVNTabModel& model) {
            // A history held from before is sent even when the last reading failed.
            if (model.historyError() && model.history().isEmpty()) return SvnOutcome::fail(*model.historyError());
            OJson entries = OJson::array();
            const QList<SVNLogEntry>& history = model.history();
            // Takes entries from the front of the model's list, in its order, until the count or
            // the list runs out.
            for (qsizetype i = 0; i < history.size() && i < count; ++i)
                entries.push_back(svnLogEntryObject(history[i]));
            return SvnOutcome::ok(OJson{{"entries", std::move(entries)}});
        });
    });
}

// --- ui.svn.add, ui.svn.resolve

QByteArray uiSvnAddOrResolve(ModelContext* context, const ControlRequest& request) {
    // One function serves both commands; the flag picks the condition a path must meet, the
    // operation to run and the key of the reply.
    const bool add = request.cmd == QLatin1String("ui.svn.add");
    const QStringList names = requestedPaths(request);
    // Refused before the tab is looked for, so a request without a path is not recorded.
    if (names.isEmpty()) return ControlReply::failure(QStringLiteral("missing path"));
    return runSvnVerb(
        context, request, true, SvnRecording::fromCheck, true,
        [&](const QUuid& id) {
            QStringList matchedPaths;
            // Assigned on the GUI thread and awaited on the worker. It is set whenever `checked`
            // succeeds, which is what allows it to be dereferenced below.
            std::optional<QFuture<std::optional<QString>>> running;
            const SvnOutcome checked = onSvnTab(id, [&](SVNTabModel& model) {
                // Every check before the tab is asked to change anything.
                // Two names of one file ("a.txt", "./a.txt") give it once: svn refuses a second
                // add of a path it has just added.
                QList<SVNStatusEntry> matched;
                for (const QString& name : names) {
                    const SvnMatch match = matchChangedPath(name, model.entries());
                    if (!match.entry) return SvnOutcome::fail(match.failure);
                    if (std::none_of(matched.begin(), matched.end(),
                                     [&](const SVNStatusEntry& e) { return e.path == match.entry->path; }))
                        matched.append(*match.entry);
                }
                // A single unsuitable path refuses the whole request, so with two good names and
                // one bad one nothing is changed.
                for (const SVNStatusEntry& e : matched) {
                    if (add && !svnUnversioned(e))
                        return SvnOutcome::fail(e.path + QStringLiteral(" is already under version control (") +
                                                e.label().toLower() + u')');
                    if (!add && !svnConflicted(e))
                        return SvnOutcome::fail(e.path + QStringLiteral(" is not in conflict"));
                    matchedPaths.append(e.path);
                }
                // Started in the same hop as the checks, so the entries that were checked are the
                // ones handed to the operation.
                running = add ? model.add(matched) : model.resolve(matched);
                return SvnOutcome::ok(OJson::object());
            });
            if (!checked.keys) return checked;
            if (!awaitSvnTab(*running, id)) return SvnOutcome::fail(UIModelTabs::closedText());
            // The operation yields an optional text: a text is the reason it failed, none means
            // success.
            const std::optional<QString> failure = running->resultCount() > 0 ? running->result() : std::nullopt;
            if (failure) return SvnOutcome::fail(*failure);
            return SvnOutcome::ok(OJson{{add ? "added" : "resolved", UIModelTabs::textList(matchedPaths)}});
        },
        names.join(QStringLiteral(", ")));
}

// --- ui.svn.commit, ui.svn.update

// The path to commit for one name, or why it cannot be committed.
SvnMatch committablePath(const QString& name, const SVNTabModel& model) {
    // Narrows a name match to paths that can be committed. The tests after the committable one
    // only choose the wording, with the cases that have a known remedy before the general text.
    const SvnMatch match = matchChangedPath(name, model.entries());
    if (!match.entry) return match;
    const SVNStatusEntry& e = *match.entry;
    if (e.isCommittable()) return match;
    if (svnUnversioned(e)) return {std::nullopt, e.path + QStringLiteral(" is unversioned; add it first (ui.svn.add)")};
    if (svnConflicted(e))
        return {std::nullopt, e.path + QStringLiteral(" is in conflict; resolve it first (ui.svn.resolve)")};
    if (e.item == QLatin1String("missing"))
        return {std::nullopt,
                e.path + QStringLiteral(" is missing from disk; restore it or schedule the deletion in the tab")};
    return {std::nullopt, e.path + QStringLiteral(" cannot be committed as it stands (") + e.label().toLower() + u')'};
}

QByteArray uiSvnCommit(ModelContext* context, const ControlRequest& request) {
    // Trimmed first, so a message of blanks alone counts as missing; the trimmed text is also what
    // gets committed.
    const QString message = request.message.value_or(QString()).trimmed();
    if (message.isEmpty()) return ControlReply::failure(QStringLiteral("missing message"));
    // An empty list is allowed here, unlike for add and resolve: it means every committable
    // change.
    const QStringList names = requestedPaths(request);
    return runSvnVerb(
        context, request, true, SvnRecording::fromCheck, true,
        [&](const QUuid& id) {
            QStringList paths;
            std::optional<QFuture<std::optional<SVNTabModel::CommitResult>>> running;
            const SvnOutcome checked = onSvnTab(id, [&](SVNTabModel& model) {
                if (!names.isEmpty()) {
                    for (const QString& name : names) {
                        const SvnMatch match = committablePath(name, model);
                        if (!match.entry) return SvnOutcome::fail(match.failure);
                        // Compares the matched path, not the name as typed, so "a.txt" and
                        // "./a.txt" commit one path.
                        if (!paths.contains(match.entry->path)) paths.append(match.entry->path);
                    }
                } else {
                    // Every committable change, whatever the person ticked in the tab.
                    for (const SVNStatusEntry& e : model.entries())
                        if (e.isCommittable()) paths.append(e.path);
                    if (paths.isEmpty()) {
                        // Unversioned paths are counted to choose the refusal: with 3 of them the
                        // text reads "3 unversioned paths must be added first", with 1 it drops
                        // the "s".
                        const qsizetype n = model.unversionedCount();
                        if (n == 0)
                            return SvnOutcome::fail(
                                QStringLiteral("nothing to commit: the working copy has no changes"));
                        return SvnOutcome::fail(QStringLiteral("nothing is committable: ") + QString::number(n) +
                                                QStringLiteral(" unversioned path") +
                                                (n == 1 ? QString() : QStringLiteral("s")) +
                                                QStringLiteral(" must be added first (ui.svn.add)"));
                    }
                }
                // The paths are passed explicitly, so what is committed follows this list and not
                // the ticks in the tab.
                running = model.commit(message, paths);
                return SvnOutcome::ok(OJson::object());
            });
            if (!checked.keys) return checked;
            if (!awaitSvnTab(*running, id)) return SvnOutcome::fail(UIModelTabs::closedText());
            // There are three layers to take apart: none means no commit ran, an error carries
            // svn's message, and a success holds a revision that may itself be absent.
            const std::optional<SVNTabModel::CommitResult> result =
                running->resultCount() > 0 ? running->result() : std::nullopt;
            if (!result) return SvnOutcome::fail(svnBusyText());
            if (!result->ok()) return SvnOutcome::fail(result->error().message);
            OJson keys{{"committed", UIModelTabs::textList(paths)}};
            if (const std::optional<qint64>& revision = result->value()) {
                keys["committedRevision"] = static_cast<int64_t>(*revision);
            } else {
                // A success without a revision is not an error: the key is sent as null, and the
                // note tells the caller why there is no number.
                keys["committedRevision"] = nullptr;
                keys["note"] = "svn found no changes to commit in those paths";
            }
            return SvnOutcome::ok(std::move(keys));
        },
        names.join(QStringLiteral(", ")));
}

QByteArray uiSvnUpdate(ModelContext* context, const ControlRequest& request) {
    return runSvnVerb(context, request, true, SvnRecording::fromCheck, true, [](const QUuid& id) {
        // This start function always returns a future, so none can only mean that the tab is gone,
        // which is what the refusal below says.
        const auto running = runOnSvnTab<std::optional<SVNTabModel::UpdateResult>>(
            id, [](SVNTabModel& model) -> std::optional<QFuture<std::optional<SVNTabModel::UpdateResult>>> {
                return model.update();
            });
        if (!running) return SvnOutcome::fail(UIModelTabs::closedText());
        const std::optional<SVNTabModel::UpdateResult> result =
            running->resultCount() > 0 ? running->result() : std::nullopt;
        if (!result) return SvnOutcome::fail(svnBusyText());
        return onSvnTab(id, [&](SVNTabModel& model) {
            // The local file views hear of the folder whether or not svn finished the update.
            QString folder;
            // Stays empty when the connection is gone or has no path. A leading tilde is expanded
            // before the folder is announced.
            if (model.connection() != nullptr) folder = model.connection()->fields().path.value_or(QString());
            LocalChangeCenter::noteChange(expandingTilde(folder));
            if (!result->ok()) return SvnOutcome::fail(result->error().message);
            const SVNUpdateResult& u = result->value();
            QStringList conflicted;
            for (const SVNStatusEntry& e : model.entries())
                if (svnConflicted(e)) conflicted.append(e.path);
            // `conflicts` comes from the update's own result and `conflicted` from the tab's list
            // of entries, so the two have separate sources. `updatedTo` is null when the update
            // reported no revision.
            return SvnOutcome::ok(
                OJson{{"updatedTo", u.revision ? OJson(static_cast<int64_t>(*u.revision)) : OJson(nullptr)},
                      {"conflicts", u.hasConflicts},
                      {"conflicted", UIModelTabs::textList(conflicted)},
                      {"output", svnText(u.output)}});
        });
    });
}

}  // namespace

// Passing none stores -1, which brings the built-in limit back. The value is atomic because verbs
// read it on worker threads while a test sets it from its own.
void UISvnVerbsTesting::setLoadingLimit(const std::optional<std::chrono::milliseconds>& limit) {
    gSvnLoadingLimitMs.store(limit ? limit->count() : -1);
}

// Matches the command text exactly, case included, and returns only when the verb's reply is
// complete. A new verb needs a line here, or its command ends in the refusal at the bottom.
QByteArray UISvnVerbs::route(ModelContext* context, const ControlRequest& request) {
    const QString& cmd = request.cmd;
    if (cmd == QLatin1String("ui.svn.state")) return uiSvnState(context, request);
    if (cmd == QLatin1String("ui.svn.refresh")) return uiSvnRefresh(context, request);
    if (cmd == QLatin1String("ui.svn.diff")) return uiSvnDiff(context, request);
    if (cmd == QLatin1String("ui.svn.log")) return uiSvnLog(context, request);
    if (cmd == QLatin1String("ui.svn.add") || cmd == QLatin1String("ui.svn.resolve"))
        return uiSvnAddOrResolve(context, request);
    if (cmd == QLatin1String("ui.svn.commit")) return uiSvnCommit(context, request);
    if (cmd == QLatin1String("ui.svn.update")) return uiSvnUpdate(context, request);
    return ControlReply::failure(QStringLiteral("unknown command: ") + cmd);
}
