/*
 * Answers three verbs about the app window with JSON replies: its picture saved as a PNG file, a
 * list of what is waiting for the person, and its widget tree. The two reading verbs do all their
 * work inside one runOnMain call, because they touch UI state and widgets. The screenshot first
 * settles where its file may go, hops to the GUI thread for the images alone, then encodes and
 * writes on the calling thread. Folder rules come before the capture, so a refused path costs no
 * picture. The ordered JSON type keeps the reply's keys in the order they are set.
 */
#include "automation/verbs/window/UIWindowVerbs.h"

#include "automation/approvals/LocalFolderPolicy.h"
#include "automation/control/ControlReply.h"
#include "automation/control/MainHop.h"
#include "automation/verbs/window/UIAutomationCenter.h"
#include "automation/verbs/window/UIVerbs.h"
#include "automation/verbs/window/WindowInspector.h"
#include "common/HomePaths.h"
#include "common/Paths.h"
#include "common/SafeFile.h"
#include "editor/document/EditorSession.h"
#include "library/records/Connection.h"
#include "library/records/ConnectionKind.h"
#include "shell/UIState.h"

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImageWriter>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using WindowJson = nlohmann::ordered_json;

std::string windowText(const QString& text) { return text.toStdString(); }

// The last path component, the whole path when that is empty.
QString windowDocumentName(const QString& path) {
    // "/q/a.sql" gives "a.sql"; "/q/" ends in a slash, so its last part is empty and the whole
    // path is returned.
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const QString last = slash >= 0 ? path.mid(slash + 1) : path;
    return last.isEmpty() ? path : last;
}

// One line of text for the reply's detail key, such as StoreRecovery(quarantinedURL: nil, reason:
// "x", isEphemeral: true). A URL that is present is wrapped in Optional(...). The reason is
// inserted as it is, with no escaping.
QString storeRecoveryDetail(const OrvelStore::StoreRecovery& recovery) {
    const QString url = recovery.quarantinedURL
                            ? QStringLiteral("Optional(") + recovery.quarantinedURL->toString() + QLatin1Char(')')
                            : QStringLiteral("nil");
    return QStringLiteral("StoreRecovery(quarantinedURL: ") + url + QStringLiteral(", reason: \"") + recovery.reason +
           QStringLiteral("\", isEphemeral: ") +
           (recovery.isEphemeral ? QStringLiteral("true") : QStringLiteral("false")) + QLatin1Char(')');
}

// The common start of each entry in sheetState's list. Callers add their own keys afterwards, so
// these two come first in the ordered object.
WindowJson blockingEntry(const char* kind) {
    WindowJson entry;
    entry["kind"] = kind;
    entry["answerableByAgent"] = false;
    return entry;
}

// The capture's file after the folder boundary, or the refusal. Endpoint thread.
struct CaptureTarget {
    // Filled when the capture may go ahead; captureTarget leaves it empty together with a refusal.
    QString path;
    // Empty means allowed: captureAppWindow tests this text and not the path, so a refusal must
    // carry words.
    QString failure;
};

// The canonical form of the path is compared, not the spelling the caller sent. One protected
// location that contains it is enough.
bool inProtectedLocation(const QString& expanded) {
    const QString real = LocalFolderPolicy::canonicalPath(expanded);
    for (const QString& location : LocalFolderPolicy::protectedLocations(realHomeFolder()))
        if (LocalFolderPolicy::isPathInside(location, real)) return true;
    return false;
}

// An empty result means the file may be written. The general rule gets the path as the caller
// spelled it, while the temporary folder test needs the expanded one.
QString captureRefusal(const QString& sent, const QString& expanded) {
    // The local socket's own callers may write scratch pictures to the temporary folder, but
    // never into a folder that holds credentials, wherever the home folder lies.
    const std::optional<ControlCaller> caller = UIVerbs::currentCaller();
    // A request without a known caller is treated like one from the local socket. Failing one of
    // these tests is not yet a refusal; the general folder rule then decides.
    if ((!caller || caller->source == AgentSource::localSocket) && LocalFolderPolicy::isInTemporaryFolder(expanded) &&
        !inProtectedLocation(expanded))
        return {};
    return LocalFolderPolicy::localRootRefusal(sent, QStringLiteral("ui.screenshot"));
}

