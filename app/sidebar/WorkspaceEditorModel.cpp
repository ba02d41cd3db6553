/*
 * Holds the draft behind the form that creates or edits a workspace, and writes it to the store
 * only in save(). load() fills the draft from the workspace, or picks a starting colour for a new
 * one; setters and folder choosers then change it and call touch(). A new workspace saved with a
 * root folder leaves a pending scan in scan_, which blocks further saves until finishScan() is
 * called with its id.
 */
#include "sidebar/WorkspaceEditorModel.h"

#include "library/records/ColorText.h"
#include "library/LibraryRules.h"
#include "library/records/Tag.h"
#include "library/TagEditorModel.h"
#include "library/records/Workspace.h"
#include "library/store/ModelContext.h"

#include <QDir>
#include <QFileInfo>

// editing_ is fixed here from the pointer given. It stays true when the workspace is deleted
// later, which lets save() report the loss instead of creating a new workspace.
WorkspaceEditorModel::WorkspaceEditorModel(ModelContext* context, Workspace* workspace, QObject* parent)
    : QObject(parent),
      context_(context),
      workspace_(workspace),
      editing_(workspace != nullptr),
      grants_(FolderGrants::shared()),
      customColor_(defaultCustomColor()) {}

bool WorkspaceEditorModel::isDefaultWorkspace() const { return editing_ && workspace_ && workspace_->isDefault(); }

QString WorkspaceEditorModel::title() const {
    return editing_ ? QStringLiteral("Edit Workspace") : QStringLiteral("New Workspace");
}

QString WorkspaceEditorModel::confirmTitle() const {
    return editing_ ? QStringLiteral("Save") : QStringLiteral("Create");
}

QString WorkspaceEditorModel::rootFolderHelp() const {
    if (editing_) return QStringLiteral("Where this workspace\u2019s project lives. Changing it does not re-scan.");
    return QStringLiteral("Where this workspace\u2019s project lives. Orvel scans it once for a Git repo and database "
                          "credentials, then lets you pick what to add.");
}

QString WorkspaceEditorModel::notesFolderHelp() {
    return QStringLiteral("Your own text and Markdown files, listed under Notes and opened in the editor. They stay in "
                          "the folder; only its path is kept with the workspace.");
}

QString WorkspaceEditorModel::grantFailedText(const QString& path) {
    return QStringLiteral("The system did not grant lasting access to ") + path +
           QStringLiteral(". Choose it again, or pick a folder inside your home directory.");
}

// Like the setters below, returns early on an equal value, so touch() runs only for a real change.
void WorkspaceEditorModel::setName(const QString& name) {
    if (name == name_) return;
    name_ = name;
    touch();
}

void WorkspaceEditorModel::setIconSymbol(const QString& symbol) {
    if (symbol == iconSymbol_) return;
    iconSymbol_ = symbol;
    touch();
}

void WorkspaceEditorModel::setColorIndex(qint64 index) {
    if (index == colorIndex_) return;
    colorIndex_ = index;
    touch();
}

void WorkspaceEditorModel::setCustomColor(const QColor& color) {
    if (color == customColor_) return;
    customColor_ = color;
    touch();
}

void WorkspaceEditorModel::setUsesCustomColor(bool uses) {
    if (uses == usesCustomColor_) return;
    usesCustomColor_ = uses;
    touch();
}

void WorkspaceEditorModel::setIconImageData(const std::optional<QByteArray>& data) {
    if (data == iconImageData_) return;
    iconImageData_ = data;
    touch();
}

void WorkspaceEditorModel::setSelectedTagIDs(const QSet<QUuid>& ids) {
    if (ids == selectedTagIDs_) return;
    selectedTagIDs_ = ids;
    touch();
}

void WorkspaceEditorModel::clearRootFolder() {
    if (!rootFolder_) return;
    rootFolder_.reset();
    touch();
}

void WorkspaceEditorModel::clearNotesFolder() {
    if (!notesFolder_) return;
    notesFolder_.reset();
    touch();
}

