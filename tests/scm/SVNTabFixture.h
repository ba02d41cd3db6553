/*
 * Gives each test a temporary folder, a store, recorded analytics and a connection whose path is
 * the wc folder. Test and wrapper script talk through files in the tool folder: tool() leaves
 * instructions, toolFile(), toolArgs() and runsOf() read what runs left behind, and heldNow() and
 * release() handle a waiting run. The tool candidates, the shared container and the analytics seam
 * are global state, so SetUp sets them and TearDown resets them. Repositories are prepared with
 * the real svn, past the wrapper.
 */
#pragma once
// A working-copy tab over a real svn, reached through a wrapper tool the tests steer: it logs each
// run's first word, keeps its arguments and standard input, can hold a run until the test lets it
// go, and can answer a word with scripted output instead of running svn.

#include "SVNTestTools.h"
#include "connect/CoreCallExecutor.h"
#include "library/records/Connection.h"
#include "library/records/ConnectionFields.h"
#include "library/records/Credential.h"
#include "library/store/ModelContainer.h"
#include "library/store/ModelContext.h"
#include "scm/SVNEngine.h"
#include "scm/SVNEngineTesting.h"
#include "scm/SVNRuns.h"
#include "scm/SVNTabModel.h"
#include "support/RecordingAnalytics.h"
#include "telemetry/activity/ActivityEvent.h"
#include "telemetry/analytics/AnalyticsSeam.h"
#include "../library/store_support.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFuture>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace svn_tab_fixture {

using svn_test_tools::runTool;
using svn_test_tools::writeTool;

// Handles events while it waits, for up to two minutes. A future that ends without a value, such
// as a cancelled one, fails the test and gives T{}, so T needs a default constructor.
template <typename T>
T awaited(QFuture<T> f) {
    EXPECT_TRUE(QTest::qWaitFor([&] { return f.isFinished(); }, 120000));
    EXPECT_EQ(f.resultCount(), 1);
    return f.resultCount() ? f.result() : T{};
}

// Expects nothing itself: the caller must check the result, which is false after two minutes.
inline bool awaited(QFuture<void> f) {
    return QTest::qWaitFor([&] { return f.isFinished(); }, 120000);
}

