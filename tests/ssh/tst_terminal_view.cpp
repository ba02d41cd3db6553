/*
 * Drives the terminal tab from its preferences through connecting, a running shell and the ended
 * overlay, and checks what the user would see at each phase. Several tests replace the model's
 * core functions with ones whose open waits on a semaphore, so a phase holds still while it is
 * examined; two others log in to the sshd peer and type into a real shell. In a gated test the
 * core goes in first, showing the view starts the attempt, and a release of the gate lets the open
 * answer. Core functions and preferences are shared by the whole process, so they are put back
 * between tests.
 */
#include "../connect/SshOpen.h"
#include "common/prefs/OrvelPreferences.h"
#include "common/prefs/PreferencesHub.h"
#include "library/records/Connection.h"
#include "library/records/Credential.h"
#include "security/KeychainStore.h"
#include "security/KnownHosts.h"
#include "security/MemorySecretBackend.h"
#include "security/ui/TrustSheet.h"
#include "ssh/SSHTerminalModel.h"
#include "ssh/ui/SSHTerminalView.h"
#include "ssh/ui/TerminalHost.h"
#include "ssh/ui/TerminalWidget.h"
#include "support/Peers.h"
#include "support/TestEnv.h"
#include "support/TickWatch.h"
#include "widgets/ui/UiStyle.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QScreen>
#include <QSemaphore>
#include <QStackedLayout>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QtTest>

#include <atomic>
#include <cstring>
#include <memory>
#include "support/QtestEntry.h"

namespace tst_terminal_view {

namespace {

using Model = SSHTerminalModel;
using PhaseKind = SSHTerminalModel::PhaseKind;
// A ceiling, not a delay: qWaitFor returns as soon as its condition holds, so a passing test does
// not spend this time.
constexpr int waitMs = 60000;

// The copy comes from strdup and nothing here frees it: it belongs to whoever called the core
// function. Copying stops at the first NUL byte, which is enough for the JSON replies used here.
char* viewCopyOf(const QByteArray& text) { return strdup(text.constData()); }

// A core whose open waits for the gate, then answers with the reply (a shell when none), and
// whose read ends the session once `closed` is set.
struct GatedCore {
    // Starts with no permits, so an open waits until the test releases one. A permit released
    // early is kept, so a test may also release first and start the attempt afterwards.
    QSemaphore gate;
    // Atomic because the test sets it while the session's reads may be running on another thread.
    std::atomic<bool> closed{false};
    // Has no lock of its own: write it before the release that lets an open through. The semaphore
    // then orders the write before the open's read of it.
    QByteArray openReply;
};

// Each function that needs the state captures its own shared pointer, so the gate stays alive for
// a late call even after the test's pointer is gone.
Model::CoreFunctions gatedCore(const std::shared_ptr<GatedCore>& g) {
    Model::CoreFunctions f;
    f.open = [g](const char*, const char*, const char*, const char*, const char*, const char*, int32_t, int32_t,
                 int32_t, int32_t, int32_t) -> char* {
        // Waits with a limit, so a test that fails before its release does not hold this thread
        // for good. After the limit the open answers just as if it had been released.
        g->gate.tryAcquire(1, waitMs);
        // The reply is chosen after the gate, so a test can still change it while the open waits.
        // Handle 7 is what leavingTheTabKeepsTheAttempt looks for later.
        return viewCopyOf(g->openReply.isEmpty() ? QByteArray(R"({"ok":true,"handle":7})") : g->openReply);
    };
    f.read = [g](int64_t, char*, int64_t, int64_t*) -> char* {
        // A null reply is how a read tells the model that the session is over; otherwise the read
        // succeeds at once with no text.
        return g->closed ? nullptr : viewCopyOf(R"({"ok":true})");
    };
    // Accepts and drops what is typed; importedStartupCommandIsAskedAbout puts a recording
    // function in its place.
    f.write = [](int64_t, const char*) { return viewCopyOf(R"({"ok":true})"); };
    f.resize = [](int64_t, int32_t, int32_t) {};
    f.close = [](int64_t) {};
    return f;
}

// Colour at the centre of one cell near the middle of the screen. That cell must be blank and away
// from the cursor, or the pixel is not the background.
QRgb backgroundPixel(TerminalWidget* term) {
    (void)QTest::qWaitFor([&] { return !term->hasPendingPaint(); }, waitMs);
    const QImage img = term->viewport()->grab().toImage();
    return img.pixel(term->cellRect(40, 12).center());
}

}  // namespace

// Qt Test runs init before and cleanup after each test function. The helpers among the slots are
// not run as tests, since one takes an argument and the other is not a void slot without
// parameters.
class TstTerminalView : public QObject {
    Q_OBJECT

private:
    // Connections and logins made by the helpers, deleted only in cleanupTestCase. Models keep
    // using their connection, so the records have to outlive every model a test creates.
    QList<QObject*> owned_;
    // Set by peerConnection; empty when the sshd peer is not available.
    std::optional<orveltest::Peer> sshd_;
    QTemporaryDir dir_;

