// The byte-by-byte comparison: its rows, folds and counts, the streaming form over real files
// against the in-memory one, and the listing's text and highlights.
#include "compare/diff/HexDiff.h"

#include <QHash>
#include <QLocale>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <random>

namespace hex_diff_test {

using namespace HexDiff;

class HexDiffTest : public ::testing::Test {
protected:
    void SetUp() override { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
    void TearDown() override { QLocale::setDefault(QLocale::system()); }
};

Result loaderCompare(const QByteArray& a, const QByteArray& b) { return compare(a, b, shownContext, rowLimit); }

// The lines as "fold N" and "row OFFSET" words, for readable expectations.
QStringList shape(const Result& result) {
    QStringList out;
    for (const Line& line : result.lines) {
        if (const auto* fold = std::get_if<Fold>(&line))
            out << QStringLiteral("fold %1").arg(fold->rows);
        else
            out << QStringLiteral("row %1").arg(std::get<Row>(line).offset / bytesPerRow);
    }
    return out;
}

QStringList rowsShape(int from, int to) {
    QStringList out;
    for (int r = from; r <= to; ++r) out << QStringLiteral("row %1").arg(r);
    return out;
}

QByteArray pattern(qsizetype size) {
    QByteArray bytes(size, '\0');
    for (qsizetype k = 0; k < size; ++k) bytes[k] = char((k * 7 + 3) % 251);
    return bytes;
}

// Writes a file and opens it for the streaming comparison.
class Files {
public:
    FileSide side(const char* name, const QByteArray& bytes) {
        const QByteArray path = QFile::encodeName(dir.filePath(QString::fromLatin1(name)));
        const int out = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        EXPECT_GE(out, 0);
        EXPECT_EQ(::write(out, bytes.constData(), size_t(bytes.size())), bytes.size());
        ::close(out);
        const int fd = ::open(path.constData(), O_RDONLY);
        EXPECT_GE(fd, 0);
        // A name written again closes its earlier descriptor.
        if (fds.contains(name)) ::close(fds.value(name));
        fds.insert(name, fd);
        return FileSide{fd, bytes.size()};
    }
    ~Files() {
        for (int fd : std::as_const(fds)) ::close(fd);
    }

private:
    QTemporaryDir dir;
    QHash<QByteArray, int> fds;
};

TEST_F(HexDiffTest, RowsFoldsAndCountsFollowTheTableOfCases) {
    struct Case {
        const char* name;
        QByteArray a;
        QByteArray b;
        QStringList lines;
        qint64 differing;
        std::optional<qint64> first;
        QString summary;
    };
    const QByteArray hundred = pattern(100);
    QByteArray mebi = pattern(1 << 20);
    QByteArray mebiChanged = mebi;
    mebiChanged[0x1000] = char(~mebi[0x1000]);
    const QList<Case> cases = {
        {"identical",
         hundred,
         hundred,
         {QStringLiteral("fold 7")},
         0,
         std::nullopt,
         QStringLiteral("Hex \u00B7 A 100 bytes, B 100 bytes \u00B7 0 bytes differ")},
        {"both empty",
         {},
         {},
         {},
         0,
         std::nullopt,
         QStringLiteral("Hex \u00B7 A 0 bytes, B 0 bytes \u00B7 0 bytes differ")},
        {"A empty, B 40 bytes",
         {},
         pattern(40),
         rowsShape(0, 2),
         40,
         0,
         QStringLiteral("Hex \u00B7 A 0 bytes, B 40 bytes \u00B7 40 bytes differ, first at 0x00000000")},
        {"B is A and 5 more", hundred, hundred + "12345", QStringList{QStringLiteral("fold 4")} + rowsShape(4, 6), 5,
         100, QStringLiteral("Hex \u00B7 A 100 bytes, B 105 bytes \u00B7 5 bytes differ, first at 0x00000064")},
        {"one byte in a MiB", mebi, mebiChanged,
         QStringList{QStringLiteral("fold 254")} + rowsShape(254, 258) + QStringList{QStringLiteral("fold 65277")}, 1,
         0x1000, QStringLiteral("Hex \u00B7 A 1.0 MB, B 1.0 MB \u00B7 1 byte differ, first at 0x00001000")},
        // Only the sizes differ: the first difference is the shorter size; bytes below it count
        // one by one and the rest by the size difference.
        {"shorter size", "ab", "abcd", rowsShape(0, 0), 2, 2, {}},
        {"both kinds", "abcd", "abXdEF", rowsShape(0, 0), 3, 2, {}},
        {"one side of one byte", {}, "x", rowsShape(0, 0), 1, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Result result = loaderCompare(c.a, c.b);
        EXPECT_EQ(shape(result), c.lines);
        EXPECT_EQ(result.differingBytes, c.differing);
        EXPECT_EQ(result.firstDifference, c.first);
        EXPECT_EQ(result.leftSize, c.a.size());
        EXPECT_EQ(result.rightSize, c.b.size());
        EXPECT_FALSE(result.truncated);
        if (!c.summary.isEmpty()) {
            EXPECT_EQ(summary(result, false), c.summary);
        }
    }
    // The 1 MiB pair has 65,536 rows in all; a shown row carries both sides' bytes.
    const Result mib = loaderCompare(mebi, mebiChanged);
    qint64 rows = 0;
    for (const Line& line : mib.lines) rows += std::holds_alternative<Fold>(line) ? std::get<Fold>(line).rows : 1;
    EXPECT_EQ(rows, 65'536);
    const Row& changed = std::get<Row>(mib.lines[3]);
    EXPECT_EQ(changed.offset, 0x1000);
    EXPECT_EQ(changed.left, mebi.mid(0x1000, 16));
    EXPECT_EQ(changed.right, mebiChanged.mid(0x1000, 16));
    // A empty: its side of every row is empty; B's last row holds its last 8 bytes.
    const Result oneSided = loaderCompare({}, pattern(40));
    EXPECT_TRUE(std::get<Row>(oneSided.lines[0]).left.isEmpty());
    EXPECT_EQ(std::get<Row>(oneSided.lines[2]).right, pattern(40).mid(32));
    // Identical files name only their sizes.
    EXPECT_EQ(summary(loaderCompare(hundred, hundred), true), QStringLiteral("Hex \u00B7 A 100 bytes, B 100 bytes"));
}

TEST_F(HexDiffTest, TheListingStopsAtTheRowLimitAndSaysSo) {
    // Every row of 30,000 differs.
    const QByteArray a(30'000 * 16, 'a');
    const QByteArray b(30'000 * 16, 'b');
    const Result result = loaderCompare(a, b);
    EXPECT_TRUE(result.truncated);
    EXPECT_EQ(result.lines.size(), rowLimit);
    EXPECT_EQ(std::get<Row>(result.lines.last()).offset, (rowLimit - 1) * 16);
    EXPECT_EQ(result.differingBytes, a.size()) << "the count covers the whole file";
    EXPECT_TRUE(summary(result, false).endsWith(QStringLiteral(" \u00B7 showing the first 20,000 rows")));
    const QString text = listing(result, DiffPalette::Appearance::light).text;
    EXPECT_TRUE(text.endsWith(
        QStringLiteral("\n\n          \u00B7\u00B7\u00B7 the rest is not shown; the count above covers the whole file "
                       "\u00B7\u00B7\u00B7\n")));

    // A fold may stand right before the point where the listing stops.
    QByteArray c = pattern(16 * 10);
    QByteArray d = c;
    d[0] = 'x';
    d[16 * 5] = 'x';
    const Result folded = compare(c, d, 0, 1);
    EXPECT_EQ(shape(folded), (QStringList{QStringLiteral("row 0"), QStringLiteral("fold 4")}));
    EXPECT_TRUE(folded.truncated);
    Files files;
    EXPECT_EQ(std::get<Result>(compareFiles(files.side("c", c), files.side("d", d), 0, 1)), folded);
    EXPECT_EQ(std::get<Result>(compareFiles(files.side("a", a), files.side("b", b), shownContext, rowLimit)), result);
}

TEST_F(HexDiffTest, StreamingGivesTheInMemoryResultOnSeededPairs) {
    std::mt19937 random(164);
    const auto below = [&](int n) { return int(random() % unsigned(n)); };
    const qint64 chunks[] = {1, 16, 32, 48, 4096, 1 << 20};
    Files files;
    int truncatedSeen = 0;
    for (int round = 0; round < 2000; ++round) {
        QByteArray a(below(700), '\0');
        for (char& c : a) c = char(below(4));  // few values, so equal runs are common
        QByteArray b = a;
        for (int k = below(6); k > 0 && !b.isEmpty(); --k) b[below(int(b.size()))] = char(below(256));
        if (below(3) == 0)
            b.truncate(below(int(b.size()) + 1));
        else if (below(3) == 0)
            b += QByteArray(below(60), char(below(256)));
        if (below(2) == 0) std::swap(a, b);
        const int context = below(4);
        const int maxRows = below(4) == 0 ? below(6) : rowLimit;
        const bool leftMissing = below(20) == 0;
        const Result expected = compare(leftMissing ? QByteArray() : a, b, context, maxRows);
        const FileSide left = leftMissing ? FileSide{} : files.side("left", a);
        const auto streamed = compareFiles(left, files.side("right", b), context, maxRows, chunks[below(6)]);
        ASSERT_TRUE(std::holds_alternative<Result>(streamed)) << round;
        ASSERT_EQ(std::get<Result>(streamed), expected)
            << "round " << round << ": " << a.toHex().toStdString() << " / " << b.toHex().toStdString();
        truncatedSeen += expected.truncated;
    }
    EXPECT_GT(truncatedSeen, 50) << "the row limit was met often enough to matter";
}

TEST_F(HexDiffTest, AFileThatComesUpShortIsNamed) {
    Files files;
    const FileSide a = files.side("a", pattern(64));
    FileSide b = files.side("b", pattern(64));
    // fstat said more than the file now holds: the comparison names the side, never pads it.
    const FileSide longer{a.fd, 200};
    ASSERT_TRUE(std::holds_alternative<FailedSide>(compareFiles(longer, b, 2, rowLimit)));
    EXPECT_EQ(std::get<FailedSide>(compareFiles(longer, b, 2, rowLimit)), FailedSide::left);
    EXPECT_EQ(std::get<FailedSide>(compareFiles(a, FileSide{a.fd, 300}, 2, rowLimit)), FailedSide::right);
}

// One line of the listing, by index.
QString lineOf(const RenderedColumn& column, int index) { return column.text.split(QLatin1Char('\n')).value(index); }

TEST_F(HexDiffTest, TheListingLaysOutSixtySixCharacterSides) {
    const Result result = loaderCompare(QByteArray("\x7f\x1f\x20", 3) + pattern(17), QByteArray(3, '\0') + pattern(18));
    const RenderedColumn column = listing(result, DiffPalette::Appearance::light);
    const QString header = lineOf(column, 0);
    EXPECT_EQ(header,
              QString(10, QLatin1Char(' ')) + QStringLiteral("A").leftJustified(66) + QStringLiteral("   \u2502   B"));
    const QString row = lineOf(column, 1);
    const QString a = row.mid(10, 66);
    const QString b = row.mid(10 + 66 + 7);
    EXPECT_EQ(row.left(10), QStringLiteral("00000000  "));
    EXPECT_EQ(row.mid(76, 7), QStringLiteral("   \u2502   "));
    EXPECT_EQ(b.size(), 66);
    EXPECT_EQ(a.left(27), QStringLiteral("7F 1F 20 03 0A 11 18 1F  26"));
    EXPECT_EQ(a.mid(50), QStringLiteral("\u00B7\u00B7 \u00B7\u00B7\u00B7\u00B7\u00B7&-4;BIPW"));

    const qsizetype rowStart = column.text.indexOf(row);
    const auto background = [&](qsizetype at) { return column.formatAt(rowStart + at).background(); };
    const QColor removed = diffRemovedBackground(DiffPalette::Appearance::light);
    const QColor inserted = diffInsertedBackground(DiffPalette::Appearance::light);
    // 0x7F, 0x1F and 0x20 differ: their digits and cells carry A's highlight, the 0x20 cell a
    // highlighted space; the spaces between digits never do.
    for (qsizetype at : {10, 11, 13, 14, 16, 17, 10 + 50, 10 + 51, 10 + 52})
        EXPECT_EQ(background(at).color(), removed) << at;
    for (qsizetype at : {12, 15, 18, 10 + 48, 10 + 49}) EXPECT_EQ(background(at).style(), Qt::NoBrush) << at;
    EXPECT_EQ(column.formatAt(rowStart + 10 + 50).foreground().color(),
              DiffPalette::ink(DiffPalette::Ink::secondaryLabel, DiffPalette::Appearance::light))
        << "the dot is dim";
    // B's side: the same positions on the insertion highlight.
    EXPECT_EQ(background(83).color(), inserted);
    EXPECT_EQ(background(83 + 50).color(), inserted);
    // B's one byte past A's end: A's cell stays blank and unhighlighted.
    const QString second = lineOf(column, 2);
    const qsizetype secondStart = column.text.indexOf(second);
    EXPECT_EQ(second.mid(10 + 12, 2), QStringLiteral("  "));
    EXPECT_EQ(column.formatAt(secondStart + 10 + 12).background().style(), Qt::NoBrush);
    EXPECT_EQ(column.formatAt(secondStart + 83 + 12).background().color(), inserted);
}

TEST_F(HexDiffTest, FoldLinesAndTheOffsetColumnWidth) {
    // 1000 bytes: 63 rows, the last one short. A difference at 0 folds 60 rows, counted at
    // 16 bytes a row.
    QByteArray a = pattern(1000);
    QByteArray b = a;
    b[0] = 'x';
    const RenderedColumn column = listing(loaderCompare(a, b), DiffPalette::Appearance::light);
    EXPECT_EQ(lineOf(column, 4),
              QString(10, QLatin1Char(' ')) +
                  QStringLiteral("\u00B7\u00B7\u00B7 60 identical rows (960 bytes) \u00B7\u00B7\u00B7"));
    // A fold of one row says "row".
    QByteArray c = pattern(16 * 7);
    QByteArray d = c;
    d[0] = 'x';
    d[16 * 6] = 'x';
    EXPECT_TRUE(listing(compare(c, d, 2, rowLimit)).text.contains(QStringLiteral(" 1 identical row (16 bytes) ")));
    // Two empty sides: the header alone.
    EXPECT_EQ(listing(loaderCompare({}, {})).text.count(QLatin1Char('\n')), 1);

    // A size of 2^32 widens every offset and the header to nine digits.
    Result huge;
    huge.leftSize = qint64(1) << 32;
    huge.lines = {Row{0, "a", "b"}, Fold{3}, Row{0xFFFFFFF0, "c", {}}};
    const QStringList lines = listing(huge).text.split(QLatin1Char('\n'));
    EXPECT_TRUE(lines[0].startsWith(QString(11, QLatin1Char(' ')) + QStringLiteral("A")));
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("000000000  6")));
    EXPECT_TRUE(lines[2].startsWith(QString(11, QLatin1Char(' ')) + QStringLiteral("\u00B7\u00B7\u00B7 3")));
    EXPECT_TRUE(lines[3].startsWith(QStringLiteral("0FFFFFFF0  6")));
    EXPECT_EQ(offsetText(0x64), QStringLiteral("00000064"));
}

}  // namespace hex_diff_test
