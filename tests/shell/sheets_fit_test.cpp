// Every sheet and popover a person meets on a 1280x800 screen (the test's offscreen screen has
// that size): the recovery Review list, the Recovered Edits sheet, the S3 form after
// "Advanced…" and the sheet of its "New Credential…", and the New Workspace sheet. Each lies
// inside the screen, and nothing in it is cut: no button or line narrower or lower than it
// needs, no wrapped text shorter than its lines, no control over another, none outside its
// parent.

#include "../sidebar/sidebar_support.h"

#include "connect/ui/ConnectionEditorSheet.h"
#include "connect/ui/EditorSheetFactories.h"
#include "editor/document/EditorDraftStore.h"
#include "editor/document/EditorSession.h"
#include "editor/document/LocalDocumentBackend.h"
#include "editor/ui/RecoveredDocumentSheet.h"
#include "sidebar/ui/ConnectionListView.h"
#include "sidebar/ui/menus/ListMenus.h"
#include "sidebar/ui/RecoveryBanners.h"
#include "sidebar/ui/WorkspaceEditorSheet.h"
#include "window/ConnectionEditorFactory.h"
#include "window/ViewRegistry.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include <memory>

namespace sheets_fit_test {

using namespace sidebartest;

namespace {

// Puts sheets and popovers on the screen one at a time and fails when a part of one is clipped,
// squeezed or covered. Each test shows its window, waits in exposed() until it is up and its
// posted events have run, then hands it to cuts(), which walks the widget tree and returns one
// line of text per problem; an empty list is a pass. The rectangle below serves twice: the fixture
// refuses to run on a screen of another size, and cuts() measures windows against it. Child
// windows are skipped by cuts(), so a popover or dialog opened from a sheet needs a call of its
// own.
const QRect laptop(0, 0, 1280, 800);

std::string text(const QRect& r) {
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()).toStdString();
}

// Builds the name used in failure lines from the class, the object name after a # if there is one,
// and the quoted text of a button or label. A nameless label saying Hello reads QLabel "Hello";
// label text stops after 40 characters so that a help paragraph doesn't fill the log.
std::string nameOf(const QWidget* w) {
    QString n = QString::fromLatin1(w->metaObject()->className());
    if (!w->objectName().isEmpty()) n += QLatin1Char('#') + w->objectName();
    if (const auto* b = qobject_cast<const QAbstractButton*>(w)) n += QStringLiteral(" \"") + b->text() + u'"';
    if (const auto* l = qobject_cast<const QLabel*>(w)) n += QStringLiteral(" \"") + l->text().left(40) + u'"';
    return n.toStdString();
}

// Content in a scroll area may rightly be larger than what is seen of it, so cuts() leaves it out.
// The walk begins at the parent, so the scroll area itself is still measured, and it ends before
// `top`.
bool insideScrollArea(const QWidget* w, const QWidget* top) {
    for (const QWidget* p = w->parentWidget(); p && p != top; p = p->parentWidget())
        if (qobject_cast<const QAbstractScrollArea*>(p)) return true;
    return false;
}

// isVisibleTo asks whether the widget would show along with `top`, so pages and rows hidden inside
// the window are passed over. A widget with no width or no height has nothing to cut.
bool shows(const QWidget* w, const QWidget* top) { return w->isVisibleTo(top) && !w->size().isEmpty(); }

// What is cut in the window `top` as it stands on the screen.
QStringList cuts(QWidget* top) {
    QStringList out;
    const auto note = [&](const std::string& s) { out << QString::fromStdString(s); };
    // The frame includes the window's decoration and is in screen coordinates, so it can be
    // compared with `laptop` directly.
    const QRect frame = top->frameGeometry();
    if (!laptop.contains(frame)) note(nameOf(top) + " at " + text(frame) + " leaves the screen");
    // Checked apart from the present size, because a window can be forced smaller than its
    // contents need. A least size of exactly 1280x800 passes, 1281x800 is reported.
    const QSize least = top->minimumSizeHint();
    if (least.width() > laptop.width() || least.height() > laptop.height())
        note(nameOf(top) + " needs at least " + std::to_string(least.width()) + "x" + std::to_string(least.height()));
    for (QWidget* w : top->findChildren<QWidget*>()) {
        if (!shows(w, top) || w->isWindow() || insideScrollArea(w, top)) continue;
        QWidget* parent = w->parentWidget();
        // A child's geometry is in its parent's coordinates, where the parent's own rectangle
        // starts at 0,0. In a parent 200 wide, a child at x 150 with width 60 ends at 210 and is
        // reported; one that only touches the edge is not.
        if (parent && !parent->rect().contains(w->geometry()))
            note(nameOf(w) + " at " + text(w->geometry()) + " outside its parent " + nameOf(parent) + " " +
                 text(parent->rect()));
        // A wrapping label has no single size it needs, since its height follows from its width.
        // It is kept out of the minimum size check and measured by heightForWidth below.
        const bool wraps = qobject_cast<QLabel*>(w) && static_cast<QLabel*>(w)->wordWrap();
        if (qobject_cast<QAbstractButton*>(w) || (qobject_cast<QLabel*>(w) && !wraps)) {
            const QSize need = w->minimumSizeHint();
            if (w->width() < need.width() || w->height() < need.height())
                note(nameOf(w) + " is " + text(w->geometry()) + " but needs " + std::to_string(need.width()) + "x" +
                     std::to_string(need.height()));
        }
        // Asks for the height at the width the label really got. If three lines need 48 pixels at
        // that width and the layout gave 32, the last line is lost and the label is reported.
        if (wraps && w->hasHeightForWidth() && w->height() < w->heightForWidth(w->width()))
            note(nameOf(w) + " is " + std::to_string(w->height()) + " high but its lines need " +
                 std::to_string(w->heightForWidth(w->width())));
    }
    // Controls side by side never cover one another.
    QList<QWidget*> controls;
    // Gathered into one flat list over the whole window, so that controls from different parents
    // and layouts are compared too.
    for (QWidget* w : top->findChildren<QWidget*>())
        if (shows(w, top) && !w->isWindow() && !insideScrollArea(w, top) &&
            (qobject_cast<QAbstractButton*>(w) || qobject_cast<QLineEdit*>(w) || qobject_cast<QComboBox*>(w)))
            controls << w;
    // Starting j after i takes each pair once and never compares a control with itself.
    for (qsizetype i = 0; i < controls.size(); ++i)
        for (qsizetype j = i + 1; j < controls.size(); ++j) {
            QWidget* a = controls.at(i);
            QWidget* b = controls.at(j);
            // An editable combo box holds its own line edit, and a line edit can hold a button.
            // Those lie inside one another by design.
            if (a->isAncestorOf(b) || b->isAncestorOf(a)) continue;
            // Both rectangles are moved into the coordinates of `top`, as the two controls may
            // have different parents. Neighbours that only touch don't intersect: one at x 0 with
            // width 100 ends at pixel 99, the next may start at 100.
            const QRect ra(a->mapTo(top, QPoint(0, 0)), a->size());
            const QRect rb(b->mapTo(top, QPoint(0, 0)), b->size());
            if (ra.intersects(rb)) note(nameOf(a) + " " + text(ra) + " covers " + nameOf(b) + " " + text(rb));
        }
    return out;
}

// processEvents alone doesn't reliably run deferred deletes outside an event loop, so they are
// sent by hand first. Several rounds are made because handling one event, such as a layout
// request, can post another.
void settle() {
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
}

// Settles after the window is exposed, so that sizes are read once pending layout work is done.
// False means the window did not appear in time; the tests stop there rather than measure it.
bool exposed(QWidget* w) {
    if (!QTest::qWaitForWindowExposed(w)) return false;
    settle();
    return true;
}

class SheetsFit : public ::testing::Test {
protected:
    void SetUp() override {
        // The test's screen, set in its CTest environment.
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        // A fatal failure here keeps the test body from running, as its measurements would mean
        // nothing on another screen.
        ASSERT_EQ(screen, laptop) << text(screen);
    }
    void TearDown() override {
        // These are set through static calls and would otherwise carry over into the next test.
        // Settling comes last, while `library` still exists.
        EditorSheetFactories::setCredentialEditor({});
        EditorSheetFactories::setTunnelEditor({});
        DraftServices::install({});
        settle();
    }

