/*
 * Sends JSON sign-in requests to the handler from a pool thread while the GUI thread waits in QTRY
 * loops, so that an alert can open there and be answered by simulated typing and clicks. An
 * AlertAnswerer created before the request plays the person, and its count of alerts seen shows
 * whether one appeared. The text rules for labels, cleaning and cutting are checked by direct
 * calls. The presenter and the alert limit are settings shared by the whole process, so they are
 * put back after a test. The last two tests go through the core to an asyncssh peer.
 */
#include "connect/ssh/AskedLogin.h"
#include "connect/CoreCallExecutor.h"
#include "connect/CoreStartup.h"
#include "connect/ssh/InteractiveAuth.h"
#include "connect/ui/InteractiveAlert.h"
#include "qx.h"
#include "support/Peers.h"
#include "support/TestEnv.h"
#include "AlertAnswerer.h"
#include "SshOpen.h"

#include <QApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include <cstdlib>
#include "support/QtestEntry.h"

namespace tst_interactive_auth {

namespace {

// An upper bound, not a delay: the QTRY macros return as soon as their condition holds. It is
// shorter than the usual 180-second alert limit, so an alert nobody answers fails the wait instead
// of ending as cancelled.
constexpr int resultWaitMs = 60000;

// The handler's answer as text; "null" for none.
QString answerText(char* answer) {
    // Tested first, because QString::fromUtf8 turns a null pointer into an empty string and "no
    // answer" would then look like an empty one.
    if (!answer) return QStringLiteral("null");
    const QString text = QString::fromUtf8(answer);
    // The caller owns the buffer and releases it with free(), not delete. The text was copied into
    // the QString above, so nothing points into it any more.
    std::free(answer);
    return text;
}

// Without a caller the request counts as the person's own; with a name such as "agent-1" it counts
// as automation and gets no alert.
QFuture<QString> handleOnWorker(const QByteArray& json, std::optional<QString> caller = std::nullopt) {
    // The job keeps its own copy of json, since the argument may be a temporary that is gone
    // before a pool thread starts. The answer is also converted and freed on that thread, so the
    // future carries a plain QString.
    return CoreCallExecutor::shared().submit(
        [json] { return answerText(InteractiveAuth::handleRequest(json.constData())); },
        CoreCallPriority::userInitiated, std::move(caller));
}

// One hidden and one visible question, both with a trailing blank, so a single request covers the
// echo modes and the trimming of labels.
const QByteArray twoPrompts =
    "{\"host\":\"h.example\",\"user\":\"u\",\"name\":\"Two\",\"prompts\":[{\"text\":\"Password: \",\"echo\":false},{\"text\":\"Code: \",\"echo\":true}]}";
// Differs from pressing Continue on an alert with no questions, which gives an empty answers list
// without the cancelled key.
const QString cancelledAnswer = QStringLiteral("{\"answers\":[],\"cancelled\":true}");

}  // namespace

// QTest runs the slots on the GUI thread and calls a slot once for each row of the _data slot that
// shares its name.
class InteractiveAuthTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // With no presenter the handler answers "cancelled", so the shared one has to be in place
    // before the first alert is expected.
    void initTestCase() { InteractiveAuth::setPresenter(&InteractiveAlertPresenter::shared()); }
    // QTest calls this after each test and each data row, failed ones included, so a one-second
    // limit or a null presenter can't carry over into the next.
    void cleanup() {
        AskedLogin::setAlertLimit(std::chrono::seconds(180));
        InteractiveAuth::setPresenter(&InteractiveAlertPresenter::shared());
    }

