// The local folder policy through the real file system: protected folders (links included),
// the root boundary with whole-component comparison, escaping links, the settings, and opening
// a path so that a link swapped in after the check cannot escape.

#include "automation/approvals/GrantTable.h"
#include "automation/approvals/LocalFolderPolicy.h"
#include "common/prefs/DefaultsSuite.h"
#include "common/HomePaths.h"
#include "common/Paths.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

namespace local_folder_policy_test {

using namespace LocalFolderPolicy;

namespace {

// This tail follows the folder's path in a protected-folder refusal, and protectedText compares it
// word for word, so a change of wording in the policy must be made here as well.
const QString protectedTail = QStringLiteral(
    ", which holds credentials or Orvel's own records. Automation cannot read or write there, whatever the folder "
    "limit is set to.");

// Each test gets a fresh fixture: its own temporary tree, a home folder inside it and a settings
// file beside that home. Passing this home to the policy lets the tests build a .ssh folder
// without touching the user's own.
class LocalFolderPolicyTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        // The policy reports resolved paths, so the base is resolved first. If the temporary
        // folder were reached through a link, the expected texts built from m_base would not
        // match.
        m_base = QFileInfo(m_dir.path()).canonicalFilePath();
        m_home = m_base + QStringLiteral("/home");
        ASSERT_TRUE(QDir().mkpath(m_home));
        m_suite = std::make_unique<DefaultsSuite>(m_base + QStringLiteral("/suite.json"));
    }
    // The hook is set through a free function, so it would outlive the fixture, while the lambda
    // put into it refers to locals of one test. Clearing it here also covers a test that ends
    // early.
    void TearDown() override { LocalFolderPolicy::testing::setBetweenCheckAndOpen({}); }

    // EXPECT is used because ASSERT needs a function that returns void. An existing folder also
    // counts as success.
    QString mk(const QString& relative) {
        const QString path = m_base + QLatin1Char('/') + relative;
        EXPECT_TRUE(QDir().mkpath(path));
        return path;
    }
    // The parent folders are made first, since opening a file for writing does not create them.
    QString touch(const QString& relative) {
        const QString path = m_base + QLatin1Char('/') + relative;
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        return path;
    }
    // The target comes first, as in QFile::link. It need not exist yet, but the link's parent
    // folder must, and nothing may already stand at the link's own path.
    QString link(const QString& target, const QString& relative) {
        const QString path = m_base + QLatin1Char('/') + relative;
        EXPECT_TRUE(QFile::link(target, path)) << path.toStdString();
        return path;
    }
    // An empty result means the path is allowed; otherwise it is the whole refusal sentence,
    // opening with the verb passed here.
    QString refusal(const QString& path) {
        return localRootRefusal(*m_suite, m_home, path, QStringLiteral("file.read"));
    }
    // Both arguments must be resolved paths: when .ssh is itself a link, the folder named is the
    // link's target.
    QString protectedText(const QString& target, const QString& folder) {
        return QStringLiteral("file.read refused: ") + target + QStringLiteral(" is inside ") + folder + protectedTail;
    }
    // The text ends in a space because the advice, or the explanation of a link before it, is
    // appended directly.
    QString outsideText(const QString& target, const QString& root) {
        return QStringLiteral("file.read refused: ") + target +
               QStringLiteral(" is outside the folder automation may use (") + root + QStringLiteral("). ");
    }

    // Members are destroyed in reverse order, so the settings object goes first and the folder
    // holding its file is removed last.
    QTemporaryDir m_dir;
    QString m_base;
    QString m_home;
    std::unique_ptr<DefaultsSuite> m_suite;
};

