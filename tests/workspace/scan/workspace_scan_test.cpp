// The scan of a project folder over trees built here: repositories and working copies made by git
// and svn, key stores, skipped and deep folders, the file cap, and hostile entries (links, FIFOs,
// sockets, huge and sparse files, names and texts that are not UTF-8, unreadable entries).
#include "workspace/scan/WorkspaceScanEngine.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <chrono>
#include <fcntl.h>
#include <future>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace workspace_scan_test {

using namespace WorkspaceScanEngine;

class Tree {
public:
    Tree() : dir_(QStringLiteral("/tmp/orvel-scan-XXXXXX")) {
        ::chmod(QFile::encodeName(dir_.path()).constData(), 0755);
        root_ = dir_.path() + QStringLiteral("/proj");
        QDir().mkpath(root_);
    }
    ~Tree() {
        for (const QString& p : locked_) ::chmod(QFile::encodeName(p).constData(), 0755);
    }
    QString root() const { return root_; }
    QString outside() const { return dir_.path(); }
    QString path(const QString& relative) const { return root_ + QLatin1Char('/') + relative; }
    void folder(const QString& relative) const { ASSERT_TRUE(QDir().mkpath(path(relative))) << qPrintable(relative); }
    void file(const QString& relative, const QByteArray& bytes = "x") const {
        QDir().mkpath(QFileInfo(path(relative)).absolutePath());
        QFile f(path(relative));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << qPrintable(relative);
        f.write(bytes);
    }
    void lock(const QString& relative) {
        ::chmod(QFile::encodeName(path(relative)).constData(), 0);
        locked_ << path(relative);
    }
    static void run(const QString& program, const QStringList& args, const QString& in = {}) {
        QProcess p;
        if (!in.isEmpty()) p.setWorkingDirectory(in);
        p.start(program, args);
        ASSERT_TRUE(p.waitForFinished(120000)) << qPrintable(program);
        ASSERT_EQ(p.exitCode(), 0) << qPrintable(program + ' ' + args.join(' '))
                                   << p.readAllStandardError().constData();
    }
    void gitInit(const QString& relative, const QString& branch) const {
        folder(relative);
        run(QStringLiteral("git"),
            {"-c", "init.defaultBranch=" + branch, "init", "-q", relative.isEmpty() ? root_ : path(relative)});
    }

private:
    QTemporaryDir dir_;
    QString root_;
    QStringList locked_;
};

// A scan on its own thread; a hang fails the test (and ends the process) instead of blocking.
Result scanWithin(const QString& root, const CancelTest& cancel = {}, const ProgressHandler& progress = {}) {
    auto promise = std::make_shared<std::promise<Result>>();
    auto future = promise->get_future();
    std::thread([promise, root, cancel, progress] { promise->set_value(scan(root, cancel, progress)); }).detach();
    if (future.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
        ADD_FAILURE() << "the scan did not end";
        std::fflush(nullptr);
        std::_Exit(1);
    }
    return future.get();
}

const ScanFinding* bySource(const Result& r, const QString& source, std::optional<ScanFindingKind> kind = {}) {
    for (const ScanFinding& f : r.findings)
        if (f.source == source && (!kind || f.kind == *kind)) return &f;
    return nullptr;
}

QStringList sources(const Result& r) {
    QStringList out;
    for (const ScanFinding& f : r.findings) out << f.source;
    return out;
}

// A .env whose one loose secret names the folder it is in.
QByteArray marker(const char* name) { return QByteArray("MARK_TOKEN=") + name + "-value\n"; }