QString WorkspaceEditorModel::defaultSymbol() const {
    return isDefaultWorkspace() ? QStringLiteral("square.grid.2x2.fill") : QStringLiteral("square.on.square.fill");
}

// An empty iconSymbol_ means no symbol was chosen. save() stores it empty rather than storing this
// fallback.
QString WorkspaceEditorModel::currentSymbol() const { return iconSymbol_.isEmpty() ? defaultSymbol() : iconSymbol_; }

// The palette index is kept while a custom colour is in use, so switching the custom colour off
// brings the earlier choice back.
QColor WorkspaceEditorModel::currentColor() const {
    return usesCustomColor_ ? customColor_ : workspacePaletteColor(colorIndex_);
}

QColor WorkspaceEditorModel::defaultCustomColor() { return QColor::fromRgbF(0.48f, 0.36f, 0.84f); }

// The default workspace passes with any name because save() never writes its name. Others need
// text left after the same cleaning and trimming that save() applies.
bool WorkspaceEditorModel::canConfirm() const {
    return isDefaultWorkspace() || !TagEditorModel::trimmed(cleanedName(name_)).isEmpty();
}

void WorkspaceEditorModel::load() {
    if (!editing_) {
        const qsizetype count = context_ ? context_->count<Workspace>() : 0;
        // Cycles through indexes 0 to 9 by the number of existing workspaces: with 3 the new one
        // starts at 3, with 12 at 2. Without a context it starts at 0.
        setColorIndex(qint64(count % 10));
        return;
    }
    if (!workspace_) return;
    Workspace* w = workspace_;
    // The fields are set directly instead of through the setters, so the whole load ends in a
    // single touch().
    name_ = w->name();
    iconSymbol_ = w->iconSymbol();
    iconImageData_ = w->iconImageData();
    colorIndex_ = w->colorIndex();
    selectedTagIDs_.clear();
    for (const Tag* tag : w->tags()) selectedTagIDs_.insert(tag->id());
    const QString hex = w->colorHex();
    // A missing or unreadable hex text leaves the palette colour in effect.
    if (const auto color = hex.isEmpty() ? std::nullopt : colorFromHex(hex)) {
        usesCustomColor_ = true;
        customColor_ = *color;
    }
    // An empty stored path counts as no folder, so code that tests the optional need not also test
    // for an empty string.
    const auto folder = [](const std::optional<QString>& path) {
        return path && !path->isEmpty() ? path : std::nullopt;
    };
    rootFolder_ = folder(w->rootFolderPath());
    notesFolder_ = folder(w->notesFolderPath());
    touch();
}

void WorkspaceEditorModel::chooseRootFolder(const FolderPanel& panel) {
    if (!panel) return;
    FolderPanelRequest request;
    request.message = QStringLiteral("Choose this workspace\u2019s root folder.");
    request.acceptTitle = QStringLiteral("Choose");
    const std::optional<QString> chosen = panel(request);
    if (!chosen || chosen->isEmpty()) return;
    // Only a grant for exactly this folder will do, recorded before or now.
    if (!grants_.addFolder || !grants_.addFolder(*chosen)) {
        // The folder chosen earlier stays in place; only the refused path is recorded. A later
        // successful choice clears it.
        grantFailedPath_ = *chosen;
        touch();
        return;
    }
    grantFailedPath_.reset();
    rootFolder_ = *chosen;
    touch();
}

void WorkspaceEditorModel::chooseNotesFolder(const FolderPanel& panel) {
    if (!panel) return;
    FolderPanelRequest request;
    request.message = QStringLiteral("Choose a folder of notes to show in this workspace.");
    request.acceptTitle = QStringLiteral("Choose");
    // The panel opens at the current notes folder, else at the root folder, else with no start
    // folder given.
    request.startFolder = notesFolder_.value_or(rootFolder_.value_or(QString()));
    const std::optional<QString> chosen = panel(request);
    if (!chosen || chosen->isEmpty()) return;
    // Asks hasFolderAccess() with the grants, where the root folder insists on addFolder(). The
    // refused path has its own field, so a failure here does not overwrite one for the root
    // folder.
    if (!FolderAccess::hasFolderAccess(*chosen, grants_)) {
        notesGrantFailedPath_ = *chosen;
        touch();
        return;
    }
    notesGrantFailedPath_.reset();
    notesFolder_ = *chosen;
    touch();
}

