/*
 * Works out whether a workspace's project folder can be browsed, runs the two panel actions that
 * change that, and builds the notice shown when it can't be. Both actions follow one path: ask for
 * a folder, clean the answer, confirm access to it, and only then write it to the workspace. Their
 * optional result is an error text, so cancelling and succeeding both return none. The notice
 * performs no action itself; its buttons emit signals for its owner to connect.
 */
#include "workspace/ui/ProjectFolderAccess.h"
#include "workspace/ui/ProjectFolderAccessTesting.h"

#include "common/HomePaths.h"
#include "common/Sandbox.h"
#include "library/records/Workspace.h"
#include "library/store/ModelContext.h"
#include "widgets/ui/FolderPanel.h"
#include "widgets/ui/SymbolCatalog.h"
#include "widgets/ui/UiStyle.h"
#include "workspace/ui/FileIcon.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Gives one spelling for grant checks and comparisons: "/home/a/../b/" becomes "/home/b", and a
// relative path is resolved against the current directory. Symbolic links are not resolved.
QString cleanAbsolute(const QString& path) { return QDir::cleanPath(QFileInfo(path).absoluteFilePath()); }

// Cleaned first because QFileInfo returns an empty name for "/a/b/"; without the trailing slash it
// returns "b".
QString lastComponent(const QString& path) { return QFileInfo(QDir::cleanPath(path)).fileName(); }

// Returns a text only when the save fails. Without a workspace nothing happens; without a context
// the path is set but not saved here.
std::optional<QString> writeRoot(Workspace* workspace, ModelContext* context, const QString& path) {
    if (!workspace) return std::nullopt;
    if (!context) {
        workspace->setRootFolderPath(path);
        return std::nullopt;
    }
    // Saved on its own: a failed save rolls the change back, so the old folder stays.
    if (const auto error = context->saveChange([&] { workspace->setRootFolderPath(path); }))
        return error->description();
    return std::nullopt;
}

// Returned by reference so that setPanel can assign through it. It starts empty, which askPanel
// takes as the real dialog.
ProjectFolderAccessTesting::Panel& installedPanel() {
    static ProjectFolderAccessTesting::Panel panel;
    return panel;
}

// An installed panel wins and gets the request alone; the parent matters only to the dialog.
std::optional<QString> askPanel(const FolderPanelRequest& request, QWidget* parent) {
    if (const auto& installed = installedPanel()) return installed(request);
    return chooseFolderPanel(request, parent);
}

}  // namespace

namespace ProjectFolderAccessTesting {
void setPanel(Panel panel) { installedPanel() = std::move(panel); }
}  // namespace ProjectFolderAccessTesting

std::optional<QString> ProjectFolderAccess::projectPath(const Workspace& workspace) {
    const std::optional<QString> stored = workspace.rootFolderPath();
    if (!stored || stored->isEmpty()) return std::nullopt;
    return expandingTilde(*stored);
}

// Missing covers both no path and no such directory, so a caller that must tell them apart has to
// test the path as well. Outside the sandbox the grants are not consulted; inside it, an empty
// isGranted callback counts as no grant.
RootAccess ProjectFolderAccess::rootAccess(const std::optional<QString>& projectPath, const FolderGrants& grants) {
    if (!projectPath) return RootAccess::missing;
    if (!Sandbox::isOutsideAppSandbox() && !(grants.isGranted && grants.isGranted(cleanAbsolute(*projectPath))))
        return RootAccess::needsGrant;
    const QFileInfo info(*projectPath);
    return info.exists() && info.isDir() ? RootAccess::readable : RootAccess::missing;
}

// Every early return comes before the write, so a cancelled panel or a folder whose access could
// not be kept leaves the workspace on its old folder.
std::optional<QString> ProjectFolderAccess::Actions::chooseProjectFolder() const {
    if (!workspace) return std::nullopt;
    FolderPanelRequest request;
    request.message =
        QStringLiteral("Choose the project folder for \u201C") + workspace->name() + QStringLiteral("\u201D.");
    request.startFolder = projectPath(*workspace).value_or(QString());
    request.acceptTitle = QStringLiteral("Choose");
    const std::optional<QString> chosen = askPanel(request, parent);
    if (!chosen || chosen->isEmpty()) return std::nullopt;
    const QString path = cleanAbsolute(*chosen);
    // Checked before writing, since a sandboxed app could not read a new root without access to
    // it.
    if (!FolderAccess::hasFolderAccess(path, grants))
        return QStringLiteral("Orvel couldn\u2019t keep access to \u201C") + lastComponent(path) +
               QStringLiteral("\u201D. Choose it again, or another folder.");
    return writeRoot(workspace, context, path);
}

