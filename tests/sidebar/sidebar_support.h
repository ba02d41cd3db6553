#pragma once

// Shared by the list column's tests: a real library store (in memory, or a file another
// process can lock) with helpers that make its objects, and the model's inputs as the view
// derives them from the window's state.

#include "library/records/Connection.h"
#include "library/records/Credential.h"
#include "library/LibrarySchema.h"
#include "library/records/Tag.h"
#include "library/records/Workspace.h"
#include "library/records/WorkspaceNote.h"
#include "library/records/WorkspaceSecret.h"
#include "library/store/ModelContainer.h"
#include "library/store/ModelContext.h"
#include "shell/UIState.h"
#include "sidebar/ConnectionListModel.h"
#include "sidebar/ui/SidebarSheets.h"
#include "support/TestEnv.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QLocale>
#include <QMessageBox>
#include <QUuid>

#include <functional>
#include <memory>

namespace sidebartest {

// The library's own models; the store tests of the other areas add theirs.
inline Schema librarySchema() {
    SchemaRegistry registry;
    OrvelSchemaV1::registerLibraryModels(registry);
    QStringList names = OrvelSchemaV1::modelNames();
    names.removeAll(QStringLiteral("AgentAuditEntry"));
    names.removeAll(QStringLiteral("ActivityEvent"));
    QString error;
    const auto schema = registry.schema(OrvelSchemaV1::name(), OrvelSchemaV1::version(), names, &error);
    if (!schema) qFatal("schema: %s", qPrintable(error));
    return *schema;
}

// A fresh store file in the test's home.
inline QString storeFile() {
    const QString folder = QString::fromStdString(orveltest::testHome()) + QStringLiteral("/stores");
    QDir().mkpath(folder);
    return folder + QLatin1Char('/') + QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".store");
}

struct Library {
    std::unique_ptr<ModelContainer> container;
    ModelContext* context = nullptr;
    QString path;
    int made = 0;

    // In memory without a path; on disk with one (so another process can hold its lock).
    explicit Library(const QString& file = QString()) : path(file) {
        StoreError error;
        StoreConfiguration configuration =
            file.isEmpty() ? StoreConfiguration::memory() : StoreConfiguration::file(file);
        configuration.busyTimeoutMs = 200;
        container = ModelContainer::open(librarySchema(), configuration, &error);
        if (!container) qFatal("store: %s", qPrintable(error.message));
        context = container->mainContext();
    }

    // Each new object is a second younger than the one before, so "oldest first" is the order
    // of making.
    QDateTime next() { return QDateTime::fromSecsSinceEpoch(1'700'000'000 + made++, Qt::UTC); }

    Workspace* workspace(const QString& name) {
        auto* w = new Workspace(QUuid::createUuid(), name, false, 0);
        w->setCreatedAt(next());
        context->insert(w);
        return w;
    }
    Connection* connection(const QString& name, const QString& kindRaw = QStringLiteral("postgres"),
                           Workspace* workspace = nullptr, const QString& detail = QString()) {
        auto* c = new Connection(QUuid::createUuid(), name, detail, ConnectionKind::postgres, false, QString(),
                                 workspace, nullptr);
        c->setKindRaw(kindRaw);
        c->setCreatedAt(next());
        context->insert(c);
        return c;
    }
    Tag* tag(const QString& name, qint64 colorIndex = 0) {
        auto* t = new Tag(name, colorIndex);
        t->setCreatedAt(next());
        context->insert(t);
        return t;
    }
    Credential* credential(const QString& label, const QString& identity = QString()) {
        auto* c = new Credential(label, CredentialType::usernamePassword, identity, QString(), 0);
        c->setCreatedAt(next());
        context->insert(c);
        return c;
    }
    WorkspaceSecret* secret(const QString& name, const QString& envVar, const QString& service, Workspace* workspace) {
        auto* s = new WorkspaceSecret(name, service, envVar, workspace);
        s->setCreatedAt(next());
        context->insert(s);
        return s;
    }
    WorkspaceNote* note(const QString& title, Workspace* workspace) {
        auto* n = new WorkspaceNote(title, QString(), workspace);
        context->insert(n);
        return n;
    }
    void save() {
        const auto error = context->save();
        if (error) qFatal("save: %s", qPrintable(error->message));
    }
    template <typename T>
    QList<T*> all() const {
        FetchDescriptor<T> d;
        d.sortBy = {{QStringLiteral("createdAt"), true}};
        return context->fetch<T>(d);
    }
};

// The model's inputs from the window's state and the library, the way the list view makes them.
inline ConnectionListModel::Inputs inputsFor(const UIState& ui, const Library& library, int notesFolderFiles = 0) {
    ConnectionListModel::Inputs in;
    in.selection = ui.selection();
    in.searchText = ui.searchText();
    in.workspaces = library.all<Workspace>();
    in.connections = library.all<Connection>();
    in.tags = library.all<Tag>();
    FetchDescriptor<Credential> byLabel;
    byLabel.sortBy = {{QStringLiteral("label"), true}};
    in.credentials = library.context->fetch<Credential>(byLabel);
    in.visibleConnections = ui.visibleConnections(in.connections);
    in.impliedWorkspace = ui.selectedWorkspace(in.workspaces, in.connections);
    in.notesFolderFileCount = notesFolderFiles;
    return in;
}

// Waits (generously) for a visible message box of that name under the widget.
inline QMessageBox* waitForMessageBox(QWidget& parent, const QString& name) {
    const QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired()) {
        for (QMessageBox* box : parent.findChildren<QMessageBox*>(name))
            if (box->isVisible()) return box;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return nullptr;
}

// The locale the expected texts are written in.
struct EnglishLocale {
    EnglishLocale() : before(QLocale()) { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
    ~EnglishLocale() { QLocale::setDefault(before); }
    QLocale before;
};

// The other areas' sheets as a test answers them; an entry left empty offers nothing.
struct SheetsDouble : SidebarSheets {
    std::function<QDialog*(Workspace*, QWidget*)> onSecrets;
    std::function<QDialog*(Workspace*, const QString&, std::function<void()>, QWidget*)> onScan;

    bool offersSecrets() const override { return bool(onSecrets); }
    QDialog* secrets(Workspace* workspace, QWidget* parent) override {
        return onSecrets ? onSecrets(workspace, parent) : nullptr;
    }
    QDialog* scan(Workspace* workspace, const QString& root, std::function<void()> onFinish, QWidget* parent) override {
        return onScan ? onScan(workspace, root, std::move(onFinish), parent) : nullptr;
    }
};

}  // namespace sidebartest
