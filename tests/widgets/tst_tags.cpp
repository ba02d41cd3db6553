// Tag chips, the flow layout, the tag picker and the tag editor, driven offscreen over a real
// store file.

#include "widget_support.h"

#include "library/records/ColorText.h"
#include "library/TagEditorModel.h"
#include "support/StoreLocks.h"
#include "widgets/ui/pickers/ColorPanelBridge.h"
#include "widgets/ui/pickers/ColorSwatch.h"
#include "widgets/ui/EditorSheetChrome.h"
#include "widgets/ui/FlowLayout.h"
#include "widgets/ui/FormRows.h"
#include "widgets/ui/pickers/PaletteColorPicker.h"
#include "widgets/ui/pickers/TagChip.h"
#include "widgets/ui/pickers/TagEditorSheet.h"
#include "widgets/ui/pickers/TagPicker.h"

#include <QAccessible>
#include <QColorDialog>
#include <QDateTime>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QUuid>
#include "support/QtestEntry.h"

namespace tst_tags {

using namespace widgettest;

namespace {

// A child of a fixed ideal size.
class Block : public QWidget {
public:
    explicit Block(QSize size) : size_(size) {}
    // The layout works from this hint, so a fixed size makes the expected offsets and row heights
    // plain arithmetic.
    QSize sizeHint() const override { return size_; }

private:
    QSize size_;
};

// A new UUID names the folder on every call, so no two tests meet in one store. Only the folder is
// made here; the store file itself appears when a Library is opened on the path.
QString storePath() {
    const QString dir =
        QDir::tempPath() + QStringLiteral("/tags-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    QDir().mkpath(dir);
    return dir + QStringLiteral("/library.store");
}

// Tags one millisecond apart, oldest first in the order made.
Tag* savedTag(Library& lib, const QString& name, qint64 colorIndex = 0, const QString& hex = QString()) {
    // The tag is only inserted at this point. Colour text and time stamp are set while it is still
    // pending, so the one save below writes the finished record.
    Tag* tag = lib.tag(name, colorIndex);
    tag->setColorHex(hex);
    tag->setCreatedAt(QDateTime::fromMSecsSinceEpoch(1700000000000 + lib.context->count<Tag>()));
    // save() returns an error on failure and nothing on success, which is why tests elsewhere
    // write QVERIFY(!save()). A failure here ends the whole run, since every later check would
    // rest on a tag that is not in the file.
    if (auto error = lib.context->save()) qFatal("save: %s", qPrintable(error->message));
    return tag;
}

bool accessiblySelected(QWidget* widget) {
    // A widget without an accessible interface counts as not selected, so callers need no null
    // check.
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(widget);
    return a && a->state().selected;
}

// The names come from accessibility, so each carries the "Tag " prefix. The list keeps the
// picker's own order, which lets one comparison check both which chips exist and how they are
// sorted.
QStringList chipNames(const TagPicker& picker) {
    QStringList names;
    for (TagChipButton* chip : picker.chips()) names.append(chip->accessibleName());
    return names;
}

ColorSwatch* swatchNamed(PaletteColorPicker* picker, const QString& name) {
    for (ColorSwatch* s : picker->paletteSwatches())
        if (s->accessibleName() == name) return s;
    // Null when no swatch has the name. Accessible names are compared exactly, case included.
    return nullptr;
}

// A swatch is listed only when its own flag and its accessible state agree that it is selected. A
// swatch where the two differ drops out, and two selected swatches come back as "Teal,Custom
// color", so comparing with a single name also proves that nothing else is chosen.
QString selectedSwatches(PaletteColorPicker* picker) {
    QStringList names;
    for (ColorSwatch* s : picker->paletteSwatches()) {
        if (s->isSelected() && accessiblySelected(s)) names.append(s->accessibleName());
    }
    if (picker->customSwatch()->isSelected() && accessiblySelected(picker->customSwatch()))
        names.append(picker->customSwatch()->accessibleName());
    return names.join(QLatin1Char(','));
}

// A second library on the same path sees what was written to the file, not what is still pending
// in the test's own context. It is closed again on return.
int tagCountInFile(const QString& path) {
    Library other(path);
    return int(other.context->count<Tag>());
}

void hideAllWindows() {
    for (QWidget* w : QApplication::topLevelWidgets()) w->hide();
}

}  // namespace

// Each test that needs tags opens a Library on its own new path, so the tests do not depend on
// their order. The library is declared before the pickers and sheets that use its context; locals
// are destroyed in reverse order, so the widgets go first. Keep that order when adding a test.
class TestTags : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // QtTest calls this after each test function, and after each data row of arrange. The colour
    // panel bridge is shared by the whole process, so it is detached here to keep one test's panel
    // from reaching into the next.
    void cleanup() {
        ColorPanelBridge::shared().detach();
        hideAllWindows();
    }

