// The tag editor's state, load and save rules against a real store file.

#include "store_support.h"

#include "library/records/ColorText.h"
#include "library/records/Tag.h"
#include "library/TagEditorModel.h"
#include "support/StoreLocks.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>

#include <limits>
#include <memory>
#include <optional>

namespace tag_editor_test {

using namespace storetest;

class TagEditor : public ::testing::Test {
protected:
    void SetUp() override {
        path = tempStorePath(QStringLiteral("tags.store"));
        store = open(path, 200);
        ASSERT_TRUE(store);
        context = store->mainContext();
    }

    // Tags created one millisecond apart, so their order is fixed.
    Tag* addTag(const QString& name, qint64 colorIndex = 0, const QString& hex = QString()) {
        auto* tag = new Tag(name, colorIndex);
        tag->setColorHex(hex);
        tag->setCreatedAt(QDateTime::fromMSecsSinceEpoch(1700000000000 + context->count<Tag>()));
        context->insert(tag);
        EXPECT_FALSE(context->save());
        return tag;
    }

    QList<Tag*> tagsNamed(const QString& name) {
        FetchDescriptor<Tag> d;
        d.predicate = [&](const Tag* t) { return t->name().compare(name, Qt::CaseInsensitive) == 0; };
        return context->fetch(d);
    }

    // What another process reads from the file.
    QString fileContents() {
        auto other = open(path, 200);
        return dump(other->mainContext());
    }

    QString path;
    std::unique_ptr<ModelContainer> store;
    ModelContext* context = nullptr;
};

TEST_F(TagEditor, ANewTagStartsOnTheNextPaletteColour) {
    TagEditorModel empty(context);
    empty.load();
    EXPECT_EQ(empty.colorIndex(), 0);
    EXPECT_FALSE(empty.usesCustomColor());
    EXPECT_EQ(empty.title(), QStringLiteral("New Tag"));
    EXPECT_EQ(empty.confirmTitle(), QStringLiteral("Create"));

    for (int i = 0; i < 12; ++i) addTag(QStringLiteral("t%1").arg(i));
    TagEditorModel twelfth(context);
    twelfth.load();
    EXPECT_EQ(twelfth.colorIndex(), 2);
    EXPECT_EQ(twelfth.currentColor(), sharedPalette().at(2));
}

// A stored custom colour that parses opens as the custom colour and is written back as six
// upper-case digits; one that does not opens on the palette and is cleared by the next save.
TEST_F(TagEditor, AStoredColourLoadsAndSavesInItsOwnSpelling) {
    struct Case {
        const char* stored;
        std::optional<QColor> custom;
        const char* saved;
    };
    const Case cases[] = {
        {" #3fa2c7 ", QColor(0x3f, 0xa2, 0xc7), "3FA2C7"},
        {"3FA2C7", QColor(0x3f, 0xa2, 0xc7), "3FA2C7"},
        {"##ff0000", QColor(255, 0, 0), "FF0000"},
        {"zz", std::nullopt, ""},
        {"3fa2c", std::nullopt, ""},
        {"", std::nullopt, ""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.stored);
        Tag* tag = addTag(QStringLiteral("tag"), 7, QString::fromLatin1(k.stored));
        TagEditorModel editor(context, tag);
        editor.load();
        EXPECT_EQ(editor.title(), QStringLiteral("Edit Tag"));
        EXPECT_EQ(editor.confirmTitle(), QStringLiteral("Save"));
        EXPECT_EQ(editor.usesCustomColor(), k.custom.has_value());
        if (k.custom) {
            EXPECT_EQ(editor.customColor(), *k.custom);
            EXPECT_EQ(editor.currentColor(), *k.custom);
        } else {
            EXPECT_EQ(editor.customColor(), TagEditorModel::defaultCustomColor());
            EXPECT_EQ(editor.currentColor(), sharedPalette().at(7));
        }
        ASSERT_EQ(editor.save(), tag);
        EXPECT_EQ(tag->colorHex(), QString::fromLatin1(k.saved));
        EXPECT_EQ(tag->colorIndex(), 7);
        EXPECT_FALSE(context->hasChanges());
    }
}

TEST_F(TagEditor, APaletteSwatchAfterACustomColourClearsTheHex) {
    Tag* tag = addTag(QStringLiteral("web"), 1, QStringLiteral("3FA2C7"));
    TagEditorModel editor(context, tag);
    editor.load();
    editor.setColorIndex(6);
    editor.setUsesCustomColor(false);
    EXPECT_EQ(editor.currentColor(), sharedPalette().at(6));
    ASSERT_EQ(editor.save(), tag);
    EXPECT_EQ(tag->colorHex(), QString());
    EXPECT_EQ(tag->colorIndex(), 6);

    // The other way round: a custom colour on a palette tag.
    TagEditorModel again(context, tag);
    again.load();
    again.setCustomColor(QColor(1, 2, 254));
    again.setUsesCustomColor(true);
    ASSERT_EQ(again.save(), tag);
    EXPECT_EQ(tag->colorHex(), QStringLiteral("0102FE"));
    EXPECT_EQ(tag->colorIndex(), 6);
}

TEST_F(TagEditor, APaletteIndexOfAnyMagnitudeNamesAColour) {
    TagEditorModel editor(context);
    for (qint64 index : {qint64(0), qint64(13), qint64(-7), std::numeric_limits<qint64>::min()}) {
        editor.setColorIndex(index);
        EXPECT_EQ(editor.currentColor(), workspacePaletteColor(index)) << index;
    }
}

TEST_F(TagEditor, TrimmingRemovesSpacesAndTabsOnly) {
    struct Case {
        const char* typed;
        const char* trimmed;
    };
    const Case cases[] = {{"  x\t", "x"}, {"\t \t", ""}, {"a b", "a b"}, {"x\n", "x\n"}, {"\n x \n", "\n x \n"}};
    for (const Case& k : cases)
        EXPECT_EQ(TagEditorModel::trimmed(QString::fromLatin1(k.typed)), QString::fromLatin1(k.trimmed)) << k.typed;

    TagEditorModel editor(context);
    editor.load();
    editor.setName(QStringLiteral("\t \t"));
    EXPECT_FALSE(editor.canSave());
    EXPECT_EQ(editor.save(), nullptr);
    EXPECT_EQ(context->count<Tag>(), 0);

    editor.setName(QStringLiteral("  x\t"));
    EXPECT_EQ(editor.name(), QStringLiteral("  x\t"));
    Tag* saved = editor.save();
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->name(), QStringLiteral("x"));
    EXPECT_TRUE(fileContents().contains(QStringLiteral("name=\"x\"")));
}

