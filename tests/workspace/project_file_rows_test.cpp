/*
 * Tests the widgets that show project files: tree rows, search rows, and the information card.
 * They are built directly from hand-made nodes, without a model, and examined through their
 * accessors. Most paths need not exist; real files and FIFOs are created where permissions or file
 * kind affect the result. A counting icon provider can be put in front of the theme lookup to show
 * that icons are shared between widgets. The last test replaces the XDG folders for the process,
 * so that no application is found.
 */
#include "workspace/ui/FileIcon.h"
#include "workspace/ui/FileIconTesting.h"
#include "workspace/ui/FileInfoCard.h"
#include "workspace/ui/ProjectFileRows.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolButton>

#include <sys/stat.h>

namespace project_file_rows_test {

// A size of -1 means unknown and leaves the size row off the card, whereas 0 is a real size and
// shows as "0 bytes". A missing date likewise drops the "Modified" row.
ProjectFileNode nodeAt(const QString& path, bool isFolder = false, qint64 size = -1,
                       std::optional<QDateTime> modified = {}) {
    ProjectFileNode n;
    n.url = QUrl::fromLocalFile(path);
    n.isFolder = isFolder;
    n.size = size;
    n.modified = modified;
    return n;
}

// Counts theme lookups; restores the theme's provider when it goes.
struct CountingProvider {
    int calls = 0;
    CountingProvider() {
        // The lambda holds a pointer to this object, so the provider must be reset before the
        // object goes, which the destructor does. It still returns the theme's icon, so the
        // widgets behave as usual while being counted.
        FileIconTesting::setProvider([this](const QUrl& url, bool isFolder) {
            ++calls;
            return FileIcon::themeIcon(url, isFolder);
        });
    }
    ~CountingProvider() { FileIconTesting::setProvider({}); }
};

TEST(ProjectFileRow, IndentChevronLabelsAndMarkers) {
    // Shared by both rows below, so the final value of 1 also shows that the file row sent no
    // toggle of its own.
    int toggles = 0;
    ProjectFileRow top(nodeAt("/p/a.txt"), 0, true, false, false);
    QObject::connect(&top, &ProjectFileRow::toggleRequested, [&] { ++toggles; });
    EXPECT_EQ(top.indent(), 0);
    // A file never gets a chevron, whatever it is told about expansion.
    EXPECT_EQ(top.disclosure(), nullptr);
    EXPECT_FALSE(top.progress());
    EXPECT_FALSE(top.dirtyDot());

    ProjectFileRow deep(nodeAt("/p/a/b/c/d", true), 3, false, true, true);
    QObject::connect(&deep, &ProjectFileRow::toggleRequested, [&] { ++toggles; });
    // Depth 3 gives 48, which is 16 per level; depth 0 above gives 0.
    EXPECT_EQ(deep.indent(), 48);
    ASSERT_TRUE(deep.disclosure());
    // The accessible name states what a click would do, not the present state: a collapsed folder
    // says "Expand" and an expanded one "Collapse".
    EXPECT_EQ(deep.disclosure()->accessibleName(), "Expand");
    deep.disclosure()->click();
    EXPECT_EQ(toggles, 1);
    ASSERT_TRUE(deep.progress());
    ASSERT_TRUE(deep.dirtyDot());
    EXPECT_EQ(deep.dirtyDot()->toolTip(), "Unsaved changes");
    // The progress bar comes before the dot, both after the name.
    auto* layout = deep.layout();
    EXPECT_LT(layout->indexOf(deep.progress()), layout->indexOf(deep.dirtyDot()));

    ProjectFileRow open(nodeAt("/p/a", true), 0, true, false, false);
    EXPECT_EQ(open.disclosure()->accessibleName(), "Collapse");
}

TEST(ProjectFileRow, HostileNamesAreShownCleanedAndKeptRaw) {
    // Holds a right-to-left override, a newline, a tab and a piece of markup. The override is
    // dropped, the newline and the tab each become U+FFFD, and "<b>" stays as literal text.
    const QString raw = QStringLiteral("evil\u202Etxt.exe\nline\t<b>x");
    ProjectFileRow row(nodeAt("/p/" + raw), 0, false, false, false);
    EXPECT_EQ(row.nameText(), QStringLiteral("eviltxt.exe\uFFFDline\uFFFD<b>x"));
    // The ID keeps the raw path, because a cleaned name would no longer match the file on disk.
    EXPECT_EQ(row.node().id(), "/p/" + raw);
    EXPECT_FALSE(row.toolTip().contains(QChar(0x202E)));
}

TEST(ProjectFileSearchRow, FolderLineAndTooltip) {
    // A file directly in the root has an empty folder line, and an absolute path keeps its leading
    // slash: "/elsewhere/main.c" gives "/elsewhere".
    const struct {
        const char* relative;
        const char* folder;
    } cases[] = {{"main.c", ""}, {"src/deep/main.c", "src/deep"}, {"/elsewhere/main.c", "/elsewhere"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.relative);
        ProjectFileSearchRow row(nodeAt(QStringLiteral("/p/") + c.relative), QString::fromUtf8(c.relative));
        EXPECT_EQ(row.folderText(), QString::fromUtf8(c.folder));
        EXPECT_EQ(row.nameText(), "main.c");
        EXPECT_EQ(row.toolTip(), QString::fromUtf8(c.relative));
    }
    // A long folder line keeps its end visible.
    const QString longFolder = QString(QStringLiteral("a/")).repeated(80) + QStringLiteral("tail");
    // The folder text is 164 characters long (80 times "a/" plus "tail"), far too wide for a 160
    // pixel row. It comes from the second argument; the node's own path is just "/p/x".
    ProjectFileSearchRow row(nodeAt("/p/x"), longFolder + "/x.c");
    row.resize(160, 40);
    // The text is shortened to the width the row really gets, so the row is shown and its events
    // processed before reading it. A leading ellipsis with "tail" at the end proves that the cut
    // is on the left.
    row.show();
    QApplication::processEvents();
    EXPECT_TRUE(row.shownFolderText().endsWith("tail")) << qPrintable(row.shownFolderText());
    EXPECT_TRUE(row.shownFolderText().startsWith(QChar(0x2026)));
}

TEST(FileIcon, OneLookupPerPathAndAFifoDrawsAtOnce) {
    // Must exist before the first row, since building a row already performs the lookup; none of
    // the rows counted first is ever shown.
    CountingProvider counter;
    ProjectFileRow first(nodeAt("/p/same.png"), 0, false, false, false);
    ProjectFileRow second(nodeAt("/p/same.png"), 1, false, false, false);
    ProjectFileSearchRow third(nodeAt("/p/same.png"), "same.png");
    // Three widgets of two types share one path and cause one lookup, so the icon is remembered by
    // path and not per widget or row type.
    EXPECT_EQ(counter.calls, 1);
    ProjectFileRow other(nodeAt("/p/other.png"), 0, false, false, false);
    EXPECT_EQ(counter.calls, 2);

    // The icon comes from the name: a FIFO is never opened (opening one would wait for a writer).
    QTemporaryDir dir;
    const QString fifo = dir.path() + "/pipe.txt";
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    ProjectFileRow pipe(nodeAt(fifo), 0, false, false, false);
    // Showing the row makes it paint. If drawing opened the FIFO, the test would hang here instead
    // of failing.
    pipe.show();
    QApplication::processEvents();
    FileInfoCard card(nodeAt(fifo, false, 0));
    // The row and the card for the FIFO add a single lookup between them, taking the count from 2
    // to 3.
    EXPECT_EQ(counter.calls, 3);
}

// Keeps the label of each label and value pair, so a test can compare which rows exist and in what
// order.
QStringList labels(const FileInfoCard& card) {
    QStringList out;
    for (const auto& fact : card.facts()) out << fact.first;
    return out;
}

TEST(FileInfoCard, FactsByKindCountSizeAndDate) {
    const QDateTime when(QDate(2026, 3, 4), QTime(5, 6));
    {
        // Without an item count the card has no "Contains" row, which differs from a count of 0,
        // shown as "0 items".
        FileInfoCard unlisted(nodeAt("/p/f", true));
        EXPECT_EQ(labels(unlisted), QStringList{"Kind"});
        EXPECT_EQ(unlisted.facts()[0].second, "Folder");
        EXPECT_EQ(unlisted.openButton(), nullptr);
        EXPECT_EQ(unlisted.note(), nullptr);
        EXPECT_EQ(unlisted.revealButton()->text(), "Reveal in File Manager");
    }
    // value(1) gives an empty pair when the row is missing, so a lost row appears as a text
    // mismatch instead of an out-of-range access.
    EXPECT_EQ(FileInfoCard(nodeAt("/p/f", true), 0).facts().value(1).second, "0 items");
    EXPECT_EQ(FileInfoCard(nodeAt("/p/f", true), 1).facts().value(1).second, "1 item");
    EXPECT_EQ(FileInfoCard(nodeAt("/p/f", true), 7).facts().value(1).second, "7 items");
    // A folder never has a size row, even when one is known.
    EXPECT_EQ(labels(FileInfoCard(nodeAt("/p/f", true, 10, when), 2)), (QStringList{"Kind", "Contains", "Modified"}));

    EXPECT_EQ(labels(FileInfoCard(nodeAt("/p/a.zzzunknown", false, -1))), QStringList{"Kind"});
    FileInfoCard empty(nodeAt("/p/a.txt", false, 0, when));
    EXPECT_EQ(labels(empty), (QStringList{"Kind", "Size", "Modified"}));
    EXPECT_EQ(empty.facts()[1].second, "0 bytes");
    // The expected text is built with the default locale, so the test does not depend on one
    // region's date format.
    const QLocale locale;
    EXPECT_EQ(empty.facts()[2].second, locale.toString(when.date(), QLocale::ShortFormat) + ", " +
                                           locale.toString(when.time(), QLocale::ShortFormat));
    // No extension: no type, so "Document".
    EXPECT_EQ(FileInfoCard::kindText(nodeAt("/p/README")), "Document");
}

TEST(FileInfoCard, OpenButtonAndNoteForFilesNoAppOpens) {
    QTemporaryDir dir;
    // An empty desktop: nothing opens anything.
    qputenv("XDG_DATA_HOME", QFile::encodeName(dir.path() + "/data"));
    // Pointing this at a folder that does not exist hides the system's applications; the other two
    // variables hide the user's own applications and defaults. They are set before the first card
    // here is built.
    qputenv("XDG_DATA_DIRS", QFile::encodeName(dir.path() + "/none"));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.path() + "/config"));
    // An empty regular file without an execute bit: the missing application is what disables the
    // button, and the note says so.
    const QString plain = dir.path() + "/a.unknownkind";
    QFile f(plain);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    FileInfoCard card(nodeAt(plain, false, 0));
    ASSERT_TRUE(card.openButton());
    EXPECT_EQ(card.openButton()->text(), "Open");
    EXPECT_FALSE(card.openButton()->isEnabled());
    ASSERT_TRUE(card.note());
    EXPECT_EQ(card.note()->text(), "No app on this computer opens this kind of file.");

    // A file the card refuses to hand over: "Open" disabled and no note.
    const QString program = dir.path() + "/run.sh";
    QFile p(program);
    ASSERT_TRUE(p.open(QIODevice::WriteOnly));
    p.write("#!/bin/sh\n");
    p.close();
    // The execute bit makes this a file that is refused. The note speaks of a missing application,
    // so it would give the wrong reason here and is left out.
    p.setPermissions(p.permissions() | QFile::ExeOwner);
    FileInfoCard runnable(nodeAt(program, false, 10));
    EXPECT_FALSE(runnable.openButton()->isEnabled());
    EXPECT_EQ(runnable.note(), nullptr);
    // Refused because it is not a regular file. As with the script, the button stays visible but
    // disabled, and there is no note.
    const QString fifo = dir.path() + "/pipe";
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    FileInfoCard pipe(nodeAt(fifo, false, 0));
    EXPECT_FALSE(pipe.openButton()->isEnabled());
    EXPECT_EQ(pipe.note(), nullptr);
}

}  // namespace project_file_rows_test