    // The name and the host differ on purpose: the view shows the name first and the address
    // later, and the tests tell them apart. There is no login, which the gated cores do not need.
    Connection* connection(const QString& name) {
        auto* c = new Connection(QUuid::createUuid(), name, QString(), ConnectionKind::ssh, false, QString(), nullptr,
                                 nullptr);
        owned_.append(c);
        // Fields are changed on a copy and handed back whole, so the settings not touched here
        // keep their values.
        ConnectionFields f = c->fields();
        f.host = QStringLiteral("127.0.0.1");
        c->setFields(f);
        return c;
    }
    static OrvelPreferences& prefs() { return OrvelPreferences::shared(); }
    // Only stores the values. The tests then either apply them to a widget directly or post the
    // change through PreferencesHub, depending on which path they check.
    static void setPrefs(qint64 size, const QString& theme, const QString& cursor) {
        prefs().setInteger(size, QStringLiteral("terminalFontSize"));
        prefs().setString(theme, QStringLiteral("terminalTheme"));
        prefs().setString(cursor, QStringLiteral("terminalCursorStyle"));
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(dir_.isValid());
        // Secrets stay in memory and known hosts go to the temporary directory, so a run neither
        // reads nor changes the user's own.
        KeychainStore::setBackend(std::make_shared<MemorySecretBackend>());
        KnownHosts::setPathOverride(dir_.filePath(QStringLiteral("known_hosts")));
    }
    // The values stored by one test would otherwise be the starting point of the next; the first
    // checks of preferencesApplyLive rely on size 13 and the block cursor.
    void init() { setPrefs(13, QStringLiteral("system"), QStringLiteral("block")); }
    // The override is static, so without this a gated core would answer for the next test, the
    // ones against the sshd peer included.
    void cleanup() { Model::setCoreFunctions(std::nullopt); }
    void cleanupTestCase() {
        qDeleteAll(owned_);
        KnownHosts::setPathOverride(std::nullopt);
    }

