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

// Returning an optional lets a row list mix text cells with std::nullopt, which stands for SQL
// NULL.
std::optional<QString> v(const char* text) { return QString::fromUtf8(text); }

// One row set with every character the formats treat specially, NULLs, and ragged rows.
ResultExportInput goldenInput() {
    // Three columns, but the rows do not all have three cells: row 7 stops after one and row 8
    // carries a fourth. Row 9 is entirely NULL, so the golden files also fix how NULL and missing
    // cells come out.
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
    // The name is already qualified and quoted. The writer puts it into the INSERT statement as
    // given, so callers must quote it for their engine.
    in.tableName = QStringLiteral("\"public\".\"people\"");
    return in;
}

// An unopenable file reads as a marker text instead of empty bytes, so a check for an empty file
// cannot pass on an absent one.
QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// The fatal assertion needs a void function, and it leaves only this helper, not the calling test.
// The data is flushed when the QFile is destroyed on return, so the caller can rely on it being on
// disk.
void writeFile(const QString& path, const QByteArray& data) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
}

// The test run must have ORVEL_SOURCE_DIR set to the source root. If it is unset the path starts
// at /tests, and the comparison meets the missing-file marker.
QString goldenPath(const QString& name) {
    return qEnvironmentVariable("ORVEL_SOURCE_DIR") + QStringLiteral("/tests/database/export_golden/") + name;
}

// Each format writes into the temporary folder under its golden file's own name, so the five
// outputs do not overwrite each other. The writer's result is true when it holds a failure, so
// ASSERT_FALSE means success.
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
        // Comparing as std::string makes a mismatch print as readable text with a line diff.
        EXPECT_EQ(readFile(out).toStdString(), readFile(goldenPath(QString::fromLatin1(c.golden))).toStdString())
            << c.golden;
    }
}

TEST(ResultExport, NoRowsAndGivenColumnQuoting) {
    QTemporaryDir dir;
    ResultExportInput empty = goldenInput();
    // The columns stay, so CSV and Markdown still owe a header. JSON has to remain a valid empty
    // array, and SQL INSERT has nothing to say at all.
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
        // Zero rows still count as a successful export: the file must appear even when, as for SQL
        // INSERT, it holds no bytes.
        EXPECT_TRUE(QFile::exists(out));
        EXPECT_EQ(readFile(out), c.expected) << ResultExportFormats::rawValue(c.format).toStdString();
    }

    // Quoted columns are used as given; the literal follows the engine.
    ResultExportInput in;
    in.columns = {QStringLiteral("a"), QStringLiteral("b")};
    in.rows = {Row{v("it's"), v("c:\\dir\\")}};
    in.tableName = QStringLiteral("`db`.`t`");
    // With these set, the writer skips its own quoting of column names. Left unset, it wraps them
    // in double quotes, as the expected text in BinaryValuesAreWrittenWhole shows.
    in.quotedColumns = QStringList{QStringLiteral("`a`"), QStringLiteral("`b`")};
    // MariaDB/MySQL and PostgreSQL files say their character set first, so a client replays them
    // as UTF-8 whatever its locale; the other engines read SQL text as UTF-8 anyway.
    const struct {
        std::optional<SQLEngine> engine;
        QByteArray expected;
    } engines[] = {
        {SQLEngine::mysql, "SET NAMES utf8mb4;\nINSERT INTO `db`.`t` (`a`, `b`) VALUES ('it''s', 'c:\\\\dir\\\\');\n"},
        {SQLEngine::clickhouse, "INSERT INTO `db`.`t` (`a`, `b`) VALUES ('it''s', 'c:\\\\dir\\\\');\n"},
        {SQLEngine::postgres,
         "SET client_encoding = 'UTF8';\nINSERT INTO `db`.`t` (`a`, `b`) VALUES ('it''s', E'c:\\\\dir\\\\');\n"},
        {SQLEngine::sqlserver, "INSERT INTO `db`.`t` (`a`, `b`) VALUES (N'it''s', N'c:\\dir\\');\n"},
        {std::nullopt, "INSERT INTO `db`.`t` (`a`, `b`) VALUES ('it''s', 'c:\\dir\\');\n"},
    };
    for (const auto& e : engines) {
        in.engine = e.engine;
        const QString out = dir.filePath(QStringLiteral("q.sql"));
        ASSERT_FALSE(writeResultExport(in, ResultExportFormat::sqlInsert, out));
        EXPECT_EQ(readFile(out), e.expected) << (e.engine ? e.engine->rawValue().toStdString() : "none");
    }
    // Without rows even the character set line is left out, so the file is empty for MySQL and
    // PostgreSQL too.
    in.rows.clear();
    for (const auto& e : engines) {
        in.engine = e.engine;
        const QString out = dir.filePath(QStringLiteral("none.sql"));
        ASSERT_FALSE(writeResultExport(in, ResultExportFormat::sqlInsert, out));
        EXPECT_EQ(readFile(out), QByteArray()) << (e.engine ? e.engine->rawValue().toStdString() : "none");
    }
}

