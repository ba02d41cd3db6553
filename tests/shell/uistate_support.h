/*
 * Lets a test drive the window's state without real databases, terminals or network, and read
 * afterwards what it did. recordingFactories binds one shared log into closures the state calls
 * when it needs a model, so shutdowns of different models land in one list in the order they
 * happened. The analytics and revealer recorders work through process-wide seams instead, and a
 * test has to install and replace them itself. LibraryObjects owns the records and must outlive
 * the state whose tabs point to them. The last two functions read and clear the session record in
 * the app-group defaults, which outlasts a single test, so it has to be forgotten before a check
 * that something was or was not saved.
 */
#pragma once

// Stand-ins for the tab models that record what the window's state does to them, and the
// library objects the tests open.

#include "common/prefs/DefaultsSuite.h"
#include "common/FileRevealer.h"
#include "library/records/Connection.h"
#include "library/records/Credential.h"
#include "library/records/Tag.h"
#include "library/records/Workspace.h"
#include "shell/SessionState.h"
#include "shell/TabModels.h"
#include "telemetry/analytics/AnalyticsSeam.h"

#include <QObject>
#include <QStringList>

#include <memory>
#include <mutex>

namespace uistatetest {

// Which models were shut down, in order: "<kind>:<connection name>".
using ShutdownLog = std::shared_ptr<QStringList>;

// Appends its tag exactly as given. recordingFactories passes the bare kind, so closing a tab with
// a database model adds "database". A second shutdown would add a second entry, which is how tests
// notice one.
class RecordingTabModel : public TabModel {
public:
    RecordingTabModel(QString tag, ShutdownLog log) : tag_(std::move(tag)), log_(std::move(log)) {}
    void shutdown() override { log_->append(tag_); }

private:
    QString tag_;
    ShutdownLog log_;
};

// Holds what the state sets in plain public fields, so a test can fill in documents beforehand and
// read the prompt afterwards. Nothing here reacts to a change: a pending prompt stays until
// someone replaces it.
class RecordingEditorSession : public EditorSessionModel {
public:
    explicit RecordingEditorSession(ShutdownLog log) : log_(std::move(log)) {}
    QList<EditorDocumentState> documentStates() const override { return documents; }
    bool closesTabWhenResolved() const override { return closes; }
    void setClosesTabWhenResolved(bool value) override { closes = value; }
    std::optional<PendingBulkClose> pendingBulkClose() const override { return pending; }
    void setPendingBulkClose(const std::optional<PendingBulkClose>& value) override { pending = value; }
    // Only logs. The documents are left in place, so a test that looks at them after a close still
    // sees what it put there.
    void requestCloseAll() override { log_->append(QStringLiteral("editor")); }

    QList<EditorDocumentState> documents;
    bool closes = false;
    std::optional<PendingBulkClose> pending;

private:
    ShutdownLog log_;
};

class RecordingFileBrowser : public FileBrowserTabModel {
public:
    explicit RecordingFileBrowser(ShutdownLog log) : log_(std::move(log)) {}
    void shutdown() override { log_->append(QStringLiteral("files")); }
    void setContextLabel(const QString& value) override { label = value; }
    void setLocalFolder(const QString& path) override { folder = path; }
    QList<TransferJobState> transferJobStates() const override { return jobs; }

