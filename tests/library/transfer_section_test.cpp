// The Library section as the person meets it, offscreen: Export Library… and Import Library…
// with the file dialogs answered by the test, over real store files.

#include "store_support.h"
#include "../support/StoreLocks.h"

#include "library/records/Connection.h"
#include "library/archive/LibraryImporter.h"
#include "library/records/Workspace.h"
#include "library/store/ModelContainer.h"
#include "library/ui/LibraryTransferSection.h"
#include "widgets/ui/UiStyle.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <future>

#include <sys/stat.h>
#include <unistd.h>

namespace transfer_section_test {

namespace {

// Answers the dialogs as the test says; an answer may be held back and given later.
class ScriptedChooser final : public LibraryTransferChooser {
public:
    void chooseSaveFile(QWidget*, const QString& proposedName, std::function<void(const QString&)> done) override {
        proposed = proposedName;
        pendingSave = std::move(done);
        if (saveAnswer) answerSave(*saveAnswer);
    }
    void chooseOpenFile(QWidget*, std::function<void(const QStringList&)> done) override {
        pendingOpen = std::move(done);
        if (openAnswer) answerOpen(*openAnswer);
    }
    void answerSave(const QString& path) { std::exchange(pendingSave, {})(path); }
    void answerOpen(const QStringList& files) { std::exchange(pendingOpen, {})(files); }

    std::optional<QString> saveAnswer;
    std::optional<QStringList> openAnswer;
    QString proposed;
    std::function<void(const QString&)> pendingSave;
    std::function<void(const QStringList&)> pendingOpen;
};

bool waitUntil(const std::function<bool()>& done, int ms = 10000) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < ms) QTest::qWait(5);
    return done();
}

class TransferSectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        path = storetest::tempStorePath(QStringLiteral("transfer"));
        container = storetest::open(path, 200);
        chooser = std::make_shared<ScriptedChooser>();
        section = std::make_unique<LibraryTransferSection>(container->mainContext(), chooser);
        section->show();
    }

    // Clicks the button and waits for the outcome.
    void click(QPushButton* button) {
        QTest::mouseClick(button, Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return !section->isBusy(); }));
    }
    QString exportTo(const QString& name) {
        const QString target = dir.filePath(name);
        chooser->saveAnswer = target;
        click(section->exportButton());
        chooser->saveAnswer.reset();
        return target;
    }
    void importFrom(const QString& file) {
        chooser->openAnswer = QStringList{file};
        click(section->importButton());
        chooser->openAnswer.reset();
    }
    QString write(const QString& name, const QByteArray& bytes) {
        QFile f(dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return f.fileName();
    }
    // Clicks Import for the file and waits for its outcome, keeping each progress line shown.
    bool importKeepingProgress(const QString& file, QStringList& progress) {
        const QMetaObject::Connection watching =
            QObject::connect(section.get(), &LibraryTransferSection::stateChanged, section.get(), [&] {
                if (section->message() && section->message()->startsWith(QStringLiteral("Importing")))
                    progress << *section->message();
            });
        chooser->openAnswer = QStringList{file};
        QTest::mouseClick(section->importButton(), Qt::LeftButton);
        chooser->openAnswer.reset();
        const bool ended = waitUntil(
            [&] {
                return !section->isBusy() && section->message() &&
                       !section->message()->startsWith(QStringLiteral("Importing"));
            },
            120000);
        QObject::disconnect(watching);
        return ended;
    }
    bool showsMessage() const { return section->messageLabel()->isVisibleTo(section.get()); }
    bool showsFailure() const { return section->failureLabel()->isVisibleTo(section.get()); }

    QTemporaryDir dir;
    QString path;
    std::unique_ptr<ModelContainer> container;
    std::shared_ptr<ScriptedChooser> chooser;
    std::unique_ptr<LibraryTransferSection> section;
};