TEST_F(LocalFolderPolicyTest, CanonicalFormAndComponents) {
    mk(QStringLiteral("real/sub"));
    link(m_base + QStringLiteral("/real"), QStringLiteral("alias"));
    struct Case {
        QString path;
        QString canonical;
    };
    // Links are resolved in the part that exists and the missing rest is kept: with alias leading
    // to real, /alias/new/deeper becomes /real/new/deeper. Dot parts and a trailing slash
    // disappear, even though the x before ".." does not exist.
    const Case cases[] = {
        {m_base + QStringLiteral("/alias/sub"), m_base + QStringLiteral("/real/sub")},
        {m_base + QStringLiteral("/alias/new/deeper"), m_base + QStringLiteral("/real/new/deeper")},
        {m_base + QStringLiteral("/alias/./x/../sub/"), m_base + QStringLiteral("/real/sub")},
        {QStringLiteral("/no-such-root-folder/a"), QStringLiteral("/no-such-root-folder/a")},
        {QStringLiteral("/"), QStringLiteral("/")},
    };
    for (const Case& c : cases) EXPECT_EQ(canonicalPath(c.path), c.canonical) << c.path.toStdString();

    EXPECT_TRUE(isPathInside(QStringLiteral("/a/work"), QStringLiteral("/a/work")));
    EXPECT_TRUE(isPathInside(QStringLiteral("/a/work"), QStringLiteral("/a/work/x")));
    // As plain text /a/workshop/x starts with /a/work, so only a comparison of whole components
    // tells them apart.
    EXPECT_FALSE(isPathInside(QStringLiteral("/a/work"), QStringLiteral("/a/workshop/x")));
    EXPECT_FALSE(isPathInside(QStringLiteral("/a/work"), QStringLiteral("/a")));
    // The root already ends in a slash; a prefix made by adding another would be "//" and match
    // nothing here.
    EXPECT_TRUE(isPathInside(QStringLiteral("/"), QStringLiteral("/anything")));

    EXPECT_TRUE(isInTemporaryFolder(QDir::tempPath() + QStringLiteral("/x/y")));
    // The temporary folder reported by Qt can follow TMPDIR, so /tmp is checked by name as well.
    EXPECT_TRUE(isInTemporaryFolder(QStringLiteral("/tmp/x")));
    EXPECT_FALSE(isInTemporaryFolder(QStringLiteral("/usr/x")));
}

TEST_F(LocalFolderPolicyTest, ProtectedFoldersWhateverTheSettings) {
    const QString ssh = mk(QStringLiteral("home/.ssh"));
    const QString key = touch(QStringLiteral("home/.ssh/id_ed25519"));
    // The sentence is fixed once, and each step below loosens a setting and must still give
    // exactly this text.
    const QString expected = protectedText(key, ssh);

    EXPECT_EQ(refusal(key), expected);
    // Every absolute path lies inside "/", so the boundary has nothing left to refuse and the
    // protected list must do it alone.
    m_suite->setString(QString::fromLatin1(pathKey), QStringLiteral("/"));
    EXPECT_EQ(refusal(key), expected);
    m_suite->setBool(QString::fromLatin1(enabledKey), false);
    EXPECT_EQ(refusal(key), expected);
    // Naming the protected folder itself as allowed does not open it either.
    setLocalRootAlsoAllowed(*m_suite, {ssh});
    EXPECT_EQ(refusal(key), expected);

    // No environment switches the policy off here.
    qputenv("APP_SANDBOX_CONTAINER_ID", "orvel");
    EXPECT_EQ(refusal(key), expected);
    // The variable belongs to the whole process, so it is removed before other tests run.
    qunsetenv("APP_SANDBOX_CONTAINER_ID");

    // The program's own records and further credential stores.
    m_suite->setBool(QString::fromLatin1(enabledKey), false);
    // These first paths come from the program's own locations and not from m_home, so the
    // protected list has to cover both. The test creates none of the paths; one that does not
    // exist is refused as well.
    const QString suiteFile = DefaultsFiles::appGroupSuite();
    const QString store = OrvelPaths::applicationSupport() + QStringLiteral("/library.sqlite");
    const QString requests = OrvelPaths::applicationSupport() + QStringLiteral("/automation-requests.json");
    const QString keyrings = m_home + QStringLiteral("/.local/share/keyrings/x");
    const QString pgpass = m_home + QStringLiteral("/.pgpass");
    for (const QString& path :
         QStringList{suiteFile, store, requests, keyrings, pgpass, OrvelPaths::logs() + QStringLiteral("/a.log")})
        EXPECT_TRUE(refusal(path).contains(QStringLiteral("which holds credentials"))) << path.toStdString();
}

TEST_F(LocalFolderPolicyTest, ProtectedFolderThatIsALink) {
    const QString elsewhere = mk(QStringLiteral("keys"));
    link(elsewhere, QStringLiteral("home/.ssh"));
    // Nothing in this path mentions .ssh, so it is recognised only if the protected folder is
    // resolved too. The boundary is switched off, so it cannot be what refuses.
    const QString target = elsewhere + QStringLiteral("/id_rsa");
    m_suite->setBool(QString::fromLatin1(enabledKey), false);
    EXPECT_EQ(refusal(target), protectedText(target, elsewhere));
}

