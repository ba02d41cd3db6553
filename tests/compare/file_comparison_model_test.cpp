// The text comparison's model on real files: change blocks and rebuilding a side, bounded
// loading, recomputation runs and their order, copying, saving, reverting and patches.
#include "CompareTestFiles.h"
#include "common/prefs/DefaultsSuite.h"
#include "compare/CompareEditState.h"
#include "compare/FileComparisonModel.h"
#include "compare/FileComparisonModelTesting.h"
#include "compare/diff/UnifiedPatch.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace file_comparison_model_test {

// Returns void because a fatal assertion needs that. A failure leaves this helper only; the
// calling test goes on. Callers pass paths whose folder they have not created, such as a/file.txt.
void put(const QString& path, const QByteArray& bytes) {
    ASSERT_TRUE(writeTestFile(path, bytes)) << path.toStdString();
}

QByteArray contents(const QString& path) { return readTestFile(path); }

// Produces the comparison a caller would hand to the model. A path with nothing behind it counts
// as empty bytes, so one-sided pairs can be compared too.
FileComparison engineComparison(const QString& left, const QString& right) {
    return CompareEngine::compareFiles(QFileInfo::exists(left) ? contents(left) : QByteArray(),
                                       QFileInfo::exists(right) ? contents(right) : QByteArray());
}

// A temporary folder with two sides and a preferences file of its own, so settings do not leak
// between tests. dir comes first because the members after it are initialised from it. The models
// made here refer back to the fixture through their onSaved callback, so the fixture must outlive
// them; tests declare it before the model.
struct Fixture {
    QTemporaryDir dir;
    DefaultsSuite suite{dir.filePath("defaults.json")};
    QString a = dir.filePath("a/file.txt");
    QString b = dir.filePath("b/file.txt");
    // Counts the onSaved calls, which lets a test tell a completed save from a failed one.
    int saved = 0;

    // Writes both files before opening, so that the comparison computed in open() and the texts
    // the model loads later come from the same bytes.
    std::unique_ptr<FileComparisonModel> model(const QByteArray& left, const QByteArray& right,
                                               FileComparisonSetup setup = {}) {
        put(a, left);
        put(b, right);
        return open(std::move(setup));
    }
    // Fills in the paths the caller left unset, but replaces any comparison and onSaved it was
    // given. A test that needs an outdated or foreign comparison therefore builds
    // FileComparisonModel itself.
    std::unique_ptr<FileComparisonModel> open(FileComparisonSetup setup = {}) {
        if (!setup.left) setup.left = a;
        if (!setup.right) setup.right = b;
        setup.comparison = engineComparison(*setup.left, *setup.right);
        setup.onSaved = [this] { ++saved; };
        return std::make_unique<FileComparisonModel>(std::move(setup), suite);
    }
};

// Starts the model (or waits for the run already started) until a run has settled.
bool settle(FileComparisonModel& model) {
    // The spy is connected before start(), so a signal sent during that call is recorded as well.
    // If no run is going afterwards there is nothing to wait for and the result is true; otherwise
    // the wait runs the event loop and gives false after five seconds.
    QSignalSpy settled(&model, &FileComparisonModel::runSettled);
    model.start();
    return !model.running() || settled.wait(5000);
}

// Flattens rows to their kind and two lines, so a failed comparison prints readable text. Other
// fields of a row do not take part.
QString rowsText(const QList<AlignedRow>& rows) {
    QStringList out;
    for (const AlignedRow& row : rows)
        out << QString::number(int(row.kind)) + ":" + row.oldLine() + "|" + row.newLine();
    return out.join(", ");
}

TEST(FileComparisonBlocks, BlocksAreMaximalRunsOfChangedRows) {
    const auto row = [](RowKind kind) { return AlignedRow{kind, {}, {}, 0, 0}; };
    // Blocks are half-open index pairs: {1, 3} covers rows 1 and 2, a Delete and an Insert in one
    // run. The Fold at row 5 ends a run just as an Equal row does, so rows 4 and 6 form two blocks
    // instead of one.
    const QList<AlignedRow> rows{row(RowKind::Equal),   row(RowKind::Delete), row(RowKind::Insert), row(RowKind::Equal),
                                 row(RowKind::Replace), row(RowKind::Fold),   row(RowKind::Insert)};
    using Blocks = QList<FileComparisonModel::Block>;
    EXPECT_EQ(FileComparisonModel::changeBlocks(rows), (Blocks{{1, 3}, {4, 5}, {6, 7}}));
    EXPECT_TRUE(FileComparisonModel::changeBlocks({}).isEmpty());
    EXPECT_TRUE(FileComparisonModel::changeBlocks({row(RowKind::Equal)}).isEmpty());
}

