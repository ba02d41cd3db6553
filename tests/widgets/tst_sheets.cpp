// The frame of editor sheets, its form rows and the revealable secure field, driven offscreen.

#include "widget_support.h"

#include "widgets/ui/EditorSheetChrome.h"
#include "widgets/ui/FormRows.h"
#include "widgets/ui/RevealableSecureField.h"
#include "widgets/ui/UiStyle.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QDialog>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>
#include "support/QtestEntry.h"

namespace tst_sheets {

using namespace widgettest;

namespace {

// A main window of the given content size.
std::unique_ptr<QWidget> titledWindow(int width, int height) {
    // Without a parent this is a top-level window with an ordinary title bar, the kind the sheet's
    // height limit is taken from. It counts only while shown, so the caller must hold the returned
    // pointer as long as the limit is needed.
    auto w = std::make_unique<QWidget>();
    w->resize(width, height);
    w->show();
    return w;
}

// Only dialog owns anything. The raw pointers lead into its widget tree and dangle once the dialog
// is destroyed, so they must not outlive the Sheet.
struct Sheet {
    std::unique_ptr<QDialog> dialog;
    EditorSheetChrome* chrome = nullptr;
    QWidget* content = nullptr;
    QPushButton* save = nullptr;
};

// The fixed content height lets a test place the content exactly at the limit or one pixel past
// it. At the default width of 440 the content gets 400, after 20 of padding on each side.
Sheet sheetWithContentHeight(int height, qreal width = 440) {
    Sheet s;
    s.dialog = std::make_unique<QDialog>();
    // Set before show(), because a change of modality on a visible window takes effect only after
    // it is hidden and shown again.
    s.dialog->setWindowModality(Qt::WindowModal);
    s.content = new QWidget;
    s.content->setFixedHeight(height);
    auto* footer = new QWidget;
    auto* buttons = new QHBoxLayout(footer);
    buttons->addStretch(1);
    s.save = new QPushButton(QStringLiteral("Save"));
    buttons->addWidget(s.save);
    s.chrome =
        new EditorSheetChrome(QStringLiteral("Edit Tag"), QStringLiteral("Save"), true, width, 16, s.content, footer);
    auto* layout = new QVBoxLayout(s.dialog.get());
    // No margins of the dialog's own, so the sizes measured come from the chrome alone.
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(s.chrome);
    s.dialog->show();
    return s;
}

// Hides and does not delete, since the windows belong to whoever made them. Hiding is enough to
// take a window out of the height limit.
void hideAllWindows() {
    for (QWidget* w : QApplication::topLevelWidgets()) w->hide();
}

}  // namespace

// These tests share one piece of state, the application's top-level windows, from which
// maximumContentHeight() derives its result. A slot that needs a limit opens its own titled
// window, and one that needs none relies on no such window being left visible.
class TestSheets : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // QtTest calls this after each test function, a failed one included. The slot's locals are
    // gone by then; any window still around is hidden so that it cannot set the limit for the next
    // test.
    void cleanup() { hideAllWindows(); }

    void theSheetIsPaddedAndKeepsTheConfirmFields() {
        auto window = titledWindow(900, 800);
        bool cancelled = false;
        auto* content = new QWidget;
        content->setFixedHeight(100);
        auto* footer = new QWidget;
        EditorSheetChrome chrome(QStringLiteral("New Workspace"), QStringLiteral("Create"), true, 440, 16, content,
                                 footer);
        QObject::connect(&chrome, &EditorSheetChrome::cancelRequested, [&] { cancelled = true; });
        chrome.show();
        QTRY_VERIFY(chrome.isVisible());
        QCOMPARE(chrome.width(), 440);
        // 440 less 20 on each side leaves 400 for content and footer alike.
        QCOMPARE(content->width(), 400);
        QCOMPARE(footer->width(), 400);
        QCOMPARE(content->x(), 20);
        // QRect::bottom() is the last row inside the title, so + 1 gives the first row below it;
        // the further 16 equals the spacing value passed to the constructor.
        QCOMPARE(content->y(), chrome.titleLabel()->geometry().bottom() + 1 + 16);
        QCOMPARE(chrome.titleLabel()->font().pointSizeF(), 15 * 0.75);
        QCOMPARE(chrome.confirmTitle(), QStringLiteral("Create"));
        QVERIFY(chrome.confirmDisabled());
        chrome.cancel();
        // The lambda is connected directly and runs inside cancel(), so the flag can be read
        // without waiting.
        QVERIFY(cancelled);
        // The frame draws no buttons of its own.
        QVERIFY(chrome.findChildren<QAbstractButton*>().isEmpty());
    }