class SVNTab : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        base_ = QDir(dir_.path()).canonicalPath();
        // Looked up before the wrapper becomes a candidate. Afterwards the search could find the
        // wrapper, and the script would then exec itself without end.
        const auto real = SVNEngine::findTool();
        ASSERT_TRUE(real);
        realSvn_ = *real;
        ASSERT_TRUE(QDir().mkpath(base_ + "/tool"));
        const QByteArray d = (base_ + "/tool").toUtf8();
        // The scripted output is read when the run starts, so a run held meanwhile gives what was
        // scripted then.
        const QByteArray body = "D='" + d +
                                "'\nw=\"$1\"\necho \"$w\" >> \"$D/runs\"\n"
                                "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$D/args.$w\"\n"
                                "cat > \"$D/stdin.$w\"\n"
                                "snap=\"$D/snap.$$\"; [ -f \"$D/out.$w\" ] && cp \"$D/out.$w\" \"$snap\"\n"
                                "if [ -f \"$D/hold.$w\" ] && { [ ! -s \"$D/hold.$w\" ] || printf '%s\\n' \"$@\" | "
                                "grep -qF -- \"$(cat \"$D/hold.$w\")\"; }; then\n"
                                "  mv \"$D/hold.$w\" \"$D/held.$w\"\n"
                                "  while [ -f \"$D/held.$w\" ]; do sleep 0.02; done\nfi\n"
                                "if [ -f \"$snap\" ]; then cat \"$snap\"; rm -f \"$snap\"\n"
                                "  [ -f \"$D/err.$w\" ] && cat \"$D/err.$w\" >&2\n"
                                "  exit $(cat \"$D/status.$w\" 2>/dev/null || echo 0)\nfi\n"
                                "exec '" +
                                realSvn_.toUtf8() + "' \"$@\" < \"$D/stdin.$w\"\n";
        // In the script, w is the first argument, such as commit. An empty hold.w stops the next
        // run of that word; one with text stops only a run that has this text in an argument.
        // Moving hold.w to held.w tells the test that the run is waiting and lets later runs of
        // the word pass. Without scripted output the real svn takes over, fed from the saved input
        // because the script has already read the original to its end.
        ASSERT_TRUE(writeTool(base_ + "/tool/svn", body));
        SVNEngineTesting::setToolCandidates(QStringList{base_ + "/tool/svn"});

        container_ = storetest::open(storetest::tempStorePath(QStringLiteral("svn-tab")));
        ASSERT_TRUE(container_);
        ActivityEvent::setSharedContainer(container_.get());
        AnalyticsSeam::install(analytics_);
        connection_ =
            std::make_unique<Connection>(QUuid::createUuid(), QStringLiteral("Copy"), QString(),
                                         ConnectionKind::svnWorkingCopy, false, QString(), nullptr, credential_.get());
        setPath(base_ + "/wc");
    }
    void TearDown() override {
        model_.reset();
        // Runs of a dropped model end before the next test's folders go.
        for (const QString& held : QDir(base_ + "/tool").entryList({"held.*", "hold.*"}))
            QFile::remove(base_ + "/tool/" + held);
        // The hold and held files had to go first: a held script loops until its file is gone, so
        // these waits would not end.
        CoreCallExecutor::shared().pool().waitForDone();
        SVNRuns::pool().waitForDone();
        // Delivers what the finished runs posted to this thread while the container and the
        // connection still exist.
        QCoreApplication::processEvents();
        SVNEngineTesting::setToolCandidates(std::nullopt);
        AnalyticsSeam::install(nullptr);
        ActivityEvent::setSharedContainer(nullptr);
    }
    void setPath(const std::optional<QString>& path) {
        ConnectionFields fields;
        fields.path = path;
        connection_->setFields(fields);
    }
    // Built at the first call, so a path set or a reply scripted before that is in place when the
    // model is made.
    SVNTabModel& model() {
        if (!model_) model_ = std::make_unique<SVNTabModel>(connection_.get());
        return *model_;
    }
    // A repository made by svnadmin and a working copy of it in wc, files committed.
    void makeCopy(const QMap<QString, QByteArray>& files) {
        ASSERT_EQ(runTool("svnadmin", {"create", base_ + "/repo"}), 0);
        ASSERT_EQ(runTool(realSvn_, {"checkout", "-q", "file://" + base_ + "/repo", base_ + "/wc"}), 0);
        for (auto it = files.begin(); it != files.end(); ++it) {
            write(it.key(), it.value());
            ASSERT_EQ(svn({"add", "-q", it.key()}), 0);
        }
        if (!files.isEmpty()) ASSERT_EQ(svn({"commit", "-q", "-m", "start"}), 0);
    }
    // Creates no folders, so a name with a folder in it works only once that folder exists.
    void write(const QString& name, const QByteArray& text) {
        QFile f(base_ + "/wc/" + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    }
    // Calls the real svn directly, so these runs are not counted by runsOf() and cannot be held.
    int svn(const QStringList& args, QByteArray* out = nullptr) {
        return runTool(realSvn_, args + QStringList{"--non-interactive"}, base_ + "/wc", out);
    }
    QByteArray svnStatus() {
        QByteArray out;
        svn({"status", "--xml"}, &out);
        return out;
    }
    // A tool file: out.<word>, err.<word>, status.<word>, hold.<word>.
    void tool(const QString& name, const QByteArray& bytes) {
        // err.<word> and status.<word> take effect only together with out.<word>; an empty out
        // file is enough to script a failure without output.
        QFile f(base_ + "/tool/" + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
    bool toolHas(const QString& name) const { return QFile::exists(base_ + "/tool/" + name); }
    QByteArray toolFile(const QString& name) const {
        QFile f(base_ + "/tool/" + name);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Gives the arguments of the latest run of the word, as each run overwrites the file.
    QStringList toolArgs(const QString& word) const {
        QStringList list;
        for (const QByteArray& a : toolFile("args." + word).split('\0')) list << QString::fromUtf8(a);
        // Each argument ends in a NUL, so status and --xml split into "status", "--xml" and an
        // empty piece, which is dropped here. A missing file splits into one empty piece and so
        // gives an empty list.
        if (!list.isEmpty()) list.removeLast();
        return list;
    }
    // Compares whole lines, so a word that is only part of another one is not counted.
    qsizetype runsOf(const QString& word) const { return QString::fromUtf8(toolFile("runs")).split(u'\n').count(word); }
    // Waits until a held run of the word is waiting, then lets it go with release().
    bool heldNow(const QString& word) {
        return QTest::qWaitFor([&] { return toolHas("held." + word); }, 60000);
    }
    void release(const QString& word) { QFile::remove(base_ + "/tool/held." + word); }

    // The rows written so far, oldest first, as "action|detail|count|ok|reason".
    QStringList rows() const {
        QList<ActivityEvent*> list = container_->mainContext()->fetch<ActivityEvent>();
        // Rows with the same time stay in the order in which they were fetched.
        std::stable_sort(list.begin(), list.end(),
                         [](ActivityEvent* a, ActivityEvent* b) { return a->at() < b->at(); });
        QStringList out;
        for (const ActivityEvent* r : list) {
            EXPECT_EQ(r->category(), ActivityCategory::svn);
            EXPECT_EQ(r->connectionName(), QStringLiteral("Copy"));
            out << r->action() + u'|' + r->detail() + u'|' + QString::number(r->count()) + u'|' +
                       (r->succeeded() ? u'1' : u'0') + u'|' + r->failureReason();
        }
        return out;
    }
    const SVNStatusEntry* entry(const QString& path) {
        for (const SVNStatusEntry& e : model().entries())
            if (e.path == path) return &e;
        return nullptr;
    }

    // Members are destroyed in reverse order: the model before the connection it points to, the
    // connection before the credential, and the folder last.
    QTemporaryDir dir_;
    QString base_;
    QString realSvn_;
    std::unique_ptr<ModelContainer> container_;
    std::shared_ptr<orveltest::RecordingAnalytics> analytics_ = std::make_shared<orveltest::RecordingAnalytics>();
    std::unique_ptr<Credential> credential_;
    std::unique_ptr<Connection> connection_;
    std::unique_ptr<SVNTabModel> model_;
};

}  // namespace svn_tab_fixture