// A backslash in a value stays text: it never escapes the pipe after it or the cell border.
TEST(ResultExport, MarkdownKeepsBackslashesApartFromPipes) {
    QTemporaryDir dir;
    ResultExportInput in;
    in.columns = {QStringLiteral("a\\|b"), QStringLiteral("c")};
    // Traced: a\|b has its backslash doubled and its pipe escaped, giving three backslashes before
    // the pipe. Two backslashes and a pipe give five. The value ending in a backslash ends in two,
    // so the border after it still closes the cell.
    in.rows = {Row{v("a\\|b"), v("end\\")}, Row{v("\\\\|"), v("x")}};
    const QString out = dir.filePath(QStringLiteral("t.md"));
    ASSERT_FALSE(writeResultExport(in, ResultExportFormat::markdown, out));
    EXPECT_EQ(readFile(out).toStdString(), "| a\\\\\\|b | c |\n| --- | --- |\n"
                                           "| a\\\\\\|b | end\\\\ |\n"
                                           "| \\\\\\\\\\| | x |\n");
}

// The table name is checked before any file is opened. One path already exists and one does not,
// so the test sees both that old content survives and that no new file is created.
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
    // Hidden entries are listed as well, so a leftover temporary file with a dot name would show
    // up here.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("old.sql")});
}

TEST(ResultExport, AFailedWriteKeepsTheExistingFileAndLeavesNoTemporaryFile) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("r.csv"));
    writeFile(path, "old");
    ResultExportInput in;
    in.columns = {QStringLiteral("n")};
    // A row is 300 characters plus a newline. The first 1000 rows with the two-byte header make
    // 301,002 bytes, under the 409,600 allowed below; a second batch would reach 602,002 and go
    // over.
    for (int i = 0; i < 3000; ++i) in.rows.push_back(Row{QString(300, u'x')});
    // The first append (about 300 KB) goes through; the second finds the disk full.
    const auto failure = writeResultExport(in, ResultExportFormat::csv, path, [](const QString& p) {
        // The last argument of writeResultExport supplies the save file for a path. Swapping it
        // here simulates a full disk without filling one.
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
    // No factory is passed this time, so the writer's default save file meets the real file system
    // error.
    const auto create = writeResultExport(in, ResultExportFormat::csv, nowhere);
    ASSERT_TRUE(create);
    EXPECT_EQ(create->message, QStringLiteral("Couldn’t create the file at ") + nowhere + u'.');
    EXPECT_EQ(create->errorType(), QStringLiteral("ResultExportError"));
    // Classed by the platform's reason: the folder is not there.
    EXPECT_EQ(create->errorClass(), QStringLiteral("path-not-found"));
    // The writer must not create parent folders on its own.
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("missing"))));
}

TEST(ResultExport, APlantedFifoOrDirectoryAtTheDestinationNeverBlocks) {
    QTemporaryDir dir;
    const QString fifo = dir.filePath(QStringLiteral("r.csv"));
    // Opening a pipe for writing normally waits until someone reads from it, so a writer that
    // opened the destination directly would hang here.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // The save file is written beside it and renamed over it; nothing opens the pipe.
    const auto failure = writeResultExport(goldenInput(), ResultExportFormat::csv, fifo);
    ASSERT_FALSE(failure) << failure->message.toStdString();
    // The pipe itself is gone: a regular file now has its name.
    EXPECT_TRUE(QFileInfo(fifo).isFile());
    EXPECT_EQ(readFile(fifo), readFile(goldenPath(QStringLiteral("rows.csv"))));

    const QString folder = dir.filePath(QStringLiteral("folder"));
    ASSERT_TRUE(QDir().mkpath(folder));
    // A folder cannot be replaced by a file, so this must come back as a failure with the folder
    // still in place.
    const auto onFolder = writeResultExport(goldenInput(), ResultExportFormat::csv, folder);
    ASSERT_TRUE(onFolder);
    EXPECT_TRUE(QFileInfo(folder).isDir());
}

// Records each append the writer makes.
class RecordingSink : public ResultExportSink {
public:
    // Success is reported each time, so the export runs to its end and the failure argument stays
    // untouched.
    bool append(const QByteArray& bytes, ResultExportFailure&) override {
        appends.append(bytes);
        return true;
    }
    // Kept in call order, so joining them gives the complete output while the sizes show where the
    // writer cut it.
    QList<QByteArray> appends;
};