void WorkspaceEditorModel::setError(const QString& error) {
    if (error == error_) return;
    error_ = error;
    touch();
}

// Fails without setting an error when the name is unusable, the context is missing or a scan is
// pending. The last check keeps a repeated confirm from creating a second workspace.
WorkspaceEditorModel::SaveOutcome WorkspaceEditorModel::save() {
    if (!canConfirm() || !context_ || scan_) return SaveOutcome::failed;
    const QString name = TagEditorModel::trimmed(cleanedName(name_));
    const auto couldNotSave = [this](const QString& reason) {
        setError(QStringLiteral("The workspace could not be saved: ") + reason);
        return SaveOutcome::failed;
    };
    if (editing_ && (!workspace_ || workspace_->isDeleted()))
        return couldNotSave(QStringLiteral("the workspace was deleted"));

    // The selected ids are an unordered set, so the tags take their order from this fetch, by
    // createdAt. Ids whose tag no longer exists drop out.
    FetchDescriptor<Tag> oldestFirst;
    oldestFirst.sortBy = {{QStringLiteral("createdAt"), true}};
    QList<Tag*> tags;
    for (Tag* tag : context_->fetch<Tag>(oldestFirst))
        if (selectedTagIDs_.contains(tag->id())) tags.append(tag);
    // An empty text records that no custom colour is used, and load() then falls back to the
    // palette index.
    const QString hex = usesCustomColor_ ? hexFromColor(customColor_) : QString();
    std::optional<QString> notes;
    // The path is made absolute and tidied before it is stored: "/home/a/../notes/" becomes
    // "/home/notes".
    if (notesFolder_) notes = QDir::cleanPath(QFileInfo(*notesFolder_).absoluteFilePath());

    // Captured by reference below, so a workspace created inside the change is still known here
    // after the save.
    Workspace* target = editing_ ? workspace_.data() : nullptr;
    // Saved on its own: when the save fails the change alone is rolled back, and a new
    // workspace leaves the context again.
    const auto error = context_->saveChange([&] {
        if (!target) {
            target = new Workspace(QUuid::createUuid(), name, false, colorIndex_);
            context_->insert(target);
        }
        if (!target->isDefault()) target->setName(name);
        target->setIconSymbol(iconSymbol_);
        target->setIconImageData(iconImageData_);
        target->setColorIndex(colorIndex_);
        target->setColorHex(hex);
        target->setTags(tags);
        target->setRootFolderPath(rootFolder_);
        target->setNotesFolderPath(notes);
    });
    if (error) {
        // Drops the result of an earlier save, so saved_ never points to a workspace from a failed
        // attempt.
        saved_ = nullptr;
        return couldNotSave(error->description());
    }
    setError(QString());
    saved_ = target;
    // An edit ends here even when the root folder changed; only a new workspace is scanned.
    if (editing_) return SaveOutcome::saved;
    if (rootFolder_) {
        // The fresh id ties the later finishScan() call to this particular scan.
        scan_ = ScanPresentation{QUuid::createUuid(), target, *rootFolder_};
        touch();
        return SaveOutcome::scanning;
    }
    return SaveOutcome::created;
}

// A wrong id, or a second call for the same scan, gives null and changes nothing. The workspace is
// read out before the reset, which destroys the record holding it.
Workspace* WorkspaceEditorModel::finishScan(const QUuid& id) {
    if (!scan_ || scan_->id != id) return nullptr;
    Workspace* workspace = scan_->workspace;
    scan_.reset();
    touch();
    return workspace;
}

#include "moc_WorkspaceEditorModel.cpp"
