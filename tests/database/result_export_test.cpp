// The result export writer: its five formats against golden files, the buffer's check points,
// and what a failure leaves behind.
#include "FullDiskSaveFile.h"
#include "database/ResultExport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>


namespace result_export_test {

using Row = SQLQueryResult::Row;

std::optional<QString> v(const char* text) {
    return QString::fromUtf8(text);
}

// One row set with every character the formats treat specially, NULLs, and ragged rows.
ResultExportInput goldenInput() {
    ResultExportInput in;
    in.columns = {QStringLiteral("id"), QStringLiteral("text"), QStringLiteral("note \"n\"")};
    in.rows = {
        Row{v("1"), v("a,b"), v("say \"hi\"")},
        Row{v("2"), v("line1\nline2"), v("cr\rhere")},
        Row{v("3"), v("crlf\r\nend"), v("tab\there")},
        Row{v("4"), v("pipe|bar"), v("back\\slash")},
        Row{v("5"), v("unit\x1fsep"), v("a/b")},
        Row{v("6"), v("Ünïcødé 日本"), v("O'Brien")},
        Row{v("7")},
        Row{v("8"), v("x"), v("y"), v("extra")},
        Row{std::nullopt, std::nullopt, std::nullopt},
    };
    in.tableName = QStringLiteral("\"public\".\"people\"");
    return in;
}

QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

void writeFile(const QString& path, const QByteArray& data) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
}

QString goldenPath(const QString& name) {
    return qEnvironmentVariable("ORVEL_SOURCE_DIR") + QStringLiteral("/tests/database/export_golden/") + name;
}

TEST(ResultExport, EachFormatMatchesItsGoldenFile) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const struct {
        ResultExportFormat format;
        const char* golden;
    } cases[] = {
        {ResultExportFormat::csv, "rows.csv"},       {ResultExportFormat::tsv, "rows.tsv"},
        {ResultExportFormat::json, "rows.json"},     {ResultExportFormat::markdown, "rows.md"},
        {ResultExportFormat::sqlInsert, "rows.sql"},
    };
    for (const auto& c : cases) {
        const QString out = dir.filePath(QString::fromLatin1(c.golden));
        const auto failure = writeResultExport(goldenInput(), c.format, out);
        ASSERT_FALSE(failure) << failure->message.toStdString();
        EXPECT_EQ(readFile(out).toStdString(), readFile(goldenPath(QString::fromLatin1(c.golden))).toStdString())
            << c.golden;
    }
}

TEST(ResultExport, NoRowsAndGivenColumnQuoting) {
    QTemporaryDir dir;
    ResultExportInput empty = goldenInput();
    empty.rows.clear();
    const struct {
        ResultExportFormat format;
        QByteArray expected;
    } cases[] = {
        {ResultExportFormat::json, "[\n]\n"},
        {ResultExportFormat::sqlInsert, ""},
        {ResultExportFormat::csv, "id,text,\"note \"\"n\"\"\"\n"},
        {ResultExportFormat::markdown, "| id | text | note \"n\" |\n| --- | --- | --- |\n"},
    };
    for (const auto& c : cases) {
        const QString out = dir.filePath(ResultExportFormats::fileExtension(c.format));
        ASSERT_FALSE(writeResultExport(empty, c.format, out));
        EXPECT_TRUE(QFile::exists(out));
        EXPECT_EQ(readFile(out), c.expected) << ResultExportFormats::rawValue(c.format).toStdString();
    }

    // Quoted columns are used as given; the literal follows the engine.
    ResultExportInput in;
    in.columns = {QStringLiteral("a"), QStringLiteral("b")};
    in.rows = {Row{v("it's"), v("c:\\dir\\")}};
    in.tableName = QStringLiteral("`db`.`t`");
    in.quotedColumns = QStringList{QStringLiteral("`a`"), QStringLiteral("`b`")};
    const struct {
        std::optional<SQLEngine> engine;
        QByteArray expected;
    } engines[] = {
        {SQLEngine::mysql, "INSERT INTO `db`.`t` (`a`, `b`) VALUES ('it''s', 'c:\\\\dir\\\\');\n"},
        {SQLEngine::clickhouse, "INSERT INTO `db`.`t` (`a`, `b`) VALUES ('it''s', 'c:\\\\dir\\\\');\n"},
        {SQLEngine::postgres, "INSERT INTO `db`.`t` (`a`, `b`) VALUES ('it''s', E'c:\\\\dir\\\\');\n"},
        {SQLEngine::sqlserver, "INSERT INTO `db`.`t` (`a`, `b`) VALUES (N'it''s', N'c:\\dir\\');\n"},
        {std::nullopt, "INSERT INTO `db`.`t` (`a`, `b`) VALUES ('it''s', 'c:\\dir\\');\n"},
    };
    for (const auto& e : engines) {
        in.engine = e.engine;
        const QString out = dir.filePath(QStringLiteral("q.sql"));
        ASSERT_FALSE(writeResultExport(in, ResultExportFormat::sqlInsert, out));
        EXPECT_EQ(readFile(out), e.expected) << (e.engine ? e.engine->rawValue().toStdString() : "none");
    }
}