    // Font size, theme and cursor style apply on attach and again on the change signal.
    void preferencesApplyLive() {
        // Declared before the window so that it is destroyed after it: the host inside the window
        // holds a pointer to this model.
        Model m(connection(QStringLiteral("prefs")));
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        auto* host = new TerminalHost(&m, &window);
        layout->addWidget(host);
        window.resize(700, 500);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        TerminalWidget* term = host->terminal();
        QVERIFY(term);
        QCOMPARE(term->terminalFont().pointSizeF(), 13.0);
        // Kept to show at the end that the dark colours really differ from the starting ones;
        // otherwise the "dark stays" checks would prove nothing.
        const QColor systemBackground = term->backgroundColor();
        QCOMPARE(term->cursorStyle(), TerminalCursorStyle::block);

        // A size below 8 counts as 13; within half a point nothing changes.
        setPrefs(0, QStringLiteral("system"), QStringLiteral("block"));
        TerminalHost::applyTerminalPreferences(term);
        QCOMPARE(term->terminalFont().pointSizeF(), 13.0);
        QFont f = term->terminalFont();
        f.setPointSizeF(12.3);
        term->setTerminalFont(f);
        // The stored 12 and the font's 12.3 are 0.3 apart, less than half a point, so the font is
        // left alone and still reads 12.3 below.
        setPrefs(12, QStringLiteral("system"), QStringLiteral("block"));
        TerminalHost::applyTerminalPreferences(term);
        QCOMPARE(term->terminalFont().pointSizeF(), 12.3);

        // Through the signal: dark colours on the screen and in the margin, underline cursor.
        setPrefs(16, QStringLiteral("dark"), QStringLiteral("underline"));
        PreferencesHub::instance().postTerminalPreferencesChanged();
        // The cursor was a block until now, so an underline means the new preferences have been
        // applied. The size and colours belong to the same change and are checked without a
        // further wait.
        QVERIFY(QTest::qWaitFor([&] { return term->cursorStyle() == TerminalCursorStyle::underline; }, waitMs));
        QCOMPARE(term->terminalFont().pointSizeF(), 16.0);
        // 0.11 * 255 is 28.05 and 0.12 * 255 is 30.6, so the expected pixel is 28, 28, 31.
        const QRgb dark = qRgb(qRound(0.11 * 255), qRound(0.11 * 255), qRound(0.12 * 255));
        QCOMPARE(backgroundPixel(term), dark);
        // The point 2, 2 lies in the margin around the terminal, which the inset view paints
        // itself; it has to match or a frame would show.
        QCOMPARE(host->insetView()->grab().toImage().pixel(2, 2), dark);
        QCOMPARE(term->foregroundColor(), QColor::fromRgbF(0.9f, 0.9f, 0.92f));
        QCOMPARE(term->cursorColor(), QColor::fromRgbF(0.4f, 0.7f, 1.0f));

        // "system" sets nothing, so dark stays; an unknown theme is "system"; an unknown cursor
        // style is a block. Arriving from elsewhere applies them too.
        setPrefs(16, QStringLiteral("system"), QStringLiteral("blinking-thing"));
        PreferencesHub::instance().postDidChangeExternally();
        // The theme is expected to change nothing visible, so the cursor style is altered along
        // with it to give the wait something to see. The same is done with the bar below.
        QVERIFY(QTest::qWaitFor([&] { return term->cursorStyle() == TerminalCursorStyle::block; }, waitMs));
        QCOMPARE(backgroundPixel(term), dark);
        setPrefs(16, QStringLiteral("neon"), QStringLiteral("bar"));
        PreferencesHub::instance().postTerminalPreferencesChanged();
        QVERIFY(QTest::qWaitFor([&] { return term->cursorStyle() == TerminalCursorStyle::bar; }, waitMs));
        QCOMPARE(backgroundPixel(term), dark);
        QVERIFY(systemBackground != QColor(dark));

        // A host's cursor-shape sequence holds until the preferences apply again.
        term->feed("\x1b[4 q");
        // Parameter 4 of this sequence selects a steady underline. The preferences said bar, so
        // the underline can only come from the fed bytes.
        QCOMPARE(term->cursorStyle(), TerminalCursorStyle::underline);
        PreferencesHub::instance().postTerminalPreferencesChanged();
        QVERIFY(QTest::qWaitFor([&] { return term->cursorStyle() == TerminalCursorStyle::bar; }, waitMs));

        setPrefs(13, QStringLiteral("solarizedDark"), QStringLiteral("block"));
        TerminalHost::applyTerminalPreferences(term);
        QCOMPARE(term->backgroundColor(), QColor::fromRgbF(0.0f, 0.17f, 0.21f));
        setPrefs(13, QStringLiteral("light"), QStringLiteral("block"));
        TerminalHost::applyTerminalPreferences(term);
        QCOMPARE(term->backgroundColor(), QColor::fromRgbF(1.0f, 1.0f, 1.0f));
        QCOMPARE(term->foregroundColor(), QColor::fromRgbF(0.13f, 0.13f, 0.13f));
    }