TEST_F(LocalFolderPolicyTest, RootBoundary) {
    const QString work = mk(QStringLiteral("home/work"));
    mk(QStringLiteral("home/workshop"));
    m_suite->setString(QString::fromLatin1(pathKey), work);
    const QString advice = QStringLiteral(
        "Ask the person with request.create kind grant.path (orvel_request), naming the folder and why; they can "
        "also change or switch off the boundary in Settings > Automation.");

    // The sibling shares the text "work" with the root, which would let it through if names were
    // compared by prefix.
    const QString sibling = m_home + QStringLiteral("/workshop/a.txt");
    EXPECT_EQ(refusal(sibling), outsideText(sibling, work) + advice);
    // A file still to be created must be allowed, missing parent folders included.
    EXPECT_EQ(refusal(work + QStringLiteral("/not/yet/there.txt")), QString());
    EXPECT_EQ(refusal(work), QString());

    // A link inside the root leading out of it.
    const QString outside = mk(QStringLiteral("outside"));
    const QString through = link(outside, QStringLiteral("home/work/out"));
    const QString target = outside + QStringLiteral("/f.txt");
    // The path lies inside the root as written but resolves to outside/f.txt. The refusal
    // therefore names the resolved file first, then the link and its target, so that a grant can
    // be asked for the right folder.
    EXPECT_EQ(refusal(through + QStringLiteral("/f.txt")),
              outsideText(target, work) + through + QStringLiteral(" is a link to ") + outside +
                  QStringLiteral(", which is outside that folder; a grant.path for ") + outside +
                  QStringLiteral(" covers everything reached through it. ") + advice);

    // Folders allowed for good; compared as stored.
    EXPECT_TRUE(addLocalRootAlsoAllowed(*m_suite, outside));
    // Adding the same folder again still reports success but stores it once.
    EXPECT_TRUE(addLocalRootAlsoAllowed(*m_suite, outside));
    EXPECT_EQ(m_suite->object(QString::fromLatin1(alsoAllowedKey)).toStringList(), QStringList{outside});
    EXPECT_EQ(refusal(through + QStringLiteral("/f.txt")), QString());
    // An empty list removes the key instead of storing an empty value.
    EXPECT_TRUE(setLocalRootAlsoAllowed(*m_suite, {}));
    EXPECT_FALSE(m_suite->hasStoredValue(QString::fromLatin1(alsoAllowedKey)));
    // Duplicates are dropped and the first place of each folder is kept.
    EXPECT_TRUE(setLocalRootAlsoAllowed(*m_suite, {outside, QStringLiteral("/b"), outside}));
    EXPECT_EQ(m_suite->object(QString::fromLatin1(alsoAllowedKey)).toStringList(),
              (QStringList{outside, QStringLiteral("/b")}));

    // A switched-off boundary allows everything but the protected folders.
    m_suite->setBool(QString::fromLatin1(enabledKey), false);
    // The allowed folders stored just above do not contain the sibling, so it passes only because
    // of the switch.
    EXPECT_EQ(refusal(sibling), QString());
}

TEST_F(LocalFolderPolicyTest, LivePathGrantAllowsUntilItEnds) {
    m_suite->setString(QString::fromLatin1(pathKey), mk(QStringLiteral("home/work")));
    const QString live = mk(QStringLiteral("granted"));
    const QString ended = mk(QStringLiteral("ended"));
    QDateTime clock = QDateTime::currentDateTimeUtc();
    // The table reads the clock through a reference, so setting it back below changes the time at
    // which the next grant starts.
    auto table = std::make_shared<GrantTable>(*m_suite, [&clock] { return clock; });
    TemporaryGrants::registerTable(table);
    table->grant(TemporaryGrants::Scope::path(live), GrantSpan::oneHour, QStringLiteral("p"));
    // Set back two hours, a grant of one hour ends an hour before the real present, while the
    // first ends an hour after it. The expectations hold only if the end is compared with real
    // time, because by this clock the second grant is still running.
    clock = clock.addSecs(-7200);
    table->grant(TemporaryGrants::Scope::path(ended), GrantSpan::oneHour, QStringLiteral("p"));
    EXPECT_EQ(refusal(live + QStringLiteral("/f")), QString());
    EXPECT_TRUE(refusal(ended + QStringLiteral("/f")).contains(QStringLiteral("is outside the folder")));
    // The registration is global. Dropping it ends the effect of the live grant, and keeps the
    // table from outliving the clock and settings it refers to.
    TemporaryGrants::registerTable(nullptr);
    EXPECT_TRUE(refusal(live + QStringLiteral("/f")).contains(QStringLiteral("is outside the folder")));
}