// An export of `count` SQLite connections, each with its own name and file.
QByteArray sqliteConnectionsFile(int count) {
    LibraryArchive archive;
    archive.connections.reserve(count);
    for (int i = 0; i < count; ++i) {
        LibraryArchive::ConnectionDTO r;
        r.id = QUuid::createUuid();
        r.name = QStringLiteral("c%1").arg(i);
        r.kind = QStringLiteral("sqlite");
        r.fields.path = QStringLiteral("/tmp/%1.db").arg(i);
        archive.connections.append(r);
    }
    return std::get<QByteArray>(LibraryArchive::encoded(archive));
}

const QString kNotAnExport = QStringLiteral("That file isn\u2019t an Orvel library export.");

}  // namespace

TEST_F(TransferSectionTest, ExportOfAnEmptyLibraryIsAPrivateFileThatDecodes) {
    const QString today = QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"));
    const QString name = QStringLiteral("Orvel Library ") + today + QStringLiteral(".json");
    const QString file = exportTo(name);
    EXPECT_EQ(chooser->proposed, name);
    EXPECT_EQ(section->message(), QStringLiteral("Exported to ") + name + QLatin1Char('.'));
    EXPECT_TRUE(showsMessage());
    EXPECT_FALSE(showsFailure());
    EXPECT_EQ(section->messageLabel()->textFormat(), Qt::PlainText);
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(std::holds_alternative<LibraryArchive>(LibraryArchive::decode(f.readAll())));
    EXPECT_EQ(LibraryTransferSection::defaultExportFileName(QDate(2025, 3, 14)),
              QStringLiteral("Orvel Library 2025-03-14"));
}

TEST_F(TransferSectionTest, FilesThatAreNoExportOrTooNewAreRefusedInRed) {
    const QByteArray v3 = [&] {
        const QString file = exportTo(QStringLiteral("v1.json"));
        QFile f(file);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        return f.readAll().replace("\"version\" : 1", "\"version\" : 3");
    }();
    const struct {
        const char* name;
        QByteArray bytes;
        QString shown;
    } cases[] = {
        {"notes.json", "just some text\n", kNotAnExport},
        {"array.json", "[]", kNotAnExport},
        {"v3.json", v3,
         QStringLiteral(
             "That export was written by a newer version of Orvel (format 3). Update, then import it again.")},
        // A real export with one more member nested 100,000 deep, and members after it.
        {"deep.json",
         [&] {
             QByteArray bytes = v3;
             bytes.replace("\"version\" : 3", QByteArray("\"version\" : 1, \"x\" : " + QByteArray(100000, '[') +
                                                         QByteArray(100000, ']') + ", \"y\" : 1, \"z\" : [2]"));
             return bytes;
         }(),
         kNotAnExport},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        importFrom(write(QString::fromLatin1(row.name), row.bytes));
        EXPECT_EQ(section->failure(), row.shown);
        EXPECT_FALSE(section->message());
        EXPECT_TRUE(showsFailure());
        EXPECT_FALSE(showsMessage());
    }
    EXPECT_EQ(section->failureLabel()->textFormat(), Qt::PlainText);
    EXPECT_EQ(section->failureLabel()->palette().color(QPalette::WindowText), UiStyle::red());
}

// A file far larger than any library (a gigabyte of spaces before a real export) is refused by
// its size, before it is read.
TEST_F(TransferSectionTest, AFileAboveTheBoundIsRefusedUnread) {
    const QString file = write(QStringLiteral("huge.json"), QByteArray());
    ASSERT_EQ(::truncate(QFile::encodeName(file).constData(), off_t(1) << 30), 0);
    importFrom(file);
    EXPECT_EQ(section->failure(),
              QStringLiteral("That file is too large to be an Orvel library export (more than 32 MB)."));
    EXPECT_FALSE(section->message());
    // Just under the bound still reads (as what it is: not an export).
    const QString under = write(QStringLiteral("under.json"), QByteArray());
    ASSERT_EQ(::truncate(QFile::encodeName(under).constData(), off_t(LibraryImporter::maxImportFileBytes)), 0);
    importFrom(under);
    EXPECT_EQ(section->failure(), kNotAnExport);
}