TEST(WorkspaceScan, RepositoriesKeyStoresSkippedAndDeepFolders) {
    Tree t;
    t.gitInit({}, "main");
    t.gitInit("libs/sub", "feature");
    t.file("wt/.git", "gitdir: /nowhere/.git/worktrees/wt\n");
    t.gitInit("detached", "main");
    t.file("detached/.git/HEAD", "0123456789abcdef0123456789abcdef01234567\n");
    // Old-format entries inside a repository do not count; wc.db does, beside a .git too.
    t.file("old-in-git/.svn/entries", "10\n");
    t.gitInit("both", "main");
    t.file("both/.svn/wc.db", "");

    for (const char* k : {"release-key.jks", "server.key", "dist.p12", "release.keystore", "fullchain.pem",
                          "server-cert.pem", "id_rsa.pub.key", "Keystore", ".pem", "ci/AuthKey_X.p8"})
        t.file(QString::fromUtf8(k), "-----BEGIN PRIVATE KEY-----\n");
    t.file("Build/.env", marker("Build"));
    t.file("build/.env", marker("build"));
    t.file("my-venv/.env", marker("myvenv"));
    t.file("project_venv/.env", marker("projectvenv"));
    t.file("node_modules/.env", marker("nodemodules"));
    QString deep = "d1/d2/d3/d4/d5/d6";
    t.file(deep + "/.env", marker("depth6"));
    t.file(deep + "/d7/.env", marker("depth7"));
    t.gitInit(deep + "/d7/repo", "main");

    const Result r = scanWithin(t.root());
    EXPECT_FALSE(r.cancelled);
    EXPECT_FALSE(r.truncated);

    ASSERT_FALSE(r.findings.isEmpty());
    const ScanFinding& root = r.findings.first();  // the root folder is entered first
    EXPECT_EQ(root.kind, ScanFindingKind::gitRepository);
    EXPECT_EQ(root.title, "proj");
    EXPECT_EQ(root.source, "proj");
    EXPECT_EQ(root.subtitle, "on main");
    EXPECT_EQ(root.fields.path, t.root());
    EXPECT_EQ(root.connectionKind, ConnectionKind::gitRepository);
    EXPECT_TRUE(root.selectedByDefault);

    const struct {
        const char* source;
        const char* title;
        const char* subtitle;
    } repos[] = {{"libs/sub", "sub", "on feature"},
                 {"wt", "wt", "Git repository"},
                 {"detached", "detached", "Git repository"},
                 {"both", "both", "on main"}};
    for (const auto& c : repos) {
        const ScanFinding* f = bySource(r, c.source, ScanFindingKind::gitRepository);
        ASSERT_TRUE(f) << c.source;
        EXPECT_EQ(f->title, c.title);
        EXPECT_EQ(f->subtitle, c.subtitle);
        EXPECT_EQ(f->fields.path, t.path(c.source));
    }
    const ScanFinding* both = bySource(r, "both", ScanFindingKind::svnWorkingCopy);
    ASSERT_TRUE(both);
    EXPECT_EQ(both->subtitle, "Subversion working copy");
    EXPECT_FALSE(bySource(r, "old-in-git"));

    const struct {
        const char* name;
        const char* envVar;
        const char* subtitle;
    } keys[] = {{"release-key.jks", "RELEASE_KEY", "Signing keystore · path recorded"},
                {"server.key", "SERVER", "Key / certificate · path recorded"},
                {"dist.p12", "DIST", "PKCS#12 certificate · path recorded"},
                {"release.keystore", "RELEASE", "Signing keystore · path recorded"},
                {"Keystore", "KEYSTORE", "Credential file · path recorded"},
                {".pem", "_PEM", "Credential file · path recorded"},
                {"ci/AuthKey_X.p8", "AUTHKEY_X", "Private key (.p8) · path recorded"}};
    for (const auto& c : keys) {
        const ScanFinding* f = bySource(r, c.name);
        ASSERT_TRUE(f) << c.name;
        EXPECT_EQ(f->kind, ScanFindingKind::secret);
        EXPECT_EQ(f->title, QFileInfo(c.name).fileName());
        EXPECT_EQ(f->secretValue, t.path(c.name));
        EXPECT_EQ(f->service, "file");
        EXPECT_EQ(f->envVar, c.envVar);
        EXPECT_EQ(f->subtitle, c.subtitle);
        EXPECT_FALSE(f->connectionKind);
        EXPECT_TRUE(f->fields.isEmpty());
        EXPECT_FALSE(f->selectedByDefault);
    }
    for (const char* none : {"fullchain.pem", "server-cert.pem", "id_rsa.pub.key"})
        EXPECT_FALSE(bySource(r, none)) << none;
    // Key stores are never read, yet each counts toward the bound on files read: the two .env
    // files and the seven key stores.
    EXPECT_EQ(r.filesRead, 2 + 7);

    EXPECT_TRUE(bySource(r, "Build/.env"));
    EXPECT_TRUE(bySource(r, deep + "/.env"));
    for (const char* skipped : {"build/.env", "my-venv/.env", "project_venv/.env", "node_modules/.env"})
        EXPECT_FALSE(bySource(r, skipped)) << skipped;
    for (const QString& s : sources(r)) EXPECT_FALSE(s.contains("/d7")) << qPrintable(s);
}