TEST(ResultExport, TheBufferIsAppendedOnlyAtCheckPointsHoldingEnough) {
    ResultExportInput in;
    in.columns = {QStringLiteral("id"), QStringLiteral("text")};
    // The values hold no newline, so one row is one line in each format and lines can stand in for
    // rows. A CSV row is 293 to 296 bytes, so 1000 of them pass the 262,144-byte minimum checked
    // below.
    for (int i = 0; i < 2500; ++i) in.rows.push_back(Row{QString::number(i), QString(290, u'x')});
    in.tableName = QStringLiteral("t");
    // Lines before the first row, and the rows in the first append: CSV-like formats check
    // after every 1000 rows; JSON after the rows of index 0, 1000, 2000, and row 0 is too little.
    const struct {
        ResultExportFormat format;
        // SQL INSERT has none because no engine is set, so no character set line is written. The
        // JSON line is the opening bracket.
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
        // Two appends come from check points and the third is the remainder at the end. For CSV
        // that is 500 rows of 296 bytes, 148,000 in all, which shows the final append is made even
        // below the minimum.
        ASSERT_EQ(sink.appends.size(), 3);
        const QByteArray whole = sink.appends.join();
        // The byte offset just after a number of lines.
        const auto afterLines = [&](int lines) {
            // Each search starts just past the previous newline. The text must contain at least
            // the requested number of lines, since a failed search returns -1 and would start
            // again from 0.
            qsizetype at = 0;
            for (int i = 0; i < lines; ++i) at = whole.indexOf('\n', at) + 1;
            return at;
        };
        EXPECT_EQ(sink.appends[0].size(), afterLines(c.headerLines + c.firstRows));
        EXPECT_EQ(sink.appends[0].size() + sink.appends[1].size(), afterLines(c.headerLines + c.firstRows + 1000));
        EXPECT_GE(sink.appends[0].size(), 262144);
        EXPECT_GE(sink.appends[1].size(), 262144);
        // JSON has one more line than header and rows: the closing bracket.
        EXPECT_EQ(whole.count('\n'), c.headerLines + 2500 + (c.format == ResultExportFormat::json ? 1 : 0));
    }
}

// Binary columns are written from their bytes: in each engine's binary literal for SQL INSERT, and
// in hex for CSV and JSON, a placeholder replaced by the value read whole.
TEST(ResultExport, BinaryValuesAreWrittenWhole) {
    // The length is given explicitly because the zero byte would otherwise end the literal. 30
    // plus 2 bytes match the 32 named in the placeholder below.
    const QByteArray big = QByteArray(30, '\x7f') + QByteArray("\x00\xff", 2);
    const QString bigHex = QStringLiteral("0x") + QString::fromLatin1(big.toHex().toUpper());
    ResultExportInput in;
    in.columns = {QStringLiteral("id"), QStringLiteral("b")};
    // The rows cover complete hex, a placeholder that needs the full value, an empty binary, NULL,
    // and ordinary text in a binary column, which is written as a normal string.
    in.rows = {Row{v("1"), v("0x00FF41")}, Row{v("2"), v("[binary, 32 bytes]")}, Row{v("3"), v("0x")},
               Row{v("4"), std::nullopt}, Row{v("5"), v("plain text")}};
    // One flag per column, in column order.
    in.binaryColumns = {false, true};
    std::vector<std::pair<size_t, size_t>> asked;
    // Stands in for reading a value from its source, and notes each position asked for so the test
    // can count the reads.
    in.fullValue = [&](size_t row, size_t column) -> std::optional<QByteArray> {
        asked.emplace_back(row, column);
        return big;
    };
    in.tableName = QStringLiteral("t");

    struct Case {
        std::optional<SQLEngine> engine;
        // The text before the first INSERT, then the literals expected for rows 1, 2 and 3.
        QString head, first, whole, empty;
    };
    const QString bigLower = QString::fromLatin1(big.toHex());
    // An empty value needs its own form for MySQL: a bare 0x has no digits, so X'' is written
    // instead. PostgreSQL takes lower-case hex, the others upper-case.
    for (const Case& c :
         {Case{SQLEngine::postgres, "SET client_encoding = 'UTF8';\n", "'\\x00ff41'::bytea",
               "'\\x" + bigLower + "'::bytea", "'\\x'::bytea"},
          Case{SQLEngine::mysql, "SET NAMES utf8mb4;\n", "0x00FF41", bigHex, "X''"},
          Case{SQLEngine::sqlite, "", "X'00FF41'", "X'" + bigHex.mid(2) + "'", "X''"},
          Case{SQLEngine::clickhouse, "", "unhex('00FF41')", "unhex('" + bigHex.mid(2) + "')", "unhex('')"},
          Case{std::nullopt, "", "X'00FF41'", "X'" + bigHex.mid(2) + "'", "X''"}}) {
        SCOPED_TRACE(c.engine ? c.engine->rawValue().toStdString() : "none");
        in.engine = c.engine;
        RecordingSink sink;
        ASSERT_FALSE(writeResultExport(in, ResultExportFormat::sqlInsert, sink));
        EXPECT_EQ(QString::fromUtf8(sink.appends.join()),
                  c.head + "INSERT INTO t (\"id\", \"b\") VALUES ('1', " + c.first + ");\n" +
                      "INSERT INTO t (\"id\", \"b\") VALUES ('2', " + c.whole + ");\n" +
                      "INSERT INTO t (\"id\", \"b\") VALUES ('3', " + c.empty + ");\n" +
                      "INSERT INTO t (\"id\", \"b\") VALUES ('4', NULL);\n" +
                      "INSERT INTO t (\"id\", \"b\") VALUES ('5', '" + "plain text');\n");
    }
    // Five engines with one read each: complete hex, empty and NULL cells do not call the reader.
    // This must be checked before the CSV and JSON exports below, which need the placeholder's
    // value again.
    ASSERT_EQ(asked.size(), 5u);
    // Positions count from zero, so this is the second row's second column.
    EXPECT_EQ(asked.front(), (std::pair<size_t, size_t>{1, 1}));

    RecordingSink csv;
    ASSERT_FALSE(writeResultExport(in, ResultExportFormat::csv, csv));
    // An empty binary stays visible as 0x, while NULL becomes an empty field.
    EXPECT_EQ(QString::fromUtf8(csv.appends.join()), "id,b\n1,0x00FF41\n2," + bigHex + "\n3,0x\n4,\n5,plain text\n");
    RecordingSink json;
    ASSERT_FALSE(writeResultExport(in, ResultExportFormat::json, json));
    EXPECT_TRUE(QString::fromUtf8(json.appends.join()).contains("{\"id\": \"2\", \"b\": \"" + bigHex + "\"},"));
}

