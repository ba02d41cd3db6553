/*
 * Answers requests to open, select, save and close documents in the editor of a connection's tab,
 * replying with encoded JSON. Work on the window's state runs on the GUI thread through runOnMain
 * while the calling thread waits for the result. Open, select and close do all of it in one hop
 * through editorRecordedVerb. Save can't, because the save itself needs the GUI thread: it lists
 * document ids in one hop, then has editorSaveDocument start each save, wait off the GUI thread
 * and read the result in a further hop. Select, save and close find a document through
 * matchDocument.
 */
#include "automation/verbs/window/UIEditorVerbs.h"

#include "automation/control/ControlReply.h"
#include "automation/control/MainHop.h"
#include "automation/verbs/window/UIAutomationCenter.h"
#include "automation/verbs/window/UITargets.h"
#include "automation/verbs/window/UIVerbs.h"
#include "common/threads/FutureDelivery.h"
#include "editor/document/EditorDocument.h"
#include "editor/document/EditorSession.h"
#include "files/backends/RemoteDocumentFactory.h"
#include "library/records/Connection.h"
#include "library/records/ConnectionKind.h"
#include "library/store/ModelContext.h"
#include "shell/UIState.h"

#include <QElapsedTimer>
#include <QFuture>
#include <QList>
#include <QUuid>

#include <functional>
#include <semaphore>