// A large file is added in steps, one per turn of the event loop, with the count shown: the
// window keeps answering (a timer keeps firing) while thousands of connections go in.
TEST_F(TransferSectionTest, ALargeImportGoesInStepsAndTheWindowKeepsAnswering) {
    const int count = 5000;
    const QString file = write(QStringLiteral("large.json"), sqliteConnectionsFile(count));
    QStringList progress;
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        if (section->isBusy()) ++ticks;
    });
    ticker.start(0);
    ASSERT_TRUE(importKeepingProgress(file, progress));
    EXPECT_EQ(section->message(), QStringLiteral("Imported 5000 connections."));
    EXPECT_EQ(container->mainContext()->count<Connection>(), count);
    EXPECT_GE(progress.size(), count / LibraryTransferSection::importStepRecords - 1);
    EXPECT_TRUE(progress.contains(QStringLiteral("Importing\u2026 200 of 5,000 records")))
        << progress.join('|').toStdString();
    EXPECT_GE(ticks, count / LibraryTransferSection::importStepRecords - 1) << "the event loop turned between steps";
}

// A small file into a large library goes in steps too: the person's connections, which the
// import checks its links and access modes against, are learnt a slice at a time.
TEST_F(TransferSectionTest, ASmallFileIntoALargeLibraryGoesInSteps) {
    const int count = 5000;
    ModelContext* context = container->mainContext();
    for (int i = 0; i < count; ++i) {
        auto* c = new Connection(QUuid::createUuid(), QStringLiteral("mine%1").arg(i), QString(),
                                 ConnectionKind::postgres, false, QString(), nullptr, nullptr);
        ConnectionFields f;
        f.host = QStringLiteral("db%1.example").arg(i);
        c->setFields(f);
        c->setAccessMode(ConnectionAccessMode::readOnly);
        context->insert(c);
    }
    ASSERT_FALSE(context->save());
    LibraryArchive archive;
    LibraryArchive::ConnectionDTO r;
    r.id = QUuid::createUuid();
    r.name = QStringLiteral("copy");
    r.kind = QStringLiteral("postgres");
    r.fields.host = QStringLiteral("db4999.example");
    r.accessMode = QStringLiteral("readWrite");
    archive.connections.append(r);
    const QString file = write(QStringLiteral("one.json"), std::get<QByteArray>(LibraryArchive::encoded(archive)));
    QStringList progress;
    ASSERT_TRUE(importKeepingProgress(file, progress));
    EXPECT_GE(progress.size(), count / LibraryTransferSection::importStepRecords - 1)
        << progress.join('|').toStdString();
    EXPECT_EQ(section->message().value_or(QString()).toStdString(),
              "Imported 1 connection. Made as strict as your connections to the same server with the same login: "
              "\u201Ccopy\u201D is Read-only. Passwords and keys stay in the keychain they came from; enter them "
              "again for connection copy.");
}