    // All rows use a gap of 6, both between neighbours and between rows. In "wraps", the second
    // child starts at 40 + 6 = 46 and ends at 86; the third would end at 86 + 6 + 30 = 122, past
    // 100, so it starts a row at 22 + 6 = 28, below the taller child. The result is as wide as the
    // widest row, 86, and 28 + 20 = 48 high.
    void arrange_data() {
        QTest::addColumn<QList<QSize>>("sizes");
        QTest::addColumn<int>("width");
        QTest::addColumn<QList<QPoint>>("offsets");
        QTest::addColumn<QSize>("size");
        // The rows after this one pin the edges. 40 + 6 + 54 is exactly 100 and stays, while 55
        // makes 101 and moves down. A child of 150 gets a row of its own and the reported width is
        // held at 100. No children give an empty size, without a stray gap.
        QTest::newRow("wraps") << QList<QSize>{{40, 20}, {40, 22}, {30, 20}} << 100
                               << QList<QPoint>{{0, 0}, {46, 0}, {0, 28}} << QSize(86, 48);
        QTest::newRow("exactly at the width stays")
            << QList<QSize>{{40, 20}, {54, 20}} << 100 << QList<QPoint>{{0, 0}, {46, 0}} << QSize(100, 20);
        QTest::newRow("one past the width moves")
            << QList<QSize>{{40, 20}, {55, 20}} << 100 << QList<QPoint>{{0, 0}, {0, 26}} << QSize(55, 46);
        QTest::newRow("wider than the width")
            << QList<QSize>{{150, 20}} << 100 << QList<QPoint>{{0, 0}} << QSize(100, 20);
        QTest::newRow("wide child after a row")
            << QList<QSize>{{30, 10}, {150, 20}} << 100 << QList<QPoint>{{0, 0}, {0, 16}} << QSize(100, 36);
        QTest::newRow("no children") << QList<QSize>{} << 100 << QList<QPoint>{} << QSize(0, 0);
        QTest::newRow("open width") << QList<QSize>{{40, 20}, {40, 22}, {30, 20}} << int(FlowLayout::openWidth)
                                    << QList<QPoint>{{0, 0}, {46, 0}, {92, 0}} << QSize(122, 22);
    }
    void arrange() {
        QFETCH(QList<QSize>, sizes);
        QFETCH(int, width);
        QFETCH(QList<QPoint>, offsets);
        QFETCH(QSize, size);
        // The arrangement is computed from sizes alone, so no widget or layout is needed to check
        // it.
        const FlowLayout::Arrangement a = FlowLayout::arrange(sizes, width, 6);
        QCOMPARE(a.offsets, offsets);
        QCOMPARE(a.size, size);
    }

