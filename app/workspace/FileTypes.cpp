/*
 * Decides whether a file belongs in the editor or in its desktop default application, and launches
 * it there. The type comes from the file name through Qt's MIME database, and the application from
 * GIO, which is loaded at run time through one table of function pointers. opensInDefaultApp()
 * makes the choice without launching anything; launchInDefaultApp() repeats the runnable and
 * own-application checks itself, so it doesn't depend on the other having been called. Whatever
 * has no usable type, no application or no GIO falls back to the editor or to a plain false.
 */
#include "workspace/FileTypes.h"

#include "common/LoadedLibrary.h"
#include "common/SafeFile.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>

#include <sys/stat.h>

#include <gio/gio.h>

namespace {

// GIO's application registry, opened with the first question about a default application so that
// the window starts without GIO; GLib's own calls come with Qt. Without GIO no file has a default
// application and none is launched.
struct AppInfoCalls {
    // The types are taken from GIO's headers with decltype, so each pointer keeps the exact
    // signature of the function it stands for without linking to it.
    decltype(&g_app_info_get_default_for_type) defaultForType = nullptr;
    decltype(&g_app_info_get_id) id = nullptr;
    decltype(&g_app_info_get_executable) executable = nullptr;
    decltype(&g_app_info_get_display_name) displayName = nullptr;
    decltype(&g_app_info_launch) launch = nullptr;
    decltype(&g_file_new_for_path) fileForPath = nullptr;
    decltype(&g_object_unref) objectUnref = nullptr;
};

const AppInfoCalls* appInfoCalls() {
    const LoadedLibrary<AppInfoCalls>& loaded =
        loadLibraryOnce<AppInfoCalls>("libgio-2.0.so.0", [](LibraryCalls& library, AppInfoCalls& c) {
            library.resolve(c.defaultForType, "g_app_info_get_default_for_type");
            library.resolve(c.id, "g_app_info_get_id");
            library.resolve(c.executable, "g_app_info_get_executable");
            library.resolve(c.displayName, "g_app_info_get_display_name");
            library.resolve(c.launch, "g_app_info_launch");
            library.resolve(c.fileForPath, "g_file_new_for_path");
            library.resolve(c.objectUnref, "g_object_unref");
            // A library that is missing or lacks one of the functions is reported in the log.
            if (!library.complete()) qWarning("Orvel: %s", qPrintable(library.problem()));
        });
    return loaded.calls;
}

// A GObject reference released on scope exit; only GIO makes them, so its calls are loaded.
template <typename T>
struct GRef {
    T* ptr = nullptr;
    explicit GRef(T* p) : ptr(p) {}
    // Copying is ruled out because two holders of one reference would release it twice.
    GRef(const GRef&) = delete;
    GRef& operator=(const GRef&) = delete;
    ~GRef() {
        // Once a pointer exists the table must have loaded, so it is used here without a null
        // check.
        if (ptr) appInfoCalls()->objectUnref(ptr);
    }
};

QString fileNameOf(const QUrl& file) { return QFileInfo(file.toLocalFile()).fileName(); }

bool hasExtension(const QString& name) {
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // "notes.txt" has an extension; ".profile" and "draft." have none, as the dot is first or
    // last.
    return dot > 0 && dot < name.size() - 1;
}

QString appID(GAppInfo* app) {
    const char* id = appInfoCalls()->id(app);
    // GIO may have no id for an application, so the executable's name stands in; with neither, the
    // result is an empty string.
    if (id) return QString::fromUtf8(id);
    const char* exe = appInfoCalls()->executable(app);
    return exe ? QString::fromUtf8(exe) : QString();
}

// The default application of a type, this application included; none without GIO.
GAppInfo* defaultForType(const QString& mime) {
    const AppInfoCalls* c = appInfoCalls();
    return c ? c->defaultForType(mime.toUtf8().constData(), FALSE) : nullptr;
}

bool isOwn(GAppInfo* app) { return appID(app) == QLatin1String(ProjectFiles::ownDesktopID); }

bool inheritsAny(const QMimeType& type, std::initializer_list<const char*> names) {
    for (const char* name : names)
        if (type.inherits(QString::fromLatin1(name))) return true;
    return false;
}

}  // namespace