    // One emulator per model: the same object and screen across tab switches, parked hidden
    // in between, the new size reported on a slot of another size, focus taken only when free,
    // and deleted with its model.
    void emulatorLivesWithItsModel() {
        // On the heap because the test deletes it before the end, to see the emulator go with it.
        auto* m = new Model(connection(QStringLiteral("life")));
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        auto* edit = new QLineEdit;
        // Nothing holds the focus at first.
        edit->setFocusPolicy(Qt::NoFocus);
        layout->addWidget(edit);
        window.resize(700, 500);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        auto* host = new TerminalHost(m);
        layout->addWidget(host);
        // A QPointer turns null when its widget is deleted, which is how the test tells a parked
        // emulator from a destroyed one.
        QPointer<TerminalWidget> term = host->terminal();
        // The line edit refuses focus at this point, so the terminal finds it free and takes it.
        QVERIFY(QTest::qWaitFor([&] { return window.focusWidget() == term; }, waitMs));
        QCOMPARE(term->geometry(),
                 host->insetView()->rect().adjusted(TerminalInsetView::margin, TerminalInsetView::margin,
                                                    -TerminalInsetView::margin, -TerminalInsetView::margin));
        // Goes straight into the model's output path without any session, so the screen has text
        // to recognise after the tab switch.
        m->onOutput("hello from the shell\r\n");
        QVERIFY(QTest::qWaitFor(
            [&] { return m->lastSize().cols == term->columns() && m->lastSize().rows == term->rows(); }, waitMs));
        const Model::Size first = m->lastSize();

        // Closing the tab destroys the host only. The emulator must have moved to the parking
        // holder by then, or it would be deleted as a child of the host.
        delete host;
        QVERIFY(term);
        QVERIFY(!term->isVisible());
        QVERIFY(!term->window()->isVisible());
        QVERIFY(term->window() == TerminalHost::parkingHolder());
        QCOMPARE(TerminalHost::existingEmulator(m)->terminal(), term.data());

        // Back in a taller slot, with another control holding the focus.
        edit->setFocusPolicy(Qt::StrongFocus);
        edit->setFocus();
        QVERIFY(QTest::qWaitFor([&] { return edit->hasFocus(); }, waitMs));
        window.resize(700, 800);
        host = new TerminalHost(m);
        layout->addWidget(host);
        QCOMPARE(host->terminal(), term.data());
        QCOMPARE(term->screenText(0), QStringLiteral("hello from the shell"));
        // Only the height of the window changed, from 500 to 800, so more rows are the sign that
        // the new slot's size reached the model.
        QVERIFY(QTest::qWaitFor([&] { return m->lastSize().rows > first.rows; }, waitMs));
        QCOMPARE(m->lastSize().rows, term->rows());
        // A fixed wait, since there is no event to wait for: it gives a delayed grab of the focus
        // time to happen before the edit is checked.
        QTest::qWait(50);
        QVERIFY(edit->hasFocus());

        // A click in the margin focuses the terminal.
        QTest::mouseClick(host->insetView(), Qt::LeftButton, Qt::NoModifier, QPoint(2, 2));
        QVERIFY(term->hasFocus());

        // The host goes first, as it refers to the model. The emulator survives that once more and
        // is deleted only with the model.
        delete host;
        delete m;
        QVERIFY(!term);
    }

    // The phases as the tab shows them, Reconnect, and eliding of a long target.
    void viewFollowsThePhase() {
        auto core = std::make_shared<GatedCore>();
        Model::setCoreFunctions(gatedCore(core));
        Model m(connection(QStringLiteral("web-01")));
        SSHTerminalView view(&m);
        // The view has not been shown and no attempt is running, yet it already reads as
        // connecting, so the tab does not flash another state first.
        QCOMPARE(view.overlayText(), QStringLiteral("Connecting to web-01\u2026"));
        QCOMPARE(view.statusText(), QStringLiteral("Connecting\u2026"));
        QCOMPARE(view.dotColor(), UiStyle::orange());
        QCOMPARE(view.terminalOpacity(), 0.25);
        QCOMPARE(view.targetText(), QStringLiteral("web-01"));
        QVERIFY(!view.barReconnectButton()->isVisibleTo(&view));

        view.resize(800, 500);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // The open is now waiting at the gate, so the phase stays connecting until the release
        // below.
        QVERIFY(QTest::qWaitFor([&] { return m.phase().kind == PhaseKind::connecting; }, waitMs));
        // Once the login is read the bar names the address being dialled; the overlay keeps the name.
        QVERIFY(QTest::qWaitFor([&] { return !m.target().isEmpty(); }, waitMs));
        QCOMPARE(view.overlayText(), QStringLiteral("Connecting to web-01\u2026"));
        QCOMPARE(view.targetText(), m.target());
        QVERIFY(view.targetText().contains(QStringLiteral("127.0.0.1")));

        core->gate.release();
        QVERIFY(QTest::qWaitFor([&] { return m.phase().kind == PhaseKind::ready; }, waitMs));
        QCOMPARE(view.statusText(), QStringLiteral("Connected"));
        QCOMPARE(view.dotColor(), UiStyle::green());
        QVERIFY(!view.isOverlayShown());
        QVERIFY(view.host()->graphicsEffect() == nullptr);
        QCOMPARE(view.targetText(), m.target());

        // The next read returns null, which the model takes as the end of the session with no
        // error message.
        core->closed = true;
        QVERIFY(QTest::qWaitFor([&] { return m.phase().kind == PhaseKind::ended; }, waitMs));
        QVERIFY(view.isEndedOverlay());
        QCOMPARE(view.overlayText(), QStringLiteral("Session ended"));
        QCOMPARE(view.statusText(), QStringLiteral("Disconnected"));
        QCOMPARE(view.dotColor(), UiStyle::secondary(view.palette()));
        QCOMPARE(view.terminalOpacity(), 0.25);
        QVERIFY(!view.symbolLabel()->pixmap().isNull());
        QVERIFY(view.overlayReconnectButton()->isVisible());
        QVERIFY(view.barReconnectButton()->isVisible());

        // Reconnect from the bar starts again; a failure shows its message.
        core->closed = false;
        core->openReply = R"({"ok":false,"error":"Permission denied"})";
        // Released before the click, so the permit is waiting when the new attempt reaches its
        // open and the failure comes back without a pause.
        core->gate.release();
        view.barReconnectButton()->click();
        QVERIFY(QTest::qWaitFor(
            [&] {
                return m.phase().kind == PhaseKind::ended && view.overlayText() == QStringLiteral("Permission denied");
            },
            waitMs));
        core->gate.release();
        view.overlayReconnectButton()->click();
        // The phase was already ended before this click, so the phase alone would pass at once.
        // The used-up permit shows that the new attempt got as far as its open.
        QVERIFY(
            QTest::qWaitFor([&] { return m.phase().kind == PhaseKind::ended && core->gate.available() == 0; }, waitMs));

        // A long target is cut in its middle.
        Connection* c = m.connection();
        ConnectionFields fields = c->fields();
        // 7 + 200 + 13 makes 220 characters, far too wide for a 400 pixel view, with a
        // recognisable start and end to look for after the cut.
        fields.host = QStringLiteral("deploy-") + QString(200, QLatin1Char('x')) + QStringLiteral(".example.test");
        c->setFields(fields);
        // A separate core with no permits, so this attempt stays connecting while the bar is
        // examined.
        auto held = std::make_shared<GatedCore>();
        Model::setCoreFunctions(gatedCore(held));
        Model other(c);
        SSHTerminalView narrow(&other);
        narrow.resize(400, 300);
        narrow.show();
        QVERIFY(QTest::qWaitForWindowExposed(&narrow));
        QVERIFY(QTest::qWaitFor([&] { return narrow.targetText() == fields.host; }, waitMs));
        // targetText above is the whole target; this is the text as drawn, with the ellipsis.
        const QString shownNow = narrow.shownTargetText();
        QVERIFY2(
            shownNow.startsWith(QStringLiteral("deploy-")) && shownNow.endsWith(QStringLiteral(".example.test")) &&
                shownNow.contains(QChar(0x2026)),
            qPrintable(shownNow + QStringLiteral(" %1 %2").arg(narrow.width()).arg(narrow.minimumSizeHint().width())));
        held->gate.release();
        // Its attempt reads the core functions when it runs: it must be over before the next
        // test puts in its own, or it would take that test's gate.
        QVERIFY(QTest::qWaitFor([&] { return other.phase().kind == PhaseKind::ready; }, waitMs));
        other.disconnect();
        m.disconnect();
    }