namespace {

using EditorJson = nlohmann::ordered_json;

std::string editorText(const QString& text) { return text.toStdString(); }

QString editorNoMatch(const QString& text) { return QStringLiteral("no open document matching ") + text; }

// Null covers two cases: the tab has no editor session, or it has one of another type. Callers
// must test for it before use.
EditorSession* editorSessionOf(UIState& ui, Connection& connection) {
    return dynamic_cast<EditorSession*>(ui.editorSession(connection));
}

QString editorNoEditor(const Connection& connection) { return connection.name() + QStringLiteral(" has no editor"); }

// Runs the body on the GUI thread and records its reply with the label.
QByteArray editorRecordedVerb(ModelContext* context, const ControlRequest& request, const QString& label,
                              const std::function<QByteArray()>& body) {
    // Started before the hop, so the recorded time includes any wait for the GUI thread to become
    // free.
    QElapsedTimer started;
    started.start();
    const QByteArray reply = runOnMain(body);
    UIVerbs::record(context, request.cmd, request, label, started, reply);
    return reply;
}

// What one document's save came to.
struct EditorSaveOutcome {
    // Taken from the document while it is at hand, since the outcome is read after the document
    // has been let go.
    QString name;
    bool ok = false;
    // Stays empty on success, and also on a failure for which the document holds no error.
    QString message;
};

// The open document with the id, in any open tab; GUI thread.
std::shared_ptr<EditorDocument> editorDocumentWithID(const QUuid& id) {
    // Looked up afresh for each save, because tabs and documents may have closed since the id was
    // listed. Null means that no open tab holds the document now.
    UIState* ui = UIAutomationCenter::shared().ui();
    if (ui == nullptr) return nullptr;
    for (Connection* c : ui->openConnections()) {
        if (c == nullptr) continue;
        EditorSession* session = editorSessionOf(*ui, *c);
        if (session == nullptr) continue;
        if (std::shared_ptr<EditorDocument> d = session->sharedDocument(id)) return d;
    }
    return nullptr;
}

QString editorSaveFailureText(const EditorDocument& document) {
    const DocumentSaveState& state = document.saveState();
    // States other than failed and conflict give an empty text, so an error left in the state is
    // not reported for them. With an error message "disk full" and a hint "free some space", the
    // result is "disk full -- free some space".
    if (state.kind != DocumentSaveState::Kind::failed && state.kind != DocumentSaveState::Kind::conflict) return {};
    if (!state.error) return {};
    return state.error->message + (state.error->hint ? QStringLiteral(" -- ") + *state.error->hint : QString());
}

// Whether automation may write the document's source: documents of a connection follow its
// access mode like every other changing verb; GUI thread.
std::optional<QString> editorSaveRefusal(ModelContext* context, const EditorDocument& document) {
    // A document with no connection has no access mode to follow, so it is never refused here.
    const std::optional<QUuid>& connectionID = document.identity().connectionID;
    if (!connectionID) return std::nullopt;
    // Both a null context and a connection that is not found fall through to the refusal below:
    // when the access mode can't be looked up, the save doesn't go ahead.
    if (context != nullptr)
        for (Connection* c : context->fetch<Connection>())
            if (c != nullptr && c->id() == *connectionID) return UITargets::writeRefusal(*c);
    return QStringLiteral("the connection of ") + document.displayName() +
           QStringLiteral(" is no longer in the library");
}

// Saves one document without overwriting a changed source; an endpoint worker, never the GUI
// thread, which the save needs.
EditorSaveOutcome editorSaveDocument(ModelContext* context, const QUuid& id) {
    // Filled on the GUI thread once the save has ended.
    struct Saving {
        // Starts at zero, so acquire blocks until the delivery callback releases it.
        std::binary_semaphore ended{0};
        bool ok = false;
    };
    struct EditorSaveStart {
        bool found = false;
        QString name;
        std::optional<QString> refused;
        // Keeps the document alive across the save, so its save state can still be read if its tab
        // closes meanwhile.
        std::shared_ptr<EditorDocument> document;
    };
    // Shared with the callback, which holds its own reference, so the semaphore exists for as long
    // as either side uses it.
    auto saving = std::make_shared<Saving>();
    // The lambda may capture by reference because runOnMain returns its result, so this frame
    // outlives the call.
    EditorSaveStart started = runOnMain([&]() -> EditorSaveStart {
        EditorSaveStart s;
        s.document = editorDocumentWithID(id);
        if (!s.document) return s;
        s.found = true;
        s.name = s.document->displayName();
        // Checked in the same hop that starts the save, so nothing else on the GUI thread can
        // change the access mode in between.
        s.refused = editorSaveRefusal(context, *s.document);
        if (!s.refused)
            // The centre lives as long as the process, so the answer always comes.
            deliverFuture(s.document->save(false), &UIAutomationCenter::shared(), [saving](std::optional<bool> ok) {
                // An empty answer counts as a failed save. The flag is set before the release, so
                // the waiting thread is sure to see it after acquire.
                saving->ok = ok.value_or(false);
                saving->ended.release();
            });
        return s;
    });
    if (!started.found)
        return {QStringLiteral("?"), false, QStringLiteral("the document closed before it could be saved")};
    // No save was started in this case, so waiting on the semaphore would never end. The document
    // still has to be let go on the GUI thread.
    if (started.refused) {
        runOnMain([&] { started.document.reset(); });
        return {started.name, false, *started.refused};
    }
    // Must stay off the GUI thread: the save and its callback need that thread, and blocking it
    // here would deadlock.
    saving->ended.acquire();
    const QString message = runOnMain([&] {
        const QString text = editorSaveFailureText(*started.document);
        // The document is let go on the GUI thread, where it lives.
        started.document.reset();
        return text;
    });
    return {started.name, saving->ok, message};
}

}  // namespace

// An exact path in any document wins over a display name in any other, hence two passes. With
// /a/Notes.txt and /b/notes.txt open and shown by file name, "notes.txt" matches no path and gives
// whichever comes first in the session, while "/b/notes.txt" always gives the second.
std::shared_ptr<EditorDocument> UIEditorVerbs::matchDocument(const QString& text, const EditorSession& session) {
    for (const std::shared_ptr<EditorDocument>& d : session.documents())
        if (d->identity().path == text) return d;
    for (const std::shared_ptr<EditorDocument>& d : session.documents())
        if (QString::compare(d->displayName(), text, Qt::CaseInsensitive) == 0) return d;
    return nullptr;
}

