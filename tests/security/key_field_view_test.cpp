#include "common/HomePaths.h"
#include "PrintQString.h"
#include "common/prefs/DefaultsSuite.h"
#include "security/GrantedFoldersStore.h"
#include "security/KnownHosts.h"
#include "security/ui/GrantPanels.h"
#include "security/ui/SSHKeyFieldView.h"
#include "support/TestEnv.h"
#include "common/MonospaceFont.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QUuid>

#include <functional>

namespace key_field_view_test {

namespace {

// Runs `act` on the next modal file dialog once it is up (polled, with a generous deadline),
// while the caller's exec() runs it. Counts what it found.
struct ModalDriver {
    int seen = 0;
    void onNextDialog(std::function<void(QFileDialog*)> act) {
        auto deadline = std::make_shared<QDeadlineTimer>(30000);
        auto poll = std::make_shared<std::function<void()>>();
        *poll = [this, act, deadline, poll] {
            if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
                ++seen;
                act(dialog);
                return;
            }
            if (deadline->hasExpired()) return;
            QTimer::singleShot(20, *poll);
        };
        QTimer::singleShot(0, *poll);
    }
};

QString viewScratch(const QString& name) {
    const QString dir =
        QString::fromStdString(orveltest::testHome()) + "/view-" + QUuid::createUuid().toString(QUuid::WithoutBraces);
    QDir().mkpath(dir);
    return dir + "/" + name;
}

}  // namespace

TEST(SSHKeyFieldView, FileModeShowsTheShortPathAndPasteModeTheEditor) {
    const QByteArray savedHome = qgetenv("HOME");
    qputenv("HOME", "/home/me");
    SSHKeyFieldView view;
    view.setHomeFolder(QStringLiteral("/home/me"));
    view.resize(900, 200);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    auto* path = view.findChild<QLabel*>("keyPath");
    auto* pasteInstead = view.findChild<QPushButton*>("pasteKeyInstead");
    auto* editor = view.findChild<QPlainTextEdit*>("keyText");
    auto* useFile = view.findChild<QPushButton*>("useKeyFile");
    ASSERT_TRUE(path && pasteInstead && editor && useFile);
    EXPECT_TRUE(editor->isVisible());
    EXPECT_EQ(editor->height(), 96);
    EXPECT_EQ(editor->font().pointSize(), 11);
    EXPECT_TRUE(hasEvenAdvances(editor->font())) << QFontInfo(editor->font()).family().toStdString();
    EXPECT_EQ(useFile->text(), "Use a Key File…");

    QSignalSpy changed(&view, &SSHKeyFieldView::secretChanged);
    view.setSecret("file:///home/me/.ssh/id_rsa");
    EXPECT_EQ(changed.count(), 1);
    EXPECT_TRUE(view.isFileMode());
    EXPECT_TRUE(path->isVisible());
    EXPECT_FALSE(editor->isVisible());
    EXPECT_EQ(view.shownPath(), "~/.ssh/id_rsa");
    EXPECT_EQ(path->text(), "~/.ssh/id_rsa");
    EXPECT_EQ(path->toolTip(), "/home/me/.ssh/id_rsa");
    EXPECT_EQ(path->font().pointSize(), 11);
    EXPECT_EQ(pasteInstead->text(), "Paste a Key Instead");

    // A narrow field shortens the path in the middle; the tool tip keeps it whole.
    view.setSecret("file:///home/me/" + QString(200, 'd') + "/id_rsa");
    EXPECT_TRUE(path->text().startsWith("~/ddd"));
    EXPECT_TRUE(path->text().endsWith("id_rsa"));
    EXPECT_TRUE(path->text().contains(QChar(0x2026)));
    EXPECT_EQ(path->toolTip(), "/home/me/" + QString(200, 'd') + "/id_rsa");

    // "Paste a Key Instead" empties the secret and shows the editor.
    changed.clear();
    QTest::mouseClick(pasteInstead, Qt::LeftButton);
    EXPECT_EQ(view.secret(), "");
    EXPECT_EQ(changed.count(), 1);
    EXPECT_FALSE(view.isFileMode());
    EXPECT_TRUE(editor->isVisible());
    EXPECT_FALSE(path->isVisible());
    EXPECT_EQ(editor->toPlainText(), "");

    // Typing edits the secret; a typed "file://" turns the field to file mode.
    editor->setFocus();
    QTest::keyClicks(editor, "-----BEGIN");
    EXPECT_EQ(view.secret(), "-----BEGIN");
    // A pasted text that begins with "file://" is a reference.
    editor->setPlainText("file:///home/me/k");
    EXPECT_TRUE(view.isFileMode());
    EXPECT_EQ(view.shownPath(), "~/k");
    EXPECT_EQ(editor->toPlainText(), "");  // no copy of the text left in the hidden editor
    qputenv("HOME", savedHome);
}