    // The ended overlay wraps its message at a readable width on a painted card, and neither a
    // connecting nor an ended terminal shows what the window drew there before (another tab).
    void overlayIsReadableOverAPaintedBackground() {
        auto core = std::make_shared<GatedCore>();
        Model::setCoreFunctions(gatedCore(core));
        const QString refused = QStringLiteral("dial tcp 127.0.0.1:1: connect: connection refused");
        core->openReply = QByteArray(R"({"ok":false,"error":")") + refused.toUtf8() + "\"}";
        Model m(connection(QStringLiteral("web-02")));
        QWidget window;
        // Shows one page at a time. The red page is painted first, so that anything the terminal
        // view leaves unpainted would still be red.
        auto* pages = new QStackedLayout(&window);
        auto* previous = new QWidget;
        previous->setAutoFillBackground(true);
        QPalette red = previous->palette();
        red.setColor(QPalette::Window, QColor(255, 0, 0));
        previous->setPalette(red);
        pages->addWidget(previous);
        auto* view = new SSHTerminalView(&m);
        pages->addWidget(view);
        window.resize(800, 500);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Gives the red page time to reach the window's surface before the switch; without it
        // there might be nothing left over to detect.
        QTest::qWait(50);
        pages->setCurrentWidget(view);
        auto redPixels = [&] {
            // What the window's surface holds, not a fresh rendering of its widgets.
            QCoreApplication::processEvents();
            // The conversion to RGB32 makes every pixel opaque, so it can be compared with qRgb as
            // a plain number.
            const QImage img =
                window.screen()->grabWindow(window.winId()).toImage().convertToFormat(QImage::Format_RGB32);
            // A failed grab gives -1 and not 0, so the comparisons with 0 fail instead of passing
            // without an image.
            if (img.isNull()) return -1;
            int n = 0;
            for (int y = 0; y < img.height(); ++y)
                for (int x = 0; x < img.width(); ++x)
                    if (img.pixel(x, y) == qRgb(255, 0, 0)) ++n;
            return n;
        };
        QVERIFY(QTest::qWaitFor([&] { return m.phase().kind == PhaseKind::connecting; }, waitMs));
        QCOMPARE(redPixels(), 0);
        core->gate.release();
        QVERIFY(QTest::qWaitFor([&] { return m.phase().kind == PhaseKind::ended; }, waitMs));
        QCOMPARE(view->overlayText(), refused);
        QCOMPARE(redPixels(), 0);
        // Whole words on at most two lines, not a few characters a line.
        QLabel* label = view->endedMessageLabel();
        QCOMPARE(label->width(), SSHTerminalView::endedMessageWidth);
        // Two lines of text plus 4 pixels of slack. A label squeezed to a few characters a line
        // would be many times taller.
        QVERIFY2(label->height() <= 2 * label->fontMetrics().lineSpacing() + 4,
                 qPrintable(QString::number(label->height())));
        QVERIFY(QTest::qWaitFor([&] { return label->height() >= label->heightForWidth(label->width()); }, waitMs));
        // A long message keeps all its lines.
        core->openReply = QByteArray(R"({"ok":false,"error":")") + QByteArray("word ").repeated(60) + "end\"}";
        core->gate.release();
        view->overlayReconnectButton()->click();
        // The first message ends in "refused", so an ending of "end" means the new one has
        // arrived. It is 60 * 5 + 3 = 303 characters long and needs more than three lines at the
        // fixed width.
        QVERIFY(QTest::qWaitFor([&] { return view->overlayText().endsWith(QStringLiteral("end")); }, waitMs));
        QVERIFY(QTest::qWaitFor([&] { return label->height() >= label->heightForWidth(label->width()); }, waitMs));
        QVERIFY(label->height() > 3 * label->fontMetrics().lineSpacing());
        m.disconnect();
    }

