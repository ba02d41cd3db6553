/*
 * Builds the list rows for a synced note and for a file of the notes folder, both as an icon, a
 * name and a short date in one line. A note row stays connected to its record and rewrites its
 * texts through refresh() when the title or the modification date changes. A file row is a
 * snapshot: it copies what it needs from the file in its constructor, and a change of name, date
 * or unsaved state needs a new row. Both share the helpers for the icon column and the date label,
 * which keeps their columns alike.
 */
#include "workspace/ui/NotesPaneRows.h"

#include "library/records/WorkspaceNote.h"
#include "widgets/ui/text/MiddleElidedLabel.h"
#include "widgets/ui/SymbolCatalog.h"
#include "widgets/ui/UiStyle.h"
#include "workspace/ShortDateLabel.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

namespace {

constexpr int rowSpacing = 7;
constexpr int iconWidth = 16;

// The fixed width makes names start at the same x position whatever the symbol's shape. The pixmap
// is rendered for the label's device pixel ratio at this moment and is not rendered again later.
QLabel* symbolLabel(const QString& name, const QColor& tint, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setFixedWidth(iconWidth);
    label->setAlignment(Qt::AlignCenter);
    label->setPixmap(SymbolCatalog::pixmap(name, iconWidth, tint, label->devicePixelRatioF()));
    return label;
}

// The text is worked out against the current time once, so it does not move on by itself as time
// passes.
QLabel* dateLabelFor(const QDateTime& date, QWidget* parent) {
    auto* label = new QLabel(shortDateLabel(date, QDateTime::currentDateTime()), parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(UiStyle::font(11.5));
    UiStyle::setTextColor(label, UiStyle::secondary(label->palette()));
    return label;
}

void setTextColor(QWidget* widget, const QColor& color) { UiStyle::setTextColor(widget, color); }

// The filled 6 × 6 circle that marks unsaved changes.
class DirtyDot : public QWidget {
public:
    explicit DirtyDot(QWidget* parent) : QWidget(parent) {
        setFixedSize(6, 6);
        setToolTip(QStringLiteral("Unsaved changes"));
        setAccessibleName(QStringLiteral("Unsaved changes"));
    }

protected:
    // The colour is read from the palette at each paint, so the dot follows a palette change,
    // unlike the icon pixmaps.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Without a pen the fill alone makes the circle, and no outline is added at the edge of
        // the tiny widget.
        painter.setPen(Qt::NoPen);
        painter.setBrush(UiStyle::secondary(palette()));
        painter.drawEllipse(rect());
    }
};

}  // namespace

// A null note is accepted: no signals are connected, refresh() returns at once and the title stays
// empty.
NotesPaneNoteRow::NotesPaneNoteRow(WorkspaceNote* note, QWidget* parent) : QWidget(parent), note_(note) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(rowSpacing);
    row->addWidget(symbolLabel(QStringLiteral("note.text"), UiStyle::orange(), this));
    // Titles are cut at the end.
    title_ = new ElidedLabel(QString(), font(), palette().color(QPalette::WindowText), 1, this);
    // Ignoring the horizontal size hint lets a long title shrink and be elided instead of widening
    // the row; the stretch factor then gives it the space left beside the date.
    title_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(title_, 1);
    // The invalid date is a placeholder that refresh() replaces at the end of the constructor when
    // there is a note.
    date_ = dateLabelFor(QDateTime(), this);
    row->addWidget(date_);
    if (note_) {
        connect(note_, &WorkspaceNote::titleChanged, this, &NotesPaneNoteRow::refresh);
        connect(note_, &WorkspaceNote::modifiedAtChanged, this, &NotesPaneNoteRow::refresh);
    }
    refresh();
}

void NotesPaneNoteRow::refresh() {
    // note_ is a QPointer and turns null when the record is destroyed; the row then keeps the last
    // texts it showed.
    if (!note_) return;
    title_->setText(note_->displayTitle());
    // The style follows the stored title: only an empty one is dimmed, a title of spaces is not.
    title_->setColor(note_->title().isEmpty() ? UiStyle::secondary(palette()) : palette().color(QPalette::WindowText));
    // Formatted against the present time again, so a title change also brings the date wording up
    // to date.
    date_->setText(shortDateLabel(note_->modifiedAt(), QDateTime::currentDateTime()));
}