// Aligns the two texts, picks one block and rebuilds the target side from the rows with that block
// taken from the other side. The lines outside the block have to come from the target itself.
TEST(FileComparisonBlocks, ApplyingAChangeRebuildsTheTargetByteForByte) {
    struct Case {
        const char* name;
        QString left, right;
        DiffOptions options;
        // Index into the blocks of the aligned rows, counted from 0.
        int block;
        // The side that is rebuilt: B when true, A when false.
        bool intoB;
        QString expected;
    };
    DiffOptions whitespace;
    whitespace.ignoreWhitespace = true;
    // In "the second block only" the blocks are 2/X and 5/Y; taking block 1 into A turns 5 into Y
    // and leaves 2 alone. In the whitespace case "  a" and "a" share an unchanged row, so B keeps
    // "a" without the indent while its "new" becomes "old".
    const Case cases[] = {
        {"replace into A, CR ends, no final LF",
         "one\r\ntwo\r\nthree",
         "one\r\nTWO\r\nthree",
         {},
         0,
         false,
         "one\r\nTWO\r\nthree"},
        {"replace into A keeps A's final LF",
         "one\ntwo\nthree\n",
         "one\nTWO\nthree",
         {},
         0,
         false,
         "one\nTWO\nthree\n"},
        {"deleted rows into B insert them", "a\nx\ny\nb\n", "a\nb\n", {}, 0, true, "a\nx\ny\nb\n"},
        {"deleted rows into A remove them", "a\nx\ny\nb\n", "a\nb\n", {}, 0, false, "a\nb\n"},
        {"the second block only", "1\n2\n3\n4\n5\n6\n", "1\nX\n3\n4\nY\n6\n", {}, 1, false, "1\n2\n3\n4\nY\n6\n"},
        {"whitespace on: B keeps its own spelling", "  a\nold\n  c\n", "a\nnew\nc\n", whitespace, 0, true,
         "a\nold\nc\n"},
    };
    for (const Case& c : cases) {
        const QList<AlignedRow> rows = alignedRows(c.left, c.right, c.options);
        const auto blocks = FileComparisonModel::changeBlocks(rows);
        // Fatal, because the next line indexes the list with c.block.
        ASSERT_GT(blocks.size(), c.block) << c.name;
        EXPECT_EQ(FileComparisonModel::applyingChange(blocks[c.block], rows, c.intoB), c.expected) << c.name;
    }
}

TEST(FileComparisonLoading, SidesAreReadBoundedAndDecoded) {
    QTemporaryDir dir;
    const QString latin = dir.filePath("latin.txt");
    // A lone E9 byte followed by a line feed is not valid UTF-8, so this file has to be read as
    // Latin-1. The other one spells the same letter as C3 A9; both must decode to equal text and
    // differ in the recorded encoding alone.
    put(latin, "caf\xe9\n");
    const QString utf8 = dir.filePath("utf8.txt");
    put(utf8, "caf\xc3\xa9\n");
    const auto loaded = FileComparisonModel::loadTexts(latin, utf8);
    ASSERT_TRUE(loaded.first && loaded.second);
    EXPECT_EQ(loaded.first->text, QString::fromUtf8("caf\u00e9\n"));
    EXPECT_EQ(loaded.first->encoding, TextEncoding::isoLatin1);
    EXPECT_EQ(loaded.second->text, QString::fromUtf8("caf\u00e9\n"));
    EXPECT_EQ(loaded.second->encoding, TextEncoding::utf8);

    // A path that does not exist and a side without a path both load as empty UTF-8 text. That is
    // different from a refused file, for which the side itself is empty.
    const auto missing = FileComparisonModel::loadTexts(dir.filePath("gone.txt"), std::nullopt);
    ASSERT_TRUE(missing.first && missing.second);
    EXPECT_EQ(missing.first->text, "");
    EXPECT_EQ(missing.first->encoding, TextEncoding::utf8);
    EXPECT_EQ(missing.second->text, "");

    // A FIFO is refused at once instead of waiting for a writer; a file over the limit is not read.
    const QString fifo = dir.filePath("fifo");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString large = dir.filePath("large.txt");
    // One byte over the limit is refused and exactly the limit is loaded, which pins the bound as
    // inclusive.
    put(large, QByteArray(CompareEngine::kMaxAlignedBytes + 1, 'x'));
    const QString atLimit = dir.filePath("limit.txt");
    put(atLimit, QByteArray(CompareEngine::kMaxAlignedBytes, 'x'));
    EXPECT_FALSE(FileComparisonModel::loadTexts(fifo, utf8).first);
    EXPECT_FALSE(FileComparisonModel::loadTexts(utf8, large).second);
    EXPECT_TRUE(FileComparisonModel::loadTexts(atLimit, utf8).first);
    // A folder is refused like the FIFO, not treated as an empty file.
    EXPECT_FALSE(FileComparisonModel::loadTexts(dir.path(), utf8).first);
}

TEST(FileComparisonRuns, OptionsRecomputeAndCleanTextsShowTheGivenComparison) {
    Fixture f;
    // The sides differ in the space after b alone: one changed line when compared exactly, none
    // once whitespace is ignored.
    auto model = f.model("a\nb \nc\n", "a\nb\nc\n");
    ASSERT_TRUE(settle(*model));
    ASSERT_TRUE(model->texts());
    // With default options and no edits nothing is recomputed, so current() stays empty and the
    // comparison handed in is what is shown.
    EXPECT_FALSE(model->current());
    EXPECT_EQ(model->displayedChangedLines(), 1);

    DiffOptions whitespace;
    whitespace.ignoreWhitespace = true;
    // Connected before setOptions(), so the settling of the run it starts cannot be missed.
    QSignalSpy settled(model.get(), &FileComparisonModel::runSettled);
    model->setOptions(whitespace);
    ASSERT_TRUE(settled.wait(5000));
    ASSERT_TRUE(model->current());
    EXPECT_EQ(model->displayedChangedLines(), 0);
    EXPECT_EQ(model->key(), (RecomputeKey{whitespace, 0}));
    // Another model on the same suite follows the shared setting.
    auto other = f.open();
    EXPECT_TRUE(other->options().ignoreWhitespace);

    // Going back to the default options drops the recomputed result, and the comparison from the
    // setup is shown again.
    model->setOptions({});
    ASSERT_TRUE(settle(*model));
    EXPECT_FALSE(model->current());
    EXPECT_EQ(model->displayed(), model->setup().comparison);
}

