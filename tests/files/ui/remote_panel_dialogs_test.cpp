/*
 * Builds the delete confirmation and the name prompts directly, with no parent and no panel around
 * them, and checks their texts, buttons and signals. The confirmation runs through a table of row
 * lists, from none to two. The prompts are opened without blocking, so the test can fill the field
 * and click Accept or Cancel afterwards and count what was submitted.
 */
#include "files/ui/RemotePanelDialogs.h"

#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace remote_panel_dialogs_test {

// Sets the name, path and folder flag; the other fields keep their defaults.
RemoteRow remoteDialogRow(const QString& name, bool isDirectory) {
    RemoteRow row;
    row.name = name;
    row.path = QStringLiteral("/srv/") + name;
    row.isDirectory = isDirectory;
    return row;
}

TEST(RemotePanelDialogs, DeleteConfirmationTexts) {
    const struct {
        QList<RemoteRow> rows;
        const char* title;
        const char* button;
    } cases[] = {
        {{remoteDialogRow("a.txt", false)}, "Delete \u201ca.txt\u201d?", "Delete"},
        {{remoteDialogRow("d", true)}, "Delete the folder \u201cd\u201d and everything in it?", "Delete"},
        {{remoteDialogRow("a.txt", false), remoteDialogRow("d", true)}, "Delete 2 items?", "Delete 2 Items"},
        {{}, "Delete?", "Delete"},
        // A server's name shows without its direction override.
        {{remoteDialogRow("x\u202Etxt.exe", false)}, "Delete \u201cxtxt.exe\u201d?", "Delete"},
    };
    for (const auto& c : cases) {
        // With no parent the box belongs to the test, and the unique_ptr frees it at the end of
        // each case.
        std::unique_ptr<QMessageBox> box(RemotePanelDialogs::deleteConfirmation(c.rows, nullptr));
        EXPECT_EQ(box->text(), QString::fromUtf8(c.title));
        EXPECT_EQ(box->informativeText(), "This cannot be undone. There is no trash on a remote server.");
        QStringList buttons;
        for (QAbstractButton* b : box->buttons()) buttons.append(b->text());
        // The button is looked up by its text, so the check does not depend on its position in the
        // box.
        EXPECT_TRUE(buttons.contains(QString::fromUtf8(c.button))) << buttons.join('|').toStdString();
        // Escape has to land on Cancel, so that leaving by the keyboard does not count as agreeing
        // to the deletion.
        EXPECT_EQ(box->escapeButton()->text(), "Cancel");
        EXPECT_EQ(box->windowModality(), Qt::WindowModal);
    }
}

TEST(RemotePanelDialogs, NamePromptsReportTheTypedText) {
    std::unique_ptr<RemoteNamePrompt> folder(RemotePanelDialogs::newFolderPrompt("\u201clogs\u201d", nullptr));
    EXPECT_EQ(folder->windowTitle(), "New Folder");
    EXPECT_EQ(folder->message(), "Created in \u201clogs\u201d.");
    EXPECT_EQ(folder->acceptButton()->text(), "Create");
    EXPECT_TRUE(folder->field()->text().isEmpty());
    std::unique_ptr<RemoteNamePrompt> file(RemotePanelDialogs::newFilePrompt("\u201clogs\u201d", nullptr));
    EXPECT_EQ(file->message(), "Creates an empty file in \u201clogs\u201d.");

    std::unique_ptr<RemoteNamePrompt> rename(
        RemotePanelDialogs::renamePrompt(remoteDialogRow("a.txt", false), nullptr));
    EXPECT_EQ(rename->windowTitle(), "Rename");
    EXPECT_EQ(rename->field()->text(), "a.txt");
    QSignalSpy submitted(rename.get(), &RemoteNamePrompt::submitted);
    rename->open();
    rename->field()->setText("  b.txt ");
    rename->acceptButton()->click();
    ASSERT_EQ(submitted.count(), 1);
    // Passed on as typed; the model checks and trims it.
    EXPECT_EQ(submitted.last().at(0).toString(), "  b.txt ");
    // The accepted prompt is opened a second time. Cancel must leave the count at 1, which shows
    // that closing alone submits nothing.
    rename->open();
    rename->cancelButton()->click();
    EXPECT_EQ(submitted.count(), 1);
}

}  // namespace remote_panel_dialogs_test