// A placeholder whose value cannot be read: SQL INSERT is refused up front (the menu disables it),
// a read that fails refuses every format, and the destination stays as it was.
TEST(ResultExport, UnreadableBinaryValuesWriteNothing) {
    ResultExportInput in;
    in.columns = {QStringLiteral("b")};
    in.rows = {Row{v("0x41")}, Row{v("[binary, 40 bytes]")}};
    in.binaryColumns = {true};
    in.tableName = QStringLiteral("t");
    // The blocker returns the reason as text, or nothing when SQL INSERT is possible. Here the
    // placeholder is present and fullValue is unset.
    ASSERT_TRUE(sqlInsertBlocker(in));
    EXPECT_TRUE(sqlInsertBlocker(in)->contains(QStringLiteral("primary key")));
    {
        RecordingSink sink;
        const auto failure = writeResultExport(in, ResultExportFormat::sqlInsert, sink);
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->exportError->kind, ResultExportError::Kind::binaryUnreadable);
    }
    // Without a reader the text formats keep what the grid shows.
    RecordingSink csv;
    ASSERT_FALSE(writeResultExport(in, ResultExportFormat::csv, csv));
    // The placeholder contains a comma, so CSV quotes it.
    EXPECT_EQ(csv.appends.join(), QByteArray("b\n0x41\n\"[binary, 40 bytes]\"\n"));

    // A reader now exists but yields nothing. The blocker looks at whether a reader is set, not at
    // what it returns, so the refusal comes during the export itself.
    in.fullValue = [](size_t, size_t) { return std::optional<QByteArray>(); };
    EXPECT_FALSE(sqlInsertBlocker(in));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("r.out"));
    writeFile(path, "old");
    for (const ResultExportFormat format :
         {ResultExportFormat::sqlInsert, ResultExportFormat::csv, ResultExportFormat::json}) {
        const auto failure = writeResultExport(in, format, path);
        ASSERT_TRUE(failure) << ResultExportFormats::rawValue(format).toStdString();
        EXPECT_EQ(failure->message,
                  QStringLiteral("A binary value could not be read in full, so it can’t be exported."));
    }
    // Checked after all three formats have failed on the same path, so none of them replaced the
    // old content or left a file beside it.
    EXPECT_EQ(readFile(path), QByteArray("old"));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("r.out")});
}

}  // namespace result_export_test
