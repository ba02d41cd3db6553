// The listing order, the browser model's fields and the drag items of remote rows.

#include "files/browser/FileBrowserModel.h"
#include "files/browser/FileSort.h"
#include "files/browser/LocalFolderAccess.h"
#include "files/browser/RemoteDragItem.h"
#include "files/backends/RemoteListingOrder.h"
#include "files/transfers/TransferCenter.h"
#include "common/prefs/DefaultsSuite.h"

#include <QLocale>
#include <QMimeData>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>

namespace browser_model_test {

namespace {

// Minutes after one fixed instant, in UTC. The same argument gives an equal time on every call, so
// two rows dated at(1) are an exact tie, and at(5) lies 240000 ms after them.
QDateTime at(int minutes) { return QDateTime::fromMSecsSinceEpoch(1700000000000LL + minutes * 60000LL, Qt::UTC); }

// The path follows from the name, so rows of equal names share their path too. Leaving out the
// date makes a row without one, which the ordering tests treat differently from an early date.
RemoteRow row(const QString& name, bool folder = false, qint64 size = 0, std::optional<QDateTime> modified = {}) {
    return RemoteRow{name, "/d/" + name, folder, size, modified};
}

// Takes the rows by value, because the caller sorts the same case again with one more folder.
// std::sort is not stable, so the input order settles nothing: a tie that a test expects in a
// fixed order must be decided by inIncreasingOrder itself.
QStringList sortedNames(QList<RemoteRow> rows, const FileSort& sort) {
    const QCollator collator = listingCollator();
    std::sort(rows.begin(), rows.end(),
              [&](const RemoteRow& a, const RemoteRow& b) { return sort.inIncreasingOrder(a, b, collator); });
    QStringList names;
    for (const RemoteRow& r : rows) names.append(r.name);
    return names;
}

// Pins the default locale for the ordering tests. A QCollator made without a locale follows the
// default one, so the expected orders could otherwise change with the machine's settings.
class Order : public ::testing::Test {
protected:
    void SetUp() override {
        // Has to come before setDefault: a default-constructed QLocale copies the current default,
        // so afterwards it would save US English and TearDown would restore nothing.
        saved = QLocale();
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }
    void TearDown() override { QLocale::setDefault(saved); }
    QLocale saved;
};

TEST_F(Order, SixKeyAndDirectionCombinations) {
    using K = FileSortKey;
    struct Case {
        FileSort sort;
        QList<RemoteRow> rows;
        QStringList expected;
    };
    // Reversing the direction reverses only the files. Folders stay in front, and by size
    // descending they still run a, b. Digits compare as numbers, so file2 precedes file10, where a
    // character comparison would put "1" before "2". A file without a date counts as the oldest:
    // first of the files in ascending order, last in descending. Equal dates fall back to the
    // name, ascending in both directions.
    const QList<Case> cases = {
        {{K::name, true},
         {row("file10"), row("zdir", true), row("file2"), row("adir", true)},
         {"adir", "zdir", "file2", "file10"}},
        {{K::name, false}, {row("alpha"), row("beta"), row("x", true)}, {"x", "beta", "alpha"}},
        {{K::size, true}, {row("big", false, 9), row("small", false, 1), row("f", true)}, {"f", "small", "big"}},
        {{K::size, false},
         {row("b", true), row("a", true), row("one", false, 1), row("two", false, 2)},
         {"a", "b", "two", "one"}},
        {{K::modified, true},
         {row("late", false, 0, at(5)), row("none"), row("b-same", false, 0, at(1)), row("a-same", false, 0, at(1)),
          row("d", true)},
         {"d", "none", "a-same", "b-same", "late"}},
        {{K::modified, false},
         {row("none"), row("late", false, 0, at(5)), row("b-same", false, 0, at(1)), row("a-same", false, 0, at(1)),
          row("d", true)},
         {"d", "late", "a-same", "b-same", "none"}},
    };
    for (const Case& c : cases) {
        const QStringList got = sortedNames(c.rows, c.sort);
        EXPECT_EQ(got, c.expected) << fileSortKeyText(c.sort.key).toStdString() << " " << c.sort.ascending << ": "
                                   << got.join(',').toStdString();
        // Folders first, whatever the key.
        QList<RemoteRow> mixed = c.rows;
        // Appended last, so the row's place in the input cannot help it. In each case the last
        // expected name is a file, which makes it a valid mark that the folder has to come before.
        mixed.append(row("~folder", true));
        const QStringList withFolder = sortedNames(mixed, c.sort);
        EXPECT_LT(withFolder.indexOf("~folder"), withFolder.indexOf(c.expected.last()));
    }
}

// Two names are equivalent when neither sorts before the other, hence the question in both
// directions. The pairs with beta show that case is ignored rather than ranked: by character code
// "alpha" would follow "Beta", since "a" is 97 and "B" is 66.
TEST_F(Order, CaseDoesNotDecideAndKeysHaveTheirTexts) {
    const FileSort byName;
    const QCollator collator = listingCollator();
    // "alpha" and "Alpha" compare as equal in both orders of asking.
    EXPECT_FALSE(byName.inIncreasingOrder(row("alpha"), row("Alpha"), collator));
    EXPECT_FALSE(byName.inIncreasingOrder(row("Alpha"), row("alpha"), collator));
    EXPECT_TRUE(byName.inIncreasingOrder(row("Alpha"), row("beta"), collator));
    EXPECT_TRUE(byName.inIncreasingOrder(row("alpha"), row("Beta"), collator));
    // Unlike file names, key texts are matched with their case, and an unknown text gives an empty
    // optional instead of a fallback key.
    EXPECT_EQ(fileSortKeyFromText("modified"), FileSortKey::modified);
    EXPECT_FALSE(fileSortKeyFromText("Modified").has_value());
}

TEST(BrowserModel, SettersNotifyOnlyChanges) {
    QTemporaryDir dir;
    // Declared before the model that gets its address, so it is destroyed after it. The temporary
    // folder in turn outlives both.
    DefaultsSuite defaults(dir.filePath("standard.json"));
    FileBrowserModel model(nullptr, &defaults);
    EXPECT_EQ(model.remoteSort(), (FileSort{FileSortKey::name, true}));
    EXPECT_TRUE(model.remoteStack().isEmpty());
    EXPECT_FALSE(model.remoteSelection().has_value());
    EXPECT_TRUE(model.transfers()->jobs().isEmpty());

    QSignalSpy stack(&model, &FileBrowserModel::remoteStackChanged);
    const QList<Crumb> bar = {{"host", "/"}, {"data", "/data"}};
    model.setRemoteStack(bar);
    // A separately built list with equal crumbs. It emits nothing, so the setter compares contents
    // and not shared storage.
    model.setRemoteStack(QList<Crumb>{{"host", "/"}, {"data", "/data"}});
    EXPECT_EQ(stack.count(), 1);
    // Only the title's case differs while the path is the same, and that already counts as a
    // change.
    model.setRemoteStack({{"host", "/"}, {"Data", "/data"}});
    EXPECT_EQ(stack.count(), 2);

    QSignalSpy selection(&model, &FileBrowserModel::remoteSelectionChanged);
    model.setRemoteSelection(QStringLiteral("/data/a"));
    model.setRemoteSelection(QStringLiteral("/data/a"));
    EXPECT_EQ(selection.count(), 1);
    // Clearing a set selection is a change like any other, so the count goes from 1 to 2.
    model.setRemoteSelection(std::nullopt);
    EXPECT_EQ(selection.count(), 2);

    QSignalSpy sort(&model, &FileBrowserModel::remoteSortChanged);
    // Equal to the initial sort checked above, so even the first call of the setter stays silent.
    model.setRemoteSort({FileSortKey::name, true});
    EXPECT_EQ(sort.count(), 0);
    model.setRemoteSort({FileSortKey::name, false});
    EXPECT_EQ(sort.count(), 1);

    QSignalSpy local(&model, &FileBrowserModel::localSelectionChanged);
    model.setLocalSelection(QUrl::fromLocalFile("/tmp/a"));
    model.setLocalSelection(QUrl::fromLocalFile("/tmp/a"));
    EXPECT_EQ(local.count(), 1);
    // The parent row's marker must not be mistaken for a real entry. toLocalFile() is empty for a
    // URL that is not a local file, so not even a file at /orvel-parent:up has an equal URL.
    EXPECT_NE(localParentRowMarker(), QUrl::fromLocalFile("/orvel-parent:up"));
    EXPECT_TRUE(localParentRowMarker().toLocalFile().isEmpty());
}

// Identity and equality are separate here. A new size keeps the id, so the row can still be
// recognised, but it makes the rows unequal and changes the hash. A missing date is part of the
// value as well: it differs from any set date and equals another missing one.
TEST(BrowserModel, RowEqualityAndIdentity) {
    const RemoteRow a = row("a.txt", false, 1, at(1));
    RemoteRow bigger = a;
    bigger.size = 2;
    EXPECT_NE(a, bigger);
    EXPECT_EQ(a.id(), bigger.id());
    EXPECT_NE(qHash(a), qHash(bigger));
    RemoteRow undated = a;
    undated.modified.reset();
    EXPECT_NE(a, undated);
    EXPECT_EQ(undated, row("a.txt", false, 1));
    EXPECT_EQ(qHash(Crumb{"a", "/a"}), qHash(Crumb{"a", "/a"}));
}

TEST(DragItems, EncodeDecodeAndMime) {
    const QUuid id = QUuid::createUuid();
    const RemoteDragItem folder{"/data/build", "build", 0, true, id};
    const QByteArray json = folder.toJson();
    const auto decoded = RemoteDragItem::fromJson(json);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, folder);
    // QUuid writes lower-case digits, so the upper case is the encoder's own choice. The next text
    // carries the id in lower case and is decoded too.
    EXPECT_TRUE(json.contains(id.toString(QUuid::WithoutBraces).toUpper().toUtf8())) << json.toStdString();
    EXPECT_TRUE(json.contains("\"isDirectory\":true"));