    // An imported startup command is asked about above the status bar, shown with its control
    // and direction characters as visible codes; Don't Run sends nothing, Run sends it as it is.
    void importedStartupCommandIsAskedAbout() {
        auto core = std::make_shared<GatedCore>();
        Model::CoreFunctions f = gatedCore(core);
        auto written = std::make_shared<QByteArray>();
        // The model passes what it sends as Base64, so it is decoded here to compare plain bytes.
        f.write = [written](int64_t, const char* data) {
            *written += QByteArray::fromBase64(QByteArray(data));
            return viewCopyOf(R"({"ok":true})");
        };
        Model::setCoreFunctions(f);
        Connection* c = connection(QStringLiteral("imported"));
        ConnectionFields fields = c->fields();
        // U+202E reverses the direction of the text after it, so shown raw the command would read
        // differently from what would run.
        fields.startupCommand = QStringLiteral("ls \u202Ehs.x");
        fields.startupCommandImported = true;
        c->setFields(fields);
        Model m(c);
        SSHTerminalView view(&m);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // The question waits for the shell: while the open is held at the gate there is nothing to
        // send the command to.
        QVERIFY(!view.startupQuestion()->isVisibleTo(&view));
        core->gate.release();
        QVERIFY(QTest::qWaitFor([&] { return view.startupQuestion()->isVisibleTo(&view); }, waitMs));
        QVERIFY2(view.startupQuestionText()->text().endsWith(QStringLiteral("\nls <U+202E>hs.x")),
                 qPrintable(view.startupQuestionText()->text()));
        // Plain text keeps a command that contains tags from being drawn as markup, which would
        // hide part of it.
        QCOMPARE(view.startupQuestionText()->textFormat(), Qt::PlainText);
        view.startupSkipButton()->click();
        QVERIFY(!view.startupQuestion()->isVisibleTo(&view));
        QVERIFY(written->isEmpty());

        // The session is opened again to show that Don't Run is not remembered: the question comes
        // back.
        core->gate.release();
        m.reconnect();
        QVERIFY(QTest::qWaitFor([&] { return view.startupQuestion()->isVisibleTo(&view); }, waitMs));
        view.startupRunButton()->click();
        QVERIFY(!view.startupQuestion()->isVisibleTo(&view));
        QVERIFY(QTest::qWaitFor([&] { return !written->isEmpty(); }, waitMs));
        // The visible code is for display only. The shell gets the original character, with a
        // newline added to run the line.
        QCOMPARE(*written, QStringLiteral("ls \u202Ehs.x\n").toUtf8());
        m.disconnect();
    }

