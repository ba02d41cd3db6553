// The hidden page's helper and console relay in the real web engine, offscreen, over pages the
// webpages peer serves: the outline an agent reads, the actions it takes on refs, the relay of
// the page's console, and that nothing an agent sends can run as script.
#include "automation/web/PageScripts.h"
#include "support/Peers.h"
#include "support/TestEnv.h"

#include <QApplication>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>
#include <QtTest>
#include "support/QtestEntry.h"

namespace page_helper_test {

namespace page_helper_test {

using nlohmann::ordered_json;

// Stands in for the browser window: each override keeps what the page did as plain data and shows
// nothing, so tests can assert on console output and dialogs without a user.
class RecordingPage : public QWebEnginePage {
public:
    using QWebEnginePage::QWebEnginePage;
    // Raw lines as the engine reports them, before any relay decoding. They pile up across loads
    // until a test clears them.
    QStringList consoleLines;
    // Alerts, confirms and prompts share this one count, and nothing resets it. A check for 0
    // therefore also covers the tests that ran earlier on the same page.
    int dialogs = 0;

protected:
    // The engine's own level is ignored because the relay carries the level inside the line's
    // text, which PageScripts::relayMessage reads back.
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString& message, int, const QString&) override {
        consoleLines << message;
    }
    void javaScriptAlert(const QUrl&, const QString&) override { ++dialogs; }
    // Returning false answers as Cancel at once, so the page's script goes on and no modal window
    // holds up the test.
    bool javaScriptConfirm(const QUrl&, const QString&) override {
        ++dialogs;
        return false;
    }
    bool javaScriptPrompt(const QUrl&, const QString&, const QString&, QString*) override {
        ++dialogs;
        return false;
    }
};

// One page serves all the tests, so each slot loads its own document first and must not rely on
// what an earlier slot left in it. Qt Test runs initTestCase first and cleanupTestCase last, and
// calls a slot once for each row of its matching _data slot.
class PageHelperTest : public QObject {
    Q_OBJECT

    QWebEngineView* view_ = nullptr;
    QWebEngineProfile* profile_ = nullptr;
    RecordingPage* page_ = nullptr;
    // Address of the webpages peer. File names are appended to it by plain concatenation.
    QString base_;

    void load(const QString& file) {
        // The spy is connected before the load starts, so a finish signal cannot slip past between
        // the two.
        QSignalSpy finished(page_, &QWebEnginePage::loadFinished);
        page_->load(QUrl(base_ + file));
        QVERIFY(finished.wait(60000));
        // loadFinished also fires for a load that failed; its bool argument tells the two apart.
        QVERIFY(finished.first().first().toBool());
    }

    // Runs a script in a world and waits for its value.
    QVariant run(const QString& source, quint32 world) {
        QVariant result;
        bool done = false;
        // runJavaScript only queues the script and answers later through the event loop, so the
        // loop has to keep turning while this waits; a plain blocking wait would never see the
        // callback.
        page_->runJavaScript(source, world, [&](const QVariant& v) {
            result = v;
            done = true;
        });
        // On a timeout the result stays an invalid QVariant, which callers read as false, 0, an
        // empty string or an empty map.
        if (!QTest::qWaitFor([&] { return done; }, 60000)) qWarning("script did not answer");
        return result;
    }

    // Runs a body in the helper's world, with each key of args usable in it as a variable: {"ref",
    // "e1"} is what gives "return __orvel.click(ref);" its ref. Arguments that callSource refuses
    // come back as an "error" entry, the same shape as the helper's own failures.
    QVariantMap call(const QString& body, const ordered_json& args = ordered_json::object()) {
        const auto source = PageScripts::callSource(body, args);
        if (!source) return {{QStringLiteral("error"), QStringLiteral("no source")}};
        // An answer that is not an object turns into an empty map, so a missing "error" alone does
        // not prove success; tests also check "ok" or the page's state.
        return run(*source, PageScripts::helperWorldId).toMap();
    }

    // Returns the text alone, so a failure reads as an empty string; tests that need "error",
    // "refs" or "truncated" use call directly. Taking a snapshot also hands out the refs that
    // click, fill and select need afterwards.
    QString snapshot(int maxChars = 40000) {
        return call(QStringLiteral("return __orvel.snapshot(maxChars);"), {{"maxChars", maxChars}})
            .value(QStringLiteral("text"))
            .toString();
    }