    void theLimitComesFromTheLargestTitledWindow() {
        auto window = titledWindow(800, 700);
        // The limit is the window's height less 150: 700 - 150 = 550.
        QTRY_COMPARE(EditorSheetChrome::maximumContentHeight(), 550.0);
        window->resize(800, 350);
        // 350 - 150 would be 200, so the lower bound of 240 applies.
        QCOMPARE(EditorSheetChrome::maximumContentHeight(), 240.0);
        // Dialogs, tools, popups and frameless windows do not count, whatever their size.
        QDialog dialog;
        // This window and the three below are larger than the titled one and differ in height, so
        // a wrongly counted one would show in the result: 1850, 1750, 1650 or 1550 instead of 240.
        dialog.resize(2000, 2000);
        dialog.show();
        QWidget tool(nullptr, Qt::Tool);
        tool.resize(2000, 1900);
        tool.show();
        QWidget bare(nullptr, Qt::FramelessWindowHint);
        bare.resize(2000, 1800);
        bare.show();
        // CustomizeWindowHint turns off the default title bar, and no hint here asks for it back.
        QWidget untitled(nullptr, Qt::Window | Qt::CustomizeWindowHint);
        untitled.resize(2000, 1700);
        untitled.show();
        QCOMPARE(EditorSheetChrome::maximumContentHeight(), 240.0);
        window->hide();
        // The four other windows are still visible, yet with no titled window left there is no
        // limit.
        QCOMPARE(EditorSheetChrome::maximumContentHeight(), EditorSheetChrome::unlimitedContentHeight);
    }