    void alertShowsEachQuestionAndAnswersAsTyped_data() {
        QTest::addColumn<QStringList>("typed");
        QTest::addColumn<bool>("proceed");
        QTest::addColumn<QString>("answer");
        QTest::newRow("Continue") << QStringList{"a", "b"} << true << QStringLiteral("{\"answers\":[\"a\",\"b\"]}");
        // The second answer is a blank, b, a quote, a backslash and a blank. JSON escapes the
        // quote and the backslash, and the blanks at both ends survive, unlike those around a
        // label.
        QTest::newRow("empty and blanks kept")
            << QStringList{"", " b\"\\ "} << true << QStringLiteral("{\"answers\":[\"\",\" b\\\"\\\\ \"]}");
        // Both fields are filled in before Cancel is clicked, so this also shows that typed text
        // is left out of a cancelled answer.
        QTest::newRow("Cancel") << QStringList{"a", "b"} << false << cancelledAnswer;
    }
    void alertShowsEachQuestionAndAnswersAsTyped() {
        QFETCH(QStringList, typed);
        QFETCH(bool, proceed);
        QFETCH(QString, answer);
        QStringList labels;
        QList<QLineEdit::EchoMode> echoes;
        QSize accessory;
        QString message, informative;
        bool firstFocused = false;
        // What is to be compared is copied into locals here, because the click at the end closes
        // the alert. The comparisons wait for the test function itself: a failing QCOMPARE just
        // returns from the function it stands in, which here would be the lambda.
        AlertAnswerer<InteractiveAlert> answerer([&](InteractiveAlert* alert) {
            for (QLabel* l : alert->promptLabels()) labels << l->text();
            for (QLineEdit* f : alert->fields()) echoes << f->echoMode();
            accessory = alert->accessory()->size();
            message = alert->messageLabel()->text();
            informative = alert->informativeLabel()->text();
            // Read before any typing, so it tells where the alert itself put the focus.
            firstFocused = !alert->fields().isEmpty() && alert->focusWidget() == alert->fields().first();
            for (int i = 0; i < alert->fields().size() && i < typed.size(); ++i)
                QTest::keyClicks(alert->fields().at(i), typed.at(i));
            // Has to come last, since the click ends the alert and the answers are taken from what
            // the fields hold by then.
            QTest::mouseClick(proceed ? alert->continueButton() : alert->cancelButton(), Qt::LeftButton);
        });
        const QFuture<QString> done = handleOnWorker(twoPrompts);
        // QTRY keeps the event loop turning. Calling done.result() straight away would block this
        // thread while the worker waits for an alert that needs it.
        QTRY_VERIFY_WITH_TIMEOUT(done.isFinished(), resultWaitMs);
        QCOMPARE(done.result(), answer);
        QCOMPARE(answerer.seen(), 1);
        QCOMPARE(labels, (QStringList{"Password:", "Code:"}));
        // An echo of false gives a password field, true a readable one, in the order of the
        // questions.
        QCOMPARE(echoes, (QList<QLineEdit::EchoMode>{QLineEdit::Password, QLineEdit::Normal}));
        // The height depends on the questions: 92 for these two, and 0 in
        // noQuestionsContinueWithNoAnswers.
        QCOMPARE(accessory, QSize(320, 92));
        QCOMPARE(message, QStringLiteral("h.example is asking u to sign in"));
        QCOMPARE(informative, QStringLiteral("Two\nNothing typed here is saved."));
        QVERIFY(firstFocused);
    }