TEST(FileComparisonRuns, AnOpenedFoldStaysAcrossRestylingAndClosesWithNewRows) {
    Fixture f;
    QByteArray left, right;
    // Only the first and last lines differ. The 18 equal lines between them are long enough to
    // leave one fold in the drawn rows.
    for (int k = 0; k < 20; ++k) {
        left += QByteArray::number(k) + "\n";
        right += (k == 0 || k == 19 ? QByteArray("x") : QByteArray::number(k)) + "\n";
    }
    auto model = f.model(left, right);
    ASSERT_TRUE(settle(*model));
    // Gives the ID of the first fold, or -1 when no row is a fold; the tests below rely on real
    // IDs not being negative.
    const auto foldOf = [](const QList<AlignedRow>& rows) {
        const auto it =
            std::find_if(rows.cbegin(), rows.cend(), [](const AlignedRow& r) { return r.kind == RowKind::Fold; });
        return it == rows.cend() ? -1 : it->foldID;
    };
    const int fold = foldOf(model->drawnRows());
    ASSERT_GE(fold, 0);
    model->expandFold(fold);
    EXPECT_EQ(foldOf(model->drawnRows()), -1);
    // Style and collapsing change how the rows are drawn, not the rows, so the opened fold must
    // stay open through both.
    model->setStyle(DiffStyle::SideBySide);
    model->setCollapse(true);
    EXPECT_EQ(model->style(), DiffStyle::SideBySide);
    EXPECT_EQ(foldOf(model->drawnRows()), -1);
    // Ignoring case makes no difference to digits against "x", yet it starts a new run. The new
    // rows come with closed folds, and the same fold ID shows up again.
    DiffOptions kase;
    kase.ignoreCase = true;
    QSignalSpy settled(model.get(), &FileComparisonModel::runSettled);
    model->setOptions(kase);
    ASSERT_TRUE(settled.wait(5000));
    EXPECT_TRUE(model->expandedFolds().isEmpty());
    EXPECT_EQ(foldOf(model->drawnRows()), fold);
}

// Each change is announced by its own signal, so a view redraws only what changed; changed()
// follows every one of them.
TEST(FileComparisonRuns, EachChangeIsAnnouncedByItsOwnSignal) {
    Fixture f;
    QByteArray left, right;
    for (int k = 0; k < 20; ++k) {
        left += QByteArray::number(k) + "\n";
        right += (k == 0 || k == 19 ? QByteArray("x") : QByteArray::number(k)) + "\n";
    }
    auto model = f.model(left, right);
    ASSERT_TRUE(settle(*model));
    QSignalSpy settings(model.get(), &FileComparisonModel::settingsChanged);
    QSignalSpy rows(model.get(), &FileComparisonModel::rowsChanged);
    QSignalSpy folds(model.get(), &FileComparisonModel::foldsChanged);
    QSignalSpy errors(model.get(), &FileComparisonModel::saveErrorChanged);
    QSignalSpy changed(model.get(), &FileComparisonModel::changed);
    // The order is settings, rows, folds, errors, changed; the expected lists below depend on it.
    const auto counts = [&] {
        return std::vector<qsizetype>{settings.size(), rows.size(), folds.size(), errors.size(), changed.size()};
    };
    const auto reset = [&] {
        for (QSignalSpy* spy : {&settings, &rows, &folds, &errors, &changed}) spy->clear();
    };

    // Held in a local because firstFold points into this list and is still used after expandFold()
    // has changed what the model draws.
    const QList<AlignedRow> drawn = model->drawnRows();
    const auto firstFold =
        std::find_if(drawn.cbegin(), drawn.cend(), [](const AlignedRow& r) { return r.kind == RowKind::Fold; });
    ASSERT_NE(firstFold, drawn.cend());
    model->expandFold(firstFold->foldID);
    EXPECT_EQ(counts(), (std::vector<qsizetype>{0, 0, 1, 0, 1}));
    model->expandFold(firstFold->foldID);  // already open: nothing
    EXPECT_EQ(counts(), (std::vector<qsizetype>{0, 0, 1, 0, 1}));

    reset();
    model->setStyle(DiffStyle::SideBySide);
    // Accepts the signal whether it was sent inside setStyle() or comes later through the event
    // loop.
    if (settings.isEmpty()) ASSERT_TRUE(settings.wait(5000));
    EXPECT_EQ(settings.size(), 1);
    EXPECT_EQ(rows.size(), 0);
    EXPECT_EQ(folds.size(), 0);

    reset();
    ASSERT_TRUE(model->copyChange(0, false));
    // At least one, since the copy and the run that follows it may each announce rows.
    EXPECT_GE(rows.size(), 1);
    EXPECT_EQ(folds.size() + errors.size() + settings.size(), 0);
    // Lets the run started by the copy finish here, so that its signals do not fall into the
    // counts of the next step.
    ASSERT_TRUE(settle(*model));

    // A cannot be written: a folder stands where its file was.
    reset();
    QFile::remove(f.a);
    ASSERT_TRUE(QDir().mkpath(f.a));
    EXPECT_FALSE(model->saveTexts());
    // A failed save sends the error signal and changed(), and nothing about rows, folds or
    // settings.
    EXPECT_EQ(counts(), (std::vector<qsizetype>{0, 0, 0, 1, 1}));
    model->clearSaveError();
    // Clearing the error is a change too. The spies were not reset in between, so the counts go
    // from one to two.
    EXPECT_EQ(counts(), (std::vector<qsizetype>{0, 0, 0, 2, 2}));
}

