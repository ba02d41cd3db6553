/*
 * Answers the tab verbs by reading or changing the window state on the GUI thread and encoding the
 * result as JSON. The two state verbs hop there directly and leave no audit entry, while open,
 * select and close go through one wrapper that times the body and records its reply, refusals
 * included. Inside a body the order is the same throughout: find the window or tab, return a
 * failure text if that did not work, then act and build the reply. Open searches the library
 * because its target need not have a tab yet; the others look among open tabs.
 */
#include "automation/verbs/window/UITabVerbs.h"

#include "automation/control/ControlReply.h"
#include "automation/control/MainHop.h"
#include "automation/verbs/window/UIAutomationCenter.h"
#include "automation/verbs/window/UITargets.h"
#include "automation/verbs/window/UIVerbs.h"
#include "editor/document/EditorSession.h"
#include "library/records/Connection.h"
#include "library/records/ConnectionKind.h"
#include "library/records/Workspace.h"
#include "shell/UIState.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QStringList>

#include <functional>

namespace {

using OJson = nlohmann::ordered_json;

std::string tabText(const QString& text) { return text.toStdString(); }

QString tabWindowNotUp() { return QStringLiteral("the app window is not up yet"); }

// The known kind's stored name; an unknown stored kind reads as postgres.
QString tabKindText(const Connection& connection) { return storedForm(connection.kind()); }

// A connection without a workspace gives an empty text, so the reply keeps its workspace field
// either way.
QString tabWorkspaceText(const Connection& connection) {
    const Workspace* w = connection.workspace();
    return w != nullptr ? w->name() : QString();
}

// The word home stands for no active connection, and select accepts the same word as a target.
QString activeTabName(const UIState& ui) {
    const Connection* active = ui.activeConnection();
    return active != nullptr ? active->name() : QStringLiteral("home");
}

bool isActiveTab(const UIState& ui, const Connection& connection) { return ui.activeConnectionID() == connection.id(); }

// The last path component, the whole path when that is empty.
QString tabDocumentName(const QString& path) {
    // For "/srv/app/main.cpp" the last slash is at 8 and the result is "main.cpp". A path without
    // a slash gives -1 and stays whole, and "/srv/app/" leaves nothing after the slash, so the
    // whole path is returned.
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const QString last = slash >= 0 ? path.mid(slash + 1) : path;
    return last.isEmpty() ? path : last;
}

// The format writes a literal Z, which is true only because the time is converted to UTC first:
// 14:30 at +02:00 becomes 12:30:00Z.
std::string tabIsoDate(const QDateTime& when) {
    return tabText(when.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ")));
}

// A template because the remote and local panels both pass their entries through here; an entry
// type needs name, path, isDirectory, size and a modified that can be tested and dereferenced.
template <typename Entry>
OJson tabEntryObjects(const QList<Entry>& entries) {
    OJson list = OJson::array();
    for (const Entry& e : entries) {
        OJson item;
        item["name"] = tabText(e.name);
        item["path"] = tabText(e.path);
        item["isDirectory"] = e.isDirectory;
        item["size"] = static_cast<int64_t>(e.size);
        // An absent or invalid date leaves the key out altogether, so a client must not expect
        // modified on every entry.
        if (e.modified && e.modified->isValid()) item["modified"] = tabIsoDate(*e.modified);
        list.push_back(std::move(item));
    }
    return list;
}

// Runs a changing verb's body on the GUI thread and records its reply.
QByteArray recordedTabVerb(ModelContext* context, const ControlRequest& request,
                           const std::function<QByteArray()>& body) {
    // The clock starts before the hop, so the recorded duration includes the time spent waiting
    // for the GUI thread.
    QElapsedTimer started;
    started.start();
    // The reply is the body's own return value, so the body has finished by the next line. That is
    // why the bodies may capture the request and context by reference.
    const QByteArray reply = runOnMain(body);
    // Runs after the body's hop has ended, since recording makes a hop of its own. The label is
    // left empty.
    UIVerbs::record(context, request.cmd, request, QString(), started, reply);
    return reply;
}

}  // namespace

// Lets other verbs list remote entries in the same shape tabState uses, without exposing the
// template.
nlohmann::ordered_json UITabVerbs::remoteEntryRecords(const QList<RemoteEntry>& entries) {
    return tabEntryObjects(entries);
}

QByteArray UITabVerbs::state() {
    // Everything is read in a single hop, so the tab list and the active tab describe the same
    // moment.
    return runOnMain([]() -> QByteArray {
        UIState* ui = UIAutomationCenter::shared().ui();
        if (ui == nullptr) return ControlReply::failure(tabWindowNotUp());
        OJson tabs = OJson::array();
        for (Connection* c : ui->openConnections()) {
            if (c == nullptr) continue;
            EditorSessionModel* session = ui->editorSession(*c);
            const QList<EditorDocumentState> docs =
                session != nullptr ? session->documentStates() : QList<EditorDocumentState>();
            // A tab without an editor session has an empty list here and reports 0 documents and 0
            // dirty ones.
            qint64 dirty = 0;
            for (const EditorDocumentState& d : docs)
                if (d.isDirty) ++dirty;
            OJson tab;
            tab["name"] = tabText(c->name());
            tab["workspace"] = tabText(tabWorkspaceText(*c));
            tab["kind"] = tabText(tabKindText(*c));
            tab["active"] = isActiveTab(*ui, *c);
            tab["documents"] = static_cast<int64_t>(docs.size());
            tab["dirtyDocuments"] = static_cast<int64_t>(dirty);
            tabs.push_back(std::move(tab));
        }
        OJson reply;
        reply["ok"] = true;
        reply["activeTab"] = tabText(activeTabName(*ui));
        reply["tabs"] = std::move(tabs);
        return ControlReply::encode(reply);
    });
}

QByteArray UITabVerbs::tabState(const ControlRequest& request) {
    return runOnMain([&]() -> QByteArray {
        const UITargets::OpenTab tab = UITargets::findOpenTab(request.connection, request.workspace);
        // A null connection is the sign of failure. When it is set, tab.ui is set too, so the code
        // below uses it without another check.
        if (tab.connection == nullptr) return ControlReply::failure(tab.failure);
        Connection& c = *tab.connection;
        OJson reply;
        reply["ok"] = true;
        reply["name"] = tabText(c.name());
        reply["workspace"] = tabText(tabWorkspaceText(c));
        reply["kind"] = tabText(tabKindText(c));
        reply["active"] = isActiveTab(*tab.ui, c);
        const UIAutomationCenter& center = UIAutomationCenter::shared();
        const auto remote = center.remoteBrowsers.constFind(c.id());
        // The key is written only when a remote panel is registered under this connection id. A
        // client can thus tell no panel (no browser key) from an empty folder (an empty entries
        // list).
        if (remote != center.remoteBrowsers.constEnd()) {
            OJson browser;
            browser["remoteDirectory"] = tabText(remote->directory);
            browser["entries"] = tabEntryObjects(remote->entries);
            browser["truncated"] = remote->isTruncated;
            if (remote->selectedPath) browser["selected"] = tabText(*remote->selectedPath);
            reply["browser"] = std::move(browser);
        }
        const auto local = center.localBrowsers.constFind(c.id());
        // Same rule for the local pane: no registered pane, no local key.
        if (local != center.localBrowsers.constEnd()) {
            OJson pane;
            pane["directory"] = tabText(local->directory);
            pane["hasAccess"] = local->hasAccess;
            pane["entries"] = tabEntryObjects(local->entries);
            if (local->selectedPath) pane["selected"] = tabText(*local->selectedPath);
            reply["local"] = std::move(pane);
        }
        OJson documents = OJson::array();
        // Reading the documents makes the tab's editor session when it had none.
        const auto* session = dynamic_cast<const EditorSession*>(tab.ui->editorSession(c));
        // Only an EditorSession offers the document list read here. With no session, or another
        // kind of model, documents stays an empty array rather than going missing.
        if (session != nullptr) {
            for (const std::shared_ptr<EditorDocument>& d : session->documents()) {
                OJson doc;
                doc["name"] = tabText(d->displayName());
                doc["path"] = tabText(d->identity().path);
                doc["isDirty"] = d->isDirty();
                doc["active"] = session->activeDocumentID() == d->id();
                documents.push_back(std::move(doc));
            }
        }
        reply["documents"] = std::move(documents);
        return ControlReply::encode(reply);
    });
}

QByteArray UITabVerbs::open(ModelContext* context, const ControlRequest& request) {
    return recordedTabVerb(context, request, [&]() -> QByteArray {
        UIState* ui = UIAutomationCenter::shared().ui();
        if (ui == nullptr) return ControlReply::failure(tabWindowNotUp());
        const UITargets::LibraryMatch match =
            UITargets::findLibraryConnection(context, request.connection, request.workspace);
        if (match.connection == nullptr) return ControlReply::failure(match.failure);
        Connection& c = *match.connection;
        // Tested before openTab, so a local folder is turned away with its own explanation and no
        // tab is attempted.
        if (c.kindRaw() == storedForm(ConnectionKind::localFolder))
            return ControlReply::failure(c.name() +
                                         QStringLiteral(" is a local folder, which opens in the file manager rather "
                                                        "than a tab"));
        // Refused (a kind this build lacks, a missing login): the connection carries why.
        if (!ui->openTab(c)) {
            const QString why = c.statusDetail();
            // The colon and reason are added only when there is a reason, so an empty status
            // detail ends the sentence after "as a tab".
            return ControlReply::failure(c.name() + QStringLiteral(" cannot be opened as a tab") +
                                         (why.isEmpty() ? QString() : QStringLiteral(": ") + why));
        }
        OJson reply;
        reply["ok"] = true;
        reply["name"] = tabText(c.name());
        reply["kind"] = tabText(tabKindText(c));
        reply["active"] = true;
        return ControlReply::encode(reply);
    });
}

QByteArray UITabVerbs::select(ModelContext* context, const ControlRequest& request) {
    return recordedTabVerb(context, request, [&]() -> QByteArray {
        UIState* ui = UIAutomationCenter::shared().ui();
        if (ui == nullptr) return ControlReply::failure(tabWindowNotUp());
        // Unlike the other tab verbs, a missing connection is no error here: it means home.
        const QString target = request.connection.value_or(QStringLiteral("home"));
        OJson reply;
        // An empty target and "home" in any letter case skip the lookup and fall through to the
        // home branch, so that word is never looked up as a connection name.
        if (!target.isEmpty() && QString::compare(target, QLatin1String("home"), Qt::CaseInsensitive) != 0) {
            const UITargets::OpenTab tab = UITargets::findOpenTab(target, request.workspace);
            if (tab.connection == nullptr) return ControlReply::failure(tab.failure);
            tab.ui->setActiveConnectionID(tab.connection->id());
            // Persisting comes after the change, so that the session is saved with the newly
            // selected tab.
            tab.ui->persistSession();
            reply["ok"] = true;
            reply["activeTab"] = tabText(tab.connection->name());
            return ControlReply::encode(reply);
        }
        // No id means no connection is active, which activeTabName reports as home.
        ui->setActiveConnectionID(std::nullopt);
        ui->persistSession();
        reply["ok"] = true;
        reply["activeTab"] = "home";
        return ControlReply::encode(reply);
    });
}

QByteArray UITabVerbs::close(ModelContext* context, const ControlRequest& request) {
    return recordedTabVerb(context, request, [&]() -> QByteArray {
        const UITargets::OpenTab tab = UITargets::findOpenTab(request.connection, request.workspace);
        if (tab.connection == nullptr) return ControlReply::failure(tab.failure);
        Connection& c = *tab.connection;
        QStringList dirty;
        EditorSessionModel* model = tab.ui->editorSession(c);
        // An EditorSession gives the real document path. Other models offer only their document
        // states, whose key takes the place of the path in the message.
        if (const auto* session = dynamic_cast<const EditorSession*>(model)) {
            for (const std::shared_ptr<EditorDocument>& d : session->documents())
                if (d->isDirty()) dirty.append(tabDocumentName(d->identity().path));
        } else if (model != nullptr) {
            for (const EditorDocumentState& d : model->documentStates())
                if (d.isDirty) dirty.append(tabDocumentName(d.key));
        }
        // The check comes before anything is closed, so a refusal leaves the tab as it was. With
        // /q/a.sql and /q/b.sql dirty the text reads "(a.sql, b.sql)". A missing force counts as
        // false.
        if (!dirty.isEmpty() && !request.force.value_or(false))
            return ControlReply::failure(c.name() + QStringLiteral(" has unsaved changes (") +
                                         dirty.join(QStringLiteral(", ")) +
                                         QStringLiteral("); pass force to discard them"));
        // The name is taken before closing, so the reply does not have to reach through c once the
        // tab is gone.
        const QString name = c.name();
        tab.ui->closeTab(c.id());
        OJson reply;
        reply["ok"] = true;
        reply["closed"] = tabText(name);
        // Read after the close, so it names whichever tab is active now, or home.
        reply["activeTab"] = tabText(activeTabName(*tab.ui));
        return ControlReply::encode(reply);
    });
}
