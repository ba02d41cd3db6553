// workspace.create makes a workspace with a colour, a symbol and tags; workspace.icon gives one a
// picture made from an image file on this computer, or takes it away.
#include "automation/control/ControlCaller.h"
#include "automation/control/ControlReply.h"
#include "automation/control/ControlRequest.h"
#include "automation/verbs/library/LibraryVerbs.h"
#include "automation/verbs/library/LibraryWriteFrame.h"
#include "automation/approvals/LocalFolderPolicy.h"
#include "automation/control/MainHop.h"
#include "automation/verbs/library/PngIcon.h"
#include "common/prefs/DefaultsSuite.h"
#include "library/LibraryRules.h"
#include "library/records/Tag.h"
#include "library/records/Workspace.h"
#include "library/store/ModelContext.h"

#include <QMutex>
#include <QMutexLocker>

namespace {

using OJson = nlohmann::ordered_json;
using namespace LibraryWriteFrame;

// Guards symbolCheck, which is registered and used from separate calls that may be on different
// threads.
QMutex symbolMutex;
LibraryVerbs::SymbolCheck symbolCheck;

// Calls a copy outside the lock, so a slow check does not block registration. Until a check is
// registered the answer is no, and workspace.create refuses a non-empty icon.
bool knownSymbol(const QString& name) {
    LibraryVerbs::SymbolCheck check;
    {
        QMutexLocker hold(&symbolMutex);
        check = symbolCheck;
    }
    return check && check(name);
}

// Trimmed, every "#" at either end dropped, upper-cased.
QString normalizedHex(const std::optional<QString>& text) {
    // Trimming comes before the "#" signs are dropped and is not repeated. "#ff8800" gives
    // "FF8800", but "# ff8800" gives " FF8800", seven characters that the digit check refuses. A
    // lone "#" becomes empty and counts as no colour.
    QString hex = trimmedText(text);
    while (hex.startsWith(QLatin1Char('#'))) hex.remove(0, 1);
    while (hex.endsWith(QLatin1Char('#'))) hex.chop(1);
    return hex.toUpper();
}

// Expects the upper-case text from normalizedHex; "ff8800" passed in directly would fail. The
// ranges are plain ASCII, so digits of other scripts are refused too.
bool isSixHexDigits(const QString& hex) {
    if (hex.size() != 6) return false;
    for (const QChar c : hex)
        if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('A') && c <= QLatin1Char('F'))))
            return false;
    return true;
}

// Checked input without record pointers, so it can be filled on the endpoint's thread and used on
// the main thread.
struct NewWorkspace {
    QString name;
    qint64 colorIndex = 0;
    QString colorHex;
    QString icon;
    // Trimmed and not blank, but duplicates may remain; insertWorkspace sorts those out.
    QStringList tags;
};

// Puts the workspace and its new tags in with a single save, so a refusal leaves neither behind.
// It runs on the main thread, where the name check and the insert can't be split by other work
// there.
OJson insertWorkspace(ModelContext* context, const NewWorkspace& n) {
    if (context == nullptr) return failure(QStringLiteral("the library is not open"));
    for (const Workspace* w : context->fetch<Workspace>())
        if (sameName(w->name(), n.name))
            return failure(QStringLiteral("a workspace named '") + n.name + QStringLiteral("' already exists"));
    OwnChanges changes(context);
    auto* workspace = new Workspace(QUuid::createUuid(), n.name, false, n.colorIndex);
    workspace->setColorHex(n.colorHex);
    workspace->setIconSymbol(n.icon);
    context->insert(workspace);
    changes.inserted(workspace);

    QList<Tag*> attached;
    OJson tagNames = OJson::array();
    OJson created = OJson::array();
    if (!n.tags.isEmpty()) {
        // Fetched once, before the loop adds tags, so `existing` does not show those made on the
        // way; `made` keeps track of them. With "ops" in the library, the tags "prod", "prod",
        // "ops" give one new "prod" and the old "ops": tags lists both, createdTags just "prod".
        const QList<Tag*> existing = context->fetch<Tag>();
        QList<Tag*> made;
        for (const QString& name : n.tags) {
            Tag* tag = nullptr;
            for (Tag* t : existing)
                if (sameName(t->name(), name)) {
                    tag = t;
                    break;
                }
            if (tag) {
                // Compares pointers, so two requested names that match the same stored tag attach
                // it once.
                if (attached.contains(tag)) continue;
                attached.append(tag);
                // Reports the stored spelling, which may differ from the one requested.
                tagNames.push_back(tag->name().toStdString());
                continue;
            }
            const bool madeHere =
                std::any_of(made.begin(), made.end(), [&](const Tag* t) { return sameName(t->name(), name); });
            if (madeHere) continue;
            tag = new Tag(name, 0);
            context->insert(tag);
            // Each new tag is registered on its own, so a refused save removes these too and not
            // just the workspace.
            changes.inserted(tag);
            made.append(tag);
            attached.append(tag);
            tagNames.push_back(name.toStdString());
            created.push_back(name.toStdString());
        }
        workspace->setTags(attached);
    }
    if (auto refused = saveOrUndo(context, changes)) return *refused;

    OJson made;
    // Read back from the record and not from the request, so the client sees what the workspace
    // now holds.
    made["name"] = workspace->name().toStdString();
    made["isDefault"] = workspace->isDefault();
    made["colorIndex"] = workspace->colorIndex();
    made["colorHex"] = workspace->colorHex().toStdString();
    made["icon"] = workspace->iconSymbol().toStdString();
    made["tags"] = std::move(tagNames);
    OJson reply;
    reply["ok"] = true;
    reply["workspace"] = std::move(made);
    reply["createdTags"] = std::move(created);
    return reply;
}