    // Leaving the tab while connecting leaves the attempt running; coming back joins it.
    void leavingTheTabKeepsTheAttempt() {
        auto core = std::make_shared<GatedCore>();
        Model::setCoreFunctions(gatedCore(core));
        Model m(connection(QStringLiteral("leave")));
        auto* view = new SSHTerminalView(&m);
        view->show();
        QVERIFY(QTest::qWaitFor([&] { return m.phase().kind == PhaseKind::connecting; }, waitMs));
        // The open is still waiting at the gate, so the attempt has to belong to the model and not
        // to the view being deleted.
        delete view;
        core->gate.release();
        QVERIFY(QTest::qWaitFor([&] { return m.phase().kind == PhaseKind::ready; }, waitMs));
        SSHTerminalView back(&m);
        back.show();
        QVERIFY(QTest::qWaitForWindowExposed(&back));
        QCOMPARE(back.statusText(), QStringLiteral("Connected"));
        // The handle from the one open that was let through. Only one permit was given, so a
        // second open by the new view would be stuck at the gate.
        QCOMPARE(m.handle(), 7);
        m.disconnect();
    }

    // A challenge opens the trust sheet with Trust Once; Escape clears the challenge only.
    void trustSheetFollowsTheChallenge() {
        Model m(connection(QStringLiteral("trusty")));
        SSHTerminalView view(&m);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // Showing the view started an attempt; it is stopped so that the phase cannot change by
        // itself between the two comparisons below.
        m.disconnect();
        TrustChallenge challenge;
        challenge.host = challenge.subject = QStringLiteral("127.0.0.1:2222");
        challenge.issuer = QStringLiteral("ssh-ed25519");
        challenge.fingerprintSHA256 = QString(64, QLatin1Char('a'));
        // Set by hand, so the sheet is tested without a server that presents an unknown key.
        m.setTrustChallenge(challenge);
        QVERIFY(QTest::qWaitFor([&] { return view.trustSheet() && view.trustSheet()->isVisible(); }, waitMs));
        TrustSheet* sheet = view.trustSheet();
        QVERIFY(sheet->trustOnceButton());
        QVERIFY(sheet->requesterText().isEmpty());
        QCOMPARE(sheet->windowModality(), Qt::WindowModal);
        // Escape must clear the challenge and nothing else: the phase stays equal to this one and
        // no pin is left for a later attempt.
        const Model::Phase before = m.phase();
        QTest::keyClick(sheet, Qt::Key_Escape);
        QVERIFY(QTest::qWaitFor([&] { return !m.trustChallenge(); }, waitMs));
        QCOMPARE(m.phase(), before);
        QVERIFY(!m.pinOverride());
        QVERIFY(QTest::qWaitFor([&] { return !view.trustSheet(); }, waitMs));
    }

    // A pinned connection to the sshd peer with its password login.
    Connection* peerConnection(const QString& name) {
        // Null when the peer is not there; the callers turn that into a failure that says so.
        sshd_ = orveltest::peer("sshd");
        if (!sshd_) return nullptr;
        // With the peer's host key pinned the login goes ahead without a trust question, which
        // nobody would answer in these tests.
        const QString pin =
            QString::fromLatin1(sshopen::hostKeyPin(QString::fromStdString(sshd_->get("host_ed25519"))));
        auto* login = new Credential(QStringLiteral("login"), CredentialType::usernamePassword,
                                     QString::fromStdString(sshd_->get("user")), QString(), 0);
        owned_.append(login);
        // The password is stored under the login's id, where the record itself does not hold it.
        // The backend is the in-memory one from initTestCase.
        KeychainStore::save(QString::fromStdString(sshd_->get("password")), login->id(), SecretSlot::secret,
                            SecretScope::thisDevice);
        auto* c =
            new Connection(QUuid::createUuid(), name, QString(), ConnectionKind::ssh, false, QString(), nullptr, login);
        owned_.append(c);
        ConnectionFields f = c->fields();
        f.host = QStringLiteral("127.0.0.1");
        f.port = sshd_->port();
        f.pinnedCertSHA256 = pin;
        c->setFields(f);
        return c;
    }
    // The visible rows only, joined by newlines; text that has scrolled off is not found here.
    static QString screenOf(TerminalWidget* term) {
        QString all;
        for (int r = 0; r < term->rows(); ++r) all += term->screenText(r) + QLatin1Char('\n');
        return all;
    }