    // Page state as the page's own scripts see it.
    QVariant pageValue(const QString& expression) { return run(expression, 0); }

private Q_SLOTS:
    void initTestCase() {
        const auto peer = orveltest::requirePeer("webpages");
        base_ = QString::fromStdString(peer.get("url"));
        // A profile built without a storage name is off the record, so cookies and cache do not
        // persist from one run to the next.
        profile_ = new QWebEngineProfile(this);
        page_ = new RecordingPage(profile_);
        // Installed before the first load, because injected scripts take effect only in documents
        // created after they are added.
        PageScripts::install(page_->scripts());
        view_ = new QWebEngineView();
        view_->setPage(page_);
        view_->resize(1280, 720);
        // Set before show(), so the view counts as shown and lays out at 1280 by 720 while no
        // window appears on the screen.
        view_->setAttribute(Qt::WA_DontShowOnScreen);
        view_->show();
    }

    // The page goes before its profile, as the engine asks.
    void cleanupTestCase() {
        // The page was created without a parent, so deleting the view does not delete it and it
        // needs its own delete.
        delete view_;
        delete page_;
        // Though the fixture is its parent, an early delete is fine: a QObject leaves its parent's
        // list when destroyed, so it is not deleted twice. If setup stopped early the pointers are
        // still null, and delete ignores null.
        delete profile_;
    }

    // Each row pairs a body's HTML with its exact outline: role, quoted name, ref, states, then a
    // value or nested lines. Refs start at e1 in every row because each row gets a new document.
    void outline_data() {
        QTest::addColumn<QString>("html");
        QTest::addColumn<QString>("expected");
        QTest::newRow("button") << "<button>Save</button>"
                                << "- button \"Save\" [ref=e1]";
        // The address appears as written in the attribute, "/x", not resolved against the page's
        // own address.
        QTest::newRow("link") << "<a href=\"/x\">Docs</a>"
                              << "- link \"Docs\" [ref=e1]:\n  - /url: /x";
        QTest::newRow("link role without href") << "<span role=\"link\">Docs</span>"
                                                << "- link \"Docs\" [ref=e1]";
        // An anchor without href is a plain container: its text only.
        QTest::newRow("anchor without href") << "<a>Docs</a>"
                                             << "- text: Docs";
        // The mask does not follow the value's length: seven characters go in and six bullets come
        // out.
        QTest::newRow("password") << "<input type=\"password\" aria-label=\"Secret\" value=\"hunter2\">"
                                  << "- textbox \"Secret\" [ref=e1]: \"••••••\"";
        // A div has no role of its own, but the click handler earns it a ref, so an agent can act
        // on it.
        QTest::newRow("onclick div") << "<div onclick=\"void 0\">Go</div>"
                                     << "- generic \"Go\" [ref=e1]";
        QTest::newRow("heading") << "<h2>Title</h2>"
                                 << "- heading \"Title\" [level=2]";
        // Shows the text of the selected option as the value. With no label there is no name, so
        // the ref follows the role directly.
        QTest::newRow("select") << "<select><option>A</option><option selected>B</option></select>"
                                << "- combobox [ref=e1]: \"B\"";
        // Three ways of being hidden in one row: none leaves a line or uses up a ref. The
        // paragraph's only text is folded onto its own line.
        QTest::newRow("hidden") << "<div aria-hidden=\"true\"><button>X</button></div>"
                                   "<div style=\"display:none\"><button>Y</button></div>"
                                   "<template><button>Z</button></template><p>shown</p>"
                                << "- paragraph: shown";
        // Refs run in document order, and a disabled button still gets one. States follow the ref,
        // and the link's colon comes after them.
        QTest::newRow("states") << "<input type=\"checkbox\" checked aria-label=\"A\"><button disabled>Off</button>"
                                   "<button aria-expanded=\"true\">More</button>"
                                   "<a href=\"/h\" aria-current=\"page\">Home</a>"
                                << "- checkbox \"A\" [ref=e1] [checked]\n- button \"Off\" [ref=e2] [disabled]\n"
                                   "- button \"More\" [ref=e3] [expanded]\n- link \"Home\" [ref=e4] [current]:\n"
                                   "  - /url: /h";
        // The outline stops at the frame: the inner button gets neither a line nor a ref.
        QTest::newRow("iframe") << "<iframe srcdoc=\"<button>Inner</button>\"></iframe>"
                                << "- iframe";
        QTest::newRow("nesting") << "<nav><ul><li><a href=\"/a\">A</a></li></ul></nav>"
                                 << "- navigation:\n  - list:\n    - listitem:\n      - link \"A\" [ref=e1]:\n"
                                    "        - /url: /a";
        // With its only item hidden, the list keeps its line but loses the colon that would
        // announce children.
        QTest::newRow("container left empty") << "<ul><li style=\"display:none\">x</li></ul>"
                                              << "- list";
        // The label's text shows twice, once as page text and once as the name of the field it
        // points to.
        QTest::newRow("labelled field") << "<label for=\"n\">Your name</label><input id=\"n\" value=\"Ann\">"
                                        << "- text: Your name\n- textbox \"Your name\" [ref=e1]: \"Ann\"";
    }