TEST(FileComparisonRuns, AnOvertakenRunNeverReplacesTheNewerRows) {
    Fixture f;
    // Under "whitespace" one row differs in case; under "case" one row differs in spacing.
    auto model = f.model("Alpha\nbeta \n", "alpha\nbeta\n");
    ASSERT_TRUE(settle(*model));
    // Two semaphores hold the first run at a known point: entered tells the test that the run has
    // reached the gate, release lets it go on.
    QSemaphore release;
    QSemaphore entered;
    // Matches the whitespace run alone, so the later case run passes straight through and can
    // finish first. The lambda captures both semaphores by reference, so it has to be taken out
    // again before they go out of scope.
    setFileComparisonAlignGateForTesting([&](const DiffOptions& options) {
        if (options.ignoreWhitespace && !options.ignoreCase) {
            entered.release();
            release.acquire();
        }
    });
    QSignalSpy settled(model.get(), &FileComparisonModel::runSettled);
    QSignalSpy dropped(model.get(), &FileComparisonModel::runDropped);
    DiffOptions whitespace;
    whitespace.ignoreWhitespace = true;
    model->setOptions(whitespace);
    // This blocks the test's own thread without running its event loop, so it can succeed only if
    // the gate is reached on another thread.
    ASSERT_TRUE(entered.tryAcquire(1, 5000));
    DiffOptions kase;
    kase.ignoreCase = true;
    model->setOptions(kase);
    // The case run settles while the whitespace run is still held, which makes the older run the
    // last to finish.
    ASSERT_TRUE(settled.wait(5000));
    const QString newer = rowsText(model->displayedRows());
    EXPECT_EQ(newer, rowsText(alignedRows("Alpha\nbeta \n", "alpha\nbeta\n", kase)));
    release.release();
    // The released run must end as dropped: the rows stay those of the case options and the
    // settled count stays at one.
    ASSERT_TRUE(dropped.wait(5000));
    EXPECT_EQ(rowsText(model->displayedRows()), newer);
    EXPECT_EQ(settled.count(), 1);
    setFileComparisonAlignGateForTesting({});
}

// The comparison is made while both files are small, then B grows by the time the model loads it.
// Neither text is kept in that case, so the given comparison stays on display and copying is
// refused.
TEST(FileComparisonRuns, AFileGrownPastTheLimitIsNotLoaded) {
    Fixture f;
    put(f.a, "one\n");
    put(f.b, "two\n");
    FileComparisonSetup setup;
    setup.left = f.a;
    setup.right = f.b;
    setup.comparison = engineComparison(f.a, f.b);
    put(f.b, QByteArray(CompareEngine::kMaxAlignedBytes + 1, 'y'));
    // Built directly, because Fixture::open() would compare the files again after B has grown.
    FileComparisonModel model(setup, f.suite);
    ASSERT_TRUE(settle(model));
    EXPECT_FALSE(model.texts());
    EXPECT_EQ(model.displayed(), setup.comparison);
    EXPECT_FALSE(model.canCopyInto(false));
    EXPECT_FALSE(model.copyChange(0, false));
    EXPECT_FALSE(model.unsavedSides());
}

TEST(FileComparisonRuns, ATextComparisonHandedInAfterAnotherKindLoadsTheTexts) {
    Fixture f;
    put(f.a, "one\n");
    put(f.b, "two\n");
    FileComparisonSetup setup;
    setup.left = f.a;
    setup.right = f.b;
    // A comparison that has no rows to edit: the model settles without loading texts, although
    // both files are small and readable.
    setup.comparison = FileComparison{FileComparison::TooLarge{false}};
    FileComparisonModel model(setup, f.suite);
    ASSERT_TRUE(settle(model));
    EXPECT_FALSE(model.texts());
    QSignalSpy settled(&model, &FileComparisonModel::runSettled);
    // Replacing it with a text comparison has to start a load by itself; the test does not call
    // start() again.
    model.setComparison(engineComparison(f.a, f.b));
    ASSERT_TRUE(settled.wait(5000));
    ASSERT_TRUE(model.texts());
    EXPECT_TRUE(model.canCopyInto(false));
}

TEST(FileComparisonCopy, CopiesFollowTheCurrentChangeAndRefuseStaleRows) {
    Fixture f;
    // Two single-line blocks, 2/X and 8/Y, with equal lines between them.
    auto model = f.model("1\n2\n3\n4\n5\n6\n7\n8\n9\n", "1\nX\n3\n4\n5\n6\n7\nY\n9\n");
    ASSERT_TRUE(settle(*model));
    // No current change: the first block.
    EXPECT_TRUE(model->copyCurrentChange(std::nullopt, false));
    // A copy raises the revision at once, while the rows wait for the next run. Until that run
    // settles, rowsCurrent() is false and further copies are refused.
    EXPECT_EQ(model->revision(), 1);
    EXPECT_FALSE(model->rowsCurrent());
    // The rows still show the old texts: a copy now would drop the first one.
    EXPECT_FALSE(model->canCopyInto(false));
    EXPECT_FALSE(model->copyChange(1, false));
    ASSERT_TRUE(settle(*model));
    ASSERT_TRUE(model->rowsCurrent());
    EXPECT_EQ(model->texts()->left, "1\nX\n3\n4\n5\n6\n7\n8\n9\n");
    EXPECT_EQ(model->unsavedSides(), "A");
    // Past the last block: the last one (one block remains).
    EXPECT_TRUE(model->copyCurrentChange(7, true));
    ASSERT_TRUE(settle(*model));
    // The first copy gave A the X, so 8/Y is the one block left. Index 7 falls back to it, and B
    // gets the 8 from A.
    EXPECT_EQ(model->texts()->right, "1\nX\n3\n4\n5\n6\n7\n8\n9\n");
    EXPECT_EQ(model->unsavedSides(), "A and B");
    EXPECT_EQ(model->displayedChangedLines(), 0);
    EXPECT_FALSE(model->copyCurrentChange(std::nullopt, true));  // no blocks left

    // A read-only right side refuses copies into B, but can still serve as the source for copies
    // into A.
    FileComparisonSetup readOnly;
    readOnly.rightReadOnly = true;
    auto downloaded = f.model("a\n", "b\n", readOnly);
    ASSERT_TRUE(settle(*downloaded));
    EXPECT_FALSE(downloaded->canCopyInto(true));
    EXPECT_FALSE(downloaded->copyChange(0, true));
    EXPECT_TRUE(downloaded->canCopyInto(false));
}