    void aRealFlowLayoutPlacesItsChildrenAtTheOffsets() {
        QWidget host;
        // Passing the host installs the layout on it, so added blocks become the host's children
        // and are deleted with it. The plain pointers in the list are only for looking at
        // geometry.
        auto* flow = new FlowLayout(6, &host);
        QList<Block*> blocks;
        for (QSize s : {QSize(40, 20), QSize(40, 22), QSize(30, 20)}) {
            blocks.append(new Block(s));
            flow->addWidget(blocks.last());
        }
        // The size hint is that of a single open row: 40 + 6 + 40 + 6 + 30 = 122 wide and as high
        // as the tallest block. At width 100 the same blocks need the 48 pixels of the "wraps" row
        // above.
        QCOMPARE(flow->sizeHint(), QSize(122, 22));
        QVERIFY(flow->hasHeightForWidth());
        QCOMPARE(flow->heightForWidth(100), 48);
        host.resize(100, 48);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        // activate() lays the children out at once, so the geometry can be read without waiting
        // for a posted layout request.
        flow->activate();
        QCOMPARE(blocks.at(0)->geometry(), QRect(0, 0, 40, 20));
        QCOMPARE(blocks.at(1)->geometry(), QRect(46, 0, 40, 22));
        QCOMPARE(blocks.at(2)->geometry(), QRect(0, 28, 30, 20));
        // Wider, the three share one row, top-aligned.
        host.resize(200, 48);
        flow->activate();
        // The third block now starts at 40 + 6 + 40 + 6 = 92, and its end at 122 fits within 200.
        QCOMPARE(blocks.at(2)->geometry(), QRect(92, 0, 30, 20));
    }

    void aChipButtonNamesItsTagAndReportsSelection() {
        TagChipButton chip(QUuid::createUuid());
        // The chip takes a palette colour while the looks compared below are plain red. Their
        // sizes must still match, so a chip's width may depend on its name and its state but not
        // on its colour.
        chip.setTag(QStringLiteral("prod"), sharedPalette().at(4));
        QCOMPARE(chip.accessibleName(), QStringLiteral("Tag prod"));
        QVERIFY(chip.isCheckable());
        QVERIFY(!accessiblySelected(&chip));
        chip.setOn(true);
        QVERIFY(accessiblySelected(&chip));
        QVERIFY(QAccessible::queryAccessibleInterface(&chip)->state().checked);
        // A selected chip is wider: the check mark takes the place of the dot.
        const TagChipLook off{QStringLiteral("prod"), Qt::red, false, true};
        const TagChipLook on{QStringLiteral("prod"), Qt::red, true, true};
        // The two looks differ only in the third value, the on state, so the extra width can come
        // from nothing else.
        QVERIFY(on.size().width() > off.size().width());
        QCOMPARE(chip.sizeHint(), on.size());
    }

    // The capsule is tinted with the tag's colour while on and grey while off.
    void aChipIsTintedOnlyWhileOn() {
        const QColor red(255, 0, 0);
        for (bool isOn : {false, true}) {
            TagChipLabel label({QStringLiteral("x"), red, isOn, false});
            label.resize(label.sizeHint());
            // rendered() returns pixels that are not premultiplied, so even a translucent tint
            // keeps its full hue: red at a tenth of full opacity reads as about 255, 0, 0 with a
            // low alpha. That is why a margin of 100 between red and green can be asked for.
            const QImage image = rendered(label);
            // Inside the capsule, right of the text.
            const QColor fill = image.pixelColor(image.width() - 4, image.height() / 2);
            if (isOn)
                QVERIFY2(fill.red() > fill.green() + 100, qPrintable(fill.name(QColor::HexArgb)));
            else
                QVERIFY2(qAbs(fill.red() - fill.green()) < 6, qPrintable(fill.name(QColor::HexArgb)));
        }
    }

    void withNoTagsOnlyNewTagShows() {
        Library lib(storePath());
        TagPicker picker(lib.context);
        // A child reports itself visible only while its parent is shown, so the picker has to be
        // shown before the check on the New Tag chip.
        picker.show();
        QVERIFY(picker.chips().isEmpty());
        QVERIFY(picker.newTagChip()->isVisible());
        QCOMPARE(picker.newTagChip()->text(), QStringLiteral("New Tag\u2026"));
    }