    void outline() {
        QFETCH(QString, html);
        QFETCH(QString, expected);
        load(QStringLiteral("blank.html"));
        // A JSON string is also a valid script string, so dump() quotes and escapes the row's
        // HTML. The trailing "true" gives the check below a value that only appears if the
        // assignment ran.
        const QString set = QStringLiteral("document.body.innerHTML = %1; true;")
                                .arg(QString::fromStdString(ordered_json(html.toStdString()).dump()));
        QCOMPARE(pageValue(set).toBool(), true);
        QCOMPARE(snapshot(), expected);
    }

    // A document caught before it has any element (a new load's first moment) reads as an empty
    // outline, not as a failure of the helper.
    void aDocumentWithoutElementsReadsAsEmpty() {
        load(QStringLiteral("blank.html"));
        // Done from the page's world, yet the helper sees it, since the worlds share one DOM and
        // differ only in their script globals.
        QCOMPARE(
            pageValue(QStringLiteral("document.documentElement.remove(); document.documentElement === null;")).toBool(),
            true);
        const QVariantMap result = call(QStringLiteral("return __orvel.snapshot(maxChars);"), {{"maxChars", 40000}});
        // Checked apart from the text, because a failed call would give an empty text too and pass
        // the comparison below.
        QVERIFY2(!result.contains(QStringLiteral("error")),
                 qPrintable(result.value(QStringLiteral("error")).toString()));
        QCOMPARE(result.value(QStringLiteral("text")).toString(), QString());
        QCOMPARE(result.value(QStringLiteral("refs")).toInt(), 0);
    }

    void outlineIsCutAtTheLastWholeLine() {
        load(QStringLiteral("big.html"));
        const auto result = call(QStringLiteral("return __orvel.snapshot(maxChars);"), {{"maxChars", 40000}});
        QCOMPARE(result.value(QStringLiteral("truncated")).toBool(), true);
        const QString text = result.value(QStringLiteral("text")).toString();
        const QString tail = QStringLiteral("\n- text: [snapshot truncated at 40000 characters]");
        QVERIFY(text.endsWith(tail));
        const QString kept = text.chopped(tail.size());
        // The added 1 is the newline that ends the last kept line. The limit covers the kept
        // outline only; the truncation notice comes on top of it.
        QVERIFY(kept.size() + 1 <= 40000);
        // Guards against cutting far too early: less than about a thousand characters may be lost
        // to reach a line's end.
        QVERIFY(kept.size() > 39000);
        // A cut inside a line would leave this sentence unfinished.
        QVERIFY(kept.split(QLatin1Char('\n')).last().endsWith(QStringLiteral("longer than the limit.")));

        const auto whole = call(QStringLiteral("return __orvel.snapshot(maxChars);"), {{"maxChars", 1000000}});
        QCOMPARE(whole.value(QStringLiteral("truncated")).toBool(), false);
        // The shortened outline has to be an exact prefix of the full one, so truncating changes
        // nothing in the part that is kept.
        QVERIFY(whole.value(QStringLiteral("text")).toString().startsWith(kept));
    }

    void refsNeedASnapshotAndGoStale() {
        load(QStringLiteral("actions.html"));
        QCOMPARE(call(QStringLiteral("return __orvel.click(ref);"), {{"ref", "e1"}}).value("error").toString(),
                 QStringLiteral("no snapshot has been taken of this page; take one first"));
        const QString outline = snapshot();
        // Pins e8 to the button removed next; if the page's order changed, the stale check below
        // would test another element.
        QVERIFY2(outline.contains(QStringLiteral("- button \"Gone\" [ref=e8]")), qPrintable(outline));
        // The helper handed out e8 a moment ago, so the error below shows that a ref is checked
        // against the live document and not just against the list of refs given.
        QVERIFY(pageValue(QStringLiteral("document.getElementById('removable').remove(); true;")).toBool());
        QCOMPARE(call(QStringLiteral("return __orvel.click(ref);"), {{"ref", "e8"}}).value("error").toString(),
                 QStringLiteral("unknown or stale ref e8; take a new snapshot"));

        // A new document starts with no refs, even though the helper came back with it.
        load(QStringLiteral("actions.html"));
        QCOMPARE(call(QStringLiteral("return __orvel.click(ref);"), {{"ref", "e1"}}).value("error").toString(),
                 QStringLiteral("no snapshot has been taken of this page; take one first"));
    }