CaptureTarget captureTarget(const ControlRequest& request) {
    if (request.localPath) {
        const QString expanded = expandingTilde(*request.localPath);
        const QString refused = captureRefusal(*request.localPath, expanded);
        if (!refused.isEmpty()) return {{}, refused};
        return {expanded, {}};
    }
    // With no file named, the folder rule above is not asked; instead the folder must be made
    // private, or the request ends here before a picture is taken.
    const QString folder = UIWindowVerbs::defaultCaptureFolder();
    if (!SafeFile::makePrivateFolder(folder))
        return {{}, QStringLiteral("could not write ") + folder + QStringLiteral(": the folder is not private")};
    // The name is fixed, so a later picture replaces the earlier one in this folder.
    return {folder + QStringLiteral("/orvel-window.png"), {}};
}

// The path with its extension replaced by "-sheet.png".
QString sheetPathFor(const QString& path) {
    // Just the last extension goes: "a.b.png" has the suffix "png", so 3 + 1 characters are cut
    // and the result is "a.b-sheet.png". A path with no suffix is kept whole before "-sheet.png"
    // is added.
    const QFileInfo info(path);
    const QString suffix = info.suffix();
    const QString stem = suffix.isEmpty() ? path : path.left(path.size() - suffix.size() - 1);
    return stem + QStringLiteral("-sheet.png");
}

// Encodes into memory, so a failed encoding is known before the target file is touched. A writer
// that reports success but leaves no bytes counts as a failure too.
std::optional<QByteArray> encodePNG(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly)) return std::nullopt;
    QImageWriter writer(&buffer, "png");
    if (!writer.write(image) || bytes.isEmpty()) return std::nullopt;
    return bytes;
}

// Written beside the target and renamed over it, 0600; a link, FIFO or folder in its place is
// refused, never written through. The failure text, empty on success.
QString writeCapture(const QString& path, const QByteArray& bytes) {
    const QString prefix = QStringLiteral("could not write ") + path + QStringLiteral(": ");
    // System calls end a path at its first NUL, so the check below would look at a shorter path
    // than the one given.
    if (path.contains(QChar(0))) return prefix + QString::fromLocal8Bit(std::strerror(EINVAL));
    // This open is a look at what stands at the path, and nothing is written through it. Without
    // O_CREAT an absent file gives ENOENT, which is the normal case of a new picture. O_NOFOLLOW
    // makes a link in the last component fail, write access makes a folder fail, and O_NONBLOCK
    // keeps a FIFO that nobody reads from holding the thread.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && errno != ENOENT) return prefix + QString::fromLocal8Bit(std::strerror(errno));
    if (fd >= 0) {
        struct stat info {};
        // A FIFO with a reader, or a device, can still be opened, so the type is asked of the open
        // descriptor.
        const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
        ::close(fd);
        if (!regular) return prefix + QStringLiteral("not a regular file");
    }
    QString error;
    if (!SafeFile::replacePrivate(path, bytes, &error)) return prefix + error;
    return {};
}