    // Empty until the state sets them, so an empty folder after creation means that no start
    // folder was chosen.
    QString label;
    QString folder;
    QList<TransferJobState> jobs;

private:
    ShutdownLog log_;
};

class RecordingNotes : public WorkspaceNotesTabModel {
public:
    // session_ is declared before log_ and so is initialized first: it copies the pointer before
    // log_ moves it away. Swapping the two members would hand the session an empty log.
    explicit RecordingNotes(ShutdownLog log) : session_(log), log_(std::move(log)) {}
    void shutdown() override { log_->append(QStringLiteral("notes")); }
    // The interface asks for a mutable session from a const method, and the session is a direct
    // member here, so the const is cast off.
    EditorSessionModel* session() const override { return const_cast<RecordingEditorSession*>(&session_); }
    RecordingEditorSession& recordingSession() { return session_; }

private:
    RecordingEditorSession session_;
    ShutdownLog log_;
};

// The closures capture the log by value and share its ownership, so it stays alive as long as the
// factories or a model made by them.
inline TabModelFactories recordingFactories(const ShutdownLog& log) {
    TabModelFactories f;
    // A factory for factories: it fixes the kind and returns a closure that ignores the connection
    // it is called with. Two connections therefore log the same tag.
    const auto forKind = [log](const QString& kind) {
        return [log, kind](Connection&) -> std::unique_ptr<TabModel> {
            return std::make_unique<RecordingTabModel>(kind, log);
        };
    };
    f.database = forKind(QStringLiteral("database"));
    f.terminal = forKind(QStringLiteral("terminal"));
    f.git = forKind(QStringLiteral("git"));
    f.svn = forKind(QStringLiteral("svn"));
    f.dynamo = forKind(QStringLiteral("dynamo"));
    f.fileBrowser = [log] { return std::make_unique<RecordingFileBrowser>(log); };
    f.editorSession = [log] { return std::make_unique<RecordingEditorSession>(log); };
    f.workspaceNotes = [log] { return std::make_unique<RecordingNotes>(log); };
    // The return type is spelled out because the lambda would otherwise return a pointer to the
    // derived class.
    f.projectFiles = [log]() -> std::unique_ptr<TabModel> {
        return std::make_unique<RecordingTabModel>(QStringLiteral("projectFiles"), log);
    };
    return f;
}

struct SentEvent {
    QString name;
    AnalyticsParameters parameters;
};

// Reports itself active so that events are sent at all. Both methods take the mutex, so an event
// from another thread cannot collide with a read.
class RecordingAnalytics : public AnalyticsSeam {
public:
    bool isActive() const override { return true; }
    void send(const QString& name, const AnalyticsParameters& parameters) override {
        std::lock_guard<std::mutex> hold(mutex);
        sent.append({name, parameters});
    }
    QList<SentEvent> take() {
        std::lock_guard<std::mutex> hold(mutex);
        // Leaves an empty list behind, so each call yields just the events sent since the one
        // before.
        return std::exchange(sent, {});
    }

private:
    std::mutex mutex;
    QList<SentEvent> sent;
};

class RecordingRevealer : public FileRevealer {
public:
    void revealFolder(const QString& path) override { folders.append(path); }
    void revealFile(const QString& path) override { files.append(path); }
    // The path is recorded even when the reveal is set to fail, and the callback runs before this
    // returns, so a test can look at the outcome straight after the call.
    void revealFolderOrReport(const QString& path, Failed failed) override {
        folders.append(path);
        if (fails && failed) failed();
    }
    QStringList folders;
    QStringList files;
    // Nothing could show a folder.
    bool fails = false;
};

// Library objects without a store, owned by one parent.
class LibraryObjects {
public:
    // Built as postgres, then given the raw kind. That makes text no known kind matches possible,
    // such as "futureKind".
    Connection* connection(const QString& name, const QString& kindRaw = QStringLiteral("postgres"),
                           Workspace* workspace = nullptr) {
        auto* c = new Connection(QUuid::createUuid(), name, QString(), ConnectionKind::postgres, false, QString(),
                                 workspace, nullptr);
        c->setKindRaw(kindRaw);
        c->setParent(&owner);
        return c;
    }
    // A connection of a kind that needs no credential, so it opens as it is.
    Connection* openable(const QString& name, Workspace* workspace = nullptr) {
        return connection(name, QStringLiteral("sqlite"), workspace);
    }
    Workspace* workspace(const QString& name, bool isDefault = false) {
        auto* w = new Workspace(QUuid::createUuid(), name, isDefault, 0);
        w->setParent(&owner);
        return w;
    }
    Tag* tag(const QString& name) {
        auto* t = new Tag(name, 0);
        t->setParent(&owner);
        return t;
    }
    Credential* credential(const QString& label) {
        auto* c = new Credential(label, CredentialType::usernamePassword, QStringLiteral("me"), QString(), 0);
        c->setParent(&owner);
        return c;
    }

    // Deletes its children when destroyed, and a record deleted earlier by a test detaches itself
    // first, so nothing is freed twice.
    QObject owner;
};

// The session record as stored in the app-group suite, or none.
inline std::optional<SessionState> storedSession() {
    // No stored bytes gives an empty optional, which tests read as "nothing was saved". A saved
    // session without tabs is different: it has a record, with an empty list.
    const auto bytes = appGroupDefaults().data(QString::fromLatin1(SessionState::storageKey));
    if (!bytes) return std::nullopt;
    return SessionState::fromJsonText(*bytes);
}

inline void forgetStoredSession() { appGroupDefaults().remove(QString::fromLatin1(SessionState::storageKey)); }

}  // namespace uistatetest