    void ofTwoEqualWindowsTheFirstDecides() {
        // Both windows cover 500,000 pixels, so size alone cannot choose between them.
        auto wide = titledWindow(1000, 500);
        auto tall = titledWindow(500, 1000);
        QWidget* first = nullptr;
        // Qt promises no order for topLevelWidgets(), so the test looks up which of the two comes
        // first instead of relying on the order of creation.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w == wide.get() || w == tall.get()) {
                first = w;
                break;
            }
        QVERIFY(first);
        // The two possible answers differ, which shows the window chosen: 500 - 150 = 350 for the
        // wide one, 1000 - 150 = 850 for the tall one.
        QCOMPARE(EditorSheetChrome::maximumContentHeight(), qMax<qreal>(first->height() - 150, 240));
    }

    void theContentScrollsOnlyWhenTallerThanTheLimit() {
        auto window = titledWindow(800, 700);
        // Exactly the limit of a 700-high window (700 - 150). The limit is inclusive, so no scroll
        // area exists yet.
        Sheet s = sheetWithContentHeight(550);
        QTRY_VERIFY(s.chrome->isVisible());
        QCOMPARE(s.chrome->contentHeight(), 550);
        QVERIFY(!s.chrome->isScrolling());
        QVERIFY(s.chrome->findChildren<QScrollArea*>().isEmpty());

        s.content->setFixedHeight(551);
        // Qt delivers layout requests as posted events, so the switch is polled for and not
        // expected at once.
        QTRY_VERIFY(s.chrome->isScrolling());
        QCOMPARE(s.chrome->scrollArea()->height(), 550);
        QCOMPARE(s.chrome->scrollArea()->widget(), s.content);
        // Title and footer stay in place around it.
        QVERIFY(s.save->isVisible());

        s.content->setFixedHeight(300);
        QTRY_VERIFY(!s.chrome->isScrolling());
        // A QScrollArea owns its widget, so the content has to be back under the chrome before the
        // scroll area goes, or it would be deleted with it.
        QCOMPARE(s.content->parentWidget(), s.chrome);
        QCOMPARE(s.content->width(), 400);
        // Changing a widget's parent hides it, so the content has to be shown again after the
        // move.
        QTRY_VERIFY(s.content->isVisible());
    }

    void withoutATitledWindowTheContentNeverScrolls() {
        // The sheet's own dialog does not count as a titled window, so even 5000 stays under the
        // limit.
        Sheet s = sheetWithContentHeight(5000);
        QTRY_VERIFY(s.chrome->isVisible());
        QVERIFY(!s.chrome->isScrolling());
    }

    void formRowsLabelTheirFields() {
        QWidget form;
        auto* layout = new QFormLayout(&form);
        auto* port =
            new FormTextRow(QStringLiteral("Port"), QStringLiteral("22"), QStringLiteral("22"), TechnicalInput::port);
        auto* notes =
            new FormTextRow(QStringLiteral("Notes"), QString(), QStringLiteral("Anything"), TechnicalInput::freeText);
        // The rows are created without a parent; adding them to the form's layout hands them to
        // form, which deletes them.
        port->addTo(layout);
        notes->addTo(layout);
        auto* text = new QLabel(QStringLiteral("Keys stay in the keyring."));
        auto* note = new FormNoteRow(text);
        note->addTo(layout);
        form.resize(400, 200);
        form.show();
        QTRY_VERIFY(form.isVisible());

        auto* portLabel = qobject_cast<QLabel*>(layout->labelForField(port));
        QVERIFY(portLabel);
        QCOMPARE(portLabel->text(), QStringLiteral("Port"));
        QCOMPARE(port->accessibleName(), QStringLiteral("Port"));
        QCOMPARE(port->placeholderText(), QStringLiteral("22"));
        QCOMPARE(port->text(), QStringLiteral("22"));
        // The kind describes the field and changes nothing.
        QCOMPARE(port->echoMode(), notes->echoMode());
        // Validators are compared as pointers, so one created for the port row alone would make
        // this fail.
        QCOMPARE(port->validator(), notes->validator());
        QCOMPARE(port->inputMask(), notes->inputMask());
        QCOMPARE(port->inputMethodHints(), notes->inputMethodHints());
        QCOMPARE(port->maxLength(), notes->maxLength());
        QCOMPARE(port->sizePolicy(), notes->sizePolicy());

        QCOMPARE(portLabel->textFormat(), Qt::PlainText);
        // The note has an empty label, not a missing one: a row without a label would span both
        // columns, and the note would not line up with the port field as checked below.
        auto* noteLabel = qobject_cast<QLabel*>(layout->labelForField(note));
        QVERIFY(noteLabel);
        QCOMPARE(noteLabel->text(), QString());
        QCOMPARE(note->x(), port->x());
        QCOMPARE(note->width(), port->width());
        QCOMPARE(text->width(), note->width());
    }

    void revealingKeepsTheTextAndTheFocus() {
        QWidget window;
        auto* layout = new QFormLayout(&window);
        auto* other = new QLineEdit;
        layout->addRow(QStringLiteral("Name"), other);
        auto* field = new RevealableSecureField(QStringLiteral("Passphrase"), QString(), QStringLiteral("Optional"));
        field->addTo(layout);
        window.show();
        // A widget has keyboard focus only in the active window, so the focus checks below depend
        // on this wait.
        QVERIFY(QTest::qWaitForWindowActive(&window, 15000));
        QLineEdit* edit = field->lineEdit();
        QCOMPARE(qobject_cast<QLabel*>(layout->labelForField(field))->text(), QStringLiteral("Passphrase"));
        QCOMPARE(edit->placeholderText(), QStringLiteral("Optional"));
        QCOMPARE(edit->accessibleName(), QStringLiteral("Passphrase"));
        // With NoFocus a click on the button leaves the focus where it was, in the edit or
        // elsewhere.
        QCOMPARE(field->revealButton()->focusPolicy(), Qt::NoFocus);
        // The tooltip puts the label in lower case, while the accessible name keeps it as given.
        QCOMPARE(field->revealButton()->toolTip(), QStringLiteral("Show passphrase"));
        QCOMPARE(field->revealButton()->accessibleName(), QStringLiteral("Show Passphrase"));

        edit->setFocus();
        QTRY_VERIFY(edit->hasFocus());
        // The ring follows the edit's focus: 2 wide in the accent colour with it, 1 wide in the
        // separator colour without.
        QCOMPARE(field->ringWidth(), 2);
        QCOMPARE(field->ringColor(), UiStyle::accent(field->palette()));
        QTest::keyClicks(edit, QStringLiteral("abc"));
        QCOMPARE(edit->echoMode(), QLineEdit::Password);
        QVERIFY(!edit->displayText().contains(QStringLiteral("abc")));
        QTest::mouseClick(field->revealButton(), Qt::LeftButton);
        QVERIFY(field->isRevealed());
        QCOMPARE(edit->echoMode(), QLineEdit::Normal);
        QVERIFY(edit->hasFocus());
        QCOMPARE(field->ringWidth(), 2);
        QCOMPARE(field->revealButton()->toolTip(), QStringLiteral("Hide passphrase"));
        // The "d" must land behind "abc"; a toggle that selected the text or moved the cursor
        // would break the "abcd" expected below.
        QTest::keyClicks(edit, QStringLiteral("d"));
        QTest::mouseClick(field->revealButton(), Qt::LeftButton);
        QVERIFY(!field->isRevealed());
        QVERIFY(edit->hasFocus());
        QCOMPARE(field->text(), QStringLiteral("abcd"));
        QCOMPARE(edit->echoMode(), QLineEdit::Password);
        QCOMPARE(field->ringWidth(), 2);

        // Without focus a toggle takes none.
        other->setFocus();
        QTRY_VERIFY(other->hasFocus());
        QCOMPARE(field->ringWidth(), 1);
        QCOMPARE(field->ringColor(), UiStyle::separator(field->palette()));
        // The field is masked again at this point, so this click reveals it while the focus stays
        // in the other edit.
        QTest::mouseClick(field->revealButton(), Qt::LeftButton);
        QVERIFY(field->isRevealed());
        QVERIFY(other->hasFocus());
        QVERIFY(!edit->hasFocus());
        QCOMPARE(field->ringWidth(), 1);
    }

    void theButtonNamesTheLabel() {
        RevealableSecureField token(QStringLiteral("Token"));
        QCOMPARE(token.lineEdit()->placeholderText(), QString());
        QCOMPARE(token.revealButton()->toolTip(), QStringLiteral("Show token"));
        QCOMPARE(token.revealButton()->accessibleName(), QStringLiteral("Show Token"));
        // click() works on a button that was never shown, so this field needs no window.
        token.revealButton()->click();
        QCOMPARE(token.revealButton()->toolTip(), QStringLiteral("Hide token"));
        QCOMPARE(token.revealButton()->accessibleName(), QStringLiteral("Hide Token"));
        // A new row always starts masked.
        RevealableSecureField again(QStringLiteral("Token"), QStringLiteral("s3cret"));
        // The first field is still revealed here, so the state belongs to each field and is not
        // shared.
        QVERIFY(!again.isRevealed());
        QCOMPARE(again.lineEdit()->echoMode(), QLineEdit::Password);
    }

    void aMaskedSecretStaysInTheField() {
        RevealableSecureField field(QStringLiteral("Password"), QStringLiteral("hunter2"));
        field.show();
        QTRY_VERIFY(field.isVisible());
        QClipboard* clipboard = QApplication::clipboard();
        // A known text on the clipboard makes an unwanted copy visible.
        clipboard->setText(QStringLiteral("before"));
        // Without a selection copy() would do nothing in any echo mode, and the check would prove
        // nothing.
        field.lineEdit()->selectAll();
        field.lineEdit()->copy();
        QCOMPARE(clipboard->text(), QStringLiteral("before"));
        // Each text that a tooltip, assistive technology or the screen could give out while the
        // field is masked.
        for (const QString& exposed : {field.toolTip(), field.lineEdit()->toolTip(), field.revealButton()->toolTip(),
                                       field.accessibleName(), field.lineEdit()->accessibleDescription(),
                                       field.revealButton()->accessibleName(), field.lineEdit()->displayText()})
            QVERIFY(!exposed.contains(QStringLiteral("hunter2")));
        QVERIFY(field.lineEdit()->inputMethodHints().testFlag(Qt::ImhSensitiveData));
    }
};

ORVEL_QTEST_ENTRY(widgets_sheets) {
    TestSheets test;
    return runWidgetTest(&test, argc, argv);
}

}  // namespace tst_sheets

#include "tst_sheets.moc"