// An empty optional clears the picture; otherwise the bytes are stored as given, so they must
// already be a finished PNG.
OJson setWorkspaceIcon(ModelContext* context, const QString& name, const std::optional<QByteArray>& png) {
    const WorkspaceLookup place = resolveWorkspace(context, name, false, false);
    if (!place.workspace) return failure(place.error);
    Workspace* workspace = place.workspace;
    OwnChanges changes(context);
    // The capture copies the old picture before the next line replaces it, so a refused save can
    // put it back.
    changes.changed([workspace, old = workspace->iconImageData()] { workspace->setIconImageData(old); });
    workspace->setIconImageData(png);
    if (auto refused = saveOrUndo(context, changes)) return *refused;
    OJson reply;
    reply["ok"] = true;
    reply["workspace"] = workspace->name().toStdString();
    reply["bytes"] = png ? png->size() : 0;
    reply["cleared"] = !png.has_value();
    return reply;
}

}  // namespace

namespace LibraryVerbs {

// A later registration replaces the earlier one. Passing an empty check makes non-empty symbols
// unknown again.
void registerSymbolCheck(SymbolCheck check) {
    QMutexLocker hold(&symbolMutex);
    symbolCheck = std::move(check);
}

// Everything that can be checked without the library is checked on the calling thread; the main
// thread gets just the duplicate check and the insert.
QByteArray workspaceCreate(ModelContext* context, const ControlRequest& request, const ControlCaller& caller) {
    if (auto refusal = libraryWriteRefusal(caller, QStringLiteral("workspace.create"))) return *refusal;
    NewWorkspace n;
    // Stored as the editors store names: no controls that could make it read as another name.
    n.name = trimmedText(cleanedName(request.name.value_or(QString())));
    // Tested after cleaning and trimming, so a name with nothing left once those are done counts
    // as missing.
    if (n.name.isEmpty()) return ControlReply::failure(QStringLiteral("missing name"));
    n.colorHex = normalizedHex(request.colorHex);
    // An empty colour is fine and leaves the workspace with its colour index. The refusal quotes
    // the normalised text, so "#12zz" is shown as 12ZZ.
    if (!n.colorHex.isEmpty() && !isSixHexDigits(n.colorHex))
        return ControlReply::failure(QStringLiteral("colorHex '") + n.colorHex +
                                     QStringLiteral("' is not a 6-digit sRGB hex like FF8800"));
    for (const QString& tag : request.tags.value_or(QStringList()))
        if (!tag.trimmed().isEmpty()) n.tags.append(tag.trimmed());
    n.colorIndex = request.colorIndex.value_or(0);
    // Checked before anything is inserted: an unknown symbol makes no workspace and no tag.
    n.icon = trimmedText(request.icon);
    if (!n.icon.isEmpty() && !knownSymbol(n.icon))
        return ControlReply::failure(QLatin1Char('\'') + n.icon +
                                     QStringLiteral("' is not an icon name Orvel knows on this system"));
    return encoded(runOnMain([&] { return insertWorkspace(context, n); }));
}

QByteArray workspaceIcon(ModelContext* context, const ControlRequest& request, const ControlCaller& caller) {
    if (auto refusal = libraryWriteRefusal(caller, QStringLiteral("workspace.icon"))) return *refusal;
    const QString name = trimmedText(request.name);
    if (name.isEmpty()) return ControlReply::failure(QStringLiteral("missing name"));
    // A missing path is refused and not taken as a wish to clear, so a forgotten field can't wipe
    // the picture. A path of spaces is trimmed to empty and does clear it.
    if (!request.path)
        return ControlReply::failure(QStringLiteral("missing path (pass an empty string to clear the icon)"));
    const QString path = request.path->trimmed();

    // Stays empty when the path is empty, which setWorkspaceIcon takes as the order to clear. A
    // file that fails a step below returns first, so a failed read can't be mistaken for clearing.
    std::optional<QByteArray> png;
    if (!path.isEmpty()) {
        // The file is read on this computer: its name, and whether it exists, are not for
        // clients elsewhere, and the folder limit holds as for every other file verb.
        if (!isOnThisComputer(caller))
            return ControlReply::failure(
                QStringLiteral("workspace.icon reads a file on this computer, which is for clients on this computer"));
        // The folder limit and the read both use the expanded path, so the file judged is the file
        // opened. The message about re-encoding quotes the path as it was sent.
        const QString expanded = expandingHome(path);
        const QString refusal = LocalFolderPolicy::localRootRefusal(appGroupDefaults(), homeFolder(), expanded,
                                                                    QStringLiteral("workspace.icon"));
        // Has to come before readImage, so a path outside the limit is not opened and its reply
        // does not depend on the file.
        if (!refusal.isEmpty()) return ControlReply::failure(refusal);
        const std::variant<QImage, QString> image = PngIcon::readImage(expanded, path);
        if (const auto* text = std::get_if<QString>(&image)) return ControlReply::failure(*text);
        // Reading and encoding are done before the hop, so the main thread receives finished bytes
        // and does not wait on image work.
        png = PngIcon::pngIcon(std::get<QImage>(image));
        if (!png)
            return ControlReply::failure(QStringLiteral("could not re-encode ") + path + QStringLiteral(" as a PNG"));
    }
    // The workspace is looked up just now, on the main thread, so an unknown name is reported
    // after the file has been read; nothing has been stored by then.
    return encoded(runOnMain([&] { return setWorkspaceIcon(context, name, png); }));
}

}  // namespace LibraryVerbs