    // The size is 2^53 + 1, the first whole number a double cannot hold. Read through a double it
    // would become 9007199254740992, so the decoder has to keep integers exact.
    const QByteArray big = R"({"path":"/p","name":"p","size":9007199254740993,"isDirectory":false,"connectionID":")" +
                           id.toString(QUuid::WithoutBraces).toUtf8() + R"(","extra":[1,2]})";
    const auto exact = RemoteDragItem::fromJson(big);
    ASSERT_TRUE(exact) << "extra keys are ignored";
    EXPECT_EQ(exact->size, 9007199254740993LL);

    // In order: no connection id, a size given as text, a number for the boolean, a malformed id,
    // text that is not JSON, and an array in place of the object. Types are not converted: "1" is
    // no size and 0 is not false.
    const QList<QByteArray> refused = {
        R"({"path":"/p","name":"p","size":1,"isDirectory":false})",
        R"({"path":"/p","name":"p","size":"1","isDirectory":false,"connectionID":")" +
            id.toString(QUuid::WithoutBraces).toUtf8() + "\"}",
        R"({"path":"/p","name":"p","size":1,"isDirectory":0,"connectionID":")" +
            id.toString(QUuid::WithoutBraces).toUtf8() + "\"}",
        R"({"path":"/p","name":"p","size":1,"isDirectory":false,"connectionID":"not-a-uuid"})",
        "not json",
        "[]",
    };
    for (const QByteArray& text : refused) EXPECT_FALSE(RemoteDragItem::fromJson(text)) << text.toStdString();

    const RemoteDragItem file{"/data/a.txt", "a.txt", 12, false, id};
    std::unique_ptr<QMimeData> data(RemoteDragItems::mimeData({folder, file}));
    EXPECT_TRUE(data->hasFormat(RemoteDragItems::mimeType));
    // One item per line, so each item's JSON must itself contain no line break. Pretty-printed
    // JSON would yield more than two parts here.
    const QStringList lines = data->text().split('\n');
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(RemoteDragItem::fromJson(lines.at(1).toUtf8()), file);
    const auto back = RemoteDragItems::fromMimeData(data.get());
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, (QList<RemoteDragItem>{folder, file}));
    // Plain text alone is not a drop of remote items.
    QMimeData plain;
    // The text is valid JSON for one item, so it is refused for lacking the items' own MIME type
    // and not for its content.
    plain.setText(QString::fromUtf8(file.toJson()));
    EXPECT_FALSE(RemoteDragItems::fromMimeData(&plain));
}

}  // namespace

}  // namespace browser_model_test