TEST(FileComparisonSave, EachSideIsWrittenInItsEncodingAndPublished) {
    Fixture f;
    // Declared before the model so that it outlives it; the model reports its unsaved sides here,
    // and the state passes them on to the window's windowModified property.
    CompareEditState state;
    QObject window;
    state.setWindow(&window);
    FileComparisonSetup setup;
    setup.editState = &state;
    // Neither the file nor the folder new/ exists, so the save has to create both.
    setup.right = f.dir.filePath("new/only-a.txt");  // not there yet: an empty side
    put(f.a, "caf\xe9\nline\n");
    auto model = f.open(setup);
    ASSERT_TRUE(settle(*model));
    EXPECT_FALSE(state.unsaved());
    EXPECT_EQ(model->texts()->leftEncoding, TextEncoding::isoLatin1);
    // B is empty, so the whole of A is one block and this copies all of its text.
    ASSERT_TRUE(model->copyChange(0, true));
    EXPECT_EQ(state.unsaved(), "B");
    EXPECT_TRUE(window.property("windowModified").toBool());
    ASSERT_TRUE(settle(*model));
    EXPECT_TRUE(model->saveTexts());
    EXPECT_EQ(f.saved, 1);
    // B had no bytes to take an encoding from and counts as UTF-8. The letter that is one byte E9
    // in A is therefore written as C3 A9, not copied over raw.
    EXPECT_EQ(contents(*setup.right), QByteArray::fromStdString("caf\xc3\xa9\nline\n"));
    EXPECT_FALSE(state.unsaved());
    EXPECT_FALSE(window.property("windowModified").toBool());
    // The saved files no longer match the comparison handed in: no copying until a fresh one.
    ASSERT_TRUE(settle(*model));
    EXPECT_FALSE(model->rowsCurrent());
    // A comparison of the saved files brings the rows up to date without another run, and it shows
    // no changed line.
    model->setComparison(engineComparison(f.a, *setup.right));
    EXPECT_TRUE(model->rowsCurrent());
    EXPECT_EQ(model->displayedChangedLines(), 0);
}

// A side read with a byte-order mark is written back with it; the mark is not a line change.
TEST(FileComparisonSave, ASaveKeepsTheByteOrderMark) {
    Fixture f;
    auto model = f.model("\xEF\xBB\xBFone\ntwo\n", "\xEF\xBB\xBFone\nTWO\n");
    ASSERT_TRUE(settle(*model));
    EXPECT_EQ(model->displayedChangedLines(), 1);
    ASSERT_TRUE(model->copyChange(0, true));
    ASSERT_TRUE(settle(*model));
    EXPECT_TRUE(model->saveTexts());
    EXPECT_EQ(contents(f.b), QByteArray("\xEF\xBB\xBFone\ntwo\n"));
    // A was not a target of the copy, so its bytes must be what they were, mark included.
    EXPECT_EQ(contents(f.a), QByteArray("\xEF\xBB\xBFone\ntwo\n"));
}

// A file that starts with two marks keeps both through a save.
TEST(FileComparisonSave, ASaveKeepsTwoByteOrderMarks) {
    Fixture f;
    auto model = f.model("\xEF\xBB\xBF\xEF\xBB\xBFone\ntwo\n", "\xEF\xBB\xBF\xEF\xBB\xBFone\nTWO\n");
    ASSERT_TRUE(settle(*model));
    ASSERT_TRUE(model->copyChange(0, true));
    ASSERT_TRUE(settle(*model));
    EXPECT_TRUE(model->saveTexts());
    // All six mark bytes come back in front of the text; the second line is the one thing the copy
    // changed.
    EXPECT_EQ(contents(f.b), QByteArray("\xEF\xBB\xBF\xEF\xBB\xBFone\ntwo\n"));
}

// "Identical" is said only of equal bytes; what the rows cannot show is named.
TEST(FileComparisonRuns, ADifferenceTheRowsCannotShowIsNamed) {
    // The same letter as one code point, and below as a plain e with a combining accent. They look
    // alike but have different bytes.
    const QByteArray nfc = QString::fromUtf8("caf\u00e9\n").toUtf8();
    const QByteArray nfd = QString::fromUtf8("caf\u00e9\n").normalized(QString::NormalizationForm_D).toUtf8();
    // note is the explanation expected when the rows show no change; without a value the two sides
    // are byte for byte equal.
    const struct {
        QByteArray left, right;
        std::optional<QString> note;
    } cases[] = {
        {"same\n", "same\n", std::nullopt},
        {"\xEF\xBB\xBFsame\n", "same\n", QStringLiteral("The files differ only in their byte-order mark")},
        {"caf\xe9\n", "caf\xc3\xa9\n", QStringLiteral("The files differ only in their encoding")},
        {nfc, nfd, QStringLiteral("The files differ only in their Unicode normalisation")},
    };
    for (const auto& c : cases) {
        Fixture f;
        auto model = f.model(c.left, c.right);
        ASSERT_TRUE(settle(*model));
        // A case may also show its difference as changed rows, and then no note is asked for. The
        // else branch makes sure that this happens only to a pair that really differs, so "same"
        // against "same" would fail there.
        if (model->displayedChangedLines() == 0) {
            EXPECT_EQ(model->hiddenDifference(), c.note) << c.left.toStdString();
        } else {
            EXPECT_TRUE(c.note.has_value()) << c.left.toStdString();
        }
    }
}