TEST(SSHKeyFieldView, TheRealHomeIsShownAsTilde) {
    SSHKeyFieldView view;
    const QString home = realHomeFolder();
    view.setSecret("file://" + home + "/.ssh/id_ed25519");
    EXPECT_EQ(view.shownPath(), "~/.ssh/id_ed25519");
    view.setHomeFolder(QString());
    EXPECT_EQ(view.shownPath(), home + "/.ssh/id_ed25519");
}

TEST(SSHKeyFieldView, ChoosingAKeyFileStoresItsReference) {
    const QString key = viewScratch("id_chosen");
    {
        QFile f(key);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("key");
    }
    SSHKeyFieldView view;
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    view.setSecret("pasted");

    // Cancelled: nothing changes.
    ModalDriver driver;
    QString title;
    driver.onNextDialog([&](QFileDialog* d) {
        title = d->windowTitle();
        EXPECT_EQ(d->fileMode(), QFileDialog::ExistingFile);
        EXPECT_TRUE(d->filter() & QDir::Hidden);
        d->reject();
    });
    QTest::mouseClick(view.findChild<QPushButton*>("useKeyFile"), Qt::LeftButton);
    EXPECT_EQ(driver.seen, 1);
    EXPECT_EQ(title, "Choose the private key. It stays where it is; Orvel reads it when connecting.");
    EXPECT_EQ(view.secret(), "pasted");

    // In the sandbox the chosen file is granted on its own.
    qputenv("APP_SANDBOX_CONTAINER_ID", "test");
    driver.onNextDialog([&](QFileDialog* d) {
        d->setDirectory(QFileInfo(key).absolutePath());
        d->selectFile(key);
        static_cast<QDialog*>(d)->accept();
    });
    view.chooseKeyFile();
    qunsetenv("APP_SANDBOX_CONTAINER_ID");
    EXPECT_EQ(driver.seen, 2);
    EXPECT_EQ(view.secret(), "file://" + key);
    EXPECT_TRUE(view.isFileMode());
    EXPECT_TRUE(GrantedFoldersStore::shared().isGranted(key));
    EXPECT_FALSE(GrantedFoldersStore::shared().isGranted(key + "-cert.pub"));
}

TEST(GrantPanels, TheFolderPanelGrantsTheChosenFolder) {
    const QString root = viewScratch("panels");
    const QString chosen = root + "/Chosen";
    ASSERT_TRUE(QDir().mkpath(chosen));
    DefaultsSuite suite(root + "/defaults.json");
    GrantedFoldersStore store(suite);
    GrantPanels::registerWithStore();
    ASSERT_TRUE(GrantedFoldersStore::folderChooser());

    ModalDriver driver;
    QString accept, title, start;
    bool dirsOnly = false;
    QFileDialog::FileMode mode = QFileDialog::AnyFile;
    driver.onNextDialog([&](QFileDialog* d) {
        accept = d->labelText(QFileDialog::Accept);
        title = d->windowTitle();
        start = d->directory().absolutePath();
        mode = d->fileMode();
        dirsOnly = d->testOption(QFileDialog::ShowDirsOnly);
        d->selectFile(chosen);
        static_cast<QDialog*>(d)->accept();
    });
    const auto grant = store.grantFolder(root);
    EXPECT_EQ(driver.seen, 1);
    EXPECT_EQ(accept, "Grant Access");
    EXPECT_EQ(title, "Choose a folder Orvel can read and write.");
    EXPECT_EQ(start, root);
    EXPECT_EQ(mode, QFileDialog::Directory);
    EXPECT_TRUE(dirsOnly);
    ASSERT_TRUE(grant);
    EXPECT_EQ(grant->path(), chosen);
    EXPECT_TRUE(store.isGranted(chosen + "/file"));

    // The .ssh panel shows hidden files; cancelling grants nothing.
    bool hidden = false;
    driver.onNextDialog([&](QFileDialog* d) {
        hidden = d->filter() & QDir::Hidden;
        title = d->windowTitle();
        d->reject();
    });
    EXPECT_FALSE(store.grantSSHFolder());
    EXPECT_EQ(driver.seen, 2);
    EXPECT_TRUE(hidden);
    EXPECT_EQ(title, "Choose your .ssh folder so Orvel can read SSH keys and known_hosts.");
    EXPECT_EQ(store.folders().size(), 1);
    GrantedFoldersStore::registerFolderChooser(nullptr);
}

}  // namespace key_field_view_test
