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
