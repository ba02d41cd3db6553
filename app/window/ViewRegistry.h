#pragma once

#include "library/records/ConnectionKind.h"

#include <QString>
#include <QStringList>

#include <functional>

class Connection;
class DefaultsSuite;
class ModelContext;
class QDialog;
class QWidget;
class TabModel;
class UIState;
class Workspace;

// The views of other areas that the main window places. Each area registers its factory at
// start-up; until one does, a labelled stand-in says what will be there.
class ViewRegistry {
public:
    // The pages and rails of the window, by what they show.
    enum class View {
        databaseDetail,
        dynamoDetail,
        gitRepository,
        svnWorkingCopy,
        sshTerminal,
        fileBrowser,
        databaseRail,
        dynamoRail,
        sidebar,
        connectionList,
        credentials,
        tunnels,
        secrets,
        automationLog,
        automationRequests,
    };

    // What a page or rail is made with. connection and model are set for a tab's views; the
    // preference keys name the stored values the view binds to, in the order the view reads them.
    struct ViewContext {
        UIState* ui = nullptr;
        ModelContext* context = nullptr;
        DefaultsSuite* suite = nullptr;
        Connection* connection = nullptr;
        TabModel* model = nullptr;
        QStringList preferenceKeys;
    };

    // Start-up seam: the factories are filled by each area's register…Area (window/areas/).
    using ViewFactory = std::function<QWidget*(const ViewContext& context)>;
    // The chooser of connection kinds: it sets the state's chosenDatabaseKind before it closes
    // when one was picked.
    using ChooserFactory = std::function<QDialog*(QWidget* parent, UIState& ui)>;
    // editing is none for a new connection, which starts with initialKind.
    using ConnectionEditorFactory =
        std::function<QDialog*(QWidget* parent, UIState& ui, Connection* editing, ConnectionKind initialKind)>;
    // editing is none for a new workspace; onCreate gets the workspace once it is saved.
    using WorkspaceEditorFactory =
        std::function<QDialog*(QWidget* parent, UIState& ui, ModelContext* context, Workspace* editing,
                               std::function<void(Workspace*)> onCreate)>;

    // The process's registry, made on first use with every entry a stand-in.
    static ViewRegistry& shared();

    void registerView(View view, ViewFactory factory);
    void registerDatabaseChooser(ChooserFactory factory);
    void registerConnectionEditor(ConnectionEditorFactory factory);
    void registerWorkspaceEditor(WorkspaceEditorFactory factory);
    // Every entry back to its stand-in.
    void reset();

    QWidget* makeView(View view, const ViewContext& context) const;
    QDialog* makeDatabaseChooser(QWidget* parent, UIState& ui) const;
    QDialog* makeConnectionEditor(QWidget* parent, UIState& ui, Connection* editing, ConnectionKind initialKind) const;
    QDialog* makeWorkspaceEditor(QWidget* parent, UIState& ui, ModelContext* context, Workspace* editing,
                                 std::function<void(Workspace*)> onCreate) const;

    // The stand-ins' object names are "standIn." and this.
    static QString viewName(View view);
    // The title a stand-in shows.
    static QString viewTitle(View view);
    static bool isStandIn(const QWidget* widget);

private:
    // Start-up seam: each view's and sheet's factory, registered by its area.
    std::function<QWidget*(const ViewContext&)> views_[int(View::automationRequests) + 1];
    ChooserFactory chooser_;
    ConnectionEditorFactory connectionEditor_;
    WorkspaceEditorFactory workspaceEditor_;
};