TEST(WorkspaceScan, SubversionWorkingCopies) {
    Tree t;
    const QString repo = t.outside() + "/svnrepo";
    Tree::run("svnadmin", {"create", repo});
    Tree::run("svn", {"checkout", "-q", "file://" + repo, t.path("newwc")});
    t.folder("newwc/sub");
    for (const char* f : {"oldwc/.svn/entries", "oldwc/a/.svn/entries", "oldwc/a/b/.svn/entries"}) t.file(f, "8\n");
    t.file("oldwc/a/b/.env", marker("old"));
    t.file("notwc/.svn/other", "");

    const Result r = scanWithin(t.root());
    QStringList copies;
    for (const ScanFinding& f : r.findings) {
        if (f.kind != ScanFindingKind::svnWorkingCopy) continue;
        copies << f.source;
        EXPECT_EQ(f.subtitle, "Subversion working copy");
        EXPECT_EQ(f.connectionKind, ConnectionKind::svnWorkingCopy);
        EXPECT_EQ(f.fields.path, t.path(f.source));
        EXPECT_TRUE(f.selectedByDefault);
    }
    copies.sort();
    EXPECT_EQ(copies, (QStringList{"newwc", "oldwc"}));
    EXPECT_TRUE(bySource(r, "oldwc/a/b/.env"));
}

TEST(WorkspaceScan, MergedFindingsAndUnmatchedConfigFiles) {
    Tree t;
    t.file("app/.env",
           "DATABASE_URL=mysql://u@h:3306/d\nDB_HOST=h\nDB_DATABASE=d\nDB_USERNAME=u\nDB_PASSWORD=secret-pw\n");
    t.file("config/app.cfg.bak", "x");  // no config type word
    t.file(".Env.staging", "API=1\n");  // no scanner claims it
    t.file("big/.Env.big", QByteArray(16385, 'a'));
    t.file("exact/.Env.exact", QByteArray(16384, 'a'));
    t.file("nonutf/.Env.bad", "A=\xff\xfe\n");
    const Result r = scanWithin(t.root());
    ASSERT_EQ(r.findings.size(), 1);
    EXPECT_EQ(r.findings[0].secretValue, "secret-pw");  // the group's, with the password, in the URL's place
    EXPECT_EQ(r.findings[0].title, "d");
    EXPECT_EQ(r.filesRead, 1);
    QStringList unmatched;
    for (const UnmatchedFile& u : r.unmatchedConfigFiles) {
        unmatched << u.relativePath;
        EXPECT_EQ(u.path, t.path(u.relativePath));
    }
    unmatched.sort();
    EXPECT_EQ(unmatched, (QStringList{".Env.staging", "exact/.Env.exact"}));

    Tree many;
    for (int i = 0; i < 9; ++i) many.file(QStringLiteral("f%1/.Env.x").arg(i), "A=1\n");
    EXPECT_EQ(scanWithin(many.root()).unmatchedConfigFiles.size(), 8);
}