    void clickingAChipTwiceRestoresTheSelection() {
        Library lib(storePath());
        Tag* a = savedTag(lib, QStringLiteral("alpha"));
        Tag* b = savedTag(lib, QStringLiteral("beta"), 1);
        savedTag(lib, QStringLiteral("gamma"), 2);
        TagPicker picker(lib.context);
        picker.resize(400, 100);
        picker.show();
        QVERIFY(QTest::qWaitForWindowExposed(&picker));
        QCOMPARE(chipNames(picker), (QStringList{"Tag alpha", "Tag beta", "Tag gamma"}));
        const QSet<QUuid> start{a->id()};
        picker.setSelected(start);
        QVERIFY(picker.chips().at(0)->isChecked());
        QVERIFY(accessiblySelected(picker.chips().at(0)));

        // This pointer is used across both clicks and the selection changes they cause, so the
        // picker must update its chips in place when the selection changes and not rebuild them.
        TagChipButton* beta = picker.chips().at(1);
        QTest::mouseClick(beta, Qt::LeftButton);
        QCOMPARE(picker.selected(), (QSet<QUuid>{a->id(), b->id()}));
        QVERIFY(beta->isChecked());
        QVERIFY(accessiblySelected(beta));
        QTest::mouseClick(beta, Qt::LeftButton);
        // The second click takes out only beta's id; alpha, chosen by setSelected() and not by a
        // click, is still there.
        QCOMPARE(picker.selected(), start);
        QVERIFY(!beta->isChecked());
        // Nothing is saved by choosing.
        QVERIFY(!lib.context->hasChanges());
    }

    void anIdOfNoTagShowsNothingAndStays() {
        Library lib(storePath());
        Tag* a = savedTag(lib, QStringLiteral("alpha"));
        TagPicker picker(lib.context);
        picker.show();
        // An id that matches no stored tag. The picker has to carry it along unchanged: clicking
        // alpha adds to the set and must not drop ids that have no chip.
        const QUuid stranger = QUuid::createUuid();
        picker.setSelected({stranger});
        QCOMPARE(picker.chips().size(), 1);
        QVERIFY(!picker.chips().at(0)->isChecked());
        QTest::mouseClick(picker.chips().at(0), Qt::LeftButton);
        QCOMPARE(picker.selected(), (QSet<QUuid>{stranger, a->id()}));
    }

    void aTagChangedElsewhereUpdatesItsChip() {
        Library lib(storePath());
        Tag* a = savedTag(lib, QStringLiteral("alpha"));
        Tag* b = savedTag(lib, QStringLiteral("beta"));
        TagPicker picker(lib.context);
        picker.show();
        a->setName(QStringLiteral("omega"));
        a->setColorHex(QStringLiteral("123456"));
        // A successful save returns no error. The chips are compared straight after it with no
        // event processing between, so the picker has to follow the store synchronously.
        QVERIFY(!lib.context->save());
        // The renamed tag stays in front although "omega" sorts after "beta": chips follow
        // creation, not the alphabet.
        QCOMPARE(chipNames(picker), (QStringList{"Tag omega", "Tag beta"}));
        QCOMPARE(picker.chips().at(0)->color(), QColor(0x12, 0x34, 0x56));
        // Deleted elsewhere: its chip goes; made elsewhere: a chip comes, last.
        lib.context->remove(b);
        // This save also writes the removal above, which was pending until now, so the picker
        // hears of a deletion and an insertion together. The tag b must not be touched after this
        // point.
        savedTag(lib, QStringLiteral("zeta"));
        QCOMPARE(chipNames(picker), (QStringList{"Tag omega", "Tag zeta"}));
    }