// A new tag whose name another tag has, ignoring case, is that tag: it takes the name as typed
// and the editor's colour, and no second tag is made.
TEST_F(TagEditor, CreatingAnExistingNameSavesIntoThatTag) {
    Tag* prod = addTag(QStringLiteral("prod"), 0);
    addTag(QStringLiteral("dev"), 1);
    TagEditorModel editor(context);
    editor.load();
    editor.setName(QStringLiteral("Prod"));
    editor.setColorIndex(4);
    Tag* saved = editor.save();
    EXPECT_EQ(saved, prod);
    EXPECT_EQ(prod->name(), QStringLiteral("Prod"));
    EXPECT_EQ(prod->colorIndex(), 4);
    EXPECT_EQ(tagsNamed(QStringLiteral("prod")).size(), 1);
    EXPECT_EQ(context->count<Tag>(), 2);
    const QString file = fileContents();
    EXPECT_TRUE(file.contains(QStringLiteral("name=\"Prod\"")));
    EXPECT_FALSE(file.contains(QStringLiteral("name=\"prod\"")));
}

TEST_F(TagEditor, EditingMayGiveATagAnotherTagsName) {
    addTag(QStringLiteral("prod"));
    Tag* staging = addTag(QStringLiteral("staging"));
    TagEditorModel editor(context, staging);
    editor.load();
    editor.setName(QStringLiteral("PROD"));
    EXPECT_EQ(editor.save(), staging);
    EXPECT_EQ(staging->name(), QStringLiteral("PROD"));
    EXPECT_EQ(tagsNamed(QStringLiteral("prod")).size(), 2);
}