// Runs target, capture, encoding and writing in turn and stops at the first that fails, replying
// with that step's text. A sheet is handled last, when the window's own picture is already on
// disk.
QByteArray captureAppWindow(const ControlRequest& request) {
    const CaptureTarget target = captureTarget(request);
    if (!target.failure.isEmpty()) return ControlReply::failure(target.failure);
    // The pictures on the GUI thread; encoding and writing here, off it.
    const WindowInspector::Capture capture = runOnMain([]() -> WindowInspector::Capture {
        WindowInspector* inspector = WindowInspector::registered();
        if (inspector == nullptr) return {std::nullopt, QStringLiteral("no app window to capture"), std::nullopt};
        return inspector->capture();
    });
    // The inspector may leave its failure text empty; the reply then falls back to a general
    // sentence.
    if (!capture.window)
        return ControlReply::failure(capture.failure.isEmpty() ? QStringLiteral("no app window to capture")
                                                               : capture.failure);
    const std::optional<QByteArray> png = encodePNG(*capture.window);
    if (!png) return ControlReply::failure(QStringLiteral("could not encode the capture"));
    if (const QString failed = writeCapture(target.path, *png); !failed.isEmpty()) return ControlReply::failure(failed);
    WindowJson reply;
    reply["ok"] = true;
    reply["path"] = windowText(target.path);
    // Both sizes are those of the saved image, in its pixels.
    reply["width"] = capture.window->width();
    reply["height"] = capture.window->height();
    if (capture.sheet) {
        // A sheet that cannot be written leaves sheetPath out and fails nothing.
        const QString sheetPath = sheetPathFor(target.path);
        // A named target is checked again under the derived name, since leave to write shot.png
        // says nothing about shot-sheet.png. The path is already expanded, so it serves as both
        // arguments. The default folder was made private above and needs no second check.
        const bool allowed = !request.localPath || captureRefusal(sheetPath, sheetPath).isEmpty();
        if (const std::optional<QByteArray> sheetPNG = encodePNG(*capture.sheet);
            allowed && sheetPNG && writeCapture(sheetPath, *sheetPNG).isEmpty())
            reply["sheetPath"] = windowText(sheetPath);
    }
    return ControlReply::encode(reply);
}

}  // namespace

QString UIWindowVerbs::defaultCaptureFolder() {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // A relative value is ignored, as it would depend on the working folder. cleanPath drops a
    // trailing slash, so "/run/user/1000/" gives "/run/user/1000/Orvel".
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime)) return QDir::cleanPath(runtime) + QStringLiteral("/Orvel");
    return OrvelPaths::caches();
}

// Success and failure both come back as a reply, so each is recorded along with the time it took.
// The recorded path is the one the request sent, and empty when the default folder was used.
QByteArray UIWindowVerbs::screenshot(ModelContext* context, const ControlRequest& request) {
    QElapsedTimer started;
    started.start();
    const QByteArray reply = captureAppWindow(request);
    UIVerbs::record(context, QStringLiteral("ui.screenshot"), request, request.localPath.value_or(QString()), started,
                    reply);
    return reply;
}