    // One long scenario on a single document and a single snapshot: later steps depend on the
    // focus, field values and recorded events left by earlier ones, so their order matters.
    void actions() {
        load(QStringLiteral("actions.html"));
        const QString outline = snapshot();
        const QString expected = QStringLiteral("- button \"Go\" [ref=e1]\n"
                                                "- button \"Go\" [ref=e2] [disabled]\n"
                                                "- checkbox [ref=e3]\n"
                                                "- textbox \"Fixed\" [ref=e4]: \"fixed\"\n"
                                                "- textbox \"Name\" [ref=e5]\n"
                                                "- combobox \"Pick\" [ref=e6]: \"A\"\n"
                                                "- form:\n"
                                                "  - searchbox \"Query\" [ref=e7]\n"
                                                "- button \"Gone\" [ref=e8]");
        // Compared in full because the steps below use e1 to e7 by number.
        QCOMPARE(outline, expected);

        auto click = [&](const char* ref) {
            return call(QStringLiteral("return __orvel.click(ref);"), {{"ref", ref}});
        };
        auto fill = [&](const char* ref, const QString& text) {
            return call(QStringLiteral("return __orvel.fill(ref, text);"),
                        {{"ref", ref}, {"text", text.toStdString()}});
        };
        auto select = [&](const char* ref, const char* value) {
            return call(QStringLiteral("return __orvel.select(ref, value);"), {{"ref", ref}, {"value", value}});
        };
        auto press = [&](const char* key) {
            return call(QStringLiteral("return __orvel.press(key);"), {{"key", key}});
        };

        const auto clicked = click("e1");
        QCOMPARE(clicked.value("ok").toBool(), true);
        QCOMPARE(clicked.value("target").toString(), QStringLiteral("button \"Go\""));
        // The page records its own events in window.seen. A click must produce the whole pointer
        // and mouse sequence, as pages may listen to any part of it.
        QCOMPARE(pageValue(QStringLiteral("window.seen.join(',')")).toString(),
                 QStringLiteral("pointerdown,mousedown,pointerup,mouseup,click"));
        QCOMPARE(click("e2").value("error").toString(), QStringLiteral("button \"Go\" is disabled"));

        QCOMPARE(fill("e3", QStringLiteral("x")).value("error").toString(),
                 QStringLiteral("checkbox is not a text field; use click for it"));
        QCOMPARE(fill("e4", QStringLiteral("x")).value("error").toString(),
                 QStringLiteral("textbox \"Fixed\" is not editable"));
        // Empties the record, so the events of the click above do not mix with those of the fill.
        QVERIFY(pageValue(QStringLiteral("window.seen = []; true;")).toBool());
        QCOMPARE(fill("e5", QStringLiteral("Ann")).value("ok").toBool(), true);
        QCOMPARE(pageValue(QStringLiteral("document.getElementById('field').value")).toString(), QStringLiteral("Ann"));
        // The text arrives as one insertText input event carrying "Ann", not one per letter,
        // followed by a single change.
        QCOMPARE(pageValue(QStringLiteral("window.seen.join(',')")).toString(),
                 QStringLiteral("input:insertText:Ann,change"));

        const auto chosen = select("e6", "B");
        // Options are chosen by their visible text: "B" selects the option whose value is "b", as
        // the next check shows.
        QCOMPARE(chosen.value("selected").toString(), QStringLiteral("B"));
        QCOMPARE(pageValue(QStringLiteral("document.getElementById('sel').value")).toString(), QStringLiteral("b"));
        QCOMPARE(select("e6", "x").value("error").toString(),
                 QStringLiteral("no option \"x\"; options are \"A\", \"B\""));
        QCOMPARE(select("e5", "A").value("error").toString(), QStringLiteral("textbox \"Name\" is not a select"));

        // Keys go to the focused element: the search field, focused by the click on it.
        QCOMPARE(click("e7").value("ok").toBool(), true);
        // Enter in the search field must do what a browser does and submit the form, which the
        // page counts.
        QCOMPARE(press("Enter").value("ok").toBool(), true);
        QCOMPARE(pageValue(QStringLiteral("window.submitted")).toInt(), 1);
        QCOMPARE(click("e5").value("ok").toBool(), true);
        // The field already holds "Ann" and the key goes in at its end, giving "Annx"; Backspace
        // then takes off just that last character.
        QCOMPARE(press("x").value("target").toString(), QStringLiteral("textbox \"Name\""));
        QCOMPARE(pageValue(QStringLiteral("document.getElementById('field').value")).toString(),
                 QStringLiteral("Annx"));
        QCOMPARE(press("Backspace").value("ok").toBool(), true);
        QCOMPARE(pageValue(QStringLiteral("document.getElementById('field').value")).toString(), QStringLiteral("Ann"));
        QCOMPARE(press("F5").value("error").toString(),
                 QStringLiteral("unknown key \"F5\"; use a single character or one of Enter, Tab, Escape, Backspace, "
                                "Delete, Space, ArrowUp, ArrowDown, ArrowLeft, ArrowRight, Home, End, PageUp, "
                                "PageDown"));
        QCOMPARE(page_->dialogs, 0);
    }

