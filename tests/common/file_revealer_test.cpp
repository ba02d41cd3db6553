// Revealing without a file manager service: the desktop's handler gets a folder, never a file
// it could run.

#include "common/FileRevealer.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QObject>
#include <QUrl>

namespace file_revealer_test {

namespace {

class OpenedUrls : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public Q_SLOTS:
    void open(const QUrl& url) { urls.append(url); }
};

}  // namespace

TEST(FileRevealer, WithoutTheServiceOnlyAFolderIsOpened) {
    // No session bus: the file manager cannot be asked.
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/orvel-test-bus");
    const QString home = QString::fromStdString(orveltest::testHome());
    const QString folder = home + "/reveal me";
    ASSERT_TRUE(QDir().mkpath(folder));
    QFile launcher(folder + "/run.desktop");
    ASSERT_TRUE(launcher.open(QIODevice::WriteOnly));
    launcher.write("[Desktop Entry]\nType=Application\nExec=touch /tmp/orvel-should-not-run\n");
    launcher.close();

    OpenedUrls opened;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &opened, "open");
    FileRevealer revealer;
    revealer.revealFolder(folder);
    // A file given as the folder opens the folder that holds it.
    revealer.revealFolder(folder + "/run.desktop");
    revealer.revealFile(folder + "/run.desktop");
    // Nothing there: nothing opened.
    revealer.revealFolder(home + "/missing/deeper");
    revealer.revealFolder(QString());
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));

    const QUrl expected = QUrl::fromLocalFile(folder);
    EXPECT_EQ(opened.urls, (QList<QUrl>{expected, expected, expected}));
}

}  // namespace file_revealer_test

#include "file_revealer_test.moc"
