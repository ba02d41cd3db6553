// Revealing without a file manager service: the desktop's handler (xdg-open on PATH) gets a
// folder, never a file it could run, and a folder nothing could show is reported.

#include "common/FileRevealer.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace file_revealer_test {

namespace {

// A PATH holding only an xdg-open that writes its arguments to a log and ends with `status`,
// or (status < 0) no xdg-open at all; the old PATH comes back at the end.
class FakeHandler {
public:
    explicit FakeHandler(int status) : oldPath_(qgetenv("PATH")) {
        // No session bus: the file manager service cannot be asked.
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/orvel-test-bus");
        if (status >= 0) {
            QFile script(dir_.filePath("xdg-open"));
            EXPECT_TRUE(script.open(QIODevice::WriteOnly));
            script.write("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + QFile::encodeName(log()) +
                         "'; done\nexit " + QByteArray::number(status) + "\n");
            script.close();
            script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        qputenv("PATH", QFile::encodeName(dir_.path()));
    }
    ~FakeHandler() { qputenv("PATH", oldPath_); }

    QString log() const { return dir_.filePath("calls.log"); }
    QStringList calls() const {
        QFile f(log());
        if (!f.open(QIODevice::ReadOnly)) return {};
        return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
    }

private:
    QByteArray oldPath_;
    QTemporaryDir dir_;
};

// Runs the event loop until `done` holds or ten seconds pass.
template <typename Done>
bool settle(Done done) {
    QDeadlineTimer deadline(10000);
    while (!done() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return done();
}

}  // namespace

TEST(FileRevealer, WithoutTheServiceOnlyAFolderIsOpened) {
    FakeHandler handler(0);
    const QString home = QString::fromStdString(orveltest::testHome());
    const QString folder = home + "/reveal me";
    ASSERT_TRUE(QDir().mkpath(folder));
    QFile launcher(folder + "/run.desktop");
    ASSERT_TRUE(launcher.open(QIODevice::WriteOnly));
    launcher.write("[Desktop Entry]\nType=Application\nExec=touch /tmp/orvel-should-not-run\n");
    launcher.close();

    FileRevealer revealer;
    revealer.revealFolder(folder);
    // A file given as the folder opens the folder that holds it.
    revealer.revealFolder(folder + "/run.desktop");
    revealer.revealFile(folder + "/run.desktop");
    // Nothing there: nothing opened.
    revealer.revealFolder(home + "/missing/deeper");
    revealer.revealFolder(QString());
    ASSERT_TRUE(settle([&] { return handler.calls().size() >= 3; }));
    QThread::msleep(100);
    QCoreApplication::processEvents();
    EXPECT_EQ(handler.calls(), (QStringList{folder, folder, folder}));
}

// A file named by its bytes opens the folder that holds it: a folder whose name text carries
// exactly goes as that text, any other as its file address, which decodes to its bytes.
TEST(FileRevealer, AFileNamedByItsBytesOpensItsOwnFolder) {
    FakeHandler handler(0);
    const QByteArray home = QFile::encodeName(QString::fromStdString(orveltest::testHome()));
    const struct {
        const char* what;
        QByteArray folder;
        bool byAddress;
    } cases[] = {
        {"UTF-8 with a space", home + "/bytes r\xc3\xa9v\xc3\xa9l", false},
        {"Latin-1 byte", home + "/caf\xe9", true},
        {"two folders that would show alike", home + "/caf\xe8", true},
        {"a stray continuation byte and a percent sign", home + "/50%\x80 off", true},
    };
    QStringList expected;
    for (const auto& c : cases) {
        ASSERT_TRUE(::mkdir(c.folder.constData(), 0700) == 0 || errno == EEXIST) << c.what;
        const QByteArray file = c.folder + "/notes.txt";
        const int fd = ::open(file.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0) << c.what;
        ::close(fd);
        FileRevealer().revealFileBytes(file);
        expected.append(c.byAddress ? QString::fromLatin1("file://" + c.folder.toPercentEncoding("/"))
                                    : QFile::decodeName(c.folder));
    }
    // No such folder, an empty name, a NUL: nothing opened.
    FileRevealer().revealFileBytes(home + "/missing\xff/notes.txt");
    FileRevealer().revealFileBytes(QByteArray());
    FileRevealer().revealFileBytes(QByteArray("/tmp\0/x", 7));
    ASSERT_TRUE(settle([&] { return handler.calls().size() >= expected.size(); }));
    QThread::msleep(100);
    QCoreApplication::processEvents();
    // The handlers run side by side, so their lines come in any order.
    QStringList calls = handler.calls();
    calls.sort();
    expected.sort();
    EXPECT_EQ(calls, expected);
    // Each address decodes to a folder's own bytes.
    QList<QByteArray> folders;
    for (const auto& c : cases) folders.append(c.folder);
    for (const QString& call : calls)
        if (call.startsWith(QLatin1String("file://")))
            EXPECT_TRUE(folders.contains(QByteArray::fromPercentEncoding(call.toLatin1().mid(7))))
                << call.toStdString();
}

TEST(FileRevealer, AFolderNothingCouldShowIsReportedOnce) {
    const QString home = QString::fromStdString(orveltest::testHome());
    const QString folder = home + "/shown or not";
    ASSERT_TRUE(QDir().mkpath(folder));
    const struct {
        const char* what;
        int status;  // of the handler; -1: none on PATH
        QString path;
        bool reported;
    } cases[] = {
        {"no xdg-open on PATH", -1, folder, true},
        {"xdg-open finds no program (exit 3)", 3, folder, true},
        {"the program xdg-open ran failed (exit 4)", 4, folder, true},
        {"xdg-open shows it", 0, folder, false},
        {"no such folder", 0, home + "/not here/nor here", true},
        {"no folder named", 0, QString(), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeHandler handler(c.status);
        int failures = 0;
        FileRevealer().revealFolderOrReport(c.path, [&failures] { ++failures; });
        if (c.reported) {
            ASSERT_TRUE(settle([&] { return failures > 0; }));
        } else {
            ASSERT_TRUE(settle([&] { return !handler.calls().isEmpty(); }));
        }
        // The handler has ended by now or soon: its answer is seen once.
        QThread::msleep(200);
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        EXPECT_EQ(failures, c.reported ? 1 : 0);
        if (c.status >= 0 && !c.path.isEmpty() && QFileInfo(c.path).isDir())
            EXPECT_EQ(handler.calls(), QStringList{c.path});
    }
}

}  // namespace file_revealer_test