// Every scanner that claims a file reads it through the one read, and equal findings of
// different scanners merge into the first one's place.
TEST(WorkspaceScan, ScannersOfOneFileMerge) {
    Tree t;
    t.file("site/wp-config.php",
           "<?php define('DB_NAME', 'n'); define('DB_USER', 'u'); define('DB_PASSWORD', 'p'); define('DB_HOST', 'h');\n"
           "$c = new mysqli('h', 'u', 'p', 'n');\n$u = 'mysql://u:p@h:3306/n';\n");
    t.file("home/.aws/credentials", "[default]\naws_access_key_id=AKID1\naws_secret_access_key=s1\n");
    t.file("deploy/compose.yml",
           "services:\n  db:\n    image: postgres\n    environment:\n      POSTGRES_PASSWORD: pw\n");
    t.file("ios/GoogleService-Info.plist", QByteArray("bplist00\xa1\x01", 10));  // not UTF-8: passed over
    const QByteArray token = QByteArray("np") + "m_" + QByteArray(36, 'x');
    t.file("notes/k.txt", "token " + token + "\n");
    const Result r = scanWithin(t.root());
    QStringList found;
    for (const ScanFinding& f : r.findings) found << f.source + ": " + f.title;
    found.sort();
    EXPECT_EQ(found, (QStringList{"deploy/compose.yml: postgres", "home/.aws/credentials: AWS profile: default",
                                  "notes/k.txt: npm token", "site/wp-config.php: n"}));
    EXPECT_EQ(r.filesRead, 4);
}

QStringList& loggedLines() {
    static QStringList lines;
    return lines;
}

TEST(WorkspaceScan, FoundSecretsAreNeverLogged) {
    Tree t;
    t.file(".env", "DB_HOST=h\nDB_PASSWORD=canary-db-pw\nAPI_TOKEN=canary-token\n");
    t.file("bad/.env", "API_TOKEN=canary-bad\xff\n");
    t.file("ok/.env", "AWS_ACCESS_KEY_ID=AKIACANARY\nAWS_SECRET_ACCESS_KEY=canary-aws\n");
    t.file("c/.Env.x", "PASSWORD=canary-unmatched\n");
    loggedLines().clear();
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext&, const QString& message) { loggedLines() << message; });
    const Result r = scan(t.root());
    qInstallMessageHandler(previous);
    EXPECT_EQ(r.findings.size(), 3);  // bad/.env is not UTF-8: passed over
    EXPECT_EQ(r.unmatchedConfigFiles.size(), 1);
    for (const QString& line : loggedLines()) EXPECT_FALSE(line.contains("canary")) << qPrintable(line);
}

TEST(WorkspaceScan, FileCapStillReportsRepositoriesAndCountsKeyStores) {
    Tree t;
    // Two folders over the cap each: whichever is walked second meets its key store, repository
    // and configuration file after the cap. Key stores count as files read: the second one is
    // past the cap.
    for (const char* side : {"p", "q"}) {
        t.folder(side);
        for (int i = 0; i <= maxFilesRead; ++i) t.file(QStringLiteral("%1/f%2.txt").arg(side).arg(i));
        t.file(QStringLiteral("%1/release.jks").arg(side));
        t.gitInit(QStringLiteral("%1/deeper/repo").arg(side), "main");
        t.file(QStringLiteral("%1/.Env.staging").arg(side), "A=1\n");
    }
    const Result r = scanWithin(t.root());
    EXPECT_EQ(r.filesRead, maxFilesRead);
    EXPECT_TRUE(r.truncated);
    QStringList repos, stores;
    for (const ScanFinding& f : r.findings) {
        if (f.kind == ScanFindingKind::gitRepository) repos << f.source;
        if (f.service == "file") stores << f.source;
    }
    ASSERT_EQ(repos.size(), 2);
    const QString second = repos[1].left(1);
    EXPECT_FALSE(stores.contains(second + "/release.jks")) << qPrintable(stores.join(','));
    for (const UnmatchedFile& u : r.unmatchedConfigFiles) EXPECT_FALSE(u.relativePath.startsWith(second));
}