    void newTagOpensTheEditorAndSelectsWhatItSaves() {
        const QString path = storePath();
        Library lib(path);
        Tag* a = savedTag(lib, QStringLiteral("alpha"));
        QWidget window;
        // The picker sits inside a window because its editor is window modal. The window owns it,
        // hence the plain new.
        auto* picker = new TagPicker(lib.context, &window);
        window.resize(500, 200);
        window.show();
        picker->setSelected({a->id()});
        QVERIFY(!picker->isCreatingTag());
        QTest::mouseClick(picker->newTagChip(), Qt::LeftButton);
        QVERIFY(picker->isCreatingTag());
        TagEditorSheet* sheet = picker->editor();
        QVERIFY(sheet && sheet->isVisible());
        QCOMPARE(sheet->windowModality(), Qt::WindowModal);
        QCOMPARE(sheet->chrome()->title(), QStringLiteral("New Tag"));
        QTest::keyClicks(sheet->nameField(), QStringLiteral("staging"));
        QTest::mouseClick(sheet->confirmButton(), Qt::LeftButton);
        // The wait runs the event loop until the editor is gone. Chips and selection are read only
        // after that.
        QTRY_VERIFY_WITH_TIMEOUT(!picker->isCreatingTag(), 20000);
        QCOMPARE(chipNames(*picker), (QStringList{"Tag alpha", "Tag staging"}));
        TagChipButton* made = picker->chips().last();
        QVERIFY(made->isChecked());
        // The new tag joins the earlier selection; it does not replace it.
        QCOMPARE(picker->selected(), (QSet<QUuid>{a->id(), made->tagID()}));
        QCOMPARE(tagCountInFile(path), 2);

        // A name that exists ignoring case selects that tag and adds no chip.
        picker->setSelected({});
        QTest::mouseClick(picker->newTagChip(), Qt::LeftButton);
        QTest::keyClicks(picker->editor()->nameField(), QStringLiteral("ALPHA"));
        QTest::mouseClick(picker->editor()->confirmButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!picker->isCreatingTag(), 20000);
        // The existing tag takes over the spelling just typed, so alpha's chip now reads ALPHA,
        // while its id and its place in the row stay the same.
        QCOMPARE(chipNames(*picker), (QStringList{"Tag ALPHA", "Tag staging"}));
        QCOMPARE(picker->selected(), QSet<QUuid>{a->id()});

        // Cancelling leaves the selection alone.
        QTest::mouseClick(picker->newTagChip(), Qt::LeftButton);
        QTest::keyClicks(picker->editor()->nameField(), QStringLiteral("gone"));
        QTest::mouseClick(picker->editor()->cancelButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!picker->isCreatingTag(), 20000);
        QCOMPARE(picker->selected(), QSet<QUuid>{a->id()});
        // Still two after three rounds: one tag was created, the matching name reused alpha, and
        // the cancelled one left nothing behind.
        QCOMPARE(tagCountInFile(path), 2);
    }

    void aBlankNameCannotBeConfirmed() {
        Library lib(storePath());
        Tag* existing = savedTag(lib, QStringLiteral("prod"));
        struct Case {
            Tag* tag;
            QString title, confirm;
        };
        // The sheet's mode hangs on the tag pointer: null creates a tag, anything else edits that
        // one. Both modes go through the same steps and differ only in title and button text.
        for (const Case& k : {Case{nullptr, "New Tag", "Create"}, Case{existing, "Edit Tag", "Save"}}) {
            TagEditorSheet sheet(lib.context, k.tag);
            sheet.show();
            QCOMPARE(sheet.chrome()->title(), k.title);
            QCOMPARE(sheet.chrome()->confirmTitle(), k.confirm);
            QCOMPARE(sheet.confirmButton()->text(), k.confirm);
            QCOMPARE(sheet.cancelButton()->text(), QStringLiteral("Cancel"));
            QCOMPARE(sheet.chrome()->width(), 420);
            // In the edit round the field starts with "prod". Selecting it makes the insert
            // replace the name, so the field is blank in both rounds.
            sheet.nameField()->selectAll();
            // Tabs arrive pasted: typed, Tab moves the focus.
            sheet.nameField()->insert(QStringLiteral(" \t "));
            QVERIFY(sheet.chrome()->confirmDisabled());
            QVERIFY(!sheet.confirmButton()->isEnabled());
            // With only white space in the field, the preview falls back to a sample name and
            // shows the chip off.
            QCOMPARE(sheet.preview()->look().name, QStringLiteral("tag name"));
            QVERIFY(!sheet.preview()->look().isOn);
            QVERIFY(!sheet.preview()->look().showsCheck);
            // Return does nothing while blank.
            QTest::keyClick(sheet.nameField(), Qt::Key_Return);
            QVERIFY(sheet.isVisible());
            sheet.nameField()->insert(QStringLiteral("x\t"));
            QVERIFY(!sheet.chrome()->confirmDisabled());
            QVERIFY(sheet.confirmButton()->isEnabled());
            // The second insert lands after the first, giving the blanks, x and a tab. The preview
            // shows the text as typed; trimming happens only when the tag is written.
            QCOMPARE(sheet.preview()->look().name, QStringLiteral(" \t x\t"));
            QVERIFY(sheet.preview()->look().isOn);
            // Named, Return confirms.
            QTest::keyClick(sheet.nameField(), Qt::Key_Return);
            QVERIFY(!sheet.isVisible());
            QCOMPARE(sheet.result(), int(QDialog::Accepted));
        }
        // The new tag and the renamed one both carry the trimmed name.
        QCOMPARE(existing->name(), QStringLiteral("x"));
        // The first round made one tag named x, and the second renamed prod to x as well. The
        // count of two shows that editing a tag into a name already in use does not merge the two.
        QCOMPARE(lib.context->count<Tag>(), 2);
    }