TEST(FileComparisonSave, AFailedSaveKeepsEverySideDirtyAndWritesThemAllNextTime) {
    Fixture f;
    CompareEditState state;
    FileComparisonSetup setup;
    setup.editState = &state;
    auto model = f.model("1\nX\n3\n4\n5\n6\n7\n8\n9\n", "1\n2\n3\n4\n5\n6\n7\nY\n9\n", setup);
    ASSERT_TRUE(settle(*model));
    // The first copy gives B the X from A. After the run 8/Y is the only block left, again with
    // index 0, and the second copy gives A the Y. Both sides now hold the same text and both are
    // unsaved.
    ASSERT_TRUE(model->copyChange(0, true));
    ASSERT_TRUE(settle(*model));
    ASSERT_TRUE(model->copyChange(0, false));
    ASSERT_TRUE(settle(*model));
    EXPECT_EQ(model->unsavedSides(), "A and B");
    EXPECT_EQ(state.unsaved(), "A and B");
    // B cannot be written: a folder stands where its file was.
    QFile::remove(f.b);
    ASSERT_TRUE(QDir().mkpath(f.b));
    EXPECT_FALSE(model->saveTexts());
    EXPECT_TRUE(model->saveError());
    EXPECT_EQ(contents(f.a), "1\nX\n3\n4\n5\n6\n7\nY\n9\n");  // A was written first
    // A stays listed as unsaved although its file has been written: the sides become clean
    // together, when the whole save succeeds.
    EXPECT_EQ(model->unsavedSides(), "A and B");
    EXPECT_EQ(state.unsaved(), "A and B");
    EXPECT_EQ(f.saved, 0);
    // Two copies, two revisions. The failed save adds none and does not call onSaved.
    EXPECT_EQ(model->revision(), 2);
    model->clearSaveError();
    EXPECT_FALSE(model->saveError());
    // The next save writes A again as well.
    QFile::remove(f.a);
    // With A's file deleted as well, the check of its contents below passes only if this save
    // writes A again.
    ASSERT_TRUE(QDir(f.b).removeRecursively());
    EXPECT_TRUE(model->saveTexts());
    EXPECT_EQ(contents(f.a), "1\nX\n3\n4\n5\n6\n7\nY\n9\n");
    EXPECT_EQ(contents(f.b), "1\nX\n3\n4\n5\n6\n7\nY\n9\n");
    EXPECT_FALSE(model->unsavedSides());
    EXPECT_FALSE(state.unsaved());
    EXPECT_EQ(f.saved, 1);
    // A completed save raises the revision by one, just as a copy does.
    EXPECT_EQ(model->revision(), 3);
}

TEST(FileComparisonSave, ALatin1SideThatCannotHoldTheTextFails) {
    Fixture f;
    // E2 82 AC is the euro sign, U+20AC. Latin-1 ends at U+00FF, so A can hold the copied line as
    // text but cannot be saved in its own encoding.
    auto model = f.model("caf\xe9 one\nsame\n", QByteArray::fromStdString("\xe2\x82\xac two\nsame\n"));
    ASSERT_TRUE(settle(*model));
    ASSERT_EQ(model->texts()->leftEncoding, TextEncoding::isoLatin1);
    ASSERT_TRUE(model->copyChange(0, false));  // A gets "€ two"
    ASSERT_TRUE(settle(*model));
    EXPECT_FALSE(model->saveTexts());
    EXPECT_EQ(model->saveError(), "The text cannot be written in Latin-1.");
    EXPECT_EQ(model->unsavedSides(), "A");
    // The encoding check comes before any write: the old bytes are still in the file, and the side
    // stays unsaved.
    EXPECT_EQ(contents(f.a), "caf\xe9 one\nsame\n");
    EXPECT_EQ(f.saved, 0);
    EXPECT_EQ(model->revision(), 1);
    // Revert: the texts go and the next run reads the files again.
    put(f.a, "edited elsewhere\n");
    // The file has been changed from outside just before, so the text seen after the next run can
    // come only from a fresh read and not from a copy the model remembered.
    model->discardEdits();
    EXPECT_FALSE(model->texts());
    ASSERT_TRUE(settle(*model));
    EXPECT_EQ(model->texts()->left, "edited elsewhere\n");
    EXPECT_FALSE(model->unsavedSides());
}

TEST(FileComparisonSave, ClosingWithUnsavedSidesClearsTheRecord) {
    Fixture f;
    // Declared before the model so that it is still there when the model is destroyed at the end
    // and clears its record.
    CompareEditState state;
    FileComparisonSetup setup;
    setup.editState = &state;
    auto model = f.model("a\n", "b\n", setup);
    ASSERT_TRUE(settle(*model));
    model->copyChange(0, false);
    model->copyChange(0, true);  // refused: the rows lag
    EXPECT_EQ(state.unsaved(), "A");
    ASSERT_TRUE(settle(*model));
    // The state's discard reverts: the next run reads the file again.
    int ran = 0;
    // Answers the question at once with DontSave, standing in for a dialog. proceed() then has to
    // discard the edits and run the action once.
    state.setPresenter([](const CompareEditState::Question&, std::function<void(CompareEditState::Answer)> done) {
        done(CompareEditState::Answer::DontSave);
    });
    state.proceed("comparing again", [&] { ++ran; });
    EXPECT_EQ(ran, 1);
    EXPECT_FALSE(model->texts());
    ASSERT_TRUE(settle(*model));
    // The copied "b" was never saved, so reading the file again gives "a".
    EXPECT_EQ(model->texts()->left, "a\n");
    model->copyChange(0, true);
    EXPECT_EQ(state.unsaved(), "B");
    // Destroying the model with B unsaved must leave no entry behind, or the state would go on
    // reporting a side that nobody can save.
    model.reset();
    EXPECT_FALSE(state.unsaved());
}