QString NotesPaneNoteRow::titleText() const { return title_->text(); }
QColor NotesPaneNoteRow::titleColor() const { return title_->color(); }
QString NotesPaneNoteRow::dateText() const { return date_->text(); }

// The icon colour can use palette() in the initializer list because the QWidget base is
// constructed before the members.
NotesPaneFileRow::NotesPaneFileRow(const NotesFolderFile& file, bool isDirty, QWidget* parent)
    : QWidget(parent), symbol_(symbolName(file.kind)), iconColor_(iconColor(file, palette())) {
    setToolTip(UiStyle::plainToolTip(helpText(file)));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(rowSpacing);
    row->addWidget(symbolLabel(symbol_, iconColor_, this));
    name_ = new MiddleElidedLabel(this);
    // Shows the last component of the file's path; the folder part is found in the tooltip, which
    // has the relative path.
    name_->setFullText(QFileInfo(file.url.toLocalFile()).fileName());
    // The row's own tooltip says more than the name.
    name_->setToolTip(QString());
    // Images keep the normal text colour here although their icon is secondary; binaries are
    // dimmed in both places.
    setTextColor(name_, file.kind == NotesFolderFile::Kind::binary ? UiStyle::secondary(palette())
                                                                   : palette().color(QPalette::WindowText));
    // No stretch for the name, so the dot sits directly after it; the stretch added further down
    // takes the rest and moves the date to the right edge.
    row->addWidget(name_, 0);
    if (isDirty) {
        dot_ = new DirtyDot(this);
        row->addWidget(dot_);
    }
    row->addStretch(1);
    if (file.modified) {
        date_ = dateLabelFor(*file.modified, this);
        row->addWidget(date_);
    }
}

// A kind without a case of its own falls through to the plain document symbol at the end.
QString NotesPaneFileRow::symbolName(NotesFolderFile::Kind kind) {
    switch (kind) {
    case NotesFolderFile::Kind::text:
        return QStringLiteral("doc.text");
    case NotesFolderFile::Kind::image:
        return QStringLiteral("photo");
    case NotesFolderFile::Kind::binary:
        return QStringLiteral("doc");
    }
    return QStringLiteral("doc");
}

QColor NotesPaneFileRow::iconColor(const NotesFolderFile& file, const QPalette& palette) {
    if (file.kind != NotesFolderFile::Kind::text) return UiStyle::secondary(palette);
    // The suffix is the part after the last dot, in lower case, so Notes.MD gives md and turns
    // blue, and a.sql.json gives json and turns purple. A name without a dot gives an empty suffix
    // and ends at the secondary colour.
    const QString extension = QFileInfo(file.url.toLocalFile()).suffix().toLower();
    static const QStringList markdown = {QStringLiteral("md"), QStringLiteral("markdown"), QStringLiteral("mdown")};
    static const QStringList structured = {QStringLiteral("json"), QStringLiteral("yaml"), QStringLiteral("yml"),
                                           QStringLiteral("toml"), QStringLiteral("xml"),  QStringLiteral("plist")};
    if (markdown.contains(extension)) return UiStyle::blue();
    if (extension == QLatin1String("sql")) return UiStyle::orange();
    if (structured.contains(extension)) return UiStyle::purple();
    return UiStyle::secondary(palette);
}

QString NotesPaneFileRow::helpText(const NotesFolderFile& file) {
    switch (file.kind) {
    case NotesFolderFile::Kind::text:
        return file.relativePath;
    case NotesFolderFile::Kind::image:
        return file.relativePath + QStringLiteral("\nImage");
    case NotesFolderFile::Kind::binary:
        return file.relativePath + QStringLiteral("\nNot a text file");
    }
    return file.relativePath;
}

// Returns the whole name, even while the label shows it elided.
QString NotesPaneFileRow::nameText() const { return name_->fullText(); }
QColor NotesPaneFileRow::nameColor() const { return name_->palette().color(QPalette::WindowText); }

#include "moc_NotesPaneRows.cpp"