// Unlike choosing, this needs a folder to be set already and does nothing without one.
std::optional<QString> ProjectFolderAccess::Actions::grantProjectAccess() const {
    if (!workspace) return std::nullopt;
    const std::optional<QString> current = projectPath(*workspace);
    if (!current) return std::nullopt;
    // Cleaned like the panel's answer so the comparison below works: a stored "~/proj/" and a
    // picked "/home/u/proj" are the same folder when the home is "/home/u".
    const QString currentPath = cleanAbsolute(*current);
    FolderPanelRequest request;
    request.message = QStringLiteral("Allow Orvel to read \u201C") + lastComponent(currentPath) +
                      QStringLiteral("\u201D, the project folder for \u201C") + workspace->name() +
                      QStringLiteral("\u201D.");
    request.startFolder = currentPath;
    request.acceptTitle = QStringLiteral("Grant Access");
    const std::optional<QString> chosen = askPanel(request, parent);
    if (!chosen || chosen->isEmpty()) return std::nullopt;
    const QString path = cleanAbsolute(*chosen);
    if (!FolderAccess::hasFolderAccess(path, grants))
        return QStringLiteral("Orvel couldn\u2019t keep access to \u201C") + lastComponent(path) +
               QStringLiteral("\u201D. Try again, or choose another folder.");
    // The same folder: the grant just recorded is all that was missing.
    if (path == currentPath) return std::nullopt;
    // Picking a different folder in the grant panel moves the project there, with the same save
    // and rollback as choosing one.
    return writeRoot(workspace, context, path);
}

// Only needsGrant names the folder; the other titles ignore the path. The return after the switch
// covers a value outside the enum, and having no default lets the compiler warn about a kind not
// handled here.
QString ProjectFolderNotice::titleFor(Kind kind, const QString& projectPath) {
    switch (kind) {
    case Kind::noFolder:
        return QStringLiteral("No Project Folder");
    case Kind::needsGrant:
        return QStringLiteral("Allow Access to \u201C") + shownFileName(lastComponent(projectPath)) +
               QStringLiteral("\u201D");
    case Kind::notFound:
        return QStringLiteral("Project Folder Not Found");
    }
    return QString();
}

// The home folder is abbreviated before shownFileName makes the path fit to display. noFolder
// ignores the path, so it may be empty there.
QString ProjectFolderNotice::descriptionFor(Kind kind, const QString& projectPath) {
    const QString shown = shownFileName(abbreviatingHome(projectPath));
    switch (kind) {
    case Kind::noFolder:
        return QStringLiteral("Choose the folder this workspace\u2019s project lives in, and its files show here. They "
                              "stay where they are, on this computer.");
    case Kind::needsGrant:
        return QStringLiteral("This workspace\u2019s project folder is ") + shown +
               QStringLiteral(". The system asks you to allow Orvel to read it once on each computer.");
    case Kind::notFound:
        return QStringLiteral("This workspace\u2019s project folder, ") + shown +
               QStringLiteral(", isn\u2019t on this computer. It may have been moved, or set up on another computer.");
    }
    return QString();
}

ProjectFolderNotice::ProjectFolderNotice(Kind kind, const QString& projectPath, QWidget* parent)
    : QWidget(parent),
      kind_(kind),
      title_(titleFor(kind, projectPath)),
      description_(descriptionFor(kind, projectPath)) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto* stack = new QVBoxLayout(this);
    stack->setSpacing(10);
    // This stretch and the one at the end share the spare height, which keeps the block centred
    // vertically.
    stack->addStretch(1);
    auto* symbol = new QLabel(this);
    const QString symbolName =
        kind == Kind::needsGrant ? QStringLiteral("lock.open") : QStringLiteral("folder.badge.questionmark");
    symbol->setPixmap(SymbolCatalog::pixmap(symbolName, 40, UiStyle::secondary(palette()), devicePixelRatioF()));
    symbol->setAlignment(Qt::AlignHCenter);
    stack->addWidget(symbol);
    auto* title = new QLabel(title_, this);
    // QLabel guesses rich text by default, so a folder called "<b>x</b>" would lose its tags and
    // turn bold.
    title->setTextFormat(Qt::PlainText);
    title->setFont(UiStyle::font(17, QFont::DemiBold));
    title->setAlignment(Qt::AlignHCenter);
    title->setWordWrap(true);
    stack->addWidget(title);
    auto* text = new QLabel(description_, this);
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignHCenter);
    UiStyle::setTextColor(text, UiStyle::secondary(text->palette()));
    stack->addWidget(text);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    // Connects the button's click straight to a signal of the notice and keeps the buttons in the
    // order they are added, which is the order buttons() returns.
    const auto add = [&](const QString& label, void (ProjectFolderNotice::*request)(), bool prominent) {
        auto* button = new QPushButton(label, this);
        button->setDefault(prominent);
        connect(button, &QPushButton::clicked, this, request);
        buttons_.append(button);
        row->addWidget(button);
    };
    // Only the grant button is made the default; a lone choose button is not.
    if (kind == Kind::needsGrant) {
        add(QStringLiteral("Allow Access\u2026"), &ProjectFolderNotice::grantRequested, true);
        add(QStringLiteral("Choose Another Folder\u2026"), &ProjectFolderNotice::chooseRequested, false);
    } else {
        add(QStringLiteral("Choose Folder\u2026"), &ProjectFolderNotice::chooseRequested, false);
    }
    row->addStretch(1);
    stack->addLayout(row);
    stack->addStretch(1);
}

#include "moc_ProjectFolderAccess.cpp"