    void escapeCancelsWithoutWriting() {
        const QString path = storePath();
        Library lib(path);
        Tag* existing = savedTag(lib, QStringLiteral("prod"), 3);
        // The cast gives both list entries the type Tag*, without which the loop's list type could
        // not be deduced. The flag below is declared before the sheet, because the connected
        // lambda holds a reference to it for as long as the sheet lives.
        for (Tag* tag : {static_cast<Tag*>(nullptr), existing}) {
            bool saved = false;
            TagEditorSheet sheet(lib.context, tag);
            QObject::connect(&sheet, &TagEditorSheet::saved, [&](Tag*) { saved = true; });
            sheet.show();
            sheet.nameField()->setFocus();
            QTest::keyClicks(sheet.nameField(), QStringLiteral("changed"));
            // Both name and colour are changed first, so cancelling has something to throw away in
            // each mode.
            QTest::mouseClick(swatchNamed(sheet.colorPicker(), QStringLiteral("Teal")), Qt::LeftButton);
            QTest::keyClick(sheet.nameField(), Qt::Key_Escape);
            QVERIFY(!sheet.isVisible());
            QCOMPARE(sheet.result(), int(QDialog::Rejected));
            QVERIFY(!saved);
            // Checked on the context too, since an edit left pending there would be written by the
            // next save of something else.
            QVERIFY(!lib.context->hasChanges());
        }
        QCOMPARE(existing->name(), QStringLiteral("prod"));
        QCOMPARE(existing->colorIndex(), 3);
        QCOMPARE(tagCountInFile(path), 1);
    }

    void theSheetLoadsTheNextColourOrTheTagsOwn() {
        Library lib(storePath());
        {
            TagEditorSheet sheet(lib.context, nullptr);
            QCOMPARE(selectedSwatches(sheet.colorPicker()), QStringLiteral("Orange"));
        }
        // Twelve tags reach past the end of the palette. The sheet then offers Purple, the swatch
        // of index 2, which is what 12 modulo ten colours gives; with no tags it started at
        // Orange.
        for (int i = 0; i < 12; ++i) savedTag(lib, QStringLiteral("t%1").arg(i), i);
        {
            TagEditorSheet sheet(lib.context, nullptr);
            QCOMPARE(selectedSwatches(sheet.colorPicker()), QStringLiteral("Purple"));
        }
        // The colour text has blanks around it, a leading hash and small letters, and still has to
        // be read as 3f, a2, c7. The tag also has palette index 5, but the custom colour wins over
        // it.
        Tag* custom = savedTag(lib, QStringLiteral("web"), 5, QStringLiteral(" #3fa2c7 "));
        TagEditorSheet sheet(lib.context, custom);
        QCOMPARE(selectedSwatches(sheet.colorPicker()), QStringLiteral("Custom color"));
        QCOMPARE(sheet.colorPicker()->customSwatch()->toolTip(), QStringLiteral("Custom color\u2026"));
        QCOMPARE(sheet.preview()->look().color, QColor(0x3f, 0xa2, 0xc7));
        QCOMPARE(sheet.preview()->look().name, QStringLiteral("web"));
        QCOMPARE(sheet.nameField()->text(), QStringLiteral("web"));
    }