    // What an agent sends travels as data: a ref or text shaped to break out of a script string
    // runs nothing, the ref is simply unknown, and the text lands in the field as sent.
    void argumentsNeverRunAsScript() {
        load(QStringLiteral("actions.html"));
        QVERIFY(!snapshot().isEmpty());
        // Pasted straight into source, this would close the string and the call, run alert(1) and
        // comment out the rest.
        const QString ref = QStringLiteral("e1\"]);alert(1);//");
        QCOMPARE(
            call(QStringLiteral("return __orvel.click(ref);"), {{"ref", ref.toStdString()}}).value("error").toString(),
            QStringLiteral("unknown or stale ref ") + ref + QStringLiteral("; take a new snapshot"));
        const QString text = QStringLiteral("'</script><script>alert(2)</script>\"`${alert(3)}`\\u2028\u2028é");
        QCOMPARE(call(QStringLiteral("return __orvel.fill(ref, text);"), {{"ref", "e5"}, {"text", text.toStdString()}})
                     .value("ok")
                     .toBool(),
                 true);
        QCOMPARE(pageValue(QStringLiteral("document.getElementById('field').value")).toString(), text);
        // Leaves time for an alert started late to reach the counter before it is read.
        QTest::qWait(200);
        QCOMPARE(page_->dialogs, 0);

        // Keys that are not plain script names are refused before any source is made.
        QVERIFY(!PageScripts::callSource(QStringLiteral("return 1;"), {{"a;alert(1)", 1}}).has_value());
        // This one is a well-formed script name and is refused all the same, so the check goes
        // beyond syntax.
        QVERIFY(!PageScripts::callSource(QStringLiteral("return 1;"), {{"__orvelArgs", 1}}).has_value());
    }

    // The helper lives in its own world: the page's scripts cannot see it or replace it.
    void pageScriptsCannotReachTheHelper() {
        load(QStringLiteral("actions.html"));
        QCOMPARE(pageValue(QStringLiteral("typeof window.__orvel")).toString(), QStringLiteral("undefined"));
        // The forged object lands in the page's own globals. The helper call below looks up
        // __orvel in its own world and must still return the real outline.
        QVERIFY(pageValue(QStringLiteral("window.__orvel = {snapshot: () => ({text: 'forged'})}; true;")).toBool());
        QVERIFY(snapshot().startsWith(QStringLiteral("- button \"Go\" [ref=e1]")));
    }

    void quietSeesAPageThatKeepsChanging() {
        load(QStringLiteral("mutating.html"));
        // Five samples 150 ms apart span about 750 ms, so one change made at load time would be
        // older than 500 ms by the last sample; only a page that keeps changing passes them all.
        // The ready state is "complete" throughout, so a finished load does not mean a quiet page.
        for (int i = 0; i < 5; ++i) {
            QTest::qWait(150);
            const auto q = call(QStringLiteral("return __orvel.quiet();"));
            QCOMPARE(q.value("readyState").toString(), QStringLiteral("complete"));
            QVERIFY2(q.value("sinceMutation").toInt() < 500, qPrintable(q.value("sinceMutation").toString()));
        }
        load(QStringLiteral("blank.html"));
        QTest::qWait(700);
        QVERIFY(call(QStringLiteral("return __orvel.quiet();")).value("sinceMutation").toInt() >= 500);
    }