// The tag is deleted elsewhere while its editor is open: saving reports it, makes nothing and
// never touches the gone object.
TEST_F(TagEditor, SavingATagDeletedElsewhereIsReported) {
    for (bool objectGone : {false, true}) {
        SCOPED_TRACE(objectGone);
        Tag* tag = addTag(QStringLiteral("old"));
        TagEditorModel editor(context, tag);
        editor.load();
        editor.setName(QStringLiteral("new"));
        context->remove(tag);
        ASSERT_FALSE(context->save());
        if (objectGone) QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(editor.save(), nullptr);
        EXPECT_EQ(editor.errorMessage(), QStringLiteral("The tag could not be saved: the tag was deleted"));
        EXPECT_EQ(context->count<Tag>(), 0);
        EXPECT_FALSE(context->hasChanges());
    }
}

// Another process holds the store's write lock: the save is reported, nothing reports success,
// and the store and the context are as they were.
TEST_F(TagEditor, AFailedSaveIsReportedAndRolledBack) {
    Tag* dev = addTag(QStringLiteral("dev"), 1);
    const QString before = fileContents();
    TagEditorModel create(context);
    create.load();
    create.setName(QStringLiteral("Locked"));
    TagEditorModel edit(context, dev);
    edit.load();
    edit.setName(QStringLiteral("renamed"));
    edit.setColorIndex(8);
    {
        orveltest::LockingCli cli(path, orveltest::writeLockStatements(), "BEGIN IMMEDIATE");
        ASSERT_TRUE(cli.held);
        for (TagEditorModel* editor : {&create, &edit}) {
            EXPECT_EQ(editor->save(), nullptr);
            EXPECT_TRUE(editor->errorMessage().startsWith(QStringLiteral("The tag could not be saved: ")))
                << editor->errorMessage().toStdString();
            EXPECT_GT(editor->errorMessage().size(), QStringLiteral("The tag could not be saved: ").size());
            EXPECT_FALSE(context->hasChanges());
        }
        EXPECT_EQ(context->count<Tag>(), 1);
        EXPECT_EQ(dev->name(), QStringLiteral("dev"));
        EXPECT_EQ(dev->colorIndex(), 1);
    }
    EXPECT_EQ(fileContents(), before);
    // With the lock gone the same editor saves, and the error is gone.
    EXPECT_EQ(edit.save(), dev);
    EXPECT_TRUE(edit.errorMessage().isEmpty());
    EXPECT_EQ(dev->name(), QStringLiteral("renamed"));
}

// The lock arrives after the new tag was made and saved but before the editor's own save: the
// tag stays with its first colour, and creating it again finds it and gives it the colour.
TEST_F(TagEditor, ATagMadeBeforeTheEditorsSaveFailedIsFoundAgain) {
    addTag(QStringLiteral("a"));
    addTag(QStringLiteral("b"));
    TagEditorModel editor(context);
    editor.load();
    editor.setName(QStringLiteral("late"));
    editor.setCustomColor(QColor(0x12, 0x34, 0x56));
    editor.setUsesCustomColor(true);
    std::unique_ptr<orveltest::LockingCli> cli;
    const auto hook = QObject::connect(context, &ModelContext::didSave, [&] {
        if (!cli)
            cli = std::make_unique<orveltest::LockingCli>(path, orveltest::writeLockStatements(), "BEGIN IMMEDIATE");
    });
    EXPECT_EQ(editor.save(), nullptr);
    QObject::disconnect(hook);
    ASSERT_TRUE(cli && cli->held);
    EXPECT_FALSE(editor.errorMessage().isEmpty());
    const QList<Tag*> made = tagsNamed(QStringLiteral("late"));
    ASSERT_EQ(made.size(), 1);
    EXPECT_EQ(made.first()->colorIndex(), 2);
    EXPECT_EQ(made.first()->colorHex(), QString());
    EXPECT_FALSE(context->hasChanges());
    cli.reset();

    EXPECT_EQ(editor.save(), made.first());
    EXPECT_EQ(made.first()->colorHex(), QStringLiteral("123456"));
    EXPECT_EQ(context->count<Tag>(), 3);
}

}  // namespace tag_editor_test