// A backslash in a value stays text: it never escapes the pipe after it or the cell border.
TEST(ResultExport, MarkdownKeepsBackslashesApartFromPipes) {
    QTemporaryDir dir;
    ResultExportInput in;
    in.columns = {QStringLiteral("a\\|b"), QStringLiteral("c")};
    in.rows = {Row{v("a\\|b"), v("end\\")}, Row{v("\\\\|"), v("x")}};
    const QString out = dir.filePath(QStringLiteral("t.md"));
    ASSERT_FALSE(writeResultExport(in, ResultExportFormat::markdown, out));
    EXPECT_EQ(readFile(out).toStdString(), "| a\\\\\\|b | c |\n| --- | --- |\n"
                                           "| a\\\\\\|b | end\\\\ |\n"
                                           "| \\\\\\\\\\| | x |\n");
}

TEST(ResultExport, SqlInsertWithoutTableNameFailsBeforeTouchingTheDestination) {
    QTemporaryDir dir;
    ResultExportInput in = goldenInput();
    in.tableName.reset();
    const QString existing = dir.filePath(QStringLiteral("old.sql"));
    writeFile(existing, "old");
    const QString absent = dir.filePath(QStringLiteral("new.sql"));
    for (const QString& path : {existing, absent}) {
        const auto failure = writeResultExport(in, ResultExportFormat::sqlInsert, path);
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->message,
                  QStringLiteral("SQL INSERT export needs a table name, and this result isn’t from a single table."));
        EXPECT_EQ(failure->errorType(), QStringLiteral("ResultExportError"));
        EXPECT_EQ(failure->errorClass(), QStringLiteral("not-supported"));
    }
    EXPECT_EQ(readFile(existing), QByteArray("old"));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("old.sql")});
}

TEST(ResultExport, AFailedWriteKeepsTheExistingFileAndLeavesNoTemporaryFile) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("r.csv"));
    writeFile(path, "old");
    ResultExportInput in;
    in.columns = {QStringLiteral("n")};
    for (int i = 0; i < 3000; ++i) in.rows.push_back(Row{QString(300, u'x')});
    // The first append (about 300 KB) goes through; the second finds the disk full.
    const auto failure = writeResultExport(in, ResultExportFormat::csv, path, [](const QString& p) {
        return std::make_unique<orveltest::FullDiskSaveFile>(p, 400 * 1024);
    });
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->message, QStringLiteral("No space left on device"));
    EXPECT_EQ(failure->errorType(), QStringLiteral("FileError"));
    EXPECT_EQ(failure->errorClass(), QStringLiteral("disk-full"));
    EXPECT_EQ(readFile(path), QByteArray("old"));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System),
              QStringList{QStringLiteral("r.csv")});

    // A folder that is not there: the file cannot be created, and nothing appears.
    const QString nowhere = dir.filePath(QStringLiteral("missing/r.csv"));
    const auto create = writeResultExport(in, ResultExportFormat::csv, nowhere);
    ASSERT_TRUE(create);
    EXPECT_EQ(create->message, QStringLiteral("Couldn’t create the file at ") + nowhere + u'.');
    EXPECT_EQ(create->errorType(), QStringLiteral("ResultExportError"));
    EXPECT_EQ(create->errorClass(), QStringLiteral("io"));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("missing"))));
}