    void relayForwardsTheConsole() {
        // Cleared before the load, since the page may log while it is still loading.
        page_->consoleLines.clear();
        load(QStringLiteral("console.html"));
        QList<PageScripts::ConsoleMessage> messages;
        // Decodes all the lines again on every poll, hence the clear first, which avoids
        // duplicates. Lines that are not relay messages yield no value and are skipped.
        auto collect = [&] {
            messages.clear();
            for (const auto& line : page_->consoleLines)
                if (auto m = PageScripts::relayMessage(line)) messages << *m;
        };
        auto has = [&](const QString& level, const std::function<bool(const QString&)>& test) {
            for (const auto& m : messages)
                if (m.level == level && test(m.text)) return true;
            return false;
        };
        // The child frame, the rejected promise and the thrown error report in their own time, so
        // the test polls until all three are in before checking the rest.
        QVERIFY(QTest::qWaitFor(
            [&] {
                collect();
                return has(QStringLiteral("info"),
                           [](const QString& t) { return t == QStringLiteral("from the child frame"); }) &&
                       has(QStringLiteral("error"),
                           [](const QString& t) { return t.startsWith(QStringLiteral("Unhandled")); }) &&
                       has(QStringLiteral("error"),
                           [](const QString& t) { return t.startsWith(QStringLiteral("boom")); });
            },
            30000));
        // A logged object arrives as its JSON text.
        QVERIFY(has(QStringLiteral("log"), [](const QString& t) { return t == QStringLiteral("{\"a\":1}"); }));
        QVERIFY(has(QStringLiteral("warn"), [](const QString& t) { return t == QString(4000, QLatin1Char('x')); }));
        QVERIFY(has(QStringLiteral("error"), [&](const QString& t) {
            return t == QStringLiteral("boom at ") + base_ + QStringLiteral("console.html:8");
        }));
        QVERIFY(has(QStringLiteral("error"),
                    [](const QString& t) { return t == QStringLiteral("Unhandled promise rejection: nope"); }));
    }

    // Covers the decoder without a page. A line without the prefix, or whose payload is not a JSON
    // object, is no message; an object with missing or mistyped fields still is one, with defaults
    // filled in.
    void relayLinesAreDecodedStrictly_data() {
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("isMessage");
        QTest::addColumn<QString>("level");
        QTest::addColumn<QString>("text");
        QTest::newRow("page line") << "hello" << false << ""
                                   << "";
        QTest::newRow("whole") << "orvel-console: {\"level\":\"warn\",\"text\":\"t\"}" << true << "warn"
                               << "t";
        QTest::newRow("no level") << "orvel-console: {\"text\":\"t\"}" << true << "log"
                                  << "t";
        // A number as level falls back to "log" and an array as text to an empty string, so bad
        // fields do not lose the message.
        QTest::newRow("wrong types") << "orvel-console: {\"level\":3,\"text\":[1]}" << true << "log"
                                     << "";
        QTest::newRow("not an object") << "orvel-console: [\"x\"]" << false << ""
                                       << "";
        QTest::newRow("not JSON") << "orvel-console: {" << false << ""
                                  << "";
        // The decoder applies the cap itself: 9000 characters go in and 4000 come out.
        QTest::newRow("over long")
            << QStringLiteral("orvel-console: {\"text\":\"%1\"}").arg(QString(9000, QLatin1Char('y'))) << true << "log"
            << QString(4000, QLatin1Char('y'));
    }

    void relayLinesAreDecodedStrictly() {
        QFETCH(QString, line);
        QFETCH(bool, isMessage);
        QFETCH(QString, level);
        QFETCH(QString, text);
        const auto m = PageScripts::relayMessage(line);
        QCOMPARE(m.has_value(), isMessage);
        // Level and text exist only for a decoded message; rows that expect none leave those
        // columns empty.
        if (m) {
            QCOMPARE(m->level, level);
            QCOMPARE(m->text, text);
        }
    }
};

}  // namespace page_helper_test

ORVEL_QTEST_ENTRY(automation_page_helper) {
    orveltest::isolateHome();
    // Qt reads this attribute when the application object is built, so it must come before the
    // next line; the web engine needs the shared contexts.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    page_helper_test::PageHelperTest t;
    // The result is kept so the home directory is cleaned up before returning. By then
    // cleanupTestCase has already deleted the view, page and profile.
    const int rc = QTest::qExec(&t, argc, argv);
    orveltest::cleanupHome();
    return rc;
}

}  // namespace page_helper_test

#include "page_helper_test.moc"