TEST_F(LocalFolderPolicyTest, RootSetting) {
    struct Case {
        QVariant stored;
        QString root;
    };
    // A missing or blank value falls back to the home passed in, while "~" stands for the real
    // home folder. Surrounding white space and the trailing slash are removed.
    const Case cases[] = {
        {QVariant(), m_home},
        {QStringLiteral(" \t\n "), m_home},
        {QStringLiteral("~/x"), realHomeFolder() + QStringLiteral("/x")},
        {QStringLiteral("  /srv/data/\n"), QStringLiteral("/srv/data")},
    };
    for (const Case& c : cases) {
        m_suite->setObject(QString::fromLatin1(pathKey), c.stored);
        EXPECT_EQ(localRootFolder(*m_suite, m_home), c.root) << c.stored.toString().toStdString();
    }
    // This test never writes the switch, so the boundary is on by default.
    EXPECT_TRUE(localRootEnabled(*m_suite));
}

TEST_F(LocalFolderPolicyTest, OpenJudgesWhatWasOpened) {
    const QString ssh = mk(QStringLiteral("home/.ssh"));
    // The protected folder gets a file of the same name, so that after the swap the open has
    // something to find and cannot fail merely because the file is missing.
    touch(QStringLiteral("home/.ssh/config"));
    const QString work = mk(QStringLiteral("home/work"));
    m_suite->setString(QString::fromLatin1(pathKey), work);
    const QString dir = mk(QStringLiteral("home/work/dir"));
    touch(QStringLiteral("home/work/dir/config"));

    {
        // This first open shows that the path is allowed and readable while nothing interferes,
        // which gives the refusal below its meaning.
        const OpenedFile plain = openForAutomation(*m_suite, m_home, dir + QStringLiteral("/config"),
                                                   QStringLiteral("file.read"), OpenAccess::read);
        EXPECT_TRUE(plain.isOpen()) << plain.refusal().toStdString();
    }

    // The folder is swapped for a link to .ssh after the check.
    LocalFolderPolicy::testing::setBetweenCheckAndOpen([&] {
        QDir(dir).removeRecursively();
        QFile::link(ssh, dir);
    });
    const OpenedFile swapped = openForAutomation(*m_suite, m_home, dir + QStringLiteral("/config"),
                                                 QStringLiteral("file.read"), OpenAccess::read);
    EXPECT_FALSE(swapped.isOpen());
    // The refusal names the place the path really led to, not the path that was asked for.
    EXPECT_EQ(swapped.refusal(), protectedText(ssh + QStringLiteral("/config"), ssh));
    const OpenedFile made = openForAutomation(*m_suite, m_home, dir + QStringLiteral("/new"),
                                              QStringLiteral("file.write"), OpenAccess::createNew);
    EXPECT_FALSE(made.isOpen());
    EXPECT_TRUE(made.refusal().contains(QStringLiteral("which holds credentials")));
    LocalFolderPolicy::testing::setBetweenCheckAndOpen({});
    // A refused creation must leave nothing behind in the protected folder.
    EXPECT_FALSE(QFile::exists(ssh + QStringLiteral("/new")));

    // A FIFO is refused at once; a final link is not followed; a new file is made once.
    const QString fifo = work + QStringLiteral("/pipe");
    // A plain open of a FIFO for reading waits for a writer, and there is none here, so a policy
    // that did not avoid this would hang the test.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const OpenedFile pipe = openForAutomation(*m_suite, m_home, fifo, QStringLiteral("file.read"), OpenAccess::read);
    EXPECT_FALSE(pipe.isOpen());
    EXPECT_TRUE(pipe.refusal().contains(QStringLiteral("is not a regular file"))) << pipe.refusal().toStdString();
    const QString lastLink = link(work + QStringLiteral("/elsewhere.txt"), QStringLiteral("home/work/last"));
    // The target exists and lies inside the root, so neither a missing file nor the boundary
    // explains the refusal below.
    touch(QStringLiteral("home/work/elsewhere.txt"));
    EXPECT_FALSE(openForAutomation(*m_suite, m_home, lastLink, QStringLiteral("file.read"), OpenAccess::read).isOpen());
    const QString fresh = work + QStringLiteral("/fresh.txt");
    EXPECT_TRUE(
        openForAutomation(*m_suite, m_home, fresh, QStringLiteral("file.write"), OpenAccess::createNew).isOpen());
    // The file made by the call before is still there, and createNew must not open an existing
    // one.
    EXPECT_FALSE(
        openForAutomation(*m_suite, m_home, fresh, QStringLiteral("file.write"), OpenAccess::createNew).isOpen());
}

}  // namespace

}  // namespace local_folder_policy_test