    void informativeText_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("informative");
        // The empty prompts list has to be there, as decode refuses a request without one, while
        // name and instruction may be left out.
        QTest::newRow("name only") << QByteArray("{\"host\":\"h\",\"user\":\"u\",\"name\":\"Duo\",\"prompts\":[]}")
                                   << QStringLiteral("Duo\nNothing typed here is saved.");
        QTest::newRow("both")
            << QByteArray("{\"host\":\"h\",\"user\":\"u\",\"name\":\"Duo\",\"instruction\":\"Tap\",\"prompts\":[]}")
            << QStringLiteral("Duo\nTap\nNothing typed here is saved.");
        // An empty name counts like a missing one, so no blank line appears above the instruction.
        QTest::newRow("empty name")
            << QByteArray("{\"host\":\"h\",\"user\":\"u\",\"name\":\"\",\"instruction\":\"Tap\",\"prompts\":[]}")
            << QStringLiteral("Tap\nNothing typed here is saved.");
        QTest::newRow("neither") << QByteArray("{\"host\":\"h\",\"user\":\"u\",\"prompts\":[]}")
                                 << QStringLiteral("Nothing typed here is saved.");
    }
    void informativeText() {
        QFETCH(QByteArray, json);
        QFETCH(QString, informative);
        const auto request = InteractiveAuthRequest::decode(json);
        QVERIFY(request);
        QCOMPARE(InteractiveAuth::alertInformative(*request), informative);
    }

    void labelsLoseBlanksButKeepLineBreaks_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("label");
        QTest::newRow("trailing blank") << QStringLiteral("Code: ") << QStringLiteral("Code:");
        // Blanks go beyond ASCII: a tab and a no-break space in front and an em space behind are
        // removed.
        QTest::newRow("tabs and no-break spaces") << QStringLiteral("\t\u00a0Code:\u2003") << QStringLiteral("Code:");
        // Trimming stops at a line break. Here just the final space goes and both newlines stay,
        // whereas QString::trimmed() would take the newlines as well.
        QTest::newRow("line breaks stay") << QStringLiteral("\nOTP:\n ") << QStringLiteral("\nOTP:\n");
        QTest::newRow("only blanks") << QStringLiteral(" \t ") << QString();
    }
    void labelsLoseBlanksButKeepLineBreaks() {
        QFETCH(QString, text);
        QFETCH(QString, label);
        QCOMPARE(InteractiveAuth::promptLabel({text, true}), label);
    }

    // What a server writes reaches the person without controls or bidirectional formatting, in
    // at most 2,000 characters.
    void serverTextsAreCleanedAndCut_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        // Cleaning drops single characters and doesn't parse escape sequences: ESC and BEL go,
        // while "[31m" stays as harmless visible text.
        QTest::newRow("ESC and BEL") << QStringLiteral("Code\x1b[31m:\x07") << QStringLiteral("Code[31m:");
        // U+009B is a control character in its own right, equal to ESC followed by "[", so a
        // filter that looked just below U+0020 would let it through.
        QTest::newRow("8-bit CSI and NUL")
            << QStringLiteral("a\u009b2J") + QChar(0) + QStringLiteral("b") << QStringLiteral("a2Jb");
        QTest::newRow("right-to-left override") << QStringLiteral("Pay \u202egnp.exe") << QStringLiteral("Pay gnp.exe");
        QTest::newRow("embeddings, isolates and marks")
            << QStringLiteral("\u202aa\u202c\u2066b\u2069\u200ec\u200f\u061cd\u2067\u2068") << QStringLiteral("abcd");
        // CR LF becomes one newline, not two. A lone CR also becomes a newline, and a tab becomes
        // a space.
        QTest::newRow("line ends and tabs")
            << QStringLiteral("one\r\ntwo\rthree\nfour\tfive") << QStringLiteral("one\ntwo\nthree\nfour five");
        QTest::newRow("not ASCII stays") << QStringLiteral("\u00c9t\u00e9 \u6f22 \U0001f600")
                                         << QStringLiteral("\u00c9t\u00e9 \u6f22 \U0001f600");
        // 30,000 characters come out as 2,000 and an ellipsis, so a cut text is 2,001 long.
        QTest::newRow("long") << QString(30000, u'x') << QString(2000, u'x') + QChar(0x2026);
        QTest::newRow("exactly the limit") << QString(2000, u'x') << QString(2000, u'x');
        // The emoji is a surrogate pair in QChar positions 2,000 and 2,001. A cut after 2,000
        // would keep half of it, so the pair goes as a whole and 1,999 characters stand before the
        // ellipsis.
        QTest::newRow("cut never halves a character")
            << QString(1999, u'x') + QStringLiteral("\U0001f600yy") << QString(1999, u'x') + QChar(0x2026);
        // Cleaning comes before counting: of 2,100 characters the 100 ESCs fall out, and the
        // remaining 2,000 fit without a cut or an ellipsis.
        QTest::newRow("controls before the cut do not count")
            << QString(100, u'\x1b') + QString(2000, u'x') << QString(2000, u'x');
    }
    void serverTextsAreCleanedAndCut() {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        QCOMPARE(InteractiveAuth::shownText(text), shown);
        // A label is the cleaned and cut text with its blanks trimmed afterwards, so the same rows
        // serve both functions.
        QCOMPARE(InteractiveAuth::promptLabel({text, false}), AskedLogin::trimmedBlanks(shown));
        // Name and instruction hold the same text to show that they are cleaned and cut
        // separately: the "long" row gives two texts of 2,000 characters with an ellipsis each,
        // not one limit over both.
        InteractiveAuthRequest request;
        request.host = QStringLiteral("h");
        request.user = QStringLiteral("u");
        request.name = text;
        request.instruction = text;
        const QString informative = InteractiveAuth::alertInformative(request);
        QCOMPARE(informative, shown.isEmpty()
                                  ? QStringLiteral("Nothing typed here is saved.")
                                  : shown + u'\n' + shown + QStringLiteral("\nNothing typed here is saved."));
    }

    // However many and however long the questions, the alert stays the size of a screen: the
    // questions and the server's texts scroll, long texts wrap, and Continue is in view.
    void hostileAlertStaysOnScreen() {
        InteractiveAuthRequest request;
        request.host = QStringLiteral("h.example");
        request.user = QStringLiteral("u");
        // 30,000 characters without a place to break, next to an instruction of the same length
        // (6,000 times five) that can wrap at its spaces.
        request.name = QString(30000, u'N');
        request.instruction = QStringLiteral("word ").repeated(6000);
        // These 256 questions and the long one after them make the 257 fields expected below.
        // Hidden and visible fields take turns.
        for (int i = 0; i < 256; ++i)
            request.prompts.append({QStringLiteral("Q\x1b[2J%1\u202e\x07: ").arg(i), i % 2 == 0});
        request.prompts.append({QString(30000, u'W'), true});
        InteractiveAlert alert(request);
        // Shown without a modal loop, so the test can examine the alert directly and needs no
        // worker or answerer.
        alert.show();
        // Sizes and positions are measured after the window is exposed, when the layout has been
        // applied.
        QVERIFY(QTest::qWaitForWindowExposed(&alert));
        QVERIFY2(alert.width() <= 600 && alert.height() <= 900,
                 qPrintable(QStringLiteral("%1 x %2").arg(alert.width()).arg(alert.height())));
        QPushButton* proceed = alert.continueButton();
        QVERIFY(proceed->isVisible());
        // isVisible() stays true for a button laid out beyond the window's edge, so its rectangle
        // is mapped into the alert's coordinates and has to lie wholly inside.
        QVERIFY(alert.rect().contains(QRect(proceed->mapTo(&alert, QPoint(0, 0)), proceed->size())));
        QCOMPARE(alert.fields().size(), 257);
        for (QLabel* label : alert.promptLabels()) {
            // Zero-width spaces give a long word places to wrap but are not part of the server's
            // text, so they are removed before the length is checked.
            const QString text = label->text().remove(QChar(0x200b));
            QVERIFY(text.size() <= 2001);
            // A newline is a control character too and would fail here; none of these questions
            // contains one.
            for (const QChar c : text)
                QVERIFY2(c.category() != QChar::Other_Control && c != QChar(0x202e), qPrintable(text.left(40)));
        }
        // Question 0 loses ESC, U+202E, BEL and its trailing blank, while the "[2J" and the number
        // 0 stay.
        QCOMPARE(alert.promptLabels().first()->text(), QStringLiteral("Q[2J0:"));
        QCOMPARE(alert.promptLabels().last()->text().remove(QChar(0x200b)), QString(2000, u'W') + QChar(0x2026));
        // Typed answers still come back in question order, from the first field to the last.
        QTest::keyClicks(alert.fields().first(), QStringLiteral("a"));
        QTest::keyClicks(alert.fields().last(), QStringLiteral("z"));
        const QStringList answers = alert.answers();
        QCOMPARE(answers.first(), QStringLiteral("a"));
        QCOMPARE(answers.last(), QStringLiteral("z"));
    }

    void noQuestionsContinueWithNoAnswers() {
        // Starts at -1, so that the 0 expected at the end can only have come from an alert that
        // was really shown.
        int height = -1;
        AlertAnswerer<InteractiveAlert> answerer([&](InteractiveAlert* alert) {
            height = alert->accessory()->height();
            QTest::mouseClick(alert->continueButton(), Qt::LeftButton);
        });
        const QFuture<QString> done = handleOnWorker("{\"host\":\"h\",\"user\":\"u\",\"prompts\":[]}");
        QTRY_VERIFY_WITH_TIMEOUT(done.isFinished(), resultWaitMs);
        QCOMPARE(done.result(), QStringLiteral("{\"answers\":[]}"));
        QCOMPARE(height, 0);
    }

    void unreadableRequestsAndTheGuiThreadGetNull_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::newRow("prompts missing") << QByteArray("{\"host\":\"h\",\"user\":\"u\"}");
        QTest::newRow("user missing") << QByteArray("{\"host\":\"h\",\"prompts\":[]}");
        // Without echo it is unknown whether the typing must be hidden, and the request is refused
        // instead of a default being chosen.
        QTest::newRow("prompt without echo")
            << QByteArray("{\"host\":\"h\",\"user\":\"u\",\"prompts\":[{\"text\":\"Code:\"}]}");
        // Echo has to be a JSON boolean; a string such as "yes" is not converted.
        QTest::newRow("echo as text") << QByteArray(
            "{\"host\":\"h\",\"user\":\"u\",\"prompts\":[{\"text\":\"Code:\",\"echo\":\"yes\"}]}");
        QTest::newRow("malformed") << QByteArray("{\"host\":\"h\",");
        // The byte 0xFF can't occur in UTF-8, so the whole request is refused, though the JSON
        // around it is well formed.
        QTest::newRow("not UTF-8") << QByteArray("{\"host\":\"h\xff\",\"user\":\"u\",\"prompts\":[]}");
        QTest::newRow("not an object") << QByteArray("[]");
    }
    void unreadableRequestsAndTheGuiThreadGetNull() {
        QFETCH(QByteArray, json);
        // Cancels an alert that should not have opened, so a wrongly accepted request ends quickly
        // with a different answer instead of running into the wait limit.
        AlertAnswerer<InteractiveAlert> answerer(
            [](InteractiveAlert* alert) { QTest::mouseClick(alert->cancelButton(), Qt::LeftButton); });
        const QFuture<QString> done = handleOnWorker(json);
        QTRY_VERIFY_WITH_TIMEOUT(done.isFinished(), resultWaitMs);
        QCOMPARE(done.result(), QStringLiteral("null"));
        // A request that would show an alert gets null at once on the GUI thread.
        QCOMPARE(answerText(InteractiveAuth::handleRequest(twoPrompts.constData())), QStringLiteral("null"));
        QCOMPARE(answerText(InteractiveAuth::handleRequest(nullptr)), QStringLiteral("null"));
        QCOMPARE(answerer.seen(), 0);
    }

    void unansweredAlertStopsItselfAsCancelled() {
        AskedLogin::setAlertLimit(std::chrono::seconds(1));
        // With no callback the watcher counts the alert and leaves it open, so the one-second
        // limit is what ends it.
        AlertAnswerer<InteractiveAlert> watcher(nullptr);
        const QFuture<QString> done = handleOnWorker(twoPrompts);
        QTRY_VERIFY_WITH_TIMEOUT(done.isFinished(), resultWaitMs);
        QCOMPARE(done.result(), cancelledAnswer);
        QCOMPARE(watcher.seen(), 1);
        // The alert must be gone as well as answered; a modal window left behind would block input
        // in later tests.
        QCOMPARE(QApplication::activeModalWidget(), nullptr);
    }

    void automationCallerAndMissingPresenterShowNothing() {
        // Clicks Continue on purpose: if an alert did open, the answer would differ from the
        // cancelled one expected below.
        AlertAnswerer<InteractiveAlert> answerer(
            [](InteractiveAlert* alert) { QTest::mouseClick(alert->continueButton(), Qt::LeftButton); });
        // The caller travels with the job to the handler. Automation gets a cancelled answer
        // rather than null, which is kept for unreadable requests and the GUI thread.
        QFuture<QString> done = handleOnWorker(twoPrompts, QStringLiteral("agent-1"));
        QTRY_VERIFY_WITH_TIMEOUT(done.isFinished(), resultWaitMs);
        QCOMPARE(done.result(), cancelledAnswer);

        // The next request has no caller, so the missing presenter alone accounts for its
        // cancelled answer.
        InteractiveAuth::setPresenter(nullptr);
        done = handleOnWorker(twoPrompts);
        QTRY_VERIFY_WITH_TIMEOUT(done.isFinished(), resultWaitMs);
        QCOMPARE(done.result(), cancelledAnswer);
        QCOMPARE(answerer.seen(), 0);
    }

    // The core's dialling thread waits in the handler while the person answers on the GUI thread.
    void serverQuestionsReachThePersonEndToEnd_data() {
        QTest::addColumn<std::optional<QString>>("caller");
        QTest::addColumn<bool>("proceed");
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("alerts");
        QTest::newRow("Continue") << std::optional<QString>() << true << QString() << 1;
        QTest::newRow("Cancel") << std::optional<QString>() << false
                                << QStringLiteral("the sign-in prompt was cancelled") << 1;
        // The true has no effect here, since no alert opens to be clicked. The core reports the
        // same error as for a person who cancels.
        QTest::newRow("automation") << std::optional<QString>(QStringLiteral("agent-1")) << true
                                    << QStringLiteral("the sign-in prompt was cancelled") << 0;
    }
    void serverQuestionsReachThePersonEndToEnd() {
        QFETCH(std::optional<QString>, caller);
        QFETCH(bool, proceed);
        QFETCH(QString, error);
        QFETCH(int, alerts);
        const orveltest::Peer peer = orveltest::requirePeer("asyncssh");
        // Start-up's wiring hands the handler to the core.
        CoreStartup::configureCore();
        QStringList labels;
        AlertAnswerer<InteractiveAlert> answerer([&](InteractiveAlert* alert) {
            for (QLabel* l : alert->promptLabels()) labels << l->text();
            QTest::keyClicks(alert->fields().at(0), QStringLiteral("1"));
            QTest::keyClicks(alert->fields().at(1), QStringLiteral("2"));
            QTest::mouseClick(proceed ? alert->continueButton() : alert->cancelButton(), Qt::LeftButton);
        });
        const QByteArray host = QByteArray::fromStdString(peer.get("host"));
        // The pin is worked out from the host key the peer reports. An empty result means that key
        // was unusable, and the test stops before dialling.
        const QByteArray pin = sshopen::hostKeyPin(QString::fromStdString(peer.get("host_ed25519")));
        QVERIFY(!pin.isEmpty());
        const int port = peer.port();
        // The user name selects what the peer does: twoq asks two questions in one round, while
        // manyq and endless serve the next test.
        const QFuture<QJsonObject> opened = sshopen::openOnExecutor(host, "twoq", pin, port, caller);
        QTRY_VERIFY_WITH_TIMEOUT(opened.isFinished(), resultWaitMs);
        const QJsonObject reply = opened.result();
        const QString got = reply.value(QStringLiteral("error")).toString();
        // An empty error column stands for a sign-in that is expected to succeed.
        if (error.isEmpty()) {
            QVERIFY2(reply.value(QStringLiteral("ok")).toBool(), qPrintable(got));
            QCOMPARE(labels, (QStringList{"First code:", "Second code:"}));
        } else {
            QVERIFY(!reply.value(QStringLiteral("ok")).toBool());
            // Looks for the reason inside the message, so other text around it doesn't matter.
            QVERIFY2(got.contains(error), qPrintable(got));
        }
        QCOMPARE(answerer.seen(), alerts);
    }

    // A server that asks too much ends the sign-in with its reason: more questions at once than
    // are taken (no alert at all), or round after round (ten alerts, then no more).
    void hostileServersEndTheSignIn_data() {
        QTest::addColumn<QByteArray>("user");
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("alerts");
        QTest::newRow("too many questions")
            << QByteArray("manyq") << QStringLiteral("The server asked for more sign-in answers than Orvel accepts")
            << 0;
        // The limit counts rounds, not questions: ten rounds are answered through ten alerts, and
        // the next one ends the sign-in.
        QTest::newRow("endless rounds") << QByteArray("endless")
                                        << QStringLiteral("the server asked for sign-in answers more than 10 times")
                                        << 10;
    }
    void hostileServersEndTheSignIn() {
        QFETCH(QByteArray, user);
        QFETCH(QString, error);
        QFETCH(int, alerts);
        const orveltest::Peer peer = orveltest::requirePeer("asyncssh");
        CoreStartup::configureCore();
        AlertAnswerer<InteractiveAlert> answerer([&](InteractiveAlert* alert) {
            // Fills however many fields the alert has, so the callback doesn't depend on how many
            // questions a round brings.
            for (QLineEdit* field : alert->fields()) QTest::keyClicks(field, QStringLiteral("1"));
            QTest::mouseClick(alert->continueButton(), Qt::LeftButton);
        });
        const QByteArray pin = sshopen::hostKeyPin(QString::fromStdString(peer.get("host_ed25519")));
        const QFuture<QJsonObject> opened =
            sshopen::openOnExecutor(QByteArray::fromStdString(peer.get("host")), user, pin, peer.port());
        QTRY_VERIFY_WITH_TIMEOUT(opened.isFinished(), resultWaitMs);
        const QJsonObject reply = opened.result();
        QVERIFY(!reply.value(QStringLiteral("ok")).toBool());
        const QString got = reply.value(QStringLiteral("error")).toString();
        QVERIFY2(got.contains(error), qPrintable(got));
        QCOMPARE(answerer.seen(), alerts);
    }
};

// The home is isolated before QApplication is built, so that paths looked up from then on belong
// to the test. The result is kept in rc because the clean-up has to run before returning, whether
// the tests passed or not.
ORVEL_QTEST_ENTRY(connect_interactive_auth) {
    orveltest::isolateHome();
    QApplication app(argc, argv);
    InteractiveAuthTest t;
    const int rc = QTest::qExec(&t, argc, argv);
    orveltest::cleanupHome();
    return rc;
}

}  // namespace tst_interactive_auth

#include "tst_interactive_auth.moc"