TEST(FileComparisonPatch, LabelsHeadersAndFileNames) {
    QTemporaryDir dir;
    DefaultsSuite suite(dir.filePath("defaults.json"));
    // name labels the case in failures; pairName is what goes into the setup's name, the relative
    // path of an item in a folder comparison.
    struct Case {
        const char* name;
        QString left, right;
        std::optional<QString> pairName;
        QString header;
        QString fileName;
    };
    // Equal names on both sides give a git header, different names the plain --- and +++ lines.
    // The file name follows the new side, and slashes in a pair name become dashes: src/app/main.c
    // gives src-app-main.c.patch.
    const Case cases[] = {
        {"same names", "x/config.yml", "y/config.yml", std::nullopt, "diff --git a/config.yml b/config.yml\n",
         "config.yml.patch"},
        {"two names", "old.txt", "new.txt", std::nullopt, "--- a/old.txt\n+++ b/new.txt\n", "new.txt.patch"},
        {"folder item", "l/src/app/main.c", "r/src/app/main.c", QString("src/app/main.c"),
         "diff --git a/src/app/main.c b/src/app/main.c\n", "src-app-main.c.patch"},
    };
    for (const Case& c : cases) {
        put(dir.filePath(c.left), "one\n");
        put(dir.filePath(c.right), "two\n");
        FileComparisonSetup setup;
        setup.left = dir.filePath(c.left);
        setup.right = dir.filePath(c.right);
        setup.name = c.pairName;
        setup.comparison = engineComparison(*setup.left, *setup.right);
        FileComparisonModel model(setup, suite);
        // Asked before any run, when no texts are loaded yet, and again after settling: the header
        // must be the same in both states.
        EXPECT_TRUE(model.patchText().startsWith(c.header)) << c.name << "\n" << model.patchText().toStdString();
        EXPECT_EQ(model.patchFileName(), c.fileName) << c.name;
        ASSERT_TRUE(settle(model));
        EXPECT_TRUE(model.patchText().startsWith(c.header)) << c.name;
    }

    // A missing on disk and not edited: /dev/null on its side.
    put(dir.filePath("only/b.txt"), "new\n");
    FileComparisonSetup added;
    added.left = dir.filePath("only/a.txt");
    added.right = dir.filePath("only/b.txt");
    added.comparison = engineComparison(*added.left, *added.right);
    FileComparisonModel model(added, suite);
    ASSERT_TRUE(settle(model));
    EXPECT_TRUE(model.patchText().contains("--- /dev/null\n")) << model.patchText().toStdString();
    // Without any path there is no name to build on, so the general file name is used.
    FileComparisonSetup none;
    EXPECT_EQ(FileComparisonModel(none, suite).patchFileName(), "changes.patch");
}

TEST(FileComparisonPatch, TheExactTextsApplyWithGitAndPatch) {
    for (const bool sameName : {true, false}) {
        Fixture f;
        if (!sameName) f.b = f.dir.filePath("b/other.txt");
        DiffOptions all{true, true, true};
        // Set before the model is made, which picks its options up from the suite. Under them
        // "Alpha" with its CR and "beta" count as unchanged lines, yet the patch must still
        // contain those changes.
        f.suite.setBool(FileComparisonSettings::ignoreWhitespaceKey, true);
        f.suite.setBool(FileComparisonSettings::ignoreCaseKey, true);
        f.suite.setBool(FileComparisonSettings::ignoreLineEndingsKey, true);
        auto model = f.model("Alpha\r\nbeta\ngamma\n", "alpha\nbeta \ngamma\ndelta");
        ASSERT_TRUE(settle(*model));
        EXPECT_EQ(model->options(), all);
        const QString patch = model->patchText();
        ASSERT_FALSE(patch.isEmpty());
        QTemporaryDir work;
        const QString target = work.filePath(QFileInfo(f.a).fileName());
        put(target, contents(f.a));
        put(work.filePath("change.patch"), patch.toUtf8());
        QProcess tool;
        tool.setWorkingDirectory(work.path());
        // The git header goes to git apply. With two different names, patch is told which file to
        // change, and -p1 strips the a/ and b/ prefixes.
        if (sameName)
            tool.start("git", {"apply", "change.patch"});
        else
            tool.start("patch", {"-p1", "-i", "change.patch", QFileInfo(target).fileName()});
        ASSERT_TRUE(tool.waitForFinished(20000));
        EXPECT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString() << patch.toStdString();
        EXPECT_EQ(contents(target), contents(f.b)) << sameName;
    }
}

// Applies the patch (written as the export writes it) to a copy of `oldBytes` named file.txt,
// with GNU patch -p1 and with git apply; the result of each, or why it failed.
QMap<QString, QByteArray> applied(const QString& patch, const QByteArray& oldBytes) {
    QMap<QString, QByteArray> out;
    for (const QString& tool : {QStringLiteral("patch"), QStringLiteral("git")}) {
        // A new folder for each tool, so the second one starts from the old bytes and not from the
        // first one's result.
        QTemporaryDir work;
        put(work.filePath("file.txt"), oldBytes);
        // Uses the export's own encoding step, since the corpus has lines that are not valid
        // UTF-8.
        put(work.filePath("change.patch"), UnifiedPatch::encodeBytes(patch));
        QProcess p;
        p.setWorkingDirectory(work.path());
        // --force keeps patch from asking questions, which nobody could answer here; the process
        // would sit until the timeout.
        if (tool == QLatin1String("patch"))
            p.start("patch", {"-p1", "--quiet", "--force", "--no-backup-if-mismatch", "-i", "change.patch"});
        else
            p.start("git", {"apply", "change.patch"});
        // A tool that cannot be started, runs too long or exits with an error leaves its output as
        // the result. The caller's comparison with the new bytes then fails and shows that output.
        if (!p.waitForFinished(60000) || p.exitCode() != 0)
            out[tool] = "failed: " + p.readAllStandardOutput() + p.readAllStandardError();
        else
            out[tool] = contents(work.filePath("file.txt"));
    }
    return out;
}

