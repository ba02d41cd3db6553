/*
 * Writes a connection's local panel into the automation bridge and carries out the folder change
 * or selection waiting there. A requested folder is resolved against the panel's root and the
 * installed policy, then opened, and its answer is stored when the listing has been applied. A
 * pending selection is matched against the entries listed at that moment, so it runs after the
 * navigation. Later steps run from a signal and therefore hold the model through a guarded
 * pointer.
 */
#include "files/browser/LocalBrowserAutomation.h"

#include "common/HomePaths.h"
#include "files/browser/BrowserAutomation.h"
#include "files/browser/FileBrowserModel.h"
#include "files/browser/LocalFolderAccess.h"
#include "files/browser/LocalFolderPolicy.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QPromise>

#include <algorithm>
#include <functional>
#include <memory>

namespace {

QString automationPathOf(const QUrl& url) { return QDir::cleanPath(url.toLocalFile()); }

// Whether `path` is `root` or lies below it, compared by whole components.
bool liesWithin(const QString& path, const QString& root) {
    // An empty root contains nothing, so a root that cannot be resolved admits no path.
    if (root.isEmpty() || path.isEmpty()) return false;
    if (path == root) return true;
    // The added slash keeps siblings out: with root "/home/a", "/home/ab" does not start with
    // "/home/a/".
    const QString prefix = root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/');
    return path.startsWith(prefix);
}

QString automationText(const char* text) { return QCoreApplication::translate("LocalBrowserAutomation", text); }

// Runs `then` once, after the local side's next applied listing.
void afterNextListing(LocalFolderAccess* local, std::function<void()> then) {
    // The handle is shared because the lambda needs it to disconnect itself, yet it is assigned
    // only after the lambda exists. If `local` is destroyed first, `then` is not called.
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection =
        QObject::connect(local, &LocalFolderAccess::listingApplied, local, [connection, then = std::move(then)] {
            // Disconnects before the call, so a further listing caused by `then` cannot run it
            // again.
            QObject::disconnect(*connection);
            then();
        });
}

// Where automation's folder lands, or why not.
struct AutomationTarget {
    QString path;
    std::optional<QString> failure;
};

const QString automationNavigationVerb = QStringLiteral("ui.local.cd");
const QString automationSelectionVerb = QStringLiteral("ui.local.select");

// The installed policy's refusal of the path, none when it allows it or none is installed.
std::optional<QString> automationPolicyRefusal(const QString& path, const QString& verb) {
    const auto policy = LocalFolderPolicy::installed();
    if (!policy) return std::nullopt;
    return policy->refusal(path, verb);
}

// Checks run in a fixed order: the form of the path, the policy, what exists on disk, the root
// boundary, and last whether it is a folder. Exactly one of path and failure is filled in the
// result.
AutomationTarget resolveTarget(const QString& requested, const LocalFolderAccess& local) {
    const QString expanded = expandingTilde(requested);
    const QString wanted = QDir::cleanPath(expanded);
    const QString noSuchFolder = automationText("no such local folder: ") + wanted;
    // A relative path has no base here and is refused. A NUL would end the path early in system
    // calls.
    if (expanded.isEmpty() || !QDir::isAbsolutePath(wanted) || wanted.contains(QChar(0))) return {{}, noSuchFolder};
    // Asked first, inside the panel's root too: the root is usually the home folder, which holds
    // folders automation must never see.
    if (const std::optional<QString> refused = automationPolicyRefusal(wanted, automationNavigationVerb))
        return {{}, *refused};
    const QString outside = automationText("outside the folder granted to the local panel: ") + wanted;
    const QString rootPath = local.rootURL() ? automationPathOf(*local.rootURL()) : QString();
    // The root is kept in two forms: as the panel spells it and with links resolved. The resolved
    // form decides containment, the other builds the result.
    const QString rootCanonical = QFileInfo(rootPath).canonicalFilePath();

    const QFileInfo info(wanted);
    const QString canonical = info.canonicalFilePath();
    if (canonical.isEmpty()) {
        // Nothing there: say so only inside the root, so automation cannot probe elsewhere.
        if (liesWithin(wanted, rootPath) || liesWithin(wanted, rootCanonical)) return {{}, noSuchFolder};
        return {{}, outside};
    }
    QString target;
    // Compares resolved paths, so a link inside the root that points elsewhere counts as outside.
    // Example: root "/home/u/docs" resolves to "/data/docs" and the request to "/data/docs/a";
    // mid(10) gives "/a" and the target becomes "/home/u/docs/a". With a resolved root of "/",
    // mid(1) would drop the leading slash, hence the separate case.
    if (liesWithin(canonical, rootCanonical)) {
        // Spelled under the root as the panel knows it, so going up stays inside.
        target = rootCanonical == QLatin1String("/") ? canonical : rootPath + canonical.mid(rootCanonical.size());
    } else if (LocalFolderPolicy::installed() && !automationPolicyRefusal(canonical, automationNavigationVerb)) {
        // Outside the root a policy must exist and allow the resolved path. The explicit
        // installed() test matters because the refusal is also empty when there is no policy.
        target = canonical;
    } else {
        return {{}, outside};
    }
    // Comes after the boundary, so an existing file outside the root gets the same "outside"
    // answer as a missing one, unless the policy allows it.
    if (!QFileInfo(canonical).isDir()) return {{}, noSuchFolder};
    return {QDir::cleanPath(target), std::nullopt};
}

// Stores one outcome if a selection is pending and nothing otherwise. File names are tried first
// across the whole list, full paths only when no name fits.
void consumeSelection(const QUuid& id, FileBrowserModel& model) {
    BrowserAutomation& bridge = BrowserAutomation::shared();
    const std::optional<QString> wanted = bridge.pendingLocalSelection(id);
    if (!wanted) return;
    const LocalFolderAccess& local = *model.local();
    const QList<LocalEntry>& entries = local.entries();
    auto match = std::find_if(entries.cbegin(), entries.cend(),
                              [&](const LocalEntry& e) { return e.url.fileName() == *wanted; });
    if (match == entries.cend())
        match = std::find_if(entries.cbegin(), entries.cend(),
                             [&](const LocalEntry& e) { return e.url.toLocalFile() == *wanted; });
    if (match != entries.cend()) {
        // Asks about the matched entry's full path, since the request may have been a bare name.
        if (const std::optional<QString> refused =
                automationPolicyRefusal(match->url.toLocalFile(), automationSelectionVerb)) {
            bridge.storeLocalSelection(id, LocalOutcome::failed(*refused));
            return;
        }
    }
    if (match == entries.cend()) {
        const auto current = local.currentURL();
        const QString folder =
            current ? QFileInfo(automationPathOf(*current)).fileName() : automationText("this folder");
        bridge.storeLocalSelection(
            id, LocalOutcome::failed(automationText("no entry named ") + *wanted + automationText(" in ") + folder));
        return;
    }
    model.setLocalSelection(match->url);
    // Published before the outcome is stored, so whoever reads the outcome finds the new selection
    // already in the snapshot.
    LocalBrowserAutomation::publish(id, model);
    bridge.storeLocalSelection(id, LocalOutcome::done(match->url.toLocalFile()));
}

}  // namespace