namespace ProjectFiles {

const QStringList& editorTypes() {
    // Built on the first call and then shared; C++ makes that initialisation thread-safe. The
    // database's own name is stored for each entry, and types the installed database doesn't know
    // are left out.
    static const QStringList types = [] {
        QStringList out;
        QMimeDatabase db;
        for (const char* name :
             {"text/plain", "application/x-shellscript", "application/json", "application/xml", "application/x-yaml",
              "text/csv", "text/tab-separated-values", "text/x-log", "text/markdown"}) {
            const QMimeType type = db.mimeTypeForName(QString::fromLatin1(name));
            if (type.isValid()) out.append(type.name());
        }
        return out;
    }();
    return types;
}

std::optional<QString> contentType(const QUrl& file) {
    const QString name = fileNameOf(file);
    if (!hasExtension(name)) return std::nullopt;
    // By name only: looking at the content would read the file, and wait forever on a FIFO.
    return QMimeDatabase().mimeTypeForFile(file.toLocalFile(), QMimeDatabase::MatchExtension).name();
}

std::optional<Application> defaultApplication(const QUrl& file) {
    const std::optional<QString> type = contentType(file);
    // A file without an extension is asked about as generic binary data, so it can still have a
    // default application.
    GRef<GAppInfo> app(defaultForType(type.value_or(QStringLiteral("application/octet-stream"))));
    if (!app.ptr || isOwn(app.ptr)) return std::nullopt;
    return Application{appID(app.ptr), QString::fromUtf8(appInfoCalls()->displayName(app.ptr))};
}

QStringList editorFallbackApps() {
    // Holds at most one id. Unlike defaultApplication(), it doesn't leave out this application.
    GRef<GAppInfo> app(defaultForType(QStringLiteral("text/plain")));
    if (!app.ptr) return {};
    return {appID(app.ptr)};
}

bool isRunnable(const QUrl& file) {
    struct stat st {};
    // stat follows links, so a link to an executable counts as one. A single execute bit for
    // owner, group or others is enough, whatever the extension.
    if (::stat(QFile::encodeName(file.toLocalFile()).constData(), &st) == 0 &&
        SafeFile::kindOf(st) == SafeFile::Kind::regular && (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)))
        return true;
    // Reached by files without an execute bit and by those stat can't find, so the name alone can
    // still mark a file as runnable.
    const std::optional<QString> type = contentType(file);
    if (!type) return false;
    const QMimeType mime = QMimeDatabase().mimeTypeForName(*type);
    return inheritsAny(mime, {"application/x-executable", "application/x-sharedlib", "application/x-desktop",
                              "application/vnd.appimage"});
}

bool opensInDefaultApp(const QUrl& file) {
    // Handing these over could run code from the folder; the editor shows them as they are.
    if (isRunnable(file)) return false;
    const std::optional<QString> type = contentType(file);
    const QMimeDatabase db;
    if (type) {
        const QMimeType mime = db.mimeTypeForName(*type);
        for (const QString& editorType : editorTypes())
            if (mime.inherits(editorType)) return false;
    }
    const std::optional<Application> app = defaultApplication(file);
    if (!app) return false;
    // For example, "report.pdf" has a definite type, so having a viewer is enough. "README" has
    // none: it goes to the default application for generic data only when that differs from the
    // one for text/plain.
    const bool generic = !type || *type == QLatin1String("application/octet-stream");
    if (!generic) return true;
    return !editorFallbackApps().contains(app->id);
}

bool launchInDefaultApp(const QUrl& file) {
    struct stat st {};
    // Checked before GIO is asked for anything; a folder, a FIFO or a missing path ends here.
    if (::stat(QFile::encodeName(file.toLocalFile()).constData(), &st) != 0 ||
        SafeFile::kindOf(st) != SafeFile::Kind::regular)
        return false;
    if (isRunnable(file)) return false;
    const std::optional<QString> type = contentType(file);
    GRef<GAppInfo> app(defaultForType(type.value_or(QStringLiteral("application/octet-stream"))));
    if (!app.ptr || isOwn(app.ptr)) return false;
    // A non-null application proves the table is loaded, so it can be dereferenced.
    const AppInfoCalls& c = *appInfoCalls();
    GRef<GFile> target(c.fileForPath(QFile::encodeName(file.toLocalFile()).constData()));
    // The list merely points at the file: g_list_free frees its cells, and target releases the
    // file itself on return.
    GList* files = g_list_append(nullptr, target.ptr);
    GError* error = nullptr;
    const gboolean launched = c.launch(app.ptr, files, nullptr, &error);
    g_list_free(files);
    // GLib hands over the error object when the launch fails; it is freed, and the caller learns
    // only true or false.
    if (error) g_error_free(error);
    return launched;
}

}  // namespace ProjectFiles
