/*
 * Hands out the window's pages, rails and sheets through factories that are registered at start-up
 * and looked up at each request. Each make method calls its factory when one is set and otherwise
 * builds a labelled placeholder, so callers get a widget before any area has registered.
 * Registering changes what later calls make and leaves widgets already handed out as they are.
 * Placeholders carry an object name with a common prefix, which isStandIn() tests for.
 */
#include "window/ViewRegistry.h"

#include "widgets/ui/UiStyle.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QVBoxLayout>

namespace {

// The page is made without a parent, so the caller has to place it or delete it. The keys are
// stored as a dynamic property, which lets the placeholder show which preferences the view was to
// be given.
QWidget* standInPage(const QString& name, const QString& title, const QStringList& keys) {
    auto* page = new QWidget();
    page->setObjectName(QStringLiteral("standIn.") + name);
    page->setProperty("preferenceKeys", keys);
    auto* layout = new QVBoxLayout(page);
    QLabel* label = UiStyle::plainLabel(title);
    label->setObjectName(QStringLiteral("standInTitle"));
    label->setAlignment(Qt::AlignCenter);
    label->setFont(UiStyle::font(15, QFont::DemiBold));
    QLabel* note = UiStyle::plainLabel(QObject::tr("Not available in this version yet."));
    note->setAlignment(Qt::AlignCenter);
    UiStyle::setTextColor(note, UiStyle::secondary(note->palette()));
    // Equal stretches above and below keep the two labels in the vertical middle.
    layout->addStretch(1);
    layout->addWidget(label);
    layout->addWidget(note);
    layout->addStretch(1);
    return page;
}

QDialog* standInSheet(QWidget* parent, const QString& name, const QString& title) {
    auto* sheet = new QDialog(parent);
    sheet->setObjectName(QStringLiteral("standIn.") + name);
    sheet->setWindowTitle(title);
    auto* layout = new QVBoxLayout(sheet);
    layout->addWidget(UiStyle::plainLabel(title));
    layout->addWidget(UiStyle::plainLabel(QObject::tr("Not available in this version yet.")));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, sheet);
    // The Close button has the reject role, so a click emits rejected and ends the dialog through
    // reject(). That emits finished, which SheetPresenter relies on to clear its state.
    QObject::connect(buttons, &QDialogButtonBox::rejected, sheet, &QDialog::reject);
    layout->addWidget(buttons);
    sheet->resize(420, 160);
    return sheet;
}

}  // namespace

// Built on the first call and kept until the process ends, so references to it can be held, as
// SheetPresenter does.
ViewRegistry& ViewRegistry::shared() {
    static ViewRegistry registry;
    return registry;
}

void ViewRegistry::registerView(View view, ViewFactory factory) { views_[int(view)] = std::move(factory); }

void ViewRegistry::registerDatabaseChooser(ChooserFactory factory) { chooser_ = std::move(factory); }

void ViewRegistry::registerConnectionEditor(ConnectionEditorFactory factory) { connectionEditor_ = std::move(factory); }

void ViewRegistry::registerWorkspaceEditor(WorkspaceEditorFactory factory) { workspaceEditor_ = std::move(factory); }

void ViewRegistry::reset() {
    for (auto& v : views_) v = nullptr;
    chooser_ = nullptr;
    connectionEditor_ = nullptr;
    workspaceEditor_ = nullptr;
}

QWidget* ViewRegistry::makeView(View view, const ViewContext& context) const {
    if (const auto& factory = views_[int(view)]) return factory(context);
    return standInPage(viewName(view), viewTitle(view), context.preferenceKeys);
}

QDialog* ViewRegistry::makeDatabaseChooser(QWidget* parent, UIState& ui) const {
    if (chooser_) return chooser_(parent, ui);
    return standInSheet(parent, QStringLiteral("databaseChooser"), QObject::tr("New Connection"));
}

QDialog* ViewRegistry::makeConnectionEditor(QWidget* parent, UIState& ui, Connection* editing,
                                            ConnectionKind initialKind) const {
    if (connectionEditor_) return connectionEditor_(parent, ui, editing, initialKind);
    return standInSheet(parent, QStringLiteral("connectionEditor"),
                        editing ? QObject::tr("Edit Connection")
                                : QObject::tr("New %1 Connection").arg(displayName(initialKind)));
}

QDialog* ViewRegistry::makeWorkspaceEditor(QWidget* parent, UIState& ui, ModelContext* context, Workspace* editing,
                                           std::function<void(Workspace*)> onCreate) const {
    if (workspaceEditor_) return workspaceEditor_(parent, ui, context, editing, std::move(onCreate));
    return standInSheet(parent, QStringLiteral("workspaceEditor"), QObject::tr("New Workspace"));
}

// These names go into object names and are not translated, unlike the titles below, so a lookup by
// name works in any language.
QString ViewRegistry::viewName(View view) {
    switch (view) {
    case View::databaseDetail:
        return QStringLiteral("databaseDetail");
    case View::dynamoDetail:
        return QStringLiteral("dynamoDetail");
    case View::gitRepository:
        return QStringLiteral("gitRepository");
    case View::svnWorkingCopy:
        return QStringLiteral("svnWorkingCopy");
    case View::sshTerminal:
        return QStringLiteral("sshTerminal");
    case View::fileBrowser:
        return QStringLiteral("fileBrowser");
    case View::databaseRail:
        return QStringLiteral("databaseRail");
    case View::dynamoRail:
        return QStringLiteral("dynamoRail");
    case View::sidebar:
        return QStringLiteral("sidebar");
    case View::connectionList:
        return QStringLiteral("connectionList");
    case View::credentials:
        return QStringLiteral("credentials");
    case View::tunnels:
        return QStringLiteral("tunnels");
    case View::secrets:
        return QStringLiteral("secrets");
    case View::automationLog:
        return QStringLiteral("automationLog");
    case View::automationRequests:
        return QStringLiteral("automationRequests");
    }
    // Reached only by a value outside the enumeration; the switch has no default, so a compiler
    // can point out an enumerator without a case.
    return QString();
}

// Translated at each call, so the text follows the translator installed at that moment.
QString ViewRegistry::viewTitle(View view) {
    switch (view) {
    case View::databaseDetail:
        return QObject::tr("Database");
    case View::dynamoDetail:
        return QObject::tr("Amazon DynamoDB");
    case View::gitRepository:
        return QObject::tr("Git Repository");
    case View::svnWorkingCopy:
        return QObject::tr("Subversion Working Copy");
    case View::sshTerminal:
        return QObject::tr("SSH Terminal");
    case View::fileBrowser:
        return QObject::tr("Files");
    case View::databaseRail:
        return QObject::tr("Schema");
    case View::dynamoRail:
        return QObject::tr("Tables");
    case View::sidebar:
        return QObject::tr("Library");
    case View::connectionList:
        return QObject::tr("Connections");
    case View::credentials:
        return QObject::tr("Credentials");
    case View::tunnels:
        return QObject::tr("SSH Tunnels");
    case View::secrets:
        return QObject::tr("Secrets");
    case View::automationLog:
        return QObject::tr("Automation Log");
    case View::automationRequests:
        return QObject::tr("Automation Requests");
    }
    return QString();
}

bool ViewRegistry::isStandIn(const QWidget* widget) {
    return widget && widget->objectName().startsWith(QLatin1String("standIn."));
}