QByteArray UIEditorVerbs::open(ModelContext* context, const ControlRequest& request) {
    // The remote path is used when path is absent, not when it is present but empty; an empty path
    // ends in the failure below.
    const QString path = request.path ? *request.path : request.remotePath.value_or(QString());
    if (path.isEmpty()) return ControlReply::failure(QStringLiteral("missing path"));
    return editorRecordedVerb(context, request, path, [&]() -> QByteArray {
        UIState* ui = UIAutomationCenter::shared().ui();
        if (ui == nullptr) return ControlReply::failure(QStringLiteral("the app window is not up yet"));
        const UITargets::LibraryMatch match =
            UITargets::findLibraryConnection(context, request.connection, request.workspace);
        if (match.connection == nullptr) return ControlReply::failure(match.failure);
        Connection& c = *match.connection;
        // Made before the tab is opened, so a kind of connection without editor support fails
        // without changing the window.
        std::shared_ptr<DocumentBackend> backend = makeRemoteDocumentBackend(c, path);
        if (!backend)
            return ControlReply::failure(displayName(c.kind()) +
                                         QStringLiteral(" files cannot be opened in the editor"));
        if (!ui->openTab(c)) {
            const QString why = c.statusDetail();
            return ControlReply::failure(c.name() + QStringLiteral(" cannot be opened as a tab") +
                                         (why.isEmpty() ? QString() : QStringLiteral(": ") + why));
        }
        EditorSession* session = editorSessionOf(*ui, c);
        if (session == nullptr) return ControlReply::failure(editorNoEditor(c));
        const std::shared_ptr<EditorDocument> document = session->open(std::move(backend), -1);
        EditorJson reply;
        reply["ok"] = true;
        reply["name"] = editorText(document->displayName());
        reply["path"] = editorText(document->identity().path);
        reply["tab"] = editorText(c.name());
        return ControlReply::encode(reply);
    });
}

QByteArray UIEditorVerbs::select(ModelContext* context, const ControlRequest& request) {
    return editorRecordedVerb(context, request, request.path.value_or(QString()), [&]() -> QByteArray {
        const UITargets::OpenTab tab = UITargets::findOpenTab(request.connection, request.workspace);
        if (tab.connection == nullptr) return ControlReply::failure(tab.failure);
        // The tab comes to the front before the document is looked up, so a request that then
        // fails to match still leaves this tab active.
        tab.ui->setActiveConnectionID(tab.connection->id());
        tab.ui->persistSession();
        EditorSession* session = editorSessionOf(*tab.ui, *tab.connection);
        if (session == nullptr) return ControlReply::failure(editorNoEditor(*tab.connection));
        // A request without a path shows the files view. The word is compared before any document,
        // so a document displayed as "files" has to be selected by its path.
        const QString target = request.path.value_or(QStringLiteral("files"));
        EditorJson reply;
        if (QString::compare(target, QLatin1String("files"), Qt::CaseInsensitive) == 0) {
            session->setActiveDocumentID(std::nullopt);
            reply["ok"] = true;
            reply["showing"] = "files";
            return ControlReply::encode(reply);
        }
        const std::shared_ptr<EditorDocument> document = matchDocument(target, *session);
        if (!document) return ControlReply::failure(editorNoMatch(target));
        session->setActiveDocumentID(document->id());
        reply["ok"] = true;
        reply["showing"] = editorText(document->displayName());
        return ControlReply::encode(reply);
    });
}