    // The custom swatch opens the colour panel; only a colour that differs from the current
    // custom colour chooses it, and a palette swatch afterwards clears it again.
    void theColourPanelChoosesOnlyAChangedColour() {
        const QString path = storePath();
        Library lib(path);
        Tag* tag = savedTag(lib, QStringLiteral("web"), 1, QStringLiteral("3FA2C7"));
        Tag* plain = savedTag(lib, QStringLiteral("db"), 2);
        TagEditorSheet sheet(lib.context, plain);
        sheet.show();
        PaletteColorPicker* colors = sheet.colorPicker();
        QCOMPARE(selectedSwatches(colors), QStringLiteral("Purple"));

        QTest::mouseClick(colors->customSwatch(), Qt::LeftButton);
        // One panel serves every sheet in the process. The pointer fetched here is used for the
        // second sheet as well.
        QColorDialog* panel = ColorPanelBridge::shared().panel();
        QVERIFY(panel->isVisible());
        QVERIFY(!panel->testOption(QColorDialog::ShowAlphaChannel));
        QVERIFY(!panel->isModal());
        // Opening the panel chooses nothing.
        QCOMPARE(selectedSwatches(colors), QStringLiteral("Purple"));
        QCOMPARE(panel->currentColor(), TagEditorModel::defaultCustomColor());
        // Setting the colour from code sends the same change signal as a user's pick, so no clicks
        // inside the dialog are needed.
        panel->setCurrentColor(QColor(1, 2, 3));
        QCOMPARE(selectedSwatches(colors), QStringLiteral("Custom color"));
        QCOMPARE(sheet.model()->customColor(), QColor(1, 2, 3));

        // On a tag that already has the custom colour, picking that colour changes nothing.
        TagEditorSheet other(lib.context, tag);
        other.show();
        QTest::mouseClick(swatchNamed(other.colorPicker(), QStringLiteral("Green")), Qt::LeftButton);
        QCOMPARE(selectedSwatches(other.colorPicker()), QStringLiteral("Green"));
        QTest::mouseClick(other.colorPicker()->customSwatch(), Qt::LeftButton);
        // Choosing Green did not make the sheet forget its custom colour: the panel opens on
        // 3fa2c7 and not on the default.
        QCOMPARE(panel->currentColor(), QColor(0x3f, 0xa2, 0xc7));
        panel->setCurrentColor(QColor(0x3f, 0xa2, 0xc7));
        QCOMPARE(selectedSwatches(other.colorPicker()), QStringLiteral("Green"));
        // Pasted into the panel's own colour field, the same colour again.
        QLineEdit* html = nullptr;
        // QColorDialog has no accessor for its colour text field, so it is found by what it
        // currently shows. Case is ignored because the dialog decides how it writes the hex
        // digits.
        for (QLineEdit* e : panel->findChildren<QLineEdit*>())
            if (e->text().compare(QStringLiteral("#3fa2c7"), Qt::CaseInsensitive) == 0) html = e;
        QVERIFY(html);
        html->selectAll();
        html->insert(QStringLiteral("#3FA2C7"));
        QCOMPARE(selectedSwatches(other.colorPicker()), QStringLiteral("Green"));
        QCOMPARE(selectedSwatches(other.colorPicker()), QStringLiteral("Green"));
        // The first sheet no longer hears the panel.
        panel->setCurrentColor(QColor(10, 20, 30, 128));
        QCOMPARE(selectedSwatches(other.colorPicker()), QStringLiteral("Custom color"));
        // The alpha of 128 set above is dropped; the custom colour is compared as fully opaque.
        QCOMPARE(other.model()->customColor(), QColor(10, 20, 30));
        QCOMPARE(sheet.model()->customColor(), QColor(1, 2, 3));
        QCOMPARE(other.preview()->look().color, QColor(10, 20, 30));

        QTest::mouseClick(other.confirmButton(), Qt::LeftButton);
        // The hex text is written in capitals without a hash: 10, 20 and 30 become 0A, 14 and 1E.
        QCOMPARE(tag->colorHex(), QStringLiteral("0A141E"));
        // The tag began with index 1; 3 comes from the click on Green. A custom colour is stored
        // beside the last palette choice, not in its place.
        QCOMPARE(tag->colorIndex(), 3);

        // A palette swatch after the custom colour saves the palette colour.
        QTest::mouseClick(swatchNamed(colors, QStringLiteral("Teal")), Qt::LeftButton);
        QCOMPARE(selectedSwatches(colors), QStringLiteral("Teal"));
        QTest::mouseClick(sheet.confirmButton(), Qt::LeftButton);
        // Choosing a palette swatch has to empty the colour text, since a custom colour left there
        // would take precedence over index 6.
        QCOMPARE(plain->colorHex(), QString());
        QCOMPARE(plain->colorIndex(), 6);
        Library reread(path);
        QCOMPARE(reread.context->count<Tag>(), 2);
    }