    // Against the sshd peer the shell sees the terminal's own columns and rows.
    void shellSeesTheTerminalSize() {
        Connection* c = peerConnection(QStringLiteral("stty"));
        QVERIFY2(c, "the sshd peer is not running");
        Model m(c);
        SSHTerminalView view(&m);
        view.resize(900, 600);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QVERIFY(QTest::qWaitFor([&] { return m.phase().kind == PhaseKind::ready; }, waitMs));
        TerminalWidget* term = view.host()->terminal();
        // stty size prints the rows first and then the columns, so a terminal of 30 rows and 100
        // columns is expected to give "30 100".
        const QByteArray expected = QByteArray::number(term->rows()) + ' ' + QByteArray::number(term->columns());
        QCOMPARE(m.lastSize(), (Model::Size{term->columns(), term->rows()}));
        auto screen = [&] { return screenOf(term); };
        QTest::keyClicks(term, QStringLiteral("stty size"));
        QTest::keyClick(term, Qt::Key_Return);
        QVERIFY2(QTest::qWaitFor([&] { return screen().contains(QString::fromLatin1(expected)); }, waitMs),
                 qPrintable(screen()));

        // Resized: the shell follows.
        view.resize(700, 400);
        QVERIFY(QTest::qWaitFor([&] { return m.lastSize() == (Model::Size{term->columns(), term->rows()}); }, waitMs));
        const QByteArray smaller = QByteArray::number(term->rows()) + ' ' + QByteArray::number(term->columns());
        // If the grid had not changed, the second check would be looking for the first answer and
        // prove nothing.
        QVERIFY(smaller != expected);
        // Clears the screen first, so the earlier answer cannot be mistaken for the new one.
        QTest::keyClicks(term, QStringLiteral("clear; stty size"));
        QTest::keyClick(term, Qt::Key_Return);
        QVERIFY2(QTest::qWaitFor([&] { return screen().contains(QString::fromLatin1(smaller)); }, waitMs),
                 qPrintable(screen()));
        m.disconnect();
    }

    // Megabytes of output in a tab survive: the reads take one slice at a time and no more than
    // one slice past what the terminal has drawn, and the GUI thread is never away from its
    // event loop for long.
    void largeOutputKeepsTheWindowLive() {
        Connection* c = peerConnection(QStringLiteral("flood"));
        QVERIFY2(c, "the sshd peer is not running");
        // Shared with the read function below, which the model may call from another thread and
        // keep beyond this scope.
        auto largestAsk = std::make_shared<std::atomic<qint64>>(0);
        Model::CoreFunctions core = Model::coreFunctions();
        // Wraps the real read: it notes the largest size asked for and passes the call on
        // unchanged. The original is captured by value, since core.read itself is being replaced.
        core.read = [largestAsk, read = core.read](int64_t handle, char* buffer, int64_t maxBytes, int64_t* length) {
            if (maxBytes > largestAsk->load()) largestAsk->store(maxBytes);
            return read(handle, buffer, maxBytes, length);
        };
        Model::setCoreFunctions(core);
        Model m(c);
        SSHTerminalView view(&m);
        view.resize(900, 600);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QVERIFY(QTest::qWaitFor([&] { return m.phase().kind == PhaseKind::ready; }, waitMs));
        TerminalWidget* term = view.host()->terminal();

        // Started once the shell is ready, so time spent connecting and logging in does not count
        // as a stall.
        TickWatch watch;
        // The shell joins fl''ood-done into flood-done, but the typed line on the screen keeps the
        // quotes. The wait below therefore matches only the output, after all 4,000,000 characters
        // have gone by.
        QTest::keyClicks(term, QStringLiteral("head -c 4000000 /dev/zero | tr '\\0' x; echo; echo fl''ood-done"));
        QTest::keyClick(term, Qt::Key_Return);
        // Three minutes instead of the usual limit, as the whole output has to pass through the
        // shell, the connection and the terminal.
        QVERIFY2(QTest::qWaitFor([&] { return screenOf(term).contains(QStringLiteral("flood-done")); }, 180000),
                 qPrintable(screenOf(term)));
        // A quarter second: feeding the output whole stalls for far longer, while a machine busy with
        // other tests can hold a thread back for tens of milliseconds between two slices.
        QVERIFY2(watch.maxStall() < 10 + 240,
                 qPrintable(QStringLiteral("the GUI thread stalled %1 ms").arg(watch.maxStall())));
        QCOMPARE(m.phase().kind, PhaseKind::ready);
        // Shows that the wrapped read was really used; with no call recorded, the upper bound on
        // the next line would hold trivially.
        QVERIFY(largestAsk->load() > 0);
        QVERIFY(largestAsk->load() <= Model::outputSlice);
        m.disconnect();
    }
};

ORVEL_QTEST_ENTRY(ssh_terminal_view) { return orveltest::runQtestInHome<TstTerminalView>(argc, argv); }

}  // namespace tst_terminal_view

#include "tst_terminal_view.moc"