// Keeps its own timer and record instead of using editorRecordedVerb, which would run the whole
// body on the GUI thread and so block the saves it waits for.
QByteArray UIEditorVerbs::save(ModelContext* context, const ControlRequest& request) {
    QElapsedTimer started;
    started.start();
    const QString label = request.path.value_or(QString());
    struct EditorToSave {
        // Ids rather than pointers, so this thread holds no documents between hops; each is found
        // again when its turn comes.
        QList<QUuid> ids;
        QString failure;
        // Set only once the session was searched. It tells "nothing to save" from a default
        // result, which has no ids and no failure either.
        bool looked = false;
    };
    const EditorToSave listed = runOnMain([&]() -> EditorToSave {
        const UITargets::OpenTab tab = UITargets::findOpenTab(request.connection, request.workspace);
        if (tab.connection == nullptr) return {{}, tab.failure};
        EditorSession* session = editorSessionOf(*tab.ui, *tab.connection);
        if (session == nullptr) return {{}, editorNoEditor(*tab.connection)};
        // A named document is saved even if it has no changes. A missing or empty path means every
        // document with unsaved changes in this tab.
        if (request.path && !request.path->isEmpty()) {
            const std::shared_ptr<EditorDocument> document = matchDocument(*request.path, *session);
            if (!document) return {{}, editorNoMatch(*request.path)};
            return {{document->id()}, {}, true};
        }
        QList<QUuid> dirty;
        for (const std::shared_ptr<EditorDocument>& d : session->documents())
            if (d->isDirty()) dirty.append(d->id());
        return {dirty, {}, true};
    });
    QByteArray reply;
    // Must come before the test for empty ids, which would otherwise report success for a lookup
    // that never ran.
    if (!listed.looked && listed.failure.isEmpty() && listed.ids.isEmpty()) {
        reply = MainHop::quittingReply();
    } else if (!listed.failure.isEmpty()) {
        reply = ControlReply::failure(listed.failure);
    } else if (listed.ids.isEmpty()) {
        EditorJson nothing;
        nothing["ok"] = true;
        nothing["saved"] = EditorJson::array();
        nothing["note"] = "nothing had unsaved changes";
        reply = ControlReply::encode(nothing);
    } else {
        EditorJson saved = EditorJson::array();
        EditorJson failed = EditorJson::array();
        // Strictly one after another, each in a task of its own that this thread waits for.
        for (const QUuid& id : listed.ids) {
            const EditorSaveOutcome outcome = waitForReply([&] { return editorSaveDocument(context, id); });
            if (outcome.ok) {
                saved.push_back(editorText(outcome.name));
            } else {
                EditorJson record;
                record["name"] = editorText(outcome.name);
                record["error"] = editorText(outcome.message);
                failed.push_back(std::move(record));
            }
        }
        EditorJson answer;
        // One failure makes the whole reply not ok, yet the documents that did save are still
        // listed. If one of three fails, saved has two names, failed has one record and the error
        // reads "1 document did not save".
        answer["ok"] = failed.empty();
        answer["saved"] = std::move(saved);
        if (!failed.empty()) {
            // Counted before the move, which leaves the array without its records.
            const size_t count = failed.size();
            answer["failed"] = std::move(failed);
            answer["error"] = std::to_string(count) + " document" + (count == 1 ? "" : "s") + " did not save";
        }
        reply = ControlReply::encode(answer);
    }
    UIVerbs::record(context, request.cmd, request, label, started, reply);
    return reply;
}

QByteArray UIEditorVerbs::close(ModelContext* context, const ControlRequest& request) {
    return editorRecordedVerb(context, request, request.path.value_or(QString()), [&]() -> QByteArray {
        const UITargets::OpenTab tab = UITargets::findOpenTab(request.connection, request.workspace);
        if (tab.connection == nullptr) return ControlReply::failure(tab.failure);
        EditorSession* session = editorSessionOf(*tab.ui, *tab.connection);
        if (session == nullptr) return ControlReply::failure(editorNoEditor(*tab.connection));
        const QString path = request.path.value_or(QString());
        if (path.isEmpty()) return ControlReply::failure(QStringLiteral("missing path"));
        const std::shared_ptr<EditorDocument> document = matchDocument(path, *session);
        if (!document) return ControlReply::failure(editorNoMatch(path));
        const QString name = document->displayName();
        // Unsaved changes are lost only when force is passed; without it the document stays open
        // and the reply says why.
        if (document->isDirty()) {
            if (!request.force.value_or(false))
                return ControlReply::failure(name + QStringLiteral(" has unsaved changes; save it or pass force"));
            document->discardDraft();
            session->close(document);
        } else {
            session->requestClose(document);
        }
        EditorJson reply;
        reply["ok"] = true;
        reply["closed"] = editorText(name);
        // Read after the close call, so it counts what the session holds at that point.
        reply["remaining"] = static_cast<int64_t>(session->documents().size());
        return ControlReply::encode(reply);
    });
}
