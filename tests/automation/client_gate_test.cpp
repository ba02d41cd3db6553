// The client gate with the real approval prompt on an offscreen display: real child programs
// ask, the person answers by button, by Escape, through the pane or not at all; the saved list
// survives concurrent writers in two "processes"; every waiting connection of a program wakes
// with the first one's answer.

#include "automation/approvals/ApprovalPrompter.h"
#include "automation/approvals/ClientGate.h"
#include "automation/control/ClientIdentity.h"
#include "automation/endpoints/CommandLineToolTesting.h"
#include "automation/ui/ApprovalPrompt.h"
#include "client_processes.h"
#include "common/prefs/DefaultsSuite.h"
#include "support/TestEnv.h"
#include "support/ThreadState.h"
#include "telemetry/analytics/AnalyticsSeam.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <unistd.h>
#include "support/QtestEntry.h"

namespace client_gate_test {

namespace client_gate_test {

namespace {

using client_processes::Child;
using Kind = ClientGate::Verdict::Kind;
using namespace std::chrono_literals;

// One recorded event. The parameters are kept whole, so a test can look up a single value by its
// name.
struct Sent {
    QString name;
    AnalyticsParameters parameters;
};

// Keeps the events in order of arrival so that tests can count them by name. Verdicts run on
// worker threads while the test reads from the GUI thread, so each access to the list takes the
// mutex.
class RecordingSeam : public AnalyticsSeam {
public:
    bool isActive() const override { return true; }
    void send(const QString& name, const AnalyticsParameters& parameters) override {
        std::lock_guard<std::mutex> hold(mutex_);
        sent_.append({name, parameters});
    }
    // Returns a copy made under the lock, so the caller can walk it while workers go on sending.
    // The order of arrival is kept, which is why last() in a test means the newest event of that
    // name.
    QList<Sent> sent(const QString& name) const {
        std::lock_guard<std::mutex> hold(mutex_);
        QList<Sent> out;
        for (const Sent& s : sent_)
            if (s.name == name) out.append(s);
        return out;
    }
    // Counts events of every name, so a zero shows that nothing at all was sent, not merely that
    // no prompt event was.
    int total() const {
        std::lock_guard<std::mutex> hold(mutex_);
        return int(sent_.size());
    }

private:
    // Mutable because the const readers have to lock it too.
    mutable std::mutex mutex_;
    QList<Sent> sent_;
};

// Runs the verdict on a thread of its own while the GUI thread keeps its events going.
std::future<ClientGate::Verdict> askOnWorker(ClientGate& gate, pid_t pid) {
    // The async policy forces a real thread. The default policy may put the call off until get()
    // and run it on the GUI thread, where verdict() gives unknown without asking. The gate is
    // captured by reference, so it must outlive the call; the future's destructor waits for the
    // verdict to return.
    return std::async(std::launch::async, [&gate, pid] { return gate.verdict(pid); });
}

// Waits for a result without blocking the GUI thread: it polls with a zero wait and handles events
// for up to 10 ms between polls, because the message box and its input need this thread. False
// means the limit passed with the result still missing, and a get() would then block.
template <typename T>
bool settle(std::future<T>& future, std::chrono::milliseconds limit = 20s) {
    // A steady clock, so a change of the system time cannot shorten or stretch the limit.
    const auto until = std::chrono::steady_clock::now() + limit;
    while (future.wait_for(0ms) != std::future_status::ready) {
        if (std::chrono::steady_clock::now() > until) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

}  // namespace

// init() gives each test a new seam, prompt, store and gate, while the temporary folder lasts for
// the whole run. Verdicts that may ask a person run through askOnWorker(), and the test body on
// the GUI thread plays that person.
class ClientGateTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir_;
    // The folder's path with links resolved. Keys are built from a program's real path, so a link
    // somewhere in the temporary location would otherwise make expected paths differ from reported
    // ones.
    QString root_;
    std::shared_ptr<RecordingSeam> seam_;
    std::shared_ptr<ApprovalPrompt> prompt_;
    std::unique_ptr<DefaultsSuite> suite_;
    // Declared after suite_, from which it is built, so the gate is destroyed first when the
    // members go.
    std::unique_ptr<ClientGate> gate_;
    // Shared by program folders and defaults files and never reset, so no path is used twice. In
    // the first test init() takes 1 for defaults-1.json and the first program lands in p2. Two
    // programs with the same name therefore still have different keys.
    int serial_ = 0;

    // A copy of sleep under a new name, started; its real path is the program's key.
    std::unique_ptr<Child> startProgram(const QString& name) {
        const QString folder = root_ + QStringLiteral("/p%1").arg(++serial_);
        QDir().mkpath(folder);
        const QString path = folder + QLatin1Char('/') + name;
        if (!client_processes::copyProgram(QStringLiteral("/bin/sleep"), path)) return nullptr;
        auto child = std::make_unique<Child>(path, QStringList{QStringLiteral("60")});
        // A new process shows its parent's executable until it has reached its exec. Without this
        // wait a verdict could be about the test program instead of the copy.
        if (!child->waitForExe(path.toUtf8())) return nullptr;
        return child;
    }
    // Reads the path from the running process and replaces control characters, so the result
    // matches the gate's own key even when the file name holds a newline.
    static QString keyOf(const Child& child) {
        return QStringLiteral("path:") +
               ClientIdentity::withoutControls(QString::fromUtf8(client_processes::exeOf(child.pid())));
    }
    void makeGate(std::chrono::milliseconds timeout) {
        // Ends the old gate before the new one is built. The assignment alone would construct the
        // new gate first, and for a moment two would exist on the same suite.
        gate_.reset();
        gate_ = std::make_unique<ClientGate>(*suite_, timeout);
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(dir_.isValid());
        root_ = QFileInfo(dir_.path()).canonicalFilePath();
    }

    // The defaults file is new for each test, so a decision saved by one test cannot answer a
    // question in the next.
    void init() {
        seam_ = std::make_shared<RecordingSeam>();
        AnalyticsSeam::install(seam_);
        prompt_ = std::make_shared<ApprovalPrompt>();
        ClientGate::registerPrompter(prompt_);
        suite_ = std::make_unique<DefaultsSuite>(root_ + QStringLiteral("/defaults-%1.json").arg(++serial_));
        // 60 s is well above the 20 s that settle() allows by default, so an answer that gets lost
        // fails the test instead of ending as a time-out verdict.
        makeGate(60s);
    }

    // Runs after a failed test as well. The gate goes first, while the prompter and the seam are
    // still installed, and the last call lets events that are already queued run here rather than
    // in the next test.
    void cleanup() {
        gate_.reset();
        ClientGate::registerPrompter(nullptr);
        prompt_.reset();
        AnalyticsSeam::install(nullptr);
        QCoreApplication::processEvents();
    }

    // Follows one program from its first question to a saved approval and then through two
    // connections that the saved list lets in. The first verdict blocks on its worker while this
    // thread looks at the pending entry and the box.
    void allowOnceThenLetThroughWithoutAsking() {
        auto child = startProgram(QStringLiteral("napper"));
        QVERIFY(child);
        const QString key = keyOf(*child);
        QSignalSpy changed(gate_.get(), &ClientGate::approvalsChanged);

        auto first = askOnWorker(*gate_, child->pid());
        // The retry keeps the event loop turning, which the box needs in order to appear. A plain
        // blocking wait here would hold up the very thread that shows it.
        QTRY_COMPARE(gate_->pendingApprovals().size(), 1);
        const PendingClientApproval pending = gate_->pendingApprovals().first();
        QCOMPARE(pending.key, key);
        QCOMPARE(pending.name, QStringLiteral("napper"));
        QCOMPARE(pending.signer, QStringLiteral("Not signed; identified by its path only"));
        QVERIFY(changed.count() >= 1);
        QCOMPARE(seam_->sent(QStringLiteral("ApprovalPromptShown")).size(), 1);
        QCOMPARE(
            seam_->sent(QStringLiteral("ApprovalPromptShown")).first().parameters.value(QStringLiteral("ClientKind")),
            QStringLiteral("other"));

        QMessageBox* box = prompt_->box(key);
        QVERIFY(box);
        QTRY_VERIFY(box->isVisible());
        // A box that is not modal leaves the app's other windows usable while the question is
        // open, so the pane can answer it too.
        QVERIFY(!box->isModal());
        QVERIFY(box->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        QCOMPARE(box->text(), QStringLiteral("\u201Cnapper\u201D wants to use Orvel"));
        // Return therefore allows and Escape refuses; refusedByButtonOrEscape() depends on the
        // second.
        QCOMPARE(box->defaultButton()->text(), QStringLiteral("Allow"));
        QCOMPARE(box->escapeButton()->text(), QStringLiteral("Don\u2019t Allow"));

        // Answers through the gate and not through the box. The box still has to close, which is
        // checked below once the verdict is in.
        gate_->answerPending(key, true);
        QVERIFY(settle(first));
        const ClientGate::Verdict verdict = first.get();
        QCOMPARE(verdict.kind, Kind::allowed);
        QCOMPARE(verdict.identity->pid, child->pid());
        QVERIFY(gate_->pendingApprovals().isEmpty());
        QTRY_VERIFY(prompt_->box(key) == nullptr);

        const QList<ClientApproval> saved = gate_->loadApprovals();
        QCOMPARE(saved.size(), 1);
        QCOMPARE(saved[0].key, key);
        QVERIFY(saved[0].allowed);
        QCOMPARE(saved[0].firstSeen, saved[0].lastSeen);
        // Times are saved to the whole second. That is why the test pauses for 1100 ms before the
        // next connection: with a shorter pause both could fall into the same second, and lastSeen
        // would not move.
        QCOMPARE(saved[0].firstSeen.time().msec(), 0);
        const QList<Sent> answered = seam_->sent(QStringLiteral("ApprovalAnswered"));
        QCOMPARE(answered.size(), 1);
        QCOMPARE(answered[0].parameters.value(QStringLiteral("Outcome")), QStringLiteral("allowed"));
        // The connection that was asked about sends no AgentClientConnected. The single event
        // counted after the loop comes from the later connections.
        QVERIFY(seam_->sent(QStringLiteral("AgentClientConnected")).isEmpty());

        // Later connections pass at once; lastSeen follows them, the event goes out once.
        QTest::qWait(1100);
        for (int i = 0; i < 2; ++i) {
            auto later = askOnWorker(*gate_, child->pid());
            // 5 s is far below the gate's 60 s, so a connection that waited for a person again
            // would fail here.
            QVERIFY(settle(later, 5s));
            QCOMPARE(later.get().kind, Kind::allowed);
        }
        QCOMPARE(seam_->sent(QStringLiteral("ApprovalPromptShown")).size(), 1);
        QCOMPARE(seam_->sent(QStringLiteral("AgentClientConnected")).size(), 1);
        const QList<ClientApproval> touched = gate_->loadApprovals();
        QCOMPARE(touched.size(), 1);
        QVERIFY(touched[0].lastSeen > touched[0].firstSeen);
        QCOMPARE(touched[0].firstSeen, saved[0].firstSeen);
        // A lower bound, because the exact number of signals per step is not part of what is
        // tested. It is retried since the last signal may still be on its way from a worker.
        QTRY_VERIFY(changed.count() >= 4);
    }

    // Each round starts a copy in a folder of its own, so the second program has a new key and is
    // asked about although the first was refused under the same name. Four connections with only
    // two prompts at the end show that a saved refusal asks nobody.
    void refusedByButtonOrEscape() {
        for (const bool byEscape : {false, true}) {
            auto child = startProgram(QStringLiteral("refused"));
            QVERIFY(child);
            const QString key = keyOf(*child);
            auto asked = askOnWorker(*gate_, child->pid());
            QTRY_VERIFY(prompt_->box(key) != nullptr);
            QMessageBox* box = prompt_->box(key);
            // The box can exist before it is on screen, so the key press or click waits until it
            // is visible.
            QTRY_VERIFY(box->isVisible());
            if (byEscape) {
                QTest::keyClick(box, Qt::Key_Escape);
            } else {
                // The button is found by its label, which has the typographic apostrophe U+2019.
                // With a plain apostrophe nothing would match and the pointer would stay null.
                QAbstractButton* deny = nullptr;
                for (QAbstractButton* b : box->buttons())
                    if (b->text() == QStringLiteral("Don\u2019t Allow")) deny = b;
                QVERIFY(deny);
                QTest::mouseClick(deny, Qt::LeftButton);
            }
            QVERIFY(settle(asked));
            const ClientGate::Verdict verdict = asked.get();
            QCOMPARE(verdict.kind, Kind::denied);
            // Compared byte for byte: the reply is a single JSON object closed by a newline, and
            // its error text begins with the program's display name.
            QCOMPARE(
                ClientGate::refusalReply(verdict),
                QByteArray("{\"ok\":false,\"error\":\"refused is not allowed to use Orvel; the person can allow it in "
                           "Settings > Automation\",\"scope\":\"session\"}\n"));

            // Refused at once from now on.
            auto again = askOnWorker(*gate_, child->pid());
            QVERIFY(settle(again, 5s));
            QCOMPARE(again.get().kind, Kind::denied);
            QVERIFY(gate_->pendingApprovals().isEmpty());
            // Both rounds share one seam, so the first round's answer is still in the list and
            // only the last entry belongs to this one.
            QCOMPARE(seam_->sent(QStringLiteral("ApprovalAnswered")).last().parameters.value(QStringLiteral("Outcome")),
                     QStringLiteral("denied"));
        }
        QCOMPARE(seam_->sent(QStringLiteral("ApprovalPromptShown")).size(), 2);
    }

    void noAnswerIsUnknownAndAsksAgain() {
        // Replaces the 60 s gate so that the question runs out within the test. This has to come
        // before the first ask, because a worker holds a reference to the gate it was given.
        makeGate(1s);
        auto child = startProgram(QStringLiteral("ignored"));
        QVERIFY(child);
        const QString key = keyOf(*child);
        auto asked = askOnWorker(*gate_, child->pid());
        QTRY_COMPARE(gate_->pendingApprovals().size(), 1);
        QVERIFY(settle(asked, 10s));
        const ClientGate::Verdict verdict = asked.get();
        // Unknown and not denied: a denial is saved and refuses the program from then on, while
        // silence has to leave the question open.
        QCOMPARE(verdict.kind, Kind::unknown);
        QCOMPARE(ClientGate::refusalReply(verdict),
                 QByteArray("{\"ok\":false,\"error\":\"Orvel could not identify this process, or nobody answered the "
                            "approval prompt; try again with the app in front\",\"scope\":\"session\"}\n"));
        QCOMPARE(seam_->sent(QStringLiteral("ApprovalAnswered")).last().parameters.value(QStringLiteral("Outcome")),
                 QStringLiteral("timeout"));
        QVERIFY(gate_->pendingApprovals().isEmpty());
        // The time-out has to take the box down too, or a person could still click on a question
        // that no connection waits for.
        QTRY_VERIFY(prompt_->box(key) == nullptr);
        QVERIFY(gate_->loadApprovals().isEmpty());

        // Nothing was saved: the next connection asks again; a late answer is not saved.
        auto next = askOnWorker(*gate_, child->pid());
        QTRY_COMPARE(gate_->pendingApprovals().size(), 1);
        QVERIFY(settle(next, 10s));
        QCOMPARE(next.get().kind, Kind::unknown);
        gate_->answerPending(key, true);
        QVERIFY(gate_->loadApprovals().isEmpty());
    }

    // Seventy connections of one program have to share one question, and its one answer has to
    // release them all. A wake-up that reached only a single waiter would leave the other 69 to
    // sit out the time-out.
    void everyWaitingConnectionWakesWithTheAnswer() {
        auto child = startProgram(QStringLiteral("crowd"));
        QVERIFY(child);
        const QString key = keyOf(*child);
        constexpr int threads = 70;
        std::vector<std::thread> workers;
        // No lock is needed for these vectors: they never change size and each worker writes only
        // its own slot. A thread id is written before started is raised and read after started has
        // reached 70, and kinds is read only after the joins.
        std::vector<pid_t> tids(threads, 0);
        std::vector<Kind> kinds(threads, Kind::unknown);
        std::atomic<int> finished{0};
        std::atomic<int> started{0};
        for (int i = 0; i < threads; ++i) {
            workers.emplace_back([&, i] {
                tids[i] = orveltest::kernelThreadId();
                ++started;
                kinds[i] = gate_->verdict(child->pid()).kind;
                ++finished;
            });
        }
        // This shows that the threads run, not that they have reached the wait inside the gate;
        // the checks for sleeping threads below cover that.
        QTRY_COMPARE(started.load(), threads);
        QTRY_COMPARE(gate_->pendingApprovals().size(), 1);
        // Every connection is waiting before the answer comes.
        for (pid_t tid : tids) QVERIFY(orveltest::waitUntilAsleep(tid));
        // A thread may also sleep for a moment on a lock on its way in. The pause and the second
        // look make it far more likely that all 70 have settled into the wait for the answer.
        QTest::qWait(200);
        for (pid_t tid : tids) QVERIFY(orveltest::waitUntilAsleep(tid));

        gate_->answerPending(key, true);
        // Well inside the gate's 60 s: nobody sits out the time-out.
        const auto until = std::chrono::steady_clock::now() + 15s;
        while (finished.load() < threads && std::chrono::steady_clock::now() < until)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // Read before the second answer and the joins. After the joins every worker has finished
        // in any case, so a count taken there would hide the ones that the first answer did not
        // wake.
        const int done = finished.load();
        if (done < threads) gate_->answerPending(key, true);
        for (std::thread& t : workers) t.join();
        QCOMPARE(done, threads);
        for (Kind kind : kinds) QCOMPARE(kind, Kind::allowed);
        QCOMPARE(seam_->sent(QStringLiteral("ApprovalPromptShown")).size(), 1);
        QCOMPARE(gate_->loadApprovals().size(), 1);
    }

    // Two gates over two suites on one file make 200 changes each at the same time, each to its
    // own entry. A gate that wrote back a list read before the other's latest change would undo
    // that change, which the final values can show.
    void paneAndAnotherProcessNeverLoseChanges() {
        // A fixed time in the past, so any touch during the test has to move lastSeen beyond it.
        const QDateTime at = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
        ClientIdentity toggled{1, QStringLiteral("/opt/toggled"), QStringLiteral("toggled")};
        ClientIdentity touched{2, QStringLiteral("/opt/touched"), QStringLiteral("touched")};
        // The toggled entry comes first and the touched one second. The checks by index below rely
        // on this order, so neither setAllowed() nor touch() may reorder the list.
        QVERIFY(suite_->setData(
            ClientGate::approvalsKey,
            ClientGate::encode(
                {{toggled.approvalKey(), toggled.name, toggled.path, toggled.signerDescription(), false, at, at},
                 {touched.approvalKey(), touched.name, touched.path, touched.signerDescription(), true, at, at}})));
        // The second suite reads and writes the same file as another process would.
        DefaultsSuite other(suite_->filePath());
        ClientGate otherGate(other);
        constexpr int rounds = 200;
        std::thread pane([&] {
            // The value flips from round to round, so there is a real change to write each time
            // and not a repeat of the last one.
            for (int i = 0; i < rounds; ++i) gate_->setAllowed(toggled.approvalKey(), i % 2 == 0);
        });
        std::thread connections([&] {
            for (int i = 0; i < rounds; ++i) {
                ClientIdentity seen = touched;
                // Only the name changes. The key is built from the path, so every round hits the
                // same entry, and the name left at the end tells which touch was the last to
                // survive.
                seen.name = QStringLiteral("touched-%1").arg(i);
                otherGate.touch(seen);
            }
        });
        pane.join();
        connections.join();

        // A suite opened after both threads have ended starts from the file and not from anything
        // the other two suites may hold in memory.
        DefaultsSuite fresh(suite_->filePath());
        const QList<ClientApproval> list = ClientGate(fresh).loadApprovals();
        QCOMPARE(list.size(), 2);
        QCOMPARE(list[0].key, toggled.approvalKey());
        QCOMPARE(list[0].allowed, false);  // the last round (199) set false
        QCOMPARE(list[1].name, QStringLiteral("touched-%1").arg(rounds - 1));
        QVERIFY(list[1].lastSeen > at);
        QCOMPARE(list[1].firstSeen, at);
        QCOMPARE(list[1].signer, touched.signerDescription());

        // setAllowed without a match and forget.
        gate_->setAllowed(QStringLiteral("path:/nowhere"), true);
        // Still two: a decision for a key without an entry must not create one.
        QCOMPARE(gate_->loadApprovals().size(), 2);
        gate_->forget(toggled.approvalKey());
        QCOMPARE(gate_->loadApprovals().size(), 1);
        QCOMPARE(gate_->loadApprovals().first().key, touched.approvalKey());
    }

    void anUnreadableListMeansAskingAgain() {
        const QDateTime at = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
        // Each value is broken in its own way: text that is no JSON, an object in place of the
        // array, an entry without lastSeen, a string where allowed needs a boolean, and a number
        // in place of data. None of them may yield an approval, although two of the entries look
        // almost complete.
        const QList<QVariant> stored{
            QVariant(QStringLiteral("not json")),
            QVariant(QByteArray("{\"key\":\"path:/x\"}")),
            QVariant(
                QByteArray("[{\"key\":\"path:/x\",\"name\":\"x\",\"path\":\"/x\",\"signer\":\"s\",\"allowed\":true,"
                           "\"firstSeen\":\"2025-01-31T17:05:09Z\"}]")),
            QVariant(
                QByteArray("[{\"key\":\"path:/x\",\"name\":\"x\",\"path\":\"/x\",\"signer\":\"s\",\"allowed\":\"yes\","
                           "\"firstSeen\":\"2025-01-31T17:05:09Z\",\"lastSeen\":\"2025-01-31T17:05:09Z\"}]")),
            QVariant(qint64(7)),
        };
        for (const QVariant& value : stored) {
            QVERIFY(suite_->setObject(ClientGate::approvalsKey, value));
            QVERIFY(gate_->loadApprovals().isEmpty());
        }
        // A well-formed list reads back as written.
        const QList<ClientApproval> good{
            {QStringLiteral("path:/x"), QStringLiteral("x"), QStringLiteral("/x"), QStringLiteral("s"), true, at, at}};
        // The round trip alone would miss a change of key order, spacing or time format as long as
        // both directions changed together. The exact text in the next check catches that.
        QCOMPARE(ClientGate::decode(QVariant(ClientGate::encode(good))), std::optional(good));
        QCOMPARE(ClientGate::encode(good),
                 QByteArray("[{\"key\":\"path:/x\",\"name\":\"x\",\"path\":\"/x\",\"signer\":\"s\",\"allowed\":true,"
                            "\"firstSeen\":\"2023-11-14T22:13:20Z\",\"lastSeen\":\"2023-11-14T22:13:20Z\"}]"));

        // A program whose decision sat in the unreadable list is asked again.
        auto child = startProgram(QStringLiteral("again"));
        QVERIFY(child);
        // An opening bracket alone is an array that never ends, and it is stored as a string where
        // encoded lists are stored as bytes.
        QVERIFY(suite_->setString(ClientGate::approvalsKey, QStringLiteral("[")));
        auto asked = askOnWorker(*gate_, child->pid());
        QTRY_COMPARE(gate_->pendingApprovals().size(), 1);
        gate_->answerPending(keyOf(*child), true);
        QVERIFY(settle(asked));
        QCOMPARE(asked.get().kind, Kind::allowed);
        // The answer has replaced the broken value with a proper list of one entry.
        QCOMPARE(gate_->loadApprovals().size(), 1);
    }

    // The order of the cases matters. The app's own process comes first, while store and seam are
    // still untouched; the prompter is removed only after the GUI thread's case, and the child is
    // stopped last. The GUI thread cannot wait for an answer, since it is the one that has to show
    // the box.
    void answersWithoutAsking() {
        // The app itself: allowed, nothing stored or sent.
        auto own = askOnWorker(*gate_, ::getpid());
        QVERIFY(settle(own, 5s));
        QCOMPARE(own.get().kind, Kind::allowed);
        QVERIFY(!suite_->hasStoredValue(ClientGate::approvalsKey));
        QCOMPARE(seam_->total(), 0);

        auto child = startProgram(QStringLiteral("unasked"));
        QVERIFY(child);
        // On the GUI thread nobody is asked.
        QCOMPARE(gate_->verdict(child->pid()).kind, Kind::unknown);
        // Nobody to ask: unknown at once.
        ClientGate::registerPrompter(nullptr);
        auto none = askOnWorker(*gate_, child->pid());
        QVERIFY(settle(none, 5s));
        QCOMPARE(none.get().kind, Kind::unknown);
        QVERIFY(gate_->pendingApprovals().isEmpty());
        // A process that is gone.
        const pid_t gone = child->pid();
        child->stop();
        auto ended = askOnWorker(*gate_, gone);
        QVERIFY(settle(ended, 5s));
        QCOMPARE(ended.get(), ClientGate::Verdict::unknown());
        QCOMPARE(seam_->total(), 0);
    }

    // A file name may hold newlines and markup. A newline could start a line of its own in the
    // prompt and tags could restyle the text, so the first is replaced and the second has to
    // appear literally.
    void aHostilePathShowsAsPlainText() {
        auto child = startProgram(QStringLiteral("two\nlines<b>bold"));
        QVERIFY(child);
        const QString key = keyOf(*child);
        QVERIFY(key.contains(QChar(0xFFFD)));
        auto asked = askOnWorker(*gate_, child->pid());
        QTRY_VERIFY(prompt_->box(key) != nullptr);
        QMessageBox* box = prompt_->box(key);
        QCOMPARE(box->text(), QStringLiteral("\u201Ctwo\uFFFDlines<b>bold\u201D wants to use Orvel"));
        QCOMPARE(box->textFormat(), Qt::PlainText);
        int plainWithPath = 0;
        for (QLabel* label : box->findChildren<QLabel*>()) {
            if (!label->text().contains(QStringLiteral("lines<b>bold"))) continue;
            QCOMPARE(label->textFormat(), Qt::PlainText);
            // The informative text has line breaks of its own, so the check looks only for a break
            // right before the word that followed the newline in the file name.
            QVERIFY(!label->text().contains(QLatin1Char('\n') + QStringLiteral("lines")));
            ++plainWithPath;
        }
        // The two labels are the message with the name and the informative text with the path. The
        // count also keeps the loop from passing without having checked a label.
        QCOMPARE(plainWithPath, 2);
        // A refusal is saved as well, so the stored name and path can be checked for the same
        // replacement.
        gate_->answerPending(key, false);
        QVERIFY(settle(asked));
        const QList<ClientApproval> saved = gate_->loadApprovals();
        QCOMPARE(saved.size(), 1);
        QCOMPARE(saved[0].name, QStringLiteral("two\uFFFDlines<b>bold"));
        QVERIFY(!saved[0].path.contains(QLatin1Char('\n')));
    }

    // Checks the texts without a process or a box: promptTexts() takes identities made by hand,
    // and the pids 7 and 8 are invented.
    void promptWording() {
        const QString tool = root_ + QStringLiteral("/tool/orvel");
        QDir().mkpath(root_ + QStringLiteral("/tool"));
        QVERIFY(client_processes::copyProgram(QStringLiteral("/bin/sh"), tool));
        CommandLineTool::testing::setToolPath(tool);
        const ClientGate::PromptTexts own = ClientGate::promptTexts({7, tool, QStringLiteral("orvel")});
        const ClientGate::PromptTexts other =
            ClientGate::promptTexts({8, QStringLiteral("/usr/bin/zsh"), QStringLiteral("zsh")});
        // Cleared before the first comparison, because a failed QCOMPARE leaves the function at
        // once and the override would then stay set for later tests. Both texts have to be built
        // before this point, while the tool's path is still in force.
        CommandLineTool::testing::setToolPath(std::nullopt);

        QCOMPARE(own.message, QStringLiteral("A background program wants to use Orvel"));
        QVERIFY(own.informative.contains(QStringLiteral("This is Orvel\u2019s command line tool")));
        QCOMPARE(other.message, QStringLiteral("\u201Czsh\u201D wants to use Orvel"));
        const QStringList lines = other.informative.split(QLatin1Char('\n'));
        // The split keeps empty parts, so blank lines count among the seven; lines[1] is the gap
        // between the opening paragraph and the path.
        QCOMPARE(lines.size(), 7);
        QVERIFY(lines[0].startsWith(QStringLiteral("It will be able to use every connection")));
        QCOMPARE(lines[1], QString());
        QCOMPARE(lines[2], QStringLiteral("/usr/bin/zsh"));
        // The prompt ends this line with a full stop, which signerDescription() itself does not
        // have.
        QCOMPARE(lines[3], QStringLiteral("Not signed; identified by its path only."));
        QVERIFY(lines[4].startsWith(QStringLiteral("An unsigned program can be replaced")));
        QCOMPARE(lines[6], QStringLiteral("You can change this later in Settings > Automation."));
    }
};

}  // namespace client_gate_test

ORVEL_QTEST_ENTRY(automation_client_gate) {
    return orveltest::runQtestInHome<client_gate_test::ClientGateTest>(argc, argv);
}

}  // namespace client_gate_test

#include "client_gate_test.moc"