// A library of 100,000 connections goes in through the section while a timer on the GUI thread
// measures how late it fires: decoding runs on a worker and the records go in by slices, so no
// turn of the event loop waits long. The bound asserted is loose enough for a loaded machine;
// the figure is printed.
TEST_F(TransferSectionTest, AHundredThousandConnectionsKeepTheWindowAnswering) {
    constexpr int count = 100000;
    // Built on a thread of its own, as the app encodes and decodes off the GUI thread: the many
    // small blocks it frees would otherwise leave a hole of some 80 MB in the GUI thread's heap,
    // which glibc under MALLOC_PERTURB_ fills again whenever a store statement grows into it,
    // making the import several times slower.
    const QString file =
        write(QStringLiteral("huge.json"), std::async(std::launch::async, sqliteConnectionsFile, count).get());

    constexpr int intervalMs = 5;
    qint64 worstMs = 0;
    qint64 worstAt = -1;
    QElapsedTimer sinceTick;
    QElapsedTimer run;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 late = sinceTick.restart() - intervalMs;
        if (late > worstMs) {
            worstMs = late;
            worstAt = run.elapsed();
        }
    });
    chooser->openAnswer = QStringList{file};
    run.start();
    sinceTick.start();
    ticker.start(intervalMs);
    QTest::mouseClick(section->importButton(), Qt::LeftButton);
    chooser->openAnswer.reset();
    ASSERT_TRUE(waitUntil(
        [&] {
            return !section->isBusy() && section->message() &&
                   !section->message()->startsWith(QStringLiteral("Importing"));
        },
        600000));
    ticker.stop();
    EXPECT_EQ(section->message(), QStringLiteral("Imported 100000 connections."));
    EXPECT_EQ(container->mainContext()->count<Connection>(), count);
    std::printf("GUI thread lateness during a %d-connection import: %lld ms at most (at %lld ms of %lld ms)\n", count,
                static_cast<long long>(worstMs), static_cast<long long>(worstAt),
                static_cast<long long>(run.elapsed()));
    EXPECT_LT(worstMs, 2000) << "the GUI thread was held";
}

TEST_F(TransferSectionTest, ImportingAnExportTwiceThenNothingIsNew) {
    // The file comes from another library with one workspace and one connection.
    auto other = storetest::open(storetest::tempStorePath(QStringLiteral("transfer-source")), 200);
    auto* w = new Workspace(QUuid::createUuid(), QStringLiteral("Ops"), false, 0);
    other->mainContext()->insert(w);
    other->mainContext()->insert(new Connection(QUuid::createUuid(), QStringLiteral("db"), QString(),
                                                ConnectionKind::postgres, false, QString(), w, nullptr));
    ASSERT_FALSE(other->mainContext()->save());
    auto snapshot = LibraryArchive::snapshot(other->mainContext());
    const QString file = write(QStringLiteral("other.json"),
                               std::get<QByteArray>(LibraryArchive::encoded(std::get<LibraryArchive>(snapshot))));

    importFrom(file);
    EXPECT_EQ(section->message(), QStringLiteral("Imported 1 workspace, 1 connection. Passwords and keys stay in the "
                                                 "keychain they came from; enter them again for connection db."));
    EXPECT_TRUE(showsMessage());
    EXPECT_EQ(section->messageLabel()->palette().color(QPalette::WindowText), UiStyle::green());
    importFrom(file);
    EXPECT_EQ(section->message(), QStringLiteral("Nothing new to import."));
    EXPECT_EQ(container->mainContext()->count<Connection>(), 1);
}

TEST_F(TransferSectionTest, TheExportTextStaysUntilTheOpenDialogAnswersAndACancelShowsNothing) {
    exportTo(QStringLiteral("kept.json"));
    ASSERT_TRUE(section->message());
    QTest::mouseClick(section->importButton(), Qt::LeftButton);
    ASSERT_TRUE(chooser->pendingOpen);
    EXPECT_TRUE(section->message()) << "choosing Import alone clears nothing";
    chooser->answerOpen({});
    EXPECT_FALSE(section->message());
    EXPECT_FALSE(section->failure());
    EXPECT_FALSE(showsMessage());
    EXPECT_FALSE(showsFailure());

    chooser->saveAnswer.reset();
    QTest::mouseClick(section->exportButton(), Qt::LeftButton);
    chooser->answerSave(QString());
    EXPECT_FALSE(section->message());
    EXPECT_FALSE(section->failure());
    EXPECT_FALSE(section->isBusy());
}