void LocalBrowserAutomation::publish(const QUuid& connectionID, const FileBrowserModel& model) {
    BrowserAutomation& bridge = BrowserAutomation::shared();
    const LocalFolderAccess& local = *model.local();
    const std::optional<QUrl> current = local.currentURL();
    if (!current) {
        bridge.removeLocalSnapshot(connectionID);
        return;
    }
    LocalBrowserSnapshot snapshot;
    snapshot.directory = automationPathOf(*current);
    snapshot.entries.reserve(local.entries().size());
    for (const LocalEntry& e : local.entries())
        snapshot.entries.append({e.url.fileName(), e.url.toLocalFile(), e.isDirectory, e.size, e.modified});
    if (const auto selection = model.localSelection()) snapshot.selectedPath = selection->toLocalFile();
    snapshot.hasAccess = local.hasAccess();
    bridge.setLocalSnapshot(connectionID, snapshot);
}

// Refusals and requests without navigation return an already finished future; a navigation that
// has to load finishes it from the listing signal. Callers must not rely on the folder having
// changed when this returns.
QFuture<void> LocalBrowserAutomation::consume(const QUuid& connectionID, FileBrowserModel& model) {
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QFuture<void> future = promise->future();
    BrowserAutomation& bridge = BrowserAutomation::shared();
    LocalFolderAccess* local = model.local();
    QPointer<FileBrowserModel> guarded(&model);
    const auto finish = [promise] { promise->finish(); };

    const std::optional<QString> requested = bridge.pendingLocalNavigation(connectionID);
    if (!requested) {
        consumeSelection(connectionID, model);
        finish();
        return future;
    }
    if (!local->hasAccess()) {
        bridge.storeLocalNavigation(
            connectionID,
            LocalOutcome::failed(automationText(
                "Orvel has no access to the local file system yet; grant a folder in the local panel first")));
        // A missing grant fails the navigation, but the pending selection is still answered,
        // unlike after a policy refusal.
        consumeSelection(connectionID, model);
        finish();
        return future;
    }

    if (*requested == QLatin1String("..")) {
        // Ends the call: a pending selection waits for the next request.
        const auto answer = [connectionID, guarded, finish] {
            if (guarded) {
                publish(connectionID, *guarded);
                const auto current = guarded->local()->currentURL();
                BrowserAutomation::shared().storeLocalNavigation(
                    connectionID, LocalOutcome::done(current ? automationPathOf(*current) : QStringLiteral("/")));
            }
            // Finishes even when the model is gone, otherwise the future would stay open.
            finish();
        };
        const auto before = local->currentURL();
        if (before) {
            // The parent is checked before moving, so a refused folder is not opened first and
            // left again.
            const QString parent = QFileInfo(automationPathOf(*before)).absolutePath();
            if (const std::optional<QString> refused = automationPolicyRefusal(parent, automationNavigationVerb)) {
                bridge.storeLocalNavigation(connectionID, LocalOutcome::failed(*refused));
                finish();
                return future;
            }
        }
        local->goUp();
        // goUp() does nothing at the root and then starts no listing. Waiting for one would leave
        // the request unanswered, so an unchanged folder is answered at once.
        if (local->currentURL() != before)
            afterNextListing(local, answer);
        else
            answer();
        return future;
    }

    const AutomationTarget target = resolveTarget(*requested, *local);
    if (target.failure) {
        bridge.storeLocalNavigation(connectionID, LocalOutcome::failed(*target.failure));
        finish();
        return future;
    }
    // Connected before the reload starts, so its listing cannot be missed.
    afterNextListing(local, [connectionID, guarded, finish, path = target.path] {
        if (guarded) {
            publish(connectionID, *guarded);
            const LocalFolderAccess& now = *guarded->local();
            // Reads the folder again because the panel may have moved on while the listing loaded;
            // `path` serves only when no folder is open.
            const auto current = now.currentURL();
            BrowserAutomation::shared().storeLocalNavigation(
                connectionID, now.errorMessage() ? LocalOutcome::failed(*now.errorMessage())
                                                 : LocalOutcome::done(current ? automationPathOf(*current) : path));
            consumeSelection(connectionID, *guarded);
        }
        finish();
    });
    local->setCurrentURL(QUrl::fromLocalFile(target.path));
    // setCurrentURL() merely records the folder and is silent when it is already current. The
    // reload produces the listing the answer waits for.
    local->reload();
    return future;
}
