/*
 * Builds the rows of the notes pane from records made in memory and reads back what they show:
 * symbol, colours, name, tooltip, dot and date. A file row takes its record by value of the moment
 * it is built, with the unsaved state as a separate flag, whereas a note row is given a pointer to
 * its record and has to keep up when that changes.
 */
#include "library/records/WorkspaceNote.h"
#include "widgets/ui/UiStyle.h"
#include "workspace/ui/NotesPaneRows.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>

namespace notes_pane_rows_test {

// The url points below /notes, where nothing is created, so the rows have to work from the record
// alone. Fields not set here, such as the size, keep their defaults, and without a modified time
// the row shows no date.
NotesFolderFile fileAt(const QString& relative, NotesFolderFile::Kind kind, std::optional<QDateTime> modified = {}) {
    NotesFolderFile f;
    f.url = QUrl::fromLocalFile(QStringLiteral("/notes/") + relative);
    f.relativePath = relative;
    f.kind = kind;
    f.modified = modified;
    return f;
}

TEST(NotesPaneFileRow, SymbolColourNameStyleAndTooltipByKind) {
    using Kind = NotesFolderFile::Kind;
    const QPalette palette = QApplication::palette();
    const QColor secondary = UiStyle::secondary(palette);
    const QColor primary = palette.color(QPalette::WindowText);
    // Kind is decided before suffix: x.md as an image gets the photo symbol and the secondary
    // colour instead of Markdown's blue, and data.json as binary also has its name dimmed.
    // Suffixes match without regard to case, so notes.MD is blue. The tooltip gives the relative
    // path, with a second line unless the file is text, while the name shows just the last part.
    const struct {
        const char* path;
        Kind kind;
        const char* symbol;
        QColor icon;
        QColor name;
        const char* tooltip;
    } cases[] = {
        {"Read.ME", Kind::text, "doc.text", secondary, primary, "Read.ME"},
        {"notes.MD", Kind::text, "doc.text", UiStyle::blue(), primary, "notes.MD"},
        {"q.sql", Kind::text, "doc.text", UiStyle::orange(), primary, "q.sql"},
        {"c.yml", Kind::text, "doc.text", UiStyle::purple(), primary, "c.yml"},
        {"Makefile", Kind::text, "doc.text", secondary, primary, "Makefile"},
        {"data.json", Kind::binary, "doc", secondary, secondary, "data.json\nNot a text file"},
        {"x.md", Kind::image, "photo", secondary, primary, "x.md\nImage"},
        {"sub/x.png", Kind::image, "photo", secondary, primary, "sub/x.png\nImage"},
        {"sub/x.bin", Kind::binary, "doc", secondary, secondary, "sub/x.bin\nNot a text file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        NotesPaneFileRow row(fileAt(QString::fromLatin1(c.path), c.kind), false);
        EXPECT_EQ(row.symbol(), QString::fromLatin1(c.symbol));
        EXPECT_EQ(row.shownIconColor(), c.icon);
        EXPECT_EQ(row.nameColor(), c.name);
        EXPECT_EQ(NotesPaneFileRow::helpText(fileAt(QString::fromLatin1(c.path), c.kind)),
                  QString::fromLatin1(c.tooltip));
        EXPECT_EQ(row.nameText(), QFileInfo(QString::fromLatin1(c.path)).fileName());
    }
}

TEST(NotesPaneFileRow, DirtyDotSitsBeforeTheSpacerAndDatesOnlyWhenKnown) {
    const NotesFolderFile dated =
        fileAt(QStringLiteral("plan.md"), NotesFolderFile::Kind::text, QDateTime::currentDateTime());
    NotesPaneFileRow dirty(dated, true);
    ASSERT_TRUE(dirty.dirtyDot());
    EXPECT_EQ(dirty.dirtyDot()->toolTip(), QStringLiteral("Unsaved changes"));
    EXPECT_EQ(dirty.dirtyDot()->accessibleName(), QStringLiteral("Unsaved changes"));
    auto* layout = qobject_cast<QHBoxLayout*>(dirty.layout());
    ASSERT_TRUE(layout);
    // symbol, name, dot, spacer, date
    ASSERT_EQ(layout->count(), 5);
    EXPECT_EQ(layout->itemAt(2)->widget(), dirty.dirtyDot());
    EXPECT_TRUE(layout->itemAt(3)->spacerItem());
    ASSERT_TRUE(dirty.dateLabel());
    EXPECT_EQ(layout->itemAt(4)->widget(), dirty.dateLabel());

    // Without unsaved changes or a date, the dot and the date label do not exist at all rather
    // than being hidden. That leaves three layout items: symbol, name and spacer.
    NotesPaneFileRow clean(fileAt(QStringLiteral("plan.md"), NotesFolderFile::Kind::text), false);
    EXPECT_EQ(clean.dirtyDot(), nullptr);
    EXPECT_EQ(clean.dateLabel(), nullptr);
    EXPECT_EQ(clean.layout()->count(), 3);
}

TEST(NotesPaneFileRow, NamesThatLookLikeMarkupShowAsWritten) {
    NotesPaneFileRow row(fileAt(QStringLiteral("<img src=x>.md"), NotesFolderFile::Kind::text), false);
    // A QLabel left at its default format guesses, and would treat a name with tags as rich text.
    // The search covers nested labels too; labels without text are passed over.
    for (QLabel* label : row.findChildren<QLabel*>()) {
        if (!label->text().isEmpty()) {
            EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
        }
    }
    EXPECT_EQ(row.nameText(), QStringLiteral("<img src=x>.md"));
    // Tooltips make the same guess about rich text and have no format setting, so the raw tag must
    // not appear in the tooltip string.
    EXPECT_FALSE(row.toolTip().contains(QStringLiteral("<img")));
}

TEST(NotesPaneNoteRow, UntitledNotesAndTheStoredTitlesStyle) {
    const QPalette palette = QApplication::palette();
    // The note is declared before its row, so the row, which holds a pointer to it, is destroyed
    // first.
    WorkspaceNote empty(QString(), QStringLiteral("body"), nullptr);
    NotesPaneNoteRow emptyRow(&empty);
    EXPECT_EQ(emptyRow.titleText(), QStringLiteral("Untitled Note"));
    EXPECT_EQ(emptyRow.titleColor(), UiStyle::secondary(palette));

    WorkspaceNote spaces(QStringLiteral("   "), QString(), nullptr);
    NotesPaneNoteRow spacesRow(&spaces);
    EXPECT_EQ(spacesRow.titleText(), QStringLiteral("Untitled Note"));
    // Both titles show the placeholder, but the colour depends on the stored title: an empty one
    // is dimmed, while three spaces count as a title and keep the normal colour.
    EXPECT_EQ(spacesRow.titleColor(), palette.color(QPalette::WindowText));

    // The row follows the record.
    spaces.setTitle(QStringLiteral(" Plan "));
    EXPECT_EQ(spacesRow.titleText(), QStringLiteral("Plan"));
    // No call tells the row to refresh; changing the record has to be enough. The title is trimmed
    // for display, so " Plan " reads Plan.
    spaces.setModifiedAt(QDateTime::currentDateTime().addDays(-1));
    EXPECT_EQ(spacesRow.dateText(), QStringLiteral("Yesterday"));
}

}  // namespace notes_pane_rows_test