    // Belongs to the fixture, so it outlives the sheets and views that the test bodies build on
    // its context.
    Library library{storeFile()};
};

EditorDraftSummary draftOf(const QString& path, const QDateTime& savedAt) {
    EditorDraftSummary d;
    d.identity.provider = DocumentProvider::local;
    d.identity.path = path;
    d.savedAt = savedAt;
    return d;
}

}  // namespace

TEST_F(SheetsFit, TheReviewListOfManyDraftsStaysOnTheScreen) {
    QList<EditorDraftSummary> drafts;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (int i = 0; i < 40; ++i)
        drafts << draftOf(
            QStringLiteral("/home/someone/projects/service-%1/config/very/deep/folder/settings-%1.yaml").arg(i),
            now.addSecs(-60 * i));
    // Answers with a future that is already finished, so the list needs no disk and no waiting. It
    // is made from a copy, which leaves `stored` filled for later calls.
    struct Services : DraftServiceStandIns {
        QList<EditorDraftSummary> stored;
        QFuture<QList<EditorDraftSummary>> drafts() override {
            return QtFuture::makeReadyFuture(QList<EditorDraftSummary>(stored));
        }
        QString locationDescription(const DocumentIdentity& identity) override { return identity.path; }
    };
    auto services = std::make_shared<Services>();
    services->stored = drafts;
    DraftServices::install(services);
    UIState ui;
    ui.setPendingDrafts(drafts);
    ConnectionListView view(&ui, library.context, std::make_shared<ListMenus::Parts>());
    // Near the screen's right and bottom edges, as a narrow window put there.
    for (const QRect& place : {QRect(900, 500, 380, 300), QRect(0, 0, 640, 480), QRect(640, 0, 640, 800)}) {
        SCOPED_TRACE(text(place));
        view.setGeometry(place);
        view.show();
        ASSERT_TRUE(exposed(&view));
        // The view may hold more than one banner, so the one that is showing is picked.
        DraftsBanner* banner = nullptr;
        for (DraftsBanner* b : view.findChildren<DraftsBanner*>())
            if (b->isVisibleTo(&view)) banner = b;
        ASSERT_TRUE(banner);
        DraftsPopover* popover = banner->showDrafts();
        ASSERT_TRUE(popover);
        ASSERT_TRUE(exposed(popover));
        const QStringList found = cuts(popover);
        EXPECT_TRUE(found.isEmpty()) << found.join("\n").toStdString();
        // The popover is closed and its events are run before the view moves, so each place starts
        // without the last one's popover.
        popover->close();
        settle();
    }
}