// A FIFO picked in the dialog is never read: the window keeps turning and says it is no export.
TEST_F(TransferSectionTest, AFifoIsRefusedWithoutBlocking) {
    const QString fifo = dir.filePath(QStringLiteral("pipe.json"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // Answered at once: the dialog's answer returns before the file is even opened.
    chooser->openAnswer = QStringList{fifo};
    QTest::mouseClick(section->importButton(), Qt::LeftButton);
    chooser->openAnswer.reset();
    EXPECT_TRUE(section->isBusy());
    EXPECT_FALSE(section->importButton()->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return !section->isBusy(); }));
    EXPECT_EQ(section->failure(), kNotAnExport);
    EXPECT_TRUE(section->importButton()->isEnabled());
    importFrom(dir.filePath(QStringLiteral("missing.json")));
    ASSERT_TRUE(section->failure());
    EXPECT_NE(*section->failure(), kNotAnExport) << "a missing file says why";
}

// The store is held by another process: the save's error shows, no summary, and nothing of the
// import stays behind in the library.
TEST_F(TransferSectionTest, AFailedSaveShowsItsErrorAndLeavesNothingPending) {
    LibraryArchive archive;
    LibraryArchive::TagDTO tag{QUuid::createUuid(), QStringLiteral("t"), 0, QString()};
    archive.tags = {tag};
    const QString file = write(QStringLiteral("tag.json"), std::get<QByteArray>(LibraryArchive::encoded(archive)));
    {
        orveltest::LockingCli lock(path, orveltest::writeLockStatements(), "BEGIN IMMEDIATE");
        ASSERT_TRUE(lock.held);
        importFrom(file);
    }
    ASSERT_TRUE(section->failure());
    EXPECT_FALSE(section->failure()->isEmpty());
    EXPECT_FALSE(section->message());
    EXPECT_FALSE(container->mainContext()->hasChanges());
    importFrom(file);
    EXPECT_EQ(section->message(), QStringLiteral("Imported 1 tag."));
}

// The real file dialogs open in $HOME, not in whatever folder the app was started from; the
// export's proposed name sits in that folder.
TEST(TransferFileDialogs, OpenInTheHomeFolderNotTheWorkingOne) {
    QTemporaryDir home, elsewhere;
    ASSERT_TRUE(home.isValid() && elsewhere.isValid());
    const QByteArray savedHome = qgetenv("HOME");
    const QString savedCwd = QDir::currentPath();
    qputenv("HOME", QFile::encodeName(home.path()));
    ASSERT_TRUE(QDir::setCurrent(elsewhere.path()));
    const auto openDialog = [] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<QFileDialog*>(w); d && d->isVisible()) return d;
        return static_cast<QFileDialog*>(nullptr);
    };
    QWidget parent;
    parent.show();
    FileDialogTransferChooser chooser;
    QStringList dirs, chosen;
    bool answered = false;
    chooser.chooseSaveFile(&parent, QStringLiteral("Orvel Library.json"), [&](const QString&) { answered = true; });
    if (QFileDialog* d = openDialog()) {
        dirs << QDir(d->directory()).canonicalPath();
        chosen << d->selectedFiles();
        d->reject();
    }
    EXPECT_TRUE(waitUntil([&] { return answered; }));
    answered = false;
    chooser.chooseOpenFile(&parent, [&](const QStringList&) { answered = true; });
    if (QFileDialog* d = openDialog()) {
        dirs << QDir(d->directory()).canonicalPath();
        d->reject();
    }
    EXPECT_TRUE(waitUntil([&] { return answered; }));
    qputenv("HOME", savedHome);
    QDir::setCurrent(savedCwd);
    const QString expected = QDir(home.path()).canonicalPath();
    EXPECT_EQ(dirs, QStringList({expected, expected}));
    ASSERT_EQ(chosen.size(), 1);
    EXPECT_EQ(QDir(QFileInfo(chosen.first()).absolutePath()).canonicalPath(), expected);
}

}  // namespace transfer_section_test
