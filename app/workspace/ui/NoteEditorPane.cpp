/*
 * Edits one note record in place, with no copy of its own and no save step. Typing goes from the
 * fields into the record; the record's change signals come back to refresh the fields, the size
 * warning and the modification time. Comparisons on both paths stop this round trip from
 * repeating. The record is held through a QPointer, so it may be destroyed while the pane is still
 * open.
 */
#include "workspace/ui/NoteEditorPane.h"

#include "library/records/WorkspaceNote.h"
#include "common/MonospaceFont.h"
#include "widgets/ui/UiStyle.h"
#include "widgets/ui/Divider.h"

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace {

QFrame* divider(QWidget* parent) { return new Divider(Qt::Horizontal, parent, Divider::Box::thin); }

}  // namespace

// Measures bytes, not characters, and the limit itself is still allowed: 131,072 two-byte letters
// make exactly 262,144 bytes and pass, one more letter does not.
bool isOverSizeLimit(const QString& body) { return body.toUtf8().size() > noteSizeLimit; }

NoteEditorPane::NoteEditorPane(WorkspaceNote* note, QWidget* parent) : QWidget(parent), note_(note) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    title_ = new QLineEdit(this);
    title_->setFrame(false);
    title_->setPlaceholderText(QStringLiteral("Title"));
    title_->setFont(UiStyle::font(15, QFont::DemiBold));
    title_->setTextMargins(12, 10, 12, 10);
    column->addWidget(title_);
    column->addWidget(divider(this));

    // A plain-text view: pasted styled text arrives as plain text.
    body_ = new QPlainTextEdit(this);
    body_->setFrameShape(QFrame::NoFrame);
    body_->setUndoRedoEnabled(true);
    QFont mono = monospaceFont();
    mono.setPointSizeF(12.5 * 0.75);
    body_->setFont(mono);
    body_->setContentsMargins(8, 10, 8, 10);
    body_->setAccessibleName(QStringLiteral("Note text"));
    column->addWidget(body_, 1);

    warningDivider_ = divider(this);
    column->addWidget(warningDivider_);
    // The 256 is written out here, not derived from noteSizeLimit (262,144 / 1024 = 256), so the
    // two have to be changed together.
    warning_ = new QLabel(QStringLiteral("This note is over %1 KB. It will still save, but agents cannot add to it "
                                         "until it is shorter.")
                              .arg(256),
                          this);
    warning_->setTextFormat(Qt::PlainText);
    warning_->setWordWrap(true);
    warning_->setContentsMargins(8, 8, 8, 8);
    warning_->setFont(UiStyle::font(10));
    UiStyle::setTextColor(warning_, UiStyle::orange());
    column->addWidget(warning_);

    if (!note_) return;
    // The fields are filled before anything is connected, so opening a note neither writes to the
    // record nor stamps it.
    showTitle();
    showBody();
    updateWarning();
    // textEdited comes from the user's typing only, not from setText(), so showTitle() does not
    // trigger it.
    connect(title_, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (note_ && note_->title() != text) note_->setTitle(text);
    });
    // textChanged fires for setPlainText() as well, so the comparison below keeps showBody() from
    // writing the same text back.
    connect(body_, &QPlainTextEdit::textChanged, this, [this] {
        if (!note_) return;
        const QString text = body_->toPlainText();
        if (note_->body() != text) note_->setBody(text);
    });
    // Any change of the record while it is shown stamps it, wherever the change came from.
    connect(note_, &WorkspaceNote::titleChanged, this, [this] {
        showTitle();
        stamp();
    });
    connect(note_, &WorkspaceNote::bodyChanged, this, [this] {
        showBody();
        updateWarning();
        stamp();
    });
}

void NoteEditorPane::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Focus is considered on the first show only; hiding and showing the pane again leaves it
    // where it is.
    if (shown_) return;
    shown_ = true;
    // A fresh note opens with the caret in its title; one holding anything, spaces too, does not.
    if (note_ && note_->title().isEmpty() && note_->body().isEmpty()) title_->setFocus(Qt::OtherFocusReason);
}

// Needs a live note_, as showBody() does: the constructor calls both after its null check, and
// later calls come from the note's own signals.
void NoteEditorPane::showTitle() {
    if (title_->text() != note_->title()) title_->setText(note_->title());
}

void NoteEditorPane::showBody() {
    // Written only when it differs, so typing keeps the caret, selection and undo history.
    if (body_->toPlainText() != note_->body()) body_->setPlainText(note_->body());
}

void NoteEditorPane::updateWarning() {
    const bool over = note_ && isOverSizeLimit(note_->body());
    warningDivider_->setVisible(over);
    warning_->setVisible(over);
}

void NoteEditorPane::stamp() {
    if (note_) note_->setModifiedAt(QDateTime::currentDateTime());
}

#include "moc_NoteEditorPane.cpp"