TEST_F(SheetsFit, TheRecoveredEditsSheetShowsAllItsButtonsAndLines) {
    const QString dir = QString::fromStdString(orveltest::testHome()) + QStringLiteral("/sheets-fit");
    QDir().mkpath(dir);
    const QString path = dir + QStringLiteral("/a-file-with-a-rather-long-name-for-the-title-of-the-sheet.txt");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("saved\n");
    file.close();
    // The draft takes its identity from the backend that is opened later, which is how the stored
    // edits are matched to this file. Its text differs from the saved contents.
    auto backend = std::make_shared<LocalDocumentBackend>(QUrl::fromLocalFile(path));
    EditorDraft draft;
    draft.identity = backend->identity();
    draft.text = QStringLiteral("edited\n");
    draft.savedAt = QDateTime::currentDateTimeUtc();
    const QFuture<void> stored = EditorDraftStore::shared().save(draft);
    // The save runs on its own, so it must finish before the session opens the file, or there
    // might be no draft to find.
    ASSERT_TRUE(QTest::qWaitFor([&] { return stored.isFinished(); }, 20000));
    QWidget host;
    host.setGeometry(100, 100, 900, 600);
    host.show();
    ASSERT_TRUE(exposed(&host));
    EditorSession session;
    auto* presenter = new RecoveredDocumentPresenter(session, &host);
    const auto document = session.open(backend, 6);
    // The sheet comes up some time after open() returns, so both its existence and its visibility
    // are waited for.
    ASSERT_TRUE(QTest::qWaitFor([&] { return presenter->sheet() && presenter->sheet()->isVisible(); }, 20000));
    ASSERT_TRUE(exposed(presenter->sheet()));
    QStringList found = cuts(presenter->sheet());
    EXPECT_TRUE(found.isEmpty()) << found.join("\n").toStdString();
    // "View the Edits" and the comparison it opens.
    presenter->sheet()->viewEditsButton()->click();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return presenter->sheet()->comparison() && presenter->sheet()->comparison()->isVisible(); }, 10000));
    ASSERT_TRUE(exposed(presenter->sheet()->comparison()));
    found = cuts(presenter->sheet()->comparison());
    EXPECT_TRUE(found.isEmpty()) << "comparison:\n" << found.join("\n").toStdString();
    presenter->sheet()->comparison()->doneButton()->click();
    settle();
    // The draft store is shared, so the draft is taken out again and does not meet a later test.
    const auto removed = EditorDraftStore::shared().remove(draft.identity);
    EXPECT_TRUE(QTest::qWaitFor([&] { return removed.isFinished(); }, 20000));
}