    // Another process holds the store's write lock when Create or Save is pressed.
    void aFailedSaveIsShownAndTheSheetStaysOpen() {
        const QString path = storePath();
        // A save that meets a lock waits for the busy timeout before it fails. 200 ms instead of
        // the default 2000 keeps both rounds short.
        Library lib(path, 200);
        Tag* dev = savedTag(lib, QStringLiteral("dev"), 1);
        for (Tag* tag : {static_cast<Tag*>(nullptr), dev}) {
            int saves = 0;
            TagEditorSheet sheet(lib.context, tag);
            QObject::connect(&sheet, &TagEditorSheet::saved, [&](Tag*) { ++saves; });
            sheet.show();
            sheet.nameField()->selectAll();
            QTest::keyClicks(sheet.nameField(), QStringLiteral("prod"));
            QTest::mouseClick(swatchNamed(sheet.colorPicker(), QStringLiteral("Plum")), Qt::LeftButton);
            {
                // The lock lasts as long as this block. Everything about the failed save is
                // checked inside it, and the retry follows after it. held is verified first,
                // because without the lock the save would succeed and the checks would mean
                // nothing.
                orveltest::LockingCli cli(path, orveltest::writeLockStatements(), "BEGIN IMMEDIATE");
                QVERIFY(cli.held);
                QTest::mouseClick(sheet.confirmButton(), Qt::LeftButton);
                QVERIFY(sheet.isVisible());
                QCOMPARE(sheet.result(), 0);
                QCOMPARE(saves, 0);
                QVERIFY(sheet.errorLabel()->isVisible());
                QVERIFY2(sheet.errorLabel()->text().startsWith(QStringLiteral("The tag could not be saved: ")),
                         qPrintable(sheet.errorLabel()->text()));
                // The failed save must leave no trace in memory either: no pending change, no
                // extra tag, and the edited tag back at its old name and colour.
                QVERIFY(!lib.context->hasChanges());
                QCOMPARE(lib.context->count<Tag>(), 1);
                QCOMPARE(dev->name(), QStringLiteral("dev"));
                QCOMPARE(dev->colorIndex(), 1);
            }
            {
                Library reread(path);
                // Read through a new library, so the values come from the file and not from
                // objects already loaded in lib.
                const QList<Tag*> tags = reread.context->fetch<Tag>();
                QCOMPARE(tags.size(), 1);
                QCOMPARE(tags.first()->name(), QStringLiteral("dev"));
                QCOMPARE(tags.first()->colorIndex(), 1);
            }
            // The sheet kept what was typed; once the lock is gone it saves.
            QTest::mouseClick(sheet.confirmButton(), Qt::LeftButton);
            QVERIFY(!sheet.isVisible());
            QCOMPARE(saves, 1);
            QVERIFY(!sheet.errorLabel()->isVisible());
            if (tag) {
                QCOMPARE(dev->name(), QStringLiteral("prod"));
                QCOMPARE(dev->colorIndex(), 8);
            } else {
                // The new tag goes again before the edit round.
                QCOMPARE(tagCountInFile(path), 2);
                // The edit round expects exactly one tag, both in the context and in the file, so
                // the prod tag made in this round is removed and that removal is saved.
                FetchDescriptor<Tag> made;
                made.predicate = [](const Tag* t) { return t->name() == QStringLiteral("prod"); };
                lib.context->remove(lib.context->fetch(made).value(0));
                QVERIFY(!lib.context->save());
            }
        }
    }
};

// The macro supplies the function signature, including the argc and argv used in the body.
ORVEL_QTEST_ENTRY(widgets_tags) {
    TestTags test;
    return widgettest::runWidgetTest(&test, argc, argv);
}

}  // namespace tst_tags

#include "tst_tags.moc"
