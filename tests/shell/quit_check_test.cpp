// The quit check: the alert's text for unsaved documents and running transfers, the windows'
// vetoes in order, and the "Quit Orvel?" warning as a person answers it.

#include "shell/QuitCheck.h"
#include "shell/UIState.h"
#include "window/OrvelApp.h"
#include "uistate_support.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

namespace quit_check_test {

using namespace uistatetest;

// Tests the quit decision from its plain parts up to the modal alert. QuitCheck's text and veto
// functions are called directly with counts and callbacks, while OrvelApp::confirmQuit runs on a
// UIState whose recorded editor session supplies the unsaved documents. Since confirmQuit blocks
// while its alert is up, the answer has to be scheduled before the call, and it then runs inside
// the alert's own event loop.
TEST(QuitCheck, InformativeTextCountsDocumentsThenTransfers) {
    const QString drafts = QStringLiteral(
        " Unsaved changes are kept as recovery drafts, but nothing is written to the server until you save.");
    const QString stopped = QStringLiteral(" A transfer stopped now leaves whatever has arrived so far.");
    // A zero count drops both its clause and its explanatory sentence, and 1 takes the singular: 2
    // and 3 give both clauses and both sentences, 0 and 1 only the transfer parts, 0 and 0 an
    // empty text.
    const struct {
        int documents, transfers;
        QString text;
    } cases[] = {
        {1, 0, QStringLiteral("1 document has unsaved changes.") + drafts},
        {2, 3,
         QStringLiteral("2 documents have unsaved changes, and 3 transfers are still running.") + drafts + stopped},
        {0, 1, QStringLiteral("1 transfer is still running.") + stopped},
        {0, 3, QStringLiteral("3 transfers are still running.") + stopped},
        {1, 1, QStringLiteral("1 document has unsaved changes, and 1 transfer is still running.") + drafts + stopped},
        {0, 0, QString()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(QuitCheck::informativeText(c.documents, c.transfers), c.text) << c.documents << ", " << c.transfers;
}

TEST(QuitCheck, AComparisonVetoLeavesTheMergeWindowsUnasked) {
    QStringList asked;
    const auto veto = [&](const char* who, bool agree) {
        // The returned callback outlives this call, so who and agree are copied; only asked, which
        // belongs to the test, is held by reference.
        return [&asked, who, agree] {
            asked << QString::fromLatin1(who);
            return agree;
        };
    };
    EXPECT_FALSE(QuitCheck::windowsAgree({veto("compare", false), veto("merge", true)}));
    EXPECT_EQ(asked, QStringList{"compare"});
    asked.clear();
    EXPECT_FALSE(QuitCheck::windowsAgree({veto("compare", true), veto("merge", false)}));
    EXPECT_EQ(asked, (QStringList{"compare", "merge"}));
    // With no windows to ask, nobody objects.
    EXPECT_TRUE(QuitCheck::windowsAgree({}));
}

class QuitAlertTest : public ::testing::Test {
protected:
    // Answers the next quit alert with the button labelled answer; records what it showed.
    void answerWith(const QString& answer) {
        // Must be called before confirmQuit, which does not return until the box is answered. If
        // no box appears in time, the recorded fields stay as they were.
        QTimer::singleShot(0, [this, answer] {
            QMessageBox* box = nullptr;
            if (!QTest::qWaitFor([&] { return (box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())); },
                                 20000))
                return;
            // Everything is read before the click at the end, since the click closes the box.
            shownTitle = box->text();
            shownText = box->informativeText();
            shownIcon = box->icon();
            for (QAbstractButton* b : box->buttons()) shownButtons << b->text();
            defaultButton = box->defaultButton() ? box->defaultButton()->text() : QString();
            for (QAbstractButton* b : box->buttons())
                if (b->text() == answer) QTest::mouseClick(b, Qt::LeftButton);
        });
    }
    void dirty(int documents) {
        Connection* a = library.openable("A");
        // The cast relies on state being built with recordingFactories.
        auto* session = static_cast<RecordingEditorSession*>(state.editorSession(*a));
        for (int i = 0; i < documents; ++i) session->documents.append({QStringLiteral("doc%1").arg(i), true});
    }

    LibraryObjects library;
    ShutdownLog shutdowns = std::make_shared<QStringList>();
    UIState state{recordingFactories(shutdowns)};
    QString shownTitle, shownText, defaultButton;
    QStringList shownButtons;
    QMessageBox::Icon shownIcon = QMessageBox::NoIcon;
};

TEST_F(QuitAlertTest, CancelKeepsRunningAndQuitAnywayQuits) {
    // Done once for both rounds: after Cancel the document must still be unsaved, or the second
    // round would bring up no alert.
    dirty(1);
    for (const auto& [answer, quits] :
         {std::pair{QStringLiteral("Cancel"), false}, std::pair{QStringLiteral("Quit Anyway"), true}}) {
        // The labels are appended while the other fields are overwritten, so without this the
        // second round would see four buttons.
        shownButtons.clear();
        answerWith(answer);
        EXPECT_EQ(OrvelApp::confirmQuit(&state, nullptr), quits) << answer.toStdString();
        EXPECT_EQ(shownTitle, QStringLiteral("Quit Orvel?"));
        EXPECT_EQ(shownText, QuitCheck::informativeText(1, 0));
        EXPECT_EQ(shownIcon, QMessageBox::Warning);
        EXPECT_EQ(shownButtons, (QStringList{"Cancel", "Quit Anyway"}));
        EXPECT_EQ(defaultButton, QStringLiteral("Cancel"));
    }
}

TEST_F(QuitAlertTest, NothingPendingOrAVetoAsksNothing) {
    // No alert comes up: any modal box seen would be recorded.
    EXPECT_TRUE(OrvelApp::confirmQuit(&state, nullptr));
    EXPECT_TRUE(OrvelApp::confirmQuit(nullptr, nullptr));
    dirty(2);
    bool mergeAsked = false;
    // Two unsaved documents would bring up the alert, but the first veto ends the check before
    // that and before the second callback is asked.
    EXPECT_FALSE(OrvelApp::confirmQuit(&state, nullptr, {[] { return false; }, [&] { return mergeAsked = true; }}));
    EXPECT_FALSE(mergeAsked);
    EXPECT_TRUE(shownTitle.isEmpty());
}

}  // namespace quit_check_test