TEST_F(SheetsFit, TheS3FormAfterAdvancedAndItsNewCredentialSheet) {
    ViewRegistry registry;
    registerConnectionEditorSheet(registry, library.context);
    // Over a window that fills the screen, as the main window of a laptop does.
    QWidget window;
    // Two pixels off each side give a window at 2,2 of 1276x796.
    window.setGeometry(QRect(0, 0, 1280, 800).marginsRemoved(QMargins(2, 2, 2, 2)));
    window.show();
    ASSERT_TRUE(exposed(&window));
    // Declared after `window`, so it is destroyed first. The other way round, the parent would try
    // to delete a child that lives on the stack.
    ConnectionEditorSheet sheet(library.context, nullptr, ConnectionKind::s3, {}, &window);
    sheet.show();
    ASSERT_TRUE(exposed(&sheet));
    QStringList found = cuts(&sheet);
    EXPECT_TRUE(found.isEmpty()) << "before Advanced:\n" << found.join("\n").toStdString();
    QPushButton* advanced = nullptr;
    for (QPushButton* b : sheet.findChildren<QPushButton*>())
        if (b->isVisibleTo(&sheet) && b->text() == QStringLiteral("Advanced\u2026")) advanced = b;
    ASSERT_TRUE(advanced);
    advanced->click();
    settle();
    found = cuts(&sheet);
    EXPECT_TRUE(found.isEmpty()) << "after Advanced:\n" << found.join("\n").toStdString();

    QPushButton* create = sheet.findChild<QPushButton*>(QStringLiteral("newCredentialButton"));
    ASSERT_TRUE(create);
    ASSERT_TRUE(create->isVisibleTo(&sheet));
    // Remembers the dialogs already under the sheet, so that the one the click adds can be told
    // from them.
    const QList<QDialog*> before = sheet.findChildren<QDialog*>();
    create->click();
    QDialog* credential = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            for (QDialog* d : sheet.findChildren<QDialog*>())
                if (!before.contains(d) && d->isVisible()) credential = d;
            return credential != nullptr;
        },
        10000));
    ASSERT_TRUE(exposed(credential));
    found = cuts(credential);
    EXPECT_TRUE(found.isEmpty()) << "new credential:\n" << found.join("\n").toStdString();
    credential->reject();
}

TEST_F(SheetsFit, TheNewWorkspaceSheetShowsItsHelpText) {
    Workspace* defaults = new Workspace(defaultWorkspaceID(), QStringLiteral("Default Workspace"), true, 3);
    library.context->insert(defaults);
    library.save();
    // The form's wrapped text is covered by the height check in cuts(), which reports a label that
    // has lost lines.
    WorkspaceEditorSheet sheet(library.context, nullptr, {});
    sheet.show();
    ASSERT_TRUE(exposed(&sheet));
    const QStringList found = cuts(&sheet);
    EXPECT_TRUE(found.isEmpty()) << found.join("\n").toStdString();
}

}  // namespace sheets_fit_test
