#include "automation/ui/WebEngineLoader.h"

#include "automation/ui/WebEngineModule.h"
#include "automation/web/WebEngineFlags.h"
#include "automation/web/WebFilterProxy.h"
#include "automation/web/WebPage.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLibrary>
#include <QOpenGLContext>
#include <QSurfaceFormat>

// Qt's own setter of the context every later one shares with (exported by Qt GUI); the engine
// finds it when its library loads, as it would had the application been made with
// Qt::AA_ShareOpenGLContexts (which may no longer be set once the application exists).
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext* context);

namespace {

WebFilterProxy* gEngineProxy = nullptr;
QString gLoadProblem;

// Stands in for the page when the engine cannot be loaded: every operation fails with why.
class UnavailablePage final : public WebPage {
public:
    void navigate(const QString&, bool, Done done) override { fail(done); }
    void snapshot(bool, Done done) override { fail(done); }
    void click(const QString&, bool, Done done) override { fail(done); }
    void fill(const QString&, const QString&, bool, bool, Done done) override { fail(done); }
    void press(const QString&, bool, Done done) override { fail(done); }
    void select(const QString&, const QString&, bool, Done done) override { fail(done); }
    void back(bool, Done done) override { fail(done); }
    void close() override {}
    const QList<ConsoleMessage>& console() const override { return console_; }
    QString currentUrl() const override { return {}; }
    void storedDataRecordCount(std::function<void(int)> done) override {
        if (done) done(0);
    }
    void clearStoredData(std::function<void()> done) override {
        if (done) done();
    }

private:
    static void fail(const Done& done) {
        if (done) done(Outcome{std::nullopt, Failure{FailureKind::navigation, gLoadProblem}});
    }
    QList<ConsoleMessage> console_;
};

QOpenGLContext* gShareContext = nullptr;

void deleteShareContext() {
    qt_gl_set_global_share_context(nullptr);
    delete gShareContext;
    gShareContext = nullptr;
}

// The engine draws through a context shared with every window's; made here, just before the
// engine's library loads, rather than by the application at start.
void makeShareContext() {
    if (QOpenGLContext::globalShareContext()) return;
    gShareContext = new QOpenGLContext;
    gShareContext->setFormat(QSurfaceFormat::defaultFormat());
    gShareContext->create();
    qt_gl_set_global_share_context(gShareContext);
    qAddPostRoutine(deleteShareContext);
}

// The module beside the program (as installed), else where this build made it.
QString modulePath() {
    const QString beside = QCoreApplication::applicationDirPath() + QStringLiteral("/" ORVEL_WEB_ENGINE_MODULE_NAME);
    if (QFileInfo(beside).isFile()) return beside;
    return QStringLiteral(ORVEL_WEB_ENGINE_MODULE_PATH);
}

WebPage* loadSharedPage() {
    static OrvelWebEngineSharedPage make = [] {
        makeShareContext();
        auto* library = new QLibrary(modulePath());
        // Every name is bound at load, so a name the program does not export fails here, with
        // its name, rather than ending the process at its first call.
        library->setLoadHints(QLibrary::ResolveAllSymbolsHint);
        OrvelWebEngineSharedPage found = nullptr;
        if (library->load())
            found = reinterpret_cast<OrvelWebEngineSharedPage>(library->resolve(orvelWebEngineSharedPageSymbol));
        if (!found) {
            gLoadProblem = QStringLiteral("the web engine could not be loaded: %1").arg(library->errorString());
            delete library;
        }
        // Once loaded, the engine stays until the process ends.
        return found;
    }();
    return make ? make(gEngineProxy) : nullptr;
}

}  // namespace

namespace WebEngineLoader {

bool prepareEngine() {
    WebEngineFlags::disableSandboxForRoot();
    if (gEngineProxy) return true;
    auto* proxy = new WebFilterProxy();
    if (!proxy->start()) {
        delete proxy;
        return false;
    }
    proxy->setParent(QCoreApplication::instance());
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    if (!flags.isEmpty()) flags.append(' ');
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags + proxy->chromiumFlags());
    gEngineProxy = proxy;
    return true;
}

WebPage* sharedPage() {
    if (WebPage* page = loadSharedPage()) return page;
    static UnavailablePage unavailable;
    return &unavailable;
}

QString loadProblem() { return gLoadProblem; }

}  // namespace WebEngineLoader