// A tree of key stores alone ends at the bounds too: each counts as a file read, and the findings
// stop at their own cap, the result saying it was truncated.
TEST(WorkspaceScan, KeyStoresCountAsFilesReadAndFindingsAreCapped) {
    struct Case {
        const char* what;
        int stores;
        int wantRead;
        qsizetype wantFindings;
        bool truncated;
    };
    const Case cases[] = {
        {"a few", 20, 20, 20, false},
        {"as many as findings are kept", int(maxFindings), int(maxFindings), maxFindings, false},
        {"more than findings are kept", int(maxFindings) + 40, int(maxFindings), maxFindings, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Tree t;
        for (int i = 0; i < c.stores; ++i) t.file(QStringLiteral("keys/k%1.p12").arg(i));
        const Result r = scanWithin(t.root());
        EXPECT_EQ(r.filesRead, c.wantRead);
        EXPECT_EQ(r.findings.size(), c.wantFindings);
        EXPECT_EQ(r.truncated, c.truncated);
    }
}

// A connection URL in a project file: its password may hold "@", and nothing of it becomes the
// host; a password without a user name is found too.
TEST(WorkspaceScan, UrlPasswordsHoldingAtSigns) {
    Tree t;
    t.file(".env", "DATABASE_URL=postgres://carol:p@ss@word@db1.example/one\n"
                   "REPLICA_URL=postgres://:pw@db2.example/two\n");
    const Result r = scanWithin(t.root());
    QStringList seen;
    for (const ScanFinding& f : r.findings)
        if (f.kind == ScanFindingKind::database)
            seen << f.fields.host.value_or(QString()) + " " + f.username.value_or("-") + " " +
                        f.secretValue.value_or("-") + " " + f.fields.database.value_or(QString());
    seen.sort();
    EXPECT_EQ(seen, (QStringList{"db1.example carol p@ss@word one", "db2.example - pw two"}));
}

TEST(WorkspaceScan, HostileEntriesArePassedOver) {
    Tree t;
    t.file("fifo/ok.env", marker("fifo-sibling"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(t.path("fifo/.env")).constData(), 0644), 0);
    t.folder("config");
    ASSERT_EQ(::mkfifo(QFile::encodeName(t.path("config/app.cfg.staging.env.x")).constData(), 0644), 0);
    ASSERT_EQ(::mkfifo(QFile::encodeName(t.path("config/secret.Env")).constData(), 0644), 0);
    // A socket named config.json.
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const QByteArray sockPath = QFile::encodeName(t.path("sock/config.json"));
    t.folder("sock");
    ASSERT_LT(size_t(sockPath.size()), sizeof addr.sun_path);
    std::memcpy(addr.sun_path, sockPath.constData(), size_t(sockPath.size()));
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::listen(sock, 1);
    // .git/HEAD as a FIFO.
    t.folder("fiforepo/.git");
    ASSERT_EQ(::mkfifo(QFile::encodeName(t.path("fiforepo/.git/HEAD")).constData(), 0644), 0);
    // Sizes: sparse 1 GiB, one past the bound, exactly at it.
    t.folder("sparse");
    {
        const int fd = ::open(QFile::encodeName(t.path("sparse/.env")).constData(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, qint64(1) << 30), 0);
        ::close(fd);
    }
    QByteArray over = marker("over");
    over += QByteArray(maxFileBytes + 1 - over.size(), '\n');
    t.file("over/.env", over);
    QByteArray at = marker("at");
    at += QByteArray(maxFileBytes - at.size(), '\n');
    t.file("at/.env", at);
    t.file("badutf/.env", QByteArray("BAD_TOKEN=abc\xc3\x28"
                                     "def\n"));
    // Links, to files and folders, inside and outside the tree.
    t.file("pointed/.env", marker("pointed"));
    QFile f(t.outside() + "/outside.env");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(marker("outside"));
    f.close();
    t.folder("links");
    QFile::link(t.outside() + "/outside.env", t.path("links/.env"));
    QFile::link(t.path("pointed"), t.path("links/dir"));
    QFile::link(t.outside(), t.path("links/up"));
    QFile::link(t.path("links"), t.path("links/loop"));
    // A folder and a file whose names are not UTF-8.
    const QByteArray badDir = QFile::encodeName(t.root()) + "/bad\xff";
    ASSERT_EQ(::mkdir(badDir.constData(), 0755), 0);
    // QTemporaryDir cannot name it to remove it.
    struct RemoveBad {
        QByteArray dir;
        ~RemoveBad() {
            ::unlink(QByteArray(dir + "/.env").constData());
            ::rmdir(dir.constData());
        }
    } removeBad{badDir};
    const int bad = ::open(QByteArray(badDir + "/.env").constData(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(bad, 0);
    ASSERT_EQ(::write(bad, "BADDIR_TOKEN=abcdef\n", 20), 20);
    ::close(bad);

    long peakBefore = 0, peakAfter = 0;
    const auto peak = [] {
        QFile status("/proc/self/status");
        if (!status.open(QIODevice::ReadOnly)) return 0L;
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').first().toLong();
        return 0L;
    };
    const auto openDescriptors = [] {
        return QDir("/proc/self/fd").entryList(QDir::NoDotAndDotDot | QDir::System).size();
    };
    const qsizetype descriptorsBefore = openDescriptors();
    peakBefore = peak();
    const Result r = scanWithin(t.root());
    peakAfter = peak();
    EXPECT_EQ(openDescriptors(), descriptorsBefore);  // every folder, FIFO and refused file closed
    ::close(sock);

    EXPECT_LT(peakAfter - peakBefore, 64 * 1024) << "kB";  // nothing near 1 GiB was held
    const ScanFinding* fifoRepo = bySource(r, "fiforepo", ScanFindingKind::gitRepository);
    ASSERT_TRUE(fifoRepo);
    EXPECT_EQ(fifoRepo->subtitle, "Git repository");
    EXPECT_TRUE(bySource(r, "at/.env")) << qPrintable(sources(r).join(","));
    EXPECT_TRUE(bySource(r, "pointed/.env"));
    for (const char* none : {"fifo/.env", "sock/config.json", "sparse/.env", "over/.env", "badutf/.env", "links/.env",
                             "links/dir/.env", "links/up/outside.env"})
        EXPECT_FALSE(bySource(r, none)) << none;
    for (const ScanFinding& finding : r.findings) {
        EXPECT_FALSE(finding.source.contains("outside")) << qPrintable(finding.source);
        EXPECT_FALSE(finding.source.startsWith("bad")) << qPrintable(finding.source);
        EXPECT_FALSE(finding.source.startsWith("links")) << qPrintable(finding.source);
    }
    for (const UnmatchedFile& u : r.unmatchedConfigFiles) ADD_FAILURE() << qPrintable(u.relativePath);
    // fifo/ok.env, at/.env, pointed/.env
    EXPECT_EQ(r.filesRead, 3);
}

// Runs work as orvel-peer on a thread of its own: root reads everything.
void asPeer(const std::function<void()>& work) {
    if (::geteuid() != 0) return work();
    const passwd* peer = ::getpwnam("orvel-peer");
    ASSERT_NE(peer, nullptr) << "the set-up script's user orvel-peer is missing";
    const uid_t uid = peer->pw_uid;
    const gid_t gid = peer->pw_gid;
    bool switched = false;
    std::thread worker([&] {
        if (::syscall(SYS_setgroups, 0, nullptr) != 0 || ::syscall(SYS_setresgid, gid, gid, gid) != 0 ||
            ::syscall(SYS_setresuid, uid, uid, uid) != 0)
            return;
        switched = true;
        work();
    });
    worker.join();
    ASSERT_TRUE(switched) << "could not take orvel-peer's ids";
}

TEST(WorkspaceScan, UnreadableEntriesArePassedOverForRootAndUser) {
    Tree t;
    t.file("open/.env", marker("open"));
    t.file("closed/.env", marker("closed"));
    t.file("lockedfile/.env", marker("lockedfile"));
    t.lock("closed");
    t.lock("lockedfile/.env");
    Result asUser;
    asPeer([&] { asUser = scan(t.root()); });
    EXPECT_EQ(sources(asUser), QStringList{"open/.env"});
    EXPECT_EQ(asUser.filesRead, 1);
    EXPECT_FALSE(asUser.cancelled);
    if (::geteuid() == 0) EXPECT_EQ(scanWithin(t.root()).filesRead, 3);
}

TEST(WorkspaceScan, StopAndProgress) {
    Tree t;
    t.gitInit({}, "main");
    t.file(".env", marker("root"));
    t.file("a/.env", marker("a"));
    t.file("b/.env", marker("b"));

    const Result stopped = scanWithin(t.root(), [] { return true; });
    EXPECT_TRUE(stopped.cancelled);
    EXPECT_TRUE(stopped.findings.isEmpty());
    EXPECT_EQ(stopped.filesRead, 0);

    // Asked at each folder entry: stopping at the second entry lets the root finish its own
    // listing, and no subfolder is walked.
    int asked = 0;
    const Result partly = scanWithin(t.root(), [&asked] { return ++asked > 1; });
    EXPECT_TRUE(partly.cancelled);
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(sources(partly), (QStringList{"proj", ".env"}));

    QList<Progress> reports;
    QList<std::chrono::steady_clock::time_point> times;
    const Result all = scanWithin(t.root(), {}, [&](const Progress& p) {
        reports << p;
        times << std::chrono::steady_clock::now();
    });
    ASSERT_EQ(reports.size(), 2);  // a quick walk: the root's report and the final one
    EXPECT_EQ(reports.first().directory, "");
    EXPECT_EQ(reports.first().filesRead, 0);
    EXPECT_EQ(reports.last().directory, "");
    EXPECT_EQ(reports.last().filesRead, 3);
    EXPECT_EQ(reports.last().findings, 4);
    EXPECT_EQ(all.findings.size(), 4);

    // Folders entered slowly (the cancellation test takes 30 ms each time): reports come at most
    // once per interval, so fewer than the folders entered.
    Tree slow;
    for (int i = 0; i < 12; ++i) slow.folder(QStringLiteral("f%1").arg(i));
    int entered = 0;
    reports.clear();
    times.clear();
    scanWithin(
        slow.root(),
        [&entered] {
            ++entered;
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            return false;
        },
        [&](const Progress& p) {
            reports << p;
            times << std::chrono::steady_clock::now();
        });
    EXPECT_EQ(entered, 13);
    ASSERT_GE(reports.size(), 3);
    EXPECT_LT(reports.size() - 1, entered);
    for (qsizetype i = 1; i + 1 < reports.size(); ++i) {
        EXPECT_TRUE(reports[i].directory.startsWith('f')) << qPrintable(reports[i].directory);
        // Stamped a moment after the engine's own clock reading (a loaded machine may stretch it);
        // unthrottled, reports would come with every 30 ms entry.
        EXPECT_GE(times[i] - times[i - 1], std::chrono::milliseconds(progressIntervalMs - 40));
    }
    const Result byUrl = scan(QUrl::fromLocalFile(t.root() + "/"));
    ASSERT_EQ(byUrl.findings.size(), 4);
    EXPECT_EQ(byUrl.findings.first().source, "proj");
}

}  // namespace workspace_scan_test