// A generated corpus of pairs (UTF-8 and Latin-1 bytes, byte-order marks, bytes that are not
// UTF-8, CRLF and CR line ends, no final line feed) and the differences the text view cannot
// show (a mark, the encoding): the window's patch applies with patch and git apply and gives
// the new file byte for byte; with an edited side it gives what the save then writes.
TEST(FileComparisonPatch, TheWindowsPatchAppliesOnAGeneratedCorpus) {
    // Fixed pairs for the differences that matter most: a mark removed or added, a changed
    // encoding, bytes that are not UTF-8, two marks reduced to one, and Latin-1 text with CRLF
    // ends.
    QList<std::pair<QByteArray, QByteArray>> pairs = {
        {"\xef\xbb\xbfsame\n", "same\n"},
        {"same\n", "\xef\xbb\xbfsame\n"},
        {"caf\xc3\xa9\n", "caf\xe9\n"},
        {"a\xff\xfe b\n", "a\xff b\n"},
        {"\xef\xbb\xbf\xef\xbb\xbftwo marks\n", "\xef\xbb\xbftwo marks\n"},
        {"na\xefve\r\nline\r\n", "na\xefve\r\nLINE\r\n"},
    };
    const QList<QByteArray> ends = {"\n", "\r\n", "\r"};
    const QList<QByteArray> words = {"alpha", "caf\xc3\xa9", "caf\xe9", "na\xefve", "\xff\xfe", "plain text", ""};
    uint seed = 254;
    // A small generator with a fixed seed, relying on unsigned wrap-around. The upper bits are
    // used because the low bits of such a generator repeat after a short cycle.
    auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
    for (int k = 0; k < 40; ++k) {
        const QByteArray end = ends[int(next() % ends.size())];
        // Each side gets a mark in about one case out of four, independently of the other, so
        // pairs that differ in the mark occur as well.
        QByteArray oldText = next() % 4 == 0 ? QByteArray("\xef\xbb\xbf") : QByteArray();
        QByteArray newText = next() % 4 == 0 ? QByteArray("\xef\xbb\xbf") : QByteArray();
        const int lines = 1 + int(next() % 20);
        for (int l = 0; l < lines; ++l) {
            const QByteArray line = words[int(next() % words.size())] + ' ' + QByteArray::number(l);
            oldText += line + end;
            // About one line in five is replaced by a word with "!" and loses its number; the
            // others are the same on both sides.
            newText += (next() % 5 == 0 ? words[int(next() % words.size())] + "!" : line) + end;
        }
        // Drops the last line end from the new side in about a third of the pairs. chop() takes
        // the length of the end in use, so CRLF goes as a whole.
        if (next() % 3 == 0) newText.chop(end.size());
        pairs.append({oldText, newText});
    }
    for (const auto& [oldBytes, newBytes] : pairs) {
        SCOPED_TRACE(oldBytes.toStdString() + " -> " + newBytes.toStdString());
        // Equal pairs can come out of the generator; they have no patch, and the checks below
        // require one.
        if (oldBytes == newBytes) continue;
        Fixture f;
        auto model = f.model(oldBytes, newBytes);
        ASSERT_TRUE(settle(*model));
        QString error;
        const QString patch = model->patchText(&error);
        ASSERT_TRUE(error.isEmpty()) << error.toStdString();
        ASSERT_FALSE(patch.isEmpty());
        const auto results = applied(patch, oldBytes);
        for (auto it = results.begin(); it != results.end(); ++it)
            EXPECT_EQ(it.value(), newBytes) << it.key().toStdString() << "\n"
                                            << UnifiedPatch::encodeBytes(patch).toStdString();
    }

    // An edited side: its patch gives the bytes its save writes.
    Fixture f;
    auto model = f.model("caf\xe9\none\ntwo\n3\n4\n5\n6\n7\n8\nnine\n", "caf\xe9\none\nTWO\n3\n4\n5\n6\n7\n8\nNINE\n");
    ASSERT_TRUE(settle(*model));
    // Copies two/TWO into B, which leaves nine/NINE as the difference the patch has to describe.
    ASSERT_TRUE(model->copyChange(0, true));
    ASSERT_TRUE(settle(*model));
    // Taken before the save, while B's file still has the old bytes, so the patch has to be built
    // from the edited text.
    const QString patch = model->patchText();
    ASSERT_TRUE(model->saveTexts());
    const auto results = applied(patch, contents(f.a));
    for (auto it = results.begin(); it != results.end(); ++it)
        EXPECT_EQ(it.value(), contents(f.b)) << it.key().toStdString();
}

TEST(FileComparisonPatch, ABinaryPairGivesTheBinarySection) {
    Fixture f;
    // The length is given because the bytes start with a NUL, where a plain C string would end.
    put(f.a, QByteArray("\0\1\2", 3));
    put(f.b, QByteArray("\0\1\3", 3));
    auto model = f.open();
    ASSERT_TRUE(std::holds_alternative<FileComparison::Binary>(model->setup().comparison.value));
    // No run is started here: the binary section comes from the comparison handed in.
    EXPECT_EQ(model->patchText(), "diff --git a/file.txt b/file.txt\nBinary files a/file.txt and b/file.txt differ\n");
}

}  // namespace file_comparison_model_test
