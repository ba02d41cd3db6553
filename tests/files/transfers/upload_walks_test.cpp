// Uploads over a store in memory: measuring local folders, free names when nothing can be
// checked, what a walk meets below the top, cancelling before the session opens, and the gates.

#include "TransferPeerSupport.h"

#include "files/transfers/FolderWalks.h"
#include "files/transfers/TransferJobSupport.h"
#include "library/records/Connection.h"

#include <QFile>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace upload_walks_test {

using namespace transfertest;

namespace {

// An open that fails ends only this helper; the calling test goes on and fails at its own checks.
void write(const QString& path, qint64 bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(QByteArray(bytes, 'x'));
}

TEST(UploadSupport, LocalFolderSize) {
    QTemporaryDir dir;
    auto progress = std::make_shared<TransferItemProgress>();
    QDir().mkpath(dir.filePath("empty"));
    EXPECT_EQ(localFolderSize(dir.filePath("empty"), progress), 0);
    EXPECT_EQ(progress->snapshot().total, 0);

    const QString three = dir.filePath("three");
    QDir().mkpath(three + "/sub");
    QDir().mkpath(three + "/.hidden");
    write(three + "/a", 10);
    write(three + "/.b", 20);
    write(three + "/.hidden/c", 30);
    // The count is added to what the progress already holds: 5 and the three files make 8. The
    // folders sub and .hidden are not counted as items.
    progress->setTotal(5);
    // Hidden files and the content of hidden folders count like the rest: 10 + 20 + 30.
    EXPECT_EQ(localFolderSize(three, progress), 60);
    EXPECT_EQ(progress->snapshot().total, 8);

    // A link to a big folder is one item of its own, never followed.
    const QString big = dir.filePath("big");
    QDir().mkpath(big);
    write(big + "/huge", 100000);
    const QString linked = dir.filePath("linked");
    QDir().mkpath(linked);
    ASSERT_EQ(::symlink(QFile::encodeName(big).constData(), QFile::encodeName(linked + "/to-big").constData()), 0);
    auto counted = std::make_shared<TransferItemProgress>();
    // The size of a link is the length of the path it holds, in bytes, and not the 100000 bytes
    // behind it.
    EXPECT_EQ(localFolderSize(linked, counted), QFile::encodeName(big).size());
    EXPECT_EQ(counted->snapshot().total, 1);
    // A folder that is not there gives 0 and leaves the count as it was.
    EXPECT_EQ(localFolderSize(dir.filePath("missing"), counted), 0);
    EXPECT_EQ(counted->snapshot().total, 1);
}

// Removes what fd holds, relative to it, however long the paths below it grow.
void removeBelow(int fd) {
    // The stream takes over fd and closes it at the end, so the caller must not close it. A failed
    // open passes -1, which makes fdopendir() fail and ends the call here.
    DIR* dir = ::fdopendir(fd);
    if (!dir) return;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        // Opening succeeds only for a real folder. Files and links fail and are unlinked
        // themselves, so nothing behind a link is touched.
        const int child = ::openat(::dirfd(dir), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
        if (child >= 0) {
            // Empties the child and closes it; a folder can only be removed once it is empty.
            removeBelow(child);
            ::unlinkat(::dirfd(dir), name.c_str(), AT_REMOVEDIR);
        } else {
            ::unlinkat(::dirfd(dir), name.c_str(), 0);
        }
    }
    ::closedir(dir);
}

TEST(UploadSupport, LocalFolderSizeGoesOnPastAFolderItCannotReachByPath) {
    // A folder nested deeper than the longest path the system takes: the size counts the file at
    // its bottom and every item beside it, where the walk used to end at the first such error.
    QTemporaryDir dir;
    const QString top = dir.filePath("deep");
    ASSERT_TRUE(QDir().mkpath(top));
    // These three and x, y, z below stand on both sides of the deep folder, by name and by time of
    // making, so a walk that ends early misses some of them.
    for (const char* name : {"a", "b", "c"}) write(top + "/" + name, 10);
    int fd = ::open(QFile::encodeName(top).constData(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    // 25 levels of 200 characters plus a slash make 5025, more than the 4096 bytes Linux takes for
    // a path, while each single name stays under the limit of 255.
    const std::string level(200, 'd');
    for (int i = 0; i < 25; ++i) {
        // Every step works relative to the folder just opened, so the long path is never handed to
        // the system. The old descriptor is closed before the check, so a failure leaves none of
        // them open.
        ASSERT_EQ(::mkdirat(fd, level.c_str(), 0755), 0);
        const int next = ::openat(fd, level.c_str(), O_RDONLY | O_DIRECTORY);
        ::close(fd);
        ASSERT_GE(next, 0);
        fd = next;
    }
    const int bottom = ::openat(fd, "bottom", O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(bottom, 0);
    ASSERT_EQ(::write(bottom, "12345", 5), 5);
    ::close(bottom);
    ::close(fd);
    for (const char* name : {"x", "y", "z"}) write(top + "/" + name, 100);
    auto progress = std::make_shared<TransferItemProgress>();
    // 3 * 10 bytes at the top, 5 at the bottom and 3 * 100 beside them make 335, in seven files.
    EXPECT_EQ(localFolderSize(top, progress), 335);
    EXPECT_EQ(progress->snapshot().total, 7);
    // The tree is too deep to be reached by path, so it is cleared through descriptors before the
    // temporary folder goes.
    removeBelow(::open(QFile::encodeName(top).constData(), O_RDONLY | O_DIRECTORY));
}

TEST(UploadSupport, ALateSizeChangesNothing) {
    auto center = std::make_unique<TransferCenter>();
    HandWork work;
    // Started but without a result, so the size stays pending until the test delivers it.
    auto late = std::make_shared<QPromise<qint64>>();
    late->start();
    TransferJob::Setup setup;
    setup.name = "folder";
    setup.isDirectory = true;
    setup.direction = TransferDirection::upload;
    TransferJob* job = new TransferJob(setup);
    center->queue(job, work.work(), std::make_shared<TransferInterrupt>(), {}, [late] { return late->future(); });
    // The total is set while the size is still being measured. The 60 that follows must not
    // replace it.
    job->setTotal(7);
    late->addResult(60);
    late->finish();
    // Lets the event loop run, so a late size would have been applied before the check.
    drain();
    EXPECT_EQ(job->total(), 7);

    // The browser closed before the size came.
    auto later = std::make_shared<QPromise<qint64>>();
    later->start();
    TransferJob::Setup other = setup;
    center->queue(new TransferJob(other), {}, std::make_shared<TransferInterrupt>(), {},
                  [later] { return later->future(); });
    // Destroys the center and leaves the size pending. There is no value to compare afterwards;
    // the test passes if the late result finds nothing to act on.
    center.reset();
    later->addResult(60);
    later->finish();
    drain();
    // The first job's work also ends after its center is gone, and that must do no harm either.
    work.complete(std::nullopt);
}

TEST(UploadSupport, NumberedNames) {
    // The number goes before the last dot. A dot at the very start or the very end does not begin
    // an extension, so ".env" and "a." get it at the end.
    const QList<QPair<QString, QString>> cases = {
        {"report.pdf", "report 2.pdf"}, {"archive.tar.gz", "archive.tar 2.gz"},
        {"Makefile", "Makefile 2"},     {".env", ".env 2"},
        {"Photos", "Photos 2"},         {"a.", "a. 2"}};
    for (const auto& [wished, expected] : cases) EXPECT_EQ(numberedName(wished, 2), expected) << wished.toStdString();
}

TEST(UploadSupport, NoListingAndNoStatFailsWithoutSending) {
    StandInBackend backend;  // no folder scripted: every listing fails
    backend.statOutcome = RemoteStatOutcome::failure("stat refused", false);
    const auto session = std::make_shared<RemoteSession>(ConnectorRequest{}, 0);
    const RemoteNameChoice choice = availableRemoteName(backend, session, "/up", "a.txt", QUuid::createUuid(), false);
    // With neither a listing nor a stat nothing shows that the name is free. The search then gives
    // no reservation, and the message carries the reason from the stat.
    EXPECT_FALSE(choice.reservation);
    EXPECT_EQ(choice.failure, "Couldn't check whether “a.txt” already exists: stat refused");
    // The name is free again.
    const QUuid id = QUuid::createUuid();
    EXPECT_TRUE(RemoteDestinations::reserve(id, "/up", "A.TXT"));
    // Reservations ignore case, so a.txt is refused while A.TXT is held, even under the same id.
    EXPECT_FALSE(RemoteDestinations::reserve(id, "/up", "a.txt"));
    // Reservations live outside the test's objects, so one made by hand has to be given back by
    // hand.
    RemoteDestinations::release(id, "/up", "a.txt");

    // A complete listing that shows the name free lets a failing stat pass.
    backend.folder("/up", {StandInBackend::file("/up", "b.txt")});
    const RemoteNameChoice listed = availableRemoteName(backend, session, "/up", "a.txt", QUuid::createUuid(), false);
    ASSERT_TRUE(listed.reservation);
    // The wished name is taken without a number, since the listing holds only b.txt.
    EXPECT_EQ(listed.reservation->name(), "a.txt");
}

TEST(UploadSupport, AServerThatFindsEveryNameEndsTheSearch) {
    StandInBackend backend;
    // Every stat answers that the name exists, so without a limit the search would never end.
    backend.statOutcome = RemoteStatOutcome::found(RemoteStat{});
    const auto session = std::make_shared<RemoteSession>(ConnectorRequest{}, 0);
    const QUuid id = QUuid::createUuid();
    const RemoteNameChoice choice = availableRemoteName(backend, session, "/up", "a.txt", id, false);
    EXPECT_FALSE(choice.reservation);
    EXPECT_EQ(choice.failure,
              "Couldn't find a free name for “a.txt”: the server reports the 256 names tried as taken.");
    // Nothing stays reserved.
    EXPECT_TRUE(RemoteDestinations::reserve(id, "/up", "a 200.txt"));
    RemoteDestinations::release(id, "/up", "a 200.txt");
}

TEST(UploadSupport, WhatTheWalkMeetsBelowTheTop) {
    QTemporaryDir dir;
    const QString top = dir.filePath("top");
    QDir().mkpath(top + "/locked");
    write(top + "/locked/inside.txt", 1);
    write(top + "/z.txt", 2);
    // Opening a FIFO for reading can block until a writer comes, so the walk has to recognise it
    // without opening it.
    ASSERT_EQ(::mkfifo(QFile::encodeName(top + "/fifo").constData(), 0600), 0);
    // A link to the root folder: following it would send the walk over the whole file system.
    ASSERT_EQ(::symlink("/", QFile::encodeName(top + "/root").constData()), 0);
    StandInBackend backend;
    const auto session = std::make_shared<RemoteSession>(ConnectorRequest{}, 0);
    TransferFailures failures;
    auto progress = std::make_shared<TransferItemProgress>();
    UploadProgressTracker tracker;
    // Running as root, permissions would not stop the read: a lister that refuses the folder
    // stands in for an unreadable one.
    const FolderWalks::LocalLister lister = [](const QString& folder,
                                               QString* error) -> std::optional<QList<FolderWalks::LocalChild>> {
        if (folder.endsWith("/locked")) {
            *error = QStringLiteral("Permission denied");
            return std::nullopt;
        }
        return FolderWalks::listLocalFolder(folder, error);
    };
    // The walk returns no error although three items failed. Trouble with single local items is
    // collected in failures and the walk goes on, so z.txt is still sent.
    EXPECT_EQ(
        FolderWalks::uploadLocalItemNow(backend, session, top, true, "/r", "top", &tracker, failures, progress, lister),
        std::nullopt);
    QStringList recorded;
    for (const auto& d : failures.snapshot().stored) recorded.append(d.name + "|" + d.message);
    EXPECT_EQ(recorded, (QStringList{"fifo|fifo: not a regular file", "locked|Permission denied",
                                     "root|root: symbolic link not uploaded"}));
    // The remote folder locked is made before its local content is listed, so it exists but stays
    // empty.
    EXPECT_EQ(backend.calls(), (QStringList{"mkdir /r/top", "mkdir /r/top/locked", "upload /r/top/z.txt"}));
    // Only z.txt was sent, yet three items count as completed: items recorded as failures move the
    // count on too.
    EXPECT_EQ(progress->snapshot().completed, 3);
    EXPECT_TRUE(failures.summary().has_value());
}

// Connects only when released.
class HeldConnect : public StandInBackend {
public:
    // Blocks the thread that calls it until the test sets released, so it must not run on the
    // test's own thread.
    QFuture<RemoteConnectOutcome> connect(const ConnectorRequest& request) override {
        entered = true;
        while (!released) QThread::msleep(5);
        return StandInBackend::connect(request);
    }
    // Atomic because the connecting thread and the test both use them: entered tells the test that
    // connecting has begun, and released lets it go on.
    std::atomic<bool> entered{false}, released{false};
};

TEST(UploadJobs, CancelledBeforeTheSessionOpensAbortsOnConnect) {
    auto backend = std::make_shared<HeldConnect>();
    BrowserFixture browser(ConnectionKind::sftp, backend);
    QTemporaryDir dir;
    write(dir.filePath("f.txt"), 3);
    FileTransfers::upload(*browser.model, ConnectionKind::sftp, ConnectorRequest{}, false,
                          {QUrl::fromLocalFile(dir.filePath("f.txt"))}, "/r");
    ASSERT_TRUE(browser.queued(1));
    // Makes sure the cancel falls while the connection is being made and not before the job has
    // started.
    ASSERT_TRUE(settle([&] { return backend->entered.load(); }));
    browser.center().cancel(browser.center().jobs().at(0)->id());
    backend->released = true;
    ASSERT_TRUE(settle([&] { return backend->calls().contains("close"); }));
    const QStringList calls = backend->calls();
    EXPECT_EQ(calls.at(0), "connect");
    // Abort follows connect directly, so no name was looked up and nothing was sent in between.
    EXPECT_EQ(calls.at(1), "abort") << calls.join(", ").toStdString();
}

// Holds each listing and stat until two callers are inside it, so two jobs look at the same
// folder at the same moment.
class InStep : public StandInBackend {
public:
    // Waits before it asks for the listing, so neither job has the answer before both have
    // arrived.
    QFuture<RemoteListing> list(std::shared_ptr<RemoteSession> s, const QString& path,
                                const std::optional<QString>& token) override {
        meet(listed);
        return StandInBackend::list(std::move(s), path, token);
    }
    QFuture<RemoteStatOutcome> stat(std::shared_ptr<RemoteSession> s, const QString& path) override {
        // Answered before the other caller can have written anything.
        auto answer = StandInBackend::stat(std::move(s), path);
        meet(statted);
        return answer;
    }
    std::atomic<int> listed{0}, statted{0};

private:
    // The wait ends when two callers have arrived or after 3 s, so a lone caller is delayed but
    // not stuck. The count never goes back, so after the first meeting later calls pass straight
    // through. It blocks the calling thread, so the two callers must run on different threads.
    static void meet(std::atomic<int>& count) {
        ++count;
        QElapsedTimer t;
        t.start();
        while (count < 2 && t.elapsed() < 3000) QThread::msleep(2);
    }
};

TEST(UploadJobs, TwoUploadsOfOneNameAtOnceTakeTwoNames) {
    auto backend = std::make_shared<InStep>();
    // An empty folder, so both jobs find report.pdf free on the server. Only the reservation
    // shared between them can send one to another name.
    backend->folder("/r", {});
    BrowserFixture browser(ConnectionKind::sftp, backend);
    QTemporaryDir dir;
    QDir().mkpath(dir.filePath("one"));
    QDir().mkpath(dir.filePath("two"));
    write(dir.filePath("one/report.pdf"), 1);
    write(dir.filePath("two/report.pdf"), 2);
    ConnectorRequest request;
    // Both jobs get the same connection id, so they count as writing to the same place.
    request.connectionID = QUuid::createUuid();
    FileTransfers::upload(
        *browser.model, ConnectionKind::sftp, request, false,
        {QUrl::fromLocalFile(dir.filePath("one/report.pdf")), QUrl::fromLocalFile(dir.filePath("two/report.pdf"))},
        "/r");
    ASSERT_TRUE(browser.queued(2));
    for (TransferJob* job : browser.center().jobs()) ASSERT_TRUE(browser.ended(job));
    QStringList uploads = backend->calls().filter("upload ");
    // Either job may send first, so the calls are sorted before they are compared.
    uploads.sort();
    EXPECT_EQ(uploads, (QStringList{"upload /r/report 2.pdf", "upload /r/report.pdf"}))
        << backend->calls().join(", ").toStdString();
}

TEST(UploadJobs, GatesAndAMissingItem) {
    auto backend = std::make_shared<StandInBackend>();
    backend->folder("/r", {});
    BrowserFixture browser(ConnectionKind::sftp, backend);
    QTemporaryDir dir;
    write(dir.filePath("f.txt"), 3);
    const QUrl file = QUrl::fromLocalFile(dir.filePath("f.txt"));
    QObject owner;
    // The connections differ only in their access mode, apart from their ids. The owner object is
    // their parent and deletes them when the test ends.
    const auto connection = [&](const QString& mode) {
        auto* c = new Connection(QUuid::createUuid(), "box", QString(), ConnectionKind::sftp, false, QString(), nullptr,
                                 nullptr);
        c->setParent(&owner);
        c->setKindRaw("sftp");
        c->setAccessModeRaw(mode);
        return c;
    };
    Connection* readOnly = connection("readOnly");
    // uploadToRemoteDirectory() is given no folder and takes the one the model shows, so it is set
    // first.
    browser.model->setRemoteDirectory("/r");
    FileTransfers::upload(*browser.model, *readOnly, {file}, "/r");
    FileTransfers::uploadToRemoteDirectory(*browser.model, *readOnly, {file});
    // Gives a job that is queued late the time to appear before the list is checked.
    drain(300);
    EXPECT_TRUE(browser.center().jobs().isEmpty());

    // This mode does not hold back an upload started this way, unlike readOnly above.
    FileTransfers::uploadToRemoteDirectory(*browser.model, *connection("agentsReadOnly"), {file});
    ASSERT_TRUE(browser.queued(1));
    TransferJob* job = browser.center().jobs().at(0);
    EXPECT_EQ(job->total(), 3);
    ASSERT_TRUE(browser.ended(job));
    EXPECT_EQ(job->state(), TransferJob::State::done);
    EXPECT_TRUE(backend->calls().contains("upload /r/f.txt"));

    // Gone before it is read: a file of total 0, and the store's message.
    FileTransfers::upload(*browser.model, *connection("readWrite"), {QUrl::fromLocalFile(dir.filePath("gone"))}, "/r");
    ASSERT_TRUE(browser.queued(2));
    // Ended jobs keep their row, so the new one is at index 1 and the next at index 2.
    TransferJob* gone = browser.center().jobs().at(1);
    EXPECT_FALSE(gone->isDirectory());
    EXPECT_EQ(gone->total(), 0);
    ASSERT_TRUE(browser.ended(gone));
    EXPECT_EQ(gone->state(), TransferJob::State::failed);
    EXPECT_TRUE(gone->error().value_or("").contains("No such file")) << gone->error().value_or("").toStdString();

    // A top item that is no file and no folder is never opened.
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir.filePath("pipe")).constData(), 0600), 0);
    FileTransfers::upload(*browser.model, *connection("readWrite"), {QUrl::fromLocalFile(dir.filePath("pipe"))}, "/r");
    ASSERT_TRUE(browser.queued(3));
    TransferJob* pipe = browser.center().jobs().at(2);
    ASSERT_TRUE(browser.ended(pipe));
    // The job ends with this message. Had the pipe been opened for reading, it could have waited
    // for a writer without end.
    EXPECT_EQ(pipe->error(), "pipe: not a regular file");
}

}  // namespace

}  // namespace upload_walks_test