// App-wide prompts are listed first, then those of each open connection, so the order follows this
// code and not the time a prompt appeared. Several entries can stand side by side, and an empty
// list is still an ok reply.
QByteArray UIWindowVerbs::sheetState() {
    return runOnMain([]() -> QByteArray {
        UIState* ui = UIAutomationCenter::shared().ui();
        if (ui == nullptr) return ControlReply::failure(QStringLiteral("the app window is not up yet"));
        WindowJson blocking = WindowJson::array();
        if (ui->isShowingAddSheet()) blocking.push_back(blockingEntry("newConnection"));
        if (ui->isCreatingWorkspace()) blocking.push_back(blockingEntry("newWorkspace"));
        if (const Connection* editing = ui->editingConnection()) {
            WindowJson e = blockingEntry("editConnection");
            e["connection"] = windowText(editing->name());
            blocking.push_back(std::move(e));
        }
        if (const std::optional<ConnectionKind> kind = ui->unsupportedConnectKind()) {
            WindowJson e = blockingEntry("unsupportedConnectionKind");
            e["connectionKind"] = windowText(storedForm(*kind));
            blocking.push_back(std::move(e));
        }
        if (const auto& recovery = ui->storeRecovery()) {
            WindowJson e = blockingEntry("storeRecovery");
            e["detail"] = windowText(storeRecoveryDetail(*recovery));
            blocking.push_back(std::move(e));
        }
        const UIAutomationCenter& center = UIAutomationCenter::shared();
        for (Connection* c : ui->openConnections()) {
            if (c == nullptr) continue;
            const std::string name = windowText(c->name());
            EditorSessionModel* model = ui->editorSession(*c);
            // A null model, or one of another class, gives a null session. The single close and
            // the recovery offer need the concrete class; the bulk close is asked of the model
            // itself and works without it.
            auto* session = dynamic_cast<EditorSession*>(model);
            if (session != nullptr && session->pendingClose() && session->pendingClose()->document) {
                WindowJson e = blockingEntry("confirmCloseDirtyDocument");
                e["connection"] = name;
                e["document"] = windowText(session->pendingClose()->document->displayName());
                e["instead"] = "ui.editor.save, or ui.editor.close with force";
                blocking.push_back(std::move(e));
            }
            if (model != nullptr)
                if (const std::optional<PendingBulkClose> bulk = model->pendingBulkClose()) {
                    WindowJson e = blockingEntry("confirmCloseDirtyDocuments");
                    e["connection"] = name;
                    WindowJson names = WindowJson::array();
                    // Names are cut to their last component, so documents of the same name in two
                    // folders look alike here.
                    for (const EditorDocumentState& d : bulk->documents)
                        names.push_back(windowText(windowDocumentName(d.key)));
                    e["documents"] = std::move(names);
                    e["instead"] = "ui.editor.save, or ui.tab.close with force";
                    blocking.push_back(std::move(e));
                }
            if (session != nullptr && session->recoveryOffer() && session->recoveryOffer()->document) {
                WindowJson e = blockingEntry("recoveredDraft");
                e["connection"] = name;
                e["document"] = windowText(session->recoveryOffer()->document->displayName());
                blocking.push_back(std::move(e));
            }
            // Panel prompts are kept by connection id. A connection without a record leaves the
            // loop body here, so an entry that does not depend on the panel has to be added above
            // this point.
            const auto modal = center.panelModals.constFind(c->id());
            if (modal == center.panelModals.constEnd()) continue;
            // The trust question and the failed operation are tested separately; one connection
            // can add both entries.
            if (modal->trustSubject) {
                WindowJson e = blockingEntry(modal->trustIsChange ? "hostKeyChanged" : "hostKeyUntrusted");
                e["connection"] = name;
                e["subject"] = windowText(*modal->trustSubject);
                // An absent fingerprint is sent as an empty string, so the key is present in each
                // trust entry.
                e["fingerprintSHA256"] = windowText(modal->trustFingerprint.value_or(QString()));
                e["instead"] = "open this connection in Orvel once and accept it";
                blocking.push_back(std::move(e));
            }
            if (modal->operationError) {
                WindowJson e = blockingEntry("operationFailed");
                e["connection"] = name;
                e["message"] = windowText(*modal->operationError);
                blocking.push_back(std::move(e));
            }
        }
        WindowJson reply;
        reply["ok"] = true;
        reply["blocking"] = std::move(blocking);
        return ControlReply::encode(reply);
    });
}

QByteArray UIWindowVerbs::viewTree() {
    return runOnMain([]() -> QByteArray {
        WindowInspector* inspector = WindowInspector::registered();
        // No registered inspector and no window both end as an empty tree, and so in the same
        // refusal.
        const std::optional<WindowInspector::Tree> tree =
            inspector != nullptr ? inspector->viewTree() : std::optional<WindowInspector::Tree>();
        if (!tree) return ControlReply::failure(QStringLiteral("no app window"));
        WindowJson reply;
        reply["ok"] = true;
        // The JSON library reads a list of pairs that start with a string as an object, here one
        // with the keys width and height.
        reply["window"] = {{"width", tree->width}, {"height", tree->height}};
        WindowJson lines = WindowJson::array();
        for (const QString& line : tree->lines) lines.push_back(windowText(line));
        reply["views"] = std::move(lines);
        return ControlReply::encode(reply);
    });
}