TEST(ResultExport, APlantedFifoOrDirectoryAtTheDestinationNeverBlocks) {
    QTemporaryDir dir;
    const QString fifo = dir.filePath(QStringLiteral("r.csv"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // The save file is written beside it and renamed over it; nothing opens the pipe.
    const auto failure = writeResultExport(goldenInput(), ResultExportFormat::csv, fifo);
    ASSERT_FALSE(failure) << failure->message.toStdString();
    EXPECT_TRUE(QFileInfo(fifo).isFile());
    EXPECT_EQ(readFile(fifo), readFile(goldenPath(QStringLiteral("rows.csv"))));

    const QString folder = dir.filePath(QStringLiteral("folder"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const auto onFolder = writeResultExport(goldenInput(), ResultExportFormat::csv, folder);
    ASSERT_TRUE(onFolder);
    EXPECT_TRUE(QFileInfo(folder).isDir());
}

// Records each append the writer makes.
class RecordingSink : public ResultExportSink {
public:
    bool append(const QByteArray& bytes, ResultExportFailure&) override {
        appends.append(bytes);
        return true;
    }
    QList<QByteArray> appends;
};

TEST(ResultExport, TheBufferIsAppendedOnlyAtCheckPointsHoldingEnough) {
    ResultExportInput in;
    in.columns = {QStringLiteral("id"), QStringLiteral("text")};
    for (int i = 0; i < 2500; ++i) in.rows.push_back(Row{QString::number(i), QString(290, u'x')});
    in.tableName = QStringLiteral("t");
    // Lines before the first row, and the rows in the first append: CSV-like formats check
    // after every 1000 rows; JSON after the rows of index 0, 1000, 2000, and row 0 is too little.
    const struct {
        ResultExportFormat format;
        int headerLines;
        int firstRows;
    } cases[] = {
        {ResultExportFormat::csv, 1, 1000},      {ResultExportFormat::tsv, 1, 1000},
        {ResultExportFormat::markdown, 2, 1000}, {ResultExportFormat::sqlInsert, 0, 1000},
        {ResultExportFormat::json, 1, 1001},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(ResultExportFormats::rawValue(c.format).toStdString());
        RecordingSink sink;
        ASSERT_FALSE(writeResultExport(in, c.format, sink));
        ASSERT_EQ(sink.appends.size(), 3);
        const QByteArray whole = sink.appends.join();
        // The byte offset just after a number of lines.
        const auto afterLines = [&](int lines) {
            qsizetype at = 0;
            for (int i = 0; i < lines; ++i) at = whole.indexOf('\n', at) + 1;
            return at;
        };
        EXPECT_EQ(sink.appends[0].size(), afterLines(c.headerLines + c.firstRows));
        EXPECT_EQ(sink.appends[0].size() + sink.appends[1].size(), afterLines(c.headerLines + c.firstRows + 1000));
        EXPECT_GE(sink.appends[0].size(), 262144);
        EXPECT_GE(sink.appends[1].size(), 262144);
        EXPECT_EQ(whole.count('\n'), c.headerLines + 2500 + (c.format == ResultExportFormat::json ? 1 : 0));
    }
}

}  // namespace result_export_test
